/*
 * Tests the profile store against real files: each fixture test gets a fresh temporary directory
 * whose configuration directory `cfg` does not exist yet, so the first save must create it. The
 * tests drive the public Manager calls and then look at the disk directly, checking file names,
 * modes, symbolic links and the absence of left-over temporary entries. Some tests plant the
 * debris of killed writers, such as temporary files and selection links, and check which entries
 * the next save, delete or select removes. One test races two writer threads against a reader to
 * check that the `current` link is never missing while the selection changes.
 */
#include "cli/internal/profile/manager.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace zelkora::profile {
namespace {

namespace fs = std::filesystem;

// The whole file read as text; used to compare file contents before and after a save.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const fs::path& p, const std::string& text) {
    std::ofstream out(p);
    out << text;
}

// lstat, so for a symbolic link this is the link's own mode and not its target's; the mask keeps
// the permission, setuid, setgid and sticky bits.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// An empty string when no coded error is in the chain, so a comparison with an expected code fails
// instead of dereferencing a null result.
std::string CodeOf(const Err& e) {
    auto coded = errors::FindCoded(e);
    return coded ? coded->Code.String() : "";
}

// A store in a fresh temporary directory whose configuration directory does not exist yet.
class StoreTest : public ::testing::Test {
protected:
    // A fixed umask of 022 leaves the requested modes 0750 and 0600 as they are; a stricter umask
    // of the runner, such as 077, would turn the 0750 checks into 0700.
    void SetUp() override {
        old_umask_ = ::umask(022);
        std::string tmpl = (fs::temp_directory_path() / "profile-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        dir_ = root_ / "cfg";
        // A background context is never cancelled, so reads of profile files are not interrupted.
        manager_ = std::make_unique<Manager>(dir_.string(), context::Context::Background());
    }
    void TearDown() override {
        fs::remove_all(root_);
        ::umask(old_umask_);
    }

    fs::path profiles() const { return dir_ / "profiles"; }

    // Starts from NewProfile's defaults and changes only the endpoint and timeout, so a validation
    // failure comes from those two fields.
    Err Save(const std::string& name, const std::string& endpoint,
             const std::string& timeout = "30s") {
        Profile p = NewProfile();
        p.Endpoint = endpoint;
        p.Timeout = timeout;
        return manager_->SaveProfile(name, p);
    }

    mode_t old_umask_ = 0;
    fs::path root_;
    fs::path dir_;
    std::unique_ptr<Manager> manager_;
};

// Slashes go first and the ".." pass then scans left to right: "a/../b" becomes "a_.._b" and then
// "a___b", and "..." loses its first two dots to give "_.". Bytes that are not ASCII pass through
// unchanged.
TEST(ProfileFileName, ReplacesSlashesThenDoubleDots) {
    const std::pair<std::string, std::string> cases[] = {
        {"team/prod", "team_prod"},
        {"a/../b", "a___b"},
        {"..", "_"},
        {"...", "_."},
        {"x..y", "x_y"},
        {"/abs", "_abs"},
        {"plain", "plain"},
        {"", ""},
        {"a.b", "a.b"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(profileFileName(name), want) << name;
}

TEST_F(StoreTest, EmptyStoreHasNoProfilesAndNoCurrent) {
    auto names = manager_->ListProfiles();
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->empty());
    auto current = manager_->GetCurrentProfile();
    ASSERT_TRUE(current);
    EXPECT_FALSE(current->profile.has_value());
    EXPECT_EQ(current->name, "");
}

TEST_F(StoreTest, SaveListGetUnderTheFileNameRule) {
    ASSERT_EQ(Save("team/prod", "localhost"), nullptr);
    ASSERT_EQ(Save("b", "https://b.example:1"), nullptr);

    EXPECT_TRUE(fs::is_regular_file(profiles() / "team_prod.yaml"));
    EXPECT_EQ(ModeOf(dir_), 0750u);
    EXPECT_EQ(ModeOf(profiles()), 0750u);
    EXPECT_EQ(ModeOf(profiles() / "team_prod.yaml"), 0600u);

    // Neither entry counts as a profile: "notes.txt" lacks the suffix and "dir.yaml" is a
    // directory, which ListProfiles skips.
    WriteAll(profiles() / "notes.txt", "x");
    fs::create_directory(profiles() / "dir.yaml");
    auto names = manager_->ListProfiles();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"b", "team_prod"}));

    for (const char* spelling : {"team/prod", "team_prod"}) {
        auto p = manager_->GetProfile(spelling);
        ASSERT_TRUE(p) << errors::Text(p.error());
        EXPECT_EQ(p->Endpoint, "http://localhost:9010");  // normalised before saving
    }
    // Nothing but the profile files is left behind.
    size_t entries = std::distance(fs::directory_iterator(profiles()), fs::directory_iterator());
    // The four entries are team_prod.yaml, b.yaml, notes.txt and dir.yaml, so no temporary file
    // survives a save.
    EXPECT_EQ(entries, 4u);

    auto missing = manager_->GetProfile("nope");
    ASSERT_FALSE(missing);
    auto coded = errors::FindCoded(missing.error());
    EXPECT_EQ(coded->Code, errors::code::NotFound);
    EXPECT_EQ(coded->Component, "Profile");
    EXPECT_EQ(coded->details.at("identifier"), "nope");
    EXPECT_EQ(errors::Text(missing.error()), "profile not found: nope");
}

