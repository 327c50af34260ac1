#include "cli/internal/profile/manager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "cli/internal/profile/errors.hpp"
#include "client/endpoint.hpp"
#include "lib/input/input.hpp"

namespace zelkora::profile {
namespace {

constexpr const char* kConfigDirVar = "ZELKORA_CLI_CONFIG_DIR";
constexpr const char* kYAML = ".yaml";
constexpr mode_t kDirMode = 0750;
constexpr mode_t kFileMode = 0600;
constexpr int kMaxLinkHops = 40;

// The system's text for an error number, in lower case as the rest of our messages.
std::string ErrnoText(int e) {
    std::string s = std::strerror(e);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

Err SysErr(std::string_view op, std::string_view path, int e) {
    return errors::Plainf("{} {}: {}", op, path, ErrnoText(e));
}

// Joins path elements and removes ".", ".." and doubled or trailing slashes lexically.
std::string JoinPath(std::initializer_list<std::string_view> parts) {
    std::filesystem::path p;
    for (std::string_view part : parts) p /= std::filesystem::path(part);
    std::string out = p.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string DirName(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path with a zero byte would silently name another file once handed to the system.
bool HasNul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

// readlink(2) with the error number kept for the caller.
int ReadLinkRaw(const std::string& path, std::string& target) {
    if (HasNul(path)) return EINVAL;
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            target = std::move(buf);
            return 0;
        }
        buf.resize(buf.size() * 2);
    }
}

// Makes `path` and its missing parents with `mode`.
Err MkdirAll(const std::string& path, mode_t mode) {
    if (HasNul(path)) return SysErr("mkdir", path, EINVAL);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? nullptr : SysErr("mkdir", path, ENOTDIR);
    }
    std::string parent = DirName(path);
    if (parent != path && parent != "." && parent != "/") {
        if (Err e = MkdirAll(parent, mode)) return e;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        int e = errno;
        if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
        return SysErr("mkdir", path, e);
    }
    return nullptr;
}

// The file a path finally names, following symbolic links (a link's relative target is read
// from the link's directory). A missing final file is not an error: it is to be created.
Result<std::string> ResolveLinks(std::string path) {
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            int e = errno;
            if (e == ENOENT) return path;
            return Fail(SysErr("lstat", path, e));
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target;
        if (int e = ReadLinkRaw(path, target)) return Fail(SysErr("readlink", path, e));
        path = target.starts_with('/') ? target : DirName(path) + "/" + target;
    }
    return Fail(SysErr("open", path, ELOOP));
}

// The temporary files of a profile's file are "." + its name + ".tmp-" + six characters, in
// its directory. A writer holds an exclusive lock on its temporary file until it has been
// renamed, so an unlocked one was left by a writer that died (a kill, a power cut); it may
// hold an API key.
std::string TempPrefix(const std::string& target) {
    return "." + BaseName(target) + ".tmp-";
}
constexpr size_t kTempSuffix = 6;

// Removes the temporary files that writers of `target` left behind. A file that another
// writer still holds is left alone.
void RemoveStaleTemps(const std::string& target) {
    std::string dir = DirName(target);
    std::string prefix = TempPrefix(target);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    int dfd = ::dirfd(d);
    while (struct dirent* ent = ::readdir(d)) {
        std::string_view entry = ent->d_name;
        if (!entry.starts_with(prefix) || entry.size() != prefix.size() + kTempSuffix) continue;
        int fd = ::openat(dfd, ent->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::fstatat(dfd, ent->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            ::unlinkat(dfd, ent->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(d);
}

// A new temporary file for `target`, created with mode 0600 and locked. A cleaner may remove
// the file between its creation and the lock; then it is made again. Where the file system
// has no locks, cleaners cannot take one either and remove nothing.
int CreateLockedTemp(const std::string& target, std::string& tmp) {
    for (;;) {
        tmp = DirName(target) + "/" + TempPrefix(target) + std::string(kTempSuffix, 'X');
        int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        (void)::flock(fd, LOCK_EX);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        return fd;
    }
}

// Replaces the content of `path` with `data` so that a crash or a full disk never leaves a
// truncated file: a temporary file in the same directory (mode 0600) is written, flushed to
// disk and renamed over the target. A symbolic link at `path` is followed and the file it
// names replaced, so the link stays. Temporary files of earlier writers that died are removed.
Err WriteFileAtomic(const std::string& path, std::string_view data) {
    if (HasNul(path)) return SysErr("open", path, EINVAL);
    auto resolved = ResolveLinks(path);
    if (!resolved) return resolved.error();
    const std::string& target = *resolved;
    std::string dir = DirName(target);
    RemoveStaleTemps(target);

    std::string tmp;
    int fd = CreateLockedTemp(target, tmp);
    if (fd < 0) return SysErr("open", tmp, errno);

    auto fail = [&](std::string_view op, int e) {
        ::unlink(tmp.c_str());
        ::close(fd);
        return SysErr(op, target, e);
    };
    if (::fchmod(fd, kFileMode) != 0) return fail("chmod", errno);
    for (size_t off = 0; off < data.size();) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write", errno);
        }
        off += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("sync", errno);
    // Renamed while still locked, so that no cleaner takes it for a dead writer's file.
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("rename", errno);
    if (::close(fd) != 0) return SysErr("close", target, errno);

    // Make the rename itself durable; a directory that cannot be synced is no write failure.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return nullptr;
}

// A new selection is linked as ".current.tmp-" + the writer's process ID + "-" + a counter, then
// renamed over "current". A writer killed in between leaves its link behind.
constexpr std::string_view kCurrentTempPrefix = ".current.tmp-";

// The process ID in the name of a selection's temporary link, or 0 for any other name.
pid_t CurrentTempWriter(std::string_view name) {
    if (!name.starts_with(kCurrentTempPrefix)) return 0;
    name.remove_prefix(kCurrentTempPrefix.size());
    size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return 0;
    auto digits = [](std::string_view d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash > 10 || !digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return 0;
    long long pid = std::strtoll(std::string(name.substr(0, dash)).c_str(), nullptr, 10);
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

// Removes the selection links of writers whose process no longer runs. A link of a running
// process, or of one this process may not signal, is left alone.
void RemoveStaleCurrentTemps(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    int dfd = ::dirfd(d);
    while (struct dirent* ent = ::readdir(d)) {
        pid_t pid = CurrentTempWriter(ent->d_name);
        if (pid == 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            ::unlinkat(dfd, ent->d_name, 0);
        }
    }
    ::closedir(d);
}

Err ProfileNotFound(const std::string& name) {
    return errors::NotFound("profile", name)->WithComponent("Profile");
}

}  // namespace

Result<std::string> resolveConfigDir() {
    if (const char* dir = std::getenv(kConfigDirVar); dir != nullptr && *dir != '\0') {
        return std::string(dir);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return Fail(ErrHomeDirectoryFailed(errors::Plain("$HOME is not defined")));
    }
    return JoinPath({home, ".zelkora", "cli-client"});
}

std::string profileFileName(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '/' ? '_' : c;
    std::string result;
    for (size_t i = 0; i < out.size();) {
        if (out.compare(i, 2, "..") == 0) {
            result += '_';
            i += 2;
        } else {
            result += out[i++];
        }
    }
    return result;
}

std::string Manager::profilesDir() const {
    return JoinPath({configDir_, "profiles"});
}

std::string Manager::profilePath(const std::string& name) const {
    return JoinPath({configDir_, "profiles", profileFileName(name) + kYAML});
}

std::string Manager::currentPath() const {
    return JoinPath({configDir_, "profiles", "current"});
}

Result<std::vector<std::string>> Manager::ListProfiles() const {
    std::string dir = profilesDir();
    std::vector<std::string> names;
    DIR* d = HasNul(dir) ? nullptr : ::opendir(dir.c_str());
    if (d == nullptr) {
        int e = HasNul(dir) ? EINVAL : errno;
        if (e == ENOENT) return names;
        return Fail(ErrProfilesDirectoryReadFailed(SysErr("open", dir, e)));
    }
    errno = 0;
    while (struct dirent* ent = ::readdir(d)) {
        std::string entry = ent->d_name;
        if (entry == "." || entry == "..") continue;
        bool is_dir = ent->d_type == DT_DIR;
        if (ent->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        if (!is_dir && entry.ends_with(kYAML)) {
            names.push_back(entry.substr(0, entry.size() - std::strlen(kYAML)));
        }
        errno = 0;
    }
    int e = errno;
    ::closedir(d);
    if (e != 0) return Fail(ErrProfilesDirectoryReadFailed(SysErr("readdirent", dir, e)));
    std::sort(names.begin(), names.end());
    return names;
}

Result<Profile> Manager::GetProfile(const std::string& name) const {
    std::string path = profilePath(name);
    int e = 0;
    auto data = input::ReadFile(ctx_, path, input::kProfileFile, &e);
    if (!data) {
        if (e == ENOENT) return Fail(ProfileNotFound(name));
        if (input::Canceled(data.error())) return Fail(data.error());
        return Fail(ErrProfileReadFailed(data.error()));
    }
    auto p = FromYAML(*data);
    if (!p) return Fail(ErrProfileParseFailed(name, p.error()));
    return p;
}

Result<std::string> Manager::getCurrentProfileName() const {
    std::string path = currentPath();
    std::string target;
    if (int e = ReadLinkRaw(path, target)) {
        if (e == ENOENT) return std::string();
        return Fail(ErrCurrentProfileReadFailed(SysErr("readlink", path, e)));
    }
    std::string base = BaseName(target);
    if (base.size() < std::strlen(kYAML) || !base.ends_with(kYAML)) {
        return Fail(errors::Internal("invalid current profile link")
                        ->WithComponent("Profile")
                        ->WithHint("The current profile symlink may be corrupted"));
    }
    return base.substr(0, base.size() - std::strlen(kYAML));
}

Result<CurrentProfile> Manager::GetCurrentProfile() const {
    auto name = getCurrentProfileName();
    if (!name) return Fail(name.error());
    if (name->empty()) return CurrentProfile{};
    auto p = GetProfile(*name);
    if (!p) return Fail(p.error());
    return CurrentProfile{std::move(*p), *name};
}

Err Manager::SaveProfile(const std::string& name, Profile& profile) const {
    // An endpoint that cannot be normalised is kept as written for the check to judge.
    if (!profile.Endpoint.empty()) {
        if (auto normalized = client::NormalizeEndpoint(profile.Endpoint)) {
            profile.Endpoint = *normalized;
        }
    }
    if (Err invalid = profile.Validate()) return ErrInvalidProfile(invalid);

    profile.UpdatedAt = Now();
    if (Err e = MkdirAll(profilesDir(), kDirMode)) return ErrProfilesDirectoryCreateFailed(e);
    auto yaml = profile.ToYAML();
    if (!yaml) return ErrProfileSerializeFailed(yaml.error());
    if (Err e = WriteFileAtomic(profilePath(name), *yaml)) return ErrProfileWriteFailed(e);
    return nullptr;
}

Err Manager::DeleteProfile(const std::string& name) const {
    std::string path = profilePath(name);
    // Left-over temporary files may hold the API key: they go with the profile, beside the
    // file that a link at the profile's path names, or beside the path itself.
    if (!HasNul(path)) {
        auto resolved = ResolveLinks(path);
        RemoveStaleTemps(resolved ? *resolved : path);
    }
    if (HasNul(path) || ::unlink(path.c_str()) != 0) {
        int e = HasNul(path) ? EINVAL : errno;
        if (e == ENOENT) return ProfileNotFound(name);
        return ErrProfileDeleteFailed(SysErr("remove", path, e));
    }
    // Compared by file name, so that any spelling of the profile's name drops the link.
    auto current = getCurrentProfileName();
    if (current && !current->empty() && *current == profileFileName(name)) {
        std::string link = currentPath();
        if (::unlink(link.c_str()) != 0) return SysErr("remove", link, errno);
    }
    return nullptr;
}

Err Manager::SetCurrentProfile(const std::string& name) const {
    std::string path = profilePath(name);
    struct stat st {};
    if (HasNul(path) || ::stat(path.c_str(), &st) != 0) {
        int e = HasNul(path) ? EINVAL : errno;
        if (e == ENOENT) return ProfileNotFound(name);
        return SysErr("stat", path, e);
    }
    // The new link is made under a temporary name and renamed over `current`, so that a
    // reader always finds one selection, the old or the new.
    std::string link = currentPath();
    std::string target = BaseName(path);
    // A failure of either step is reported as the failure to link `current`; the temporary
    // name is never shown.
    auto linkFailed = [&](int e) {
        return ErrSetCurrentProfileFailed(
            errors::Plainf("symlink {} {}: {}", target, link, ErrnoText(e)));
    };
    RemoveStaleCurrentTemps(profilesDir());
    std::string tmp;
    for (unsigned attempt = 0;; ++attempt) {
        tmp = fmt::format("{}/{}{}-{}", profilesDir(), kCurrentTempPrefix, ::getpid(), attempt);
        if (::symlink(target.c_str(), tmp.c_str()) == 0) break;
        int e = errno;
        if (e != EEXIST || attempt >= 100) return linkFailed(e);
    }
    int renamed = ::rename(tmp.c_str(), link.c_str());
    if (renamed != 0 && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST)) {
        // An empty directory in the way (a rename cannot replace one by a link).
        ::rmdir(link.c_str());
        renamed = ::rename(tmp.c_str(), link.c_str());
    }
    if (renamed != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return linkFailed(e);
    }
    return nullptr;
}

Result<std::string> Manager::ExportProfile(const std::string& name) const {
    auto p = GetProfile(name);
    if (!p) return Fail(p.error());
    auto yaml = p->ToYAML();
    if (!yaml) return Fail(ErrProfileSerializeFailed(yaml.error()));
    return yaml;
}

Result<std::string> Manager::ExportProfileRedacted(const std::string& name) const {
    auto p = GetProfile(name);
    if (!p) return Fail(p.error());
    auto redacted = p->RedactedCopy();
    if (!redacted) return Fail(redacted.error());
    auto yaml = redacted->ToYAML();
    if (!yaml) return Fail(ErrProfileSerializeFailed(yaml.error()));
    return yaml;
}

}  // namespace zelkora::profile
