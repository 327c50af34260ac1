/*
 * Tests WriteReport's output byte for byte for plain, coded, wrapped and joined errors, its
 * details and stack section shown only at debug level, its fallback lines when writes fail, colour
 * on a terminal but not on a file, and FatalWithCode's exit. report captures the output in a
 * StringWriter. DebugLevel switches the debug hook for one scope and must be created before an
 * error whose stack is wanted. PickyWriter fails chosen writes to drive each fallback path.
 */
#include "shared/cli/clifatal/fatal.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/printer/styler.hpp"
#include "shared/printer/testutil_test.hpp"

namespace zelkora::clifatal {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string report(const Err& err) {
    outstream::StringWriter out;
    WriteReport(out, err);
    return out.str();
}

// Debug level on for one scope; errors made inside it capture a stack.
class DebugLevel {
public:
    DebugLevel() {
        errors::SetDebugEnabledHook([] { return true; });
    }
    // Destruction sets the hook back to returning false, the state the other tests rely on for
    // their non-debug output.
    ~DebugLevel() {
        errors::SetDebugEnabledHook([] { return false; });
    }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

// Each expected string starts with the empty line WriteReport writes first; keys are padded to the
// longest key present, so the width depends on which rows appear.
TEST(Report, Layouts) {
    struct Case {
        const char* name;
        Err err;
        std::string want;
    };
    // A plain wrapper shows its cause after ": "; a coded cause inside a wrapper replaces the
    // wrapper's text; a join shows the first coded error in order, even one nested under a plain
    // member.
    const Case cases[] = {
        {"plain error", errors::Plain("profile not set", errors::Plain("cause")),
         "\nError = profile not set: cause\n"},
        {"coded error with every field",
         errors::New("cannot reach orchestrator")
             ->WithCode(errors::code::ServiceUnavailable)
             ->WithHint("Check that the orchestrator is running")
             ->WithComponent("HTTP")
             ->WithRequestID("req-42")
             ->WithDetail("url", "http://x"),
         "\n"
         "Error      = cannot reach orchestrator\n"
         "Hint       = Check that the orchestrator is running\n"
         "Component  = HTTP\n"
         "Code       = SERVICE_UNAVAILABLE\n"
         "Request ID = req-42\n"},
        {"unknown code is left out", errors::New("boom"), "\nError = boom\n"},
        {"aligned to Component", errors::NotFound("profile", "dev")->WithComponent("Profile"),
         "\n"
         "Error     = profile not found: dev\n"
         "Component = Profile\n"
         "Code      = NOT_FOUND\n"},
        {"coded error inside a plain wrapper shows its own text",
         errors::Plain("invalid argument \"JSON\" for \"--format\" flag",
                       errors::BadRequest("invalid value \"JSON\", must be one of: table, json")
                           ->WithComponent("CLIFlags")
                           ->WithHint("Choose one of: table, json")),
         "\n"
         "Error     = invalid value \"JSON\", must be one of: table, json\n"
         "Hint      = Choose one of: table, json\n"
         "Component = CLIFlags\n"
         "Code      = BAD_REQUEST\n"},
        {"joined error shows its first coded member, found through wrapping",
         errors::Join({errors::Plain("plain first"),
                       errors::Plain("requirement 0", errors::Validation("invalid label key")),
                       errors::Validation("name is required")}),
         "\n"
         "Error = invalid label key\n"
         "Code  = VALIDATION_ERROR\n"},
        // The orchestrator's error body must not retitle the terminal or clear the screen.
        {"terminal controls of an error body are shown escaped",
         errors::New("job \x1b]0;owned\a\x1b[2J failed")
             ->WithCode(errors::code::Conflict)
             ->WithHint("\x1b[8mhidden")
             ->WithComponent("Orch\x9b")
             ->WithRequestID("r\x7f"
                             "1"),
         "\n"
         "Error      = job \\x1b]0;owned\\x07\\x1b[2J failed\n"
         "Hint       = \\x1b[8mhidden\n"
         "Component  = Orch\\x9b\n"
         "Code       = CONFLICT\n"
         "Request ID = r\\x7f1\n"},
        {"and so are those of a plain error", errors::Plain("bad \x1b[31mred"),
         "\nError = bad \\x1b[31mred\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(report(c.err), c.want) << c.name;
}

// Before DebugLevel exists the details are left out; inside it, the plain error still shows only
// its Error row.
TEST(Report, DetailsAndStackOnlyAtDebugLevel) {
    auto quiet = errors::New("boom")->WithCode(errors::code::Conflict)->WithDetail("a", "1");
    EXPECT_EQ(report(quiet), "\nError = boom\nCode  = CONFLICT\n");

    DebugLevel debug;
    EXPECT_EQ(report(errors::Plain("plain")), "\nError = plain\n");

    auto verbose = errors::New("boom")
                       ->WithCode(errors::code::Conflict)
                       ->WithDetail("resource", "job\x1b[2J")
                       ->WithDetail("id", "j-1")
                       ->WithDetail("empty", "");
    ASSERT_TRUE(verbose->HasStackTrace());
    std::string text = report(verbose);
    // Details follow an empty line, listed as id then resource with the keys padded, and the
    // detail with an empty value does not appear.
    EXPECT_THAT(text, StartsWith("\nError = boom\nCode  = CONFLICT\n"
                                 "\nDetails:\n"
                                 "id       = j-1\n"
                                 "resource = job\\x1b[2J\n"
                                 "\nStack Trace:\n"));
    auto all = lines(text);
    auto it = std::find(all.begin(), all.end(), "Stack Trace:");
    ASSERT_NE(it, all.end());
    std::vector<std::string> frames(it + 1, all.end());
    ASSERT_FALSE(frames.empty());
    // Stack lines come in pairs, the first indented exactly six spaces and the second exactly ten;
    // the checks at indexes 6 and 10 make sure the indent is no deeper.
    ASSERT_EQ(frames.size() % 2, 0u);
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        EXPECT_THAT(frames[i], StartsWith("      ")) << frames[i];
        EXPECT_NE(frames[i][6], ' ') << frames[i];
        EXPECT_THAT(frames[i + 1], StartsWith("          ")) << frames[i + 1];
        EXPECT_NE(frames[i + 1][10], ' ') << frames[i + 1];
    }
}

// Fails every write that holds `needle`.
class PickyWriter final : public outstream::Writer {
public:
    explicit PickyWriter(std::string needle) : needle_(std::move(needle)) {}
    errors::Err write(std::string_view data) override {
        // A chunk that holds the needle fails as a whole and is not appended, so text_ keeps only
        // the writes that succeeded.
        if (data.find(needle_) != std::string_view::npos) return errors::Plain("disk full");
        text_.append(data);
        return nullptr;
    }
    std::string text_;

private:
    std::string needle_;
};

TEST(Report, FallbackLinesWhenWritingFails) {
    {
        // The needle " = " fails every key/value row, so the whole table fails and both fallback
        // lines appear; for the plain error that follows, one fallback line is written.
        PickyWriter w(" = ");
        WriteReport(w, errors::New("boom")->WithCode(errors::code::Conflict));
        EXPECT_EQ(w.text_, "\nError printing structured error: disk full\nError: boom\n");
    }
    {
        PickyWriter w(" = ");
        WriteReport(w, errors::Plain("plain boom"));
        EXPECT_EQ(w.text_, "\nError: plain boom\n");
    }
    {
        DebugLevel debug;
        // The needle "id = " fails only the details table: its failure line is written and the
        // stack section still follows.
        PickyWriter w("id = ");
        WriteReport(w, errors::New("boom")->WithDetail("id", "1"));
        EXPECT_THAT(w.text_, StartsWith("\nError = boom\n\nDetails:\n"
                                        "Error printing details: disk full\n\nStack Trace:\n"));
    }
}

TEST(Report, NoColourOnAFile) {
    // Colour is forced on, yet a regular file gets no escape codes, because colour also needs the
    // writer to be a terminal.
    printer::testing::ScopedColor color(true);
    auto path = std::filesystem::temp_directory_path() /
                ("clifatal_" + std::to_string(::getpid()) + ".txt");
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    {
        outstream::FdWriter w(fd, "file");
        WriteReport(w, errors::New("boom")->WithHint("do this"));
    }
    ::close(fd);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "\nError = boom\nHint  = do this\n");
    std::filesystem::remove(path);
}

TEST(Report, ColouredOnATerminal) {
    printer::testing::ScopedColor color(true);
    // CI and NO_COLOR are unset so that nothing in the environment turns colour off; the pty makes
    // the writer a terminal.
    printer::testing::ScopedEnv ci("CI", std::nullopt);
    printer::testing::ScopedEnv noColor("NO_COLOR", std::nullopt);
    DebugLevel debug;
    auto err = errors::New("boom")
                   ->WithComponent("CLI")
                   ->WithDetail("resource", "job")
                   ->WithDetail("id", "j-1");
    ASSERT_TRUE(err->HasStackTrace());
    printer::testing::Pty pty;
    ASSERT_GE(pty.fd(), 0);
    {
        outstream::FdWriter w(pty.fd(), "pty");
        WriteReport(w, err);
    }
    const std::string red = "\x1b[31m", yellow = "\x1b[33m", grey = "\x1b[90m";
    const std::string reset = "\x1b[0m";
    auto all = lines(pty.Drain());
    // The first nine lines are the fixed head; the rest are stack lines.
    ASSERT_GT(all.size(), 9u);
    // Styled keys keep equal-length padding, so they stay aligned.
    const std::vector<std::string> head = {
        "",
        red + "Error" + reset + "     = boom",
        grey + "Component" + reset + " = CLI",
        "",
        yellow + "Details:" + reset,
        grey + "id" + reset + "       = j-1",
        grey + "resource" + reset + " = job",
        "",
        yellow + "Stack Trace:" + reset,
    };
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 9), head);
    // Each stack line is wrapped whole in grey, with its indent inside the colour and the reset at
    // its end.
    for (std::size_t i = 9; i < all.size(); ++i) {
        EXPECT_THAT(all[i], StartsWith(grey + "      ")) << all[i];
        EXPECT_THAT(all[i], EndsWith(reset)) << all[i];
    }
}

TEST(FatalWithCodeDeathTest, ReportsAndExitsWithTheCode) {
    outstream::StringWriter out;
    // The null case returns, so it runs in this process; EXPECT_EXIT runs the other calls in a
    // child and checks its exit code and its stderr against the given pattern.
    FatalWithCode(out, nullptr, 1);  // returns
    EXPECT_EQ(out.str(), "");
    EXPECT_EXIT(FatalWithCode(outstream::Stderr(), errors::Plain("boom"), 1),
                ::testing::ExitedWithCode(1), "\nError = boom\n");
    EXPECT_EXIT(FatalWithCode(outstream::Stderr(), errors::New("x"), 7),
                ::testing::ExitedWithCode(7), "Error = x");
}

}  // namespace
}  // namespace zelkora::clifatal