TEST_F(StoreTest, SaveChecksTheProfile) {
    Err no_host = Save("x", "http://");
    EXPECT_EQ(CodeOf(no_host), "VALIDATION_ERROR");
    EXPECT_EQ(errors::FindCoded(no_host)->Component, "Profile");
    EXPECT_EQ(errors::Text(no_host),
              "invalid profile: invalid profile configuration: endpoint must be a valid URL");

    // Fails the normaliser (not a URL once a scheme is added) and then the check.
    Err bad_port = Save("x", "localhost:abc");
    EXPECT_EQ(errors::Text(bad_port),
              "invalid profile: invalid profile configuration: endpoint must be a valid URL");

    EXPECT_EQ(CodeOf(Save("x", "localhost", "0s")), "VALIDATION_ERROR");
    // Validation runs before MkdirAll, so a rejected profile does not even create the profiles
    // directory.
    EXPECT_FALSE(fs::exists(profiles()));  // nothing written

    EXPECT_EQ(Save("x", "localhost", "7d"), nullptr);

    // A port without a host name fails the check like a missing host.
    EXPECT_EQ(errors::Text(Save("y", "http://:8080")),
              "invalid profile: invalid profile configuration: endpoint must be a valid URL");
    EXPECT_FALSE(fs::exists(profiles() / "y.yaml"));
}

TEST_F(StoreTest, SavedFileHoldsTheProfileKeys) {
    ASSERT_EQ(Save("p", "localhost"), nullptr);
    std::string text = ReadAll(profiles() / "p.yaml");
    for (const char* key : {"endpoint: http://localhost:9010\n", "timeout: 30s\n", "auth: {}\n",
                            "admin_auth: {}\n", "tls: {}\n", "created_at: ", "updated_at: "}) {
        EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
    }
    EXPECT_EQ(text.find("description"), std::string::npos);
}

TEST_F(StoreTest, RewriteLeavesFileAt0600) {
    ASSERT_EQ(Save("p", "localhost"), nullptr);
    // The mode of the old file does not carry over: the new content is renamed into place from a
    // temporary file that was given mode 0600.
    fs::permissions(profiles() / "p.yaml", fs::perms(0644));
    ASSERT_EQ(Save("p", "localhost:1"), nullptr);
    EXPECT_EQ(ModeOf(profiles() / "p.yaml"), 0600u);
    EXPECT_EQ(manager_->GetProfile("p")->Endpoint, "http://localhost:1");
}

TEST_F(StoreTest, SaveThroughSymlinkReplacesTheLinkedFile) {
    fs::create_directories(profiles());
    fs::create_directories(root_ / "dotfiles");
    WriteAll(root_ / "dotfiles" / "shared.yaml", "endpoint: https://old.example:9010\n");
    // The relative target is read from the link's directory cfg/profiles, so two levels up it
    // reaches root_/dotfiles.
    fs::create_symlink("../../dotfiles/shared.yaml", profiles() / "shared.yaml");

    ASSERT_EQ(Save("shared", "new.example"), nullptr);
    EXPECT_TRUE(fs::is_symlink(profiles() / "shared.yaml"));
    EXPECT_NE(ReadAll(root_ / "dotfiles" / "shared.yaml").find("https://new.example:9010"),
              std::string::npos);
    EXPECT_EQ(ModeOf(root_ / "dotfiles" / "shared.yaml"), 0600u);
    // No temporary file is left beside the target.
    size_t entries =
        std::distance(fs::directory_iterator(root_ / "dotfiles"), fs::directory_iterator());
    // Only shared.yaml remains: the temporary file was created beside the link's target, not
    // beside the link, and was renamed onto it.
    EXPECT_EQ(entries, 1u);
}

TEST_F(StoreTest, FailedWriteKeepsTheOldContent) {
    ASSERT_EQ(Save("p", "old.example"), nullptr);
    std::string before = ReadAll(profiles() / "p.yaml");

    // A file-size limit below the profile's size makes the write fail as a full disk would.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the test
    // process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Sixteen bytes is below any serialised profile, so the write into the temporary file fails
    // before the rename and the old file is never touched.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Err e = Save("p", "new.example");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_NE(e, nullptr);
    EXPECT_EQ(CodeOf(e), "INTERNAL_ERROR");
    EXPECT_TRUE(errors::Text(e).starts_with("failed to write profile: write ")) << errors::Text(e);
    EXPECT_EQ(ReadAll(profiles() / "p.yaml"), before);
    size_t entries = std::distance(fs::directory_iterator(profiles()), fs::directory_iterator());
    // The failure path unlinks the temporary file, so only p.yaml is left.
    EXPECT_EQ(entries, 1u);
}

TEST_F(StoreTest, SelectWritesRelativeLink) {
    ASSERT_EQ(Save("team/prod", "localhost"), nullptr);
    ASSERT_EQ(manager_->SetCurrentProfile("team/prod"), nullptr);
    // The target is the bare file name, relative to the link's own directory.
    EXPECT_EQ(fs::read_symlink(profiles() / "current"), fs::path("team_prod.yaml"));

    auto current = manager_->GetCurrentProfile();
    ASSERT_TRUE(current) << errors::Text(current.error());
    EXPECT_EQ(current->name, "team_prod");
    ASSERT_TRUE(current->profile.has_value());
    EXPECT_EQ(current->profile->Endpoint, "http://localhost:9010");

    // Selecting a missing profile fails and keeps the old link.
    Err missing = manager_->SetCurrentProfile("ghost");
    // The existence check fails before any link is made, so the old selection stays in place.
    EXPECT_EQ(CodeOf(missing), "NOT_FOUND");
    EXPECT_EQ(fs::read_symlink(profiles() / "current"), fs::path("team_prod.yaml"));

    // A regular file in the way is replaced.
    fs::remove(profiles() / "current");
    WriteAll(profiles() / "current", "x");
    // rename replaces a regular file at `current` without further handling.
    ASSERT_EQ(manager_->SetCurrentProfile("team_prod"), nullptr);
    EXPECT_TRUE(fs::is_symlink(profiles() / "current"));
}

// Entries of the profiles directory other than the profiles' files and the link.
std::vector<std::string> Strays(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name != "current" && !name.ends_with(".yaml")) out.push_back(name);
    }
    return out;
}

TEST_F(StoreTest, SelectionIsNeverAbsentWhileItChanges) {
    ASSERT_EQ(Save("a", "localhost"), nullptr);
    ASSERT_EQ(Save("b", "localhost"), nullptr);
    ASSERT_EQ(manager_->SetCurrentProfile("a"), nullptr);

    // Two writers switch the selection while a reader looks: the reader always finds one.
    std::atomic<int> running{2};
    // Both threads run in one process, so their temporary link names share a process ID; when the
    // names collide, symlink fails with EEXIST and the attempt counter moves on to the next name.
    auto writer = [&](const char* first, const char* second) {
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(errors::Text(manager_->SetCurrentProfile(i % 2 ? first : second)), "");
        }
        --running;
    };
    std::thread w1(writer, "a", "b"), w2(writer, "b", "a");
    int gaps = 0;
    // The reader spins for as long as either writer runs; each switch is a single rename over
    // `current`, so readlink always finds either the old link or the new one.
    while (running > 0) {
        auto name = manager_->getCurrentProfileName();
        if (!name || name->empty()) ++gaps;
    }
    w1.join();
    w2.join();
    EXPECT_EQ(gaps, 0);
    // Every temporary link was renamed, so none is left behind.
    EXPECT_EQ(Strays(profiles()), std::vector<std::string>{});

    // An empty directory in the way is replaced too.
    fs::remove(profiles() / "current");
    // The rename is refused for a directory; SetCurrentProfile removes the empty directory and
    // renames again.
    fs::create_directory(profiles() / "current");
    ASSERT_EQ(manager_->SetCurrentProfile("b"), nullptr);
    EXPECT_EQ(fs::read_symlink(profiles() / "current"), fs::path("b.yaml"));
}

// A `current` that cannot be replaced fails as the link itself would: the operation, the
// profile's file, the link's path and the reason; no temporary link is named or left.
TEST_F(StoreTest, SelectOverANonEmptyDirectoryFailsAsTheLink) {
    ASSERT_EQ(Save("team/prod", "localhost"), nullptr);
    fs::create_directories(profiles() / "current" / "keep");
    Err err = manager_->SetCurrentProfile("team/prod");
    // rmdir cannot remove a directory that holds an entry, so the second rename fails too. The
    // error quotes the link's target and the path of `current`, and the temporary link is
    // unlinked.
    EXPECT_EQ(CodeOf(err), "INTERNAL_ERROR");
    EXPECT_EQ(errors::Text(err), "failed to set current profile: symlink team_prod.yaml " +
                                     (profiles() / "current").string() + ": is a directory");
    EXPECT_TRUE(fs::is_directory(profiles() / "current" / "keep"));
    EXPECT_EQ(Strays(profiles()), std::vector<std::string>{});
}

// A select killed between making its link and renaming it leaves the link; the next select
// removes those of processes that no longer run, never one of a running process.
TEST_F(StoreTest, LeftOverSelectionLinksOfDeadWritersGoOnSelect) {
    ASSERT_EQ(Save("prod", "localhost"), nullptr);
    // The child exits at once and is reaped by waitpid, so kill on its process ID reports ESRCH
    // unless the ID has already been reused.
    pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    auto name = [](auto pid, const char* n) {
        return ".current.tmp-" + std::to_string(pid) + "-" + n;
    };
    // A counter of "0" and one of "7" are both removed: only the process ID decides.
    const std::vector<std::string> stale = {name(dead, "0"), name(dead, "7")};
    // A running writer (the test's parent) and this process itself; names of no writer; and a
    // file, not a link, under a dead writer's name.
    std::vector<std::string> kept = {name(::getppid(), "3"), name(::getpid(), "5"),
                                     ".current.tmp-x-1",     name(dead, ""),
                                     ".current.tmp-0-1",     ".current.tmp--1"};
    for (const auto& n : stale) fs::create_symlink("prod.yaml", profiles() / n);
    for (const auto& n : kept) fs::create_symlink("prod.yaml", profiles() / n);
    // A regular file under a dead writer's name is kept because only symbolic links are removed.
    WriteAll(profiles() / name(dead, "9"), "x");
    kept.push_back(name(dead, "9"));

    ASSERT_EQ(manager_->SetCurrentProfile("prod"), nullptr);
    EXPECT_EQ(fs::read_symlink(profiles() / "current"), fs::path("prod.yaml"));
    auto got = Strays(profiles());
    std::sort(got.begin(), got.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(got, kept);
}

TEST_F(StoreTest, LeftOverTemporaryFilesGoOnSaveAndDelete) {
    ASSERT_EQ(Save("prod", "localhost"), nullptr);
    // Left by killed writers of prod (removed), by a writer of prod still at work (locked,
    // kept), and files that are no temporary file of prod (kept).
    const std::string stale1 = ".prod.yaml.tmp-a1B2c3", stale2 = ".prod.yaml.tmp-zzzzzz";
    const std::string held = ".prod.yaml.tmp-HELD00";
    const std::vector<std::string> others = {".other.yaml.tmp-a1B2c3", ".prod.yaml.tmp-abc",
                                             "prod.yaml.tmp-a1B2c3"};
    auto plant = [&] {
        for (const auto& name : {stale1, stale2, held}) WriteAll(profiles() / name, "api_key: k");
        for (const auto& name : others) WriteAll(profiles() / name, "x");
    };
    plant();
    // flock locks belong to an open file description, so the store's own open of this file gets a
    // separate description, and its non-blocking lock fails even though it is in the same process.
    int lock = ::open((profiles() / held).c_str(), O_RDONLY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    std::vector<std::string> want = others;
    want.push_back(held);
    std::sort(want.begin(), want.end());
    auto strays = [&] {
        auto got = Strays(profiles());
        std::sort(got.begin(), got.end());
        return got;
    };

    ASSERT_EQ(Save("prod", "localhost"), nullptr);
    EXPECT_EQ(strays(), want);

    // The save removed the stale files, so they are planted again for the delete. Rewriting the
    // held file truncates it but keeps the test's lock.
    plant();
    ASSERT_EQ(manager_->DeleteProfile("prod"), nullptr);
    EXPECT_EQ(strays(), want);
    ::close(lock);
}

TEST_F(StoreTest, CurrentLinkFailures) {
    ASSERT_EQ(Save("prod", "localhost"), nullptr);
    fs::path link = profiles() / "current";

    // Only the last element of the target counts.
    fs::create_symlink("../elsewhere/prod.yaml", link);
    auto via_other_dir = manager_->GetCurrentProfile();
    ASSERT_TRUE(via_other_dir);
    EXPECT_EQ(via_other_dir->name, "prod");

    fs::remove(link);
    // ".yml" lacks the ".yaml" suffix, so the link is rejected as corrupted before any profile is
    // read.
    fs::create_symlink("prod.yml", link);
    auto yml = manager_->GetCurrentProfile();
    ASSERT_FALSE(yml);
    auto coded = errors::FindCoded(yml.error());
    EXPECT_EQ(coded->Message, "invalid current profile link");
    EXPECT_EQ(coded->Hint, "The current profile symlink may be corrupted");
    EXPECT_EQ(coded->Component, "Profile");

    // A dangling link fails with the not-found error of its name.
    fs::remove(link);
    // The name comes from the link, and then GetProfile finds no "gone.yaml".
    fs::create_symlink("gone.yaml", link);
    auto dangling = manager_->GetCurrentProfile();
    ASSERT_FALSE(dangling);
    EXPECT_EQ(CodeOf(dangling.error()), "NOT_FOUND");
    EXPECT_EQ(errors::FindCoded(dangling.error())->details.at("identifier"), "gone");

    // A regular file named current is a read failure and stays untouched.
    fs::remove(link);
    // readlink on a regular file fails with EINVAL, which is reported as a read failure; nothing
    // removes the file.
    WriteAll(link, "prod.yaml");
    auto regular = manager_->GetCurrentProfile();
    ASSERT_FALSE(regular);
    EXPECT_EQ(CodeOf(regular.error()), "INTERNAL_ERROR");
    EXPECT_TRUE(errors::Text(regular.error()).starts_with("failed to read current profile: "));
    EXPECT_EQ(ReadAll(link), "prod.yaml");
}

TEST_F(StoreTest, DeleteDropsTheLinkOnlyForTheCurrentProfile) {
    ASSERT_EQ(Save("team/prod", "localhost"), nullptr);
    ASSERT_EQ(Save("dev", "localhost"), nullptr);
    ASSERT_EQ(manager_->SetCurrentProfile("team_prod"), nullptr);

    // Deleting another profile leaves the link, because the link's name "team_prod" does not match
    // "dev".
    ASSERT_EQ(manager_->DeleteProfile("dev"), nullptr);
    EXPECT_TRUE(fs::is_symlink(profiles() / "current"));

    // Another spelling of the current profile's name still drops the link.
    ASSERT_EQ(manager_->DeleteProfile("team/prod"), nullptr);
    // symlink_status is used because exists() follows links, and a dangling link would also report
    // false.
    EXPECT_FALSE(fs::exists(fs::symlink_status(profiles() / "current")));
    EXPECT_FALSE(fs::exists(profiles() / "team_prod.yaml"));

    Err missing = manager_->DeleteProfile("dev");
    EXPECT_EQ(CodeOf(missing), "NOT_FOUND");
}

TEST_F(StoreTest, ZeroByteInNameNamesNoOtherFile) {
    ASSERT_EQ(Save("a", "localhost"), nullptr);
    // Each path built from this name contains the zero byte, and the store refuses such a path
    // with EINVAL before any system call sees it.
    const std::string name("a\0b", 3);  // cut at the zero byte it would read profile "a"

    auto read = manager_->GetProfile(name);
    ASSERT_FALSE(read);
    EXPECT_EQ(CodeOf(read.error()), "INTERNAL_ERROR");
    EXPECT_TRUE(errors::Text(read.error()).starts_with("failed to read profile: "));

    EXPECT_EQ(CodeOf(Save(name, "localhost:1")), "INTERNAL_ERROR");
    EXPECT_EQ(CodeOf(manager_->DeleteProfile(name)), "INTERNAL_ERROR");
    EXPECT_NE(manager_->SetCurrentProfile(name), nullptr);
    // Profile "a" keeps its first endpoint, so none of the calls above reached a.yaml.
    EXPECT_EQ(manager_->GetProfile("a")->Endpoint, "http://localhost:9010");
}

TEST_F(StoreTest, CorruptProfile) {
    fs::create_directories(profiles());
    WriteAll(profiles() / "bad.yaml", "endpoint: [unclosed\n");

    auto names = manager_->ListProfiles();
    ASSERT_TRUE(names);
    // Listing goes by file names only, so a file that cannot be parsed is still listed.
    EXPECT_EQ(*names, std::vector<std::string>{"bad"});

    auto p = manager_->GetProfile("bad");
    ASSERT_FALSE(p);
    auto coded = errors::FindCoded(p.error());
    EXPECT_EQ(coded->Code, errors::code::ConfigurationError);
    EXPECT_EQ(coded->Component, "Profile");
    EXPECT_EQ(coded->details.at("profile_name"), "bad");
    EXPECT_TRUE(errors::Text(p.error()).starts_with(
        "failed to parse profile \"bad\": failed to parse profile YAML: "))
        << errors::Text(p.error());

    // It can still be selected (which fails the current-profile read), overwritten and deleted.
    ASSERT_EQ(manager_->SetCurrentProfile("bad"), nullptr);
    EXPECT_FALSE(manager_->GetCurrentProfile());
    ASSERT_EQ(Save("bad", "localhost"), nullptr);
    EXPECT_TRUE(manager_->GetCurrentProfile());
    EXPECT_EQ(manager_->DeleteProfile("bad"), nullptr);
}

TEST_F(StoreTest, ExportPlainAndRedacted) {
    Profile p = NewProfile();
    p.Endpoint = "localhost";
    p.Auth->APIKey = "zk_live_abcdefgh";
    ASSERT_EQ(manager_->SaveProfile("p", p), nullptr);

    auto plain = manager_->ExportProfile("p");
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->find("api_key: zk_live_abcdefgh"), std::string::npos) << *plain;
    auto redacted = manager_->ExportProfileRedacted("p");
    ASSERT_TRUE(redacted);
    // The expected form keeps the key's first four and last three characters and masks the rest.
    EXPECT_NE(redacted->find("api_key: zk_l****...fgh"), std::string::npos) << *redacted;
    EXPECT_EQ(CodeOf(manager_->ExportProfileRedacted("q").error()), "NOT_FOUND");
}

TEST(ResolveConfigDir, VariableThenHome) {
    // The old values are saved so that the process environment can be put back for later tests.
    std::string old_dir =
        std::getenv("ZELKORA_CLI_CONFIG_DIR") ? std::getenv("ZELKORA_CLI_CONFIG_DIR") : "";
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";

    ::setenv("ZELKORA_CLI_CONFIG_DIR", "/tmp/cfg", 1);
    EXPECT_EQ(resolveConfigDir().value(), "/tmp/cfg");

    ::setenv("ZELKORA_CLI_CONFIG_DIR", "", 1);
    ::setenv("HOME", "/home/u/", 1);
    // The trailing slash of HOME disappears because the joined path is normalised lexically.
    EXPECT_EQ(resolveConfigDir().value(), "/home/u/.zelkora/cli-client");

    ::unsetenv("HOME");
    auto none = resolveConfigDir();
    ASSERT_FALSE(none);
    EXPECT_EQ(errors::Text(none.error()), "failed to get home directory: $HOME is not defined");
    EXPECT_EQ(errors::FindCoded(none.error())->Component, "Profile");

    ::setenv("HOME", old_home.c_str(), 1);
    if (old_dir.empty()) {
        ::unsetenv("ZELKORA_CLI_CONFIG_DIR");
    } else {
        ::setenv("ZELKORA_CLI_CONFIG_DIR", old_dir.c_str(), 1);
    }
}

}  // namespace
}  // namespace zelkora::profile
