// The completion scripts in real shells, calling the test tree as a program (command_demo).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/command/completion.hpp"
#include "lib/command/testdata/demo_tree.hpp"

namespace zelkora::command {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Shares one temporary directory across the suite: SetUpTestSuite fills it once with the demo
// program on a private bin path, a plain file and the generated scripts, and TearDownTestSuite
// removes it.
class ShellScripts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp rewrites the XXXXXX in place; the marker path under this directory is embedded
        // in expected outputs and in the quoted bash form below.
        char tmpl[] = "/tmp/command-scripts-XXXXXX";  // a name that needs no shell quoting
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "bin");
        // The scripts are generated for a root named command_demo, so the program must be found
        // under that name on PATH.
        fs::create_symlink(COMMAND_DEMO_PATH, dir_ / "bin" / "command_demo");
        // The only entry whose name starts with "some", for the fish file-name case.
        std::ofstream(dir_ / "somefile.txt") << "x";
        auto root = testing::NewDemoRoot("unused");
        write("script.bash", BashCompletionScript(*root));
        write("script.zsh", ZshCompletionScript(*root));
        write("script.fish", FishCompletionScript(*root));
        // Takes the script, the line and then the words: sets COMP_LINE, puts the cursor at its
        // end, uses the rest as COMP_WORDS with the last one current, calls the completion
        // function and prints each reply on its own line.
        write("drive.bash",
              "source \"$1\"; shift\n"
              "COMP_LINE=$1; COMP_POINT=${#COMP_LINE}; shift\n"
              "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
              "__command_demo_complete\n"
              "for r in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$r\"; done\n");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // run exports this path as DEMO_MARKER and the expected entries include a command that would
    // touch it, so a file here means some script ran an entry as code.
    void TearDown() override { EXPECT_FALSE(fs::exists(marker())) << "an entry was evaluated"; }

    static void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
    }
    static std::string path(const std::string& name) { return (dir_ / name).string(); }
    static std::string marker() { return path("marker"); }

    // Runs `argv` in the test directory with command_demo on the PATH; its output and status.
    struct Ran {
        std::string out;
        int status = -1;
    };
    // Forks and execs argv with stdout on a pipe while stderr stays the test's; if pipe fails, the
    // result is empty with status -1.
    static Ran run(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0) return {};
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            // _exit leaves the child without running the parent's exit handlers; 126 and 127 tell
            // a failed chdir from a failed exec.
            if (chdir(dir_.c_str()) != 0) _exit(126);
            // bin comes first, so command_demo resolves to the symlink.
            std::string p = path("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
            setenv("PATH", p.c_str(), 1);
            setenv("DEMO_MARKER", marker().c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        // The parent drops its write end, otherwise read would never see end of file.
        close(fds[1]);
        Ran r;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal reports -1.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    // Splits on '\n' without a trailing empty item: "a\nb\n" gives {"a","b"}, while "\n" gives
    // {""}, which is how an empty reply is told apart from no reply.
    static Lines lines(const std::string& s) {
        Lines out;
        std::size_t start = 0;
        while (start < s.size()) {
            auto end = s.find('\n', start);
            out.push_back(s.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }

    static void requireShell(const char* shell) {
        ASSERT_EQ(run({"sh", "-c", std::string("command -v ") + shell + " >/dev/null"}).status, 0)
            << shell << " is missing: run scripts/bootstrap";
    }

    static fs::path dir_;
};

fs::path ShellScripts::dir_;

TEST_F(ShellScripts, Bash) {
    requireShell("bash");
    // The %q form bash inserts for the entry "$(touch marker)": each of $, (, blank and ) gets a
    // backslash.
    const std::string evil = "\\$\\(touch\\ " + marker() + "\\)";
    struct Case {
        std::string line;
        Lines words;  // as bash splits the line (at blanks and at "=")
        Lines reply;
    };
    const Case cases[] = {
        {"command_demo ", {"command_demo", ""}, {"deploy", "help", "job"}},
        {"command_demo jo", {"command_demo", "jo"}, {"job"}},
        {"command_demo job describe ",
         {"command_demo", "job", "describe", ""},
         {"web-1", evil, "spaced\\ name", "hook-endpoint="}},
        {"command_demo job describe sp",
         {"command_demo", "job", "describe", "sp"},
         {"spaced\\ name"}},
        {"command_demo job describe \\$", {"command_demo", "job", "describe", "\\$"}, {evil}},
        {"command_demo job describe --format ",
         {"command_demo", "job", "describe", "--format", ""},
         {"json", "table"}},
        {"command_demo job describe --format=j",
         {"command_demo", "job", "describe", "--format", "=", "j"},
         {"json"}},
        // Readline replaces the text after the "=" only: the entries start after it.
        {"command_demo job describe --format=",
         {"command_demo", "job", "describe", "--format", "="},
         {"json", "table"}},
        // Nothing is left to add: the word is complete as typed (not "''").
        {"command_demo job describe hook-endpoint=",
         {"command_demo", "job", "describe", "hook-endpoint", "="},
         {""}},
        {"command_demo job describe --n",
         {"command_demo", "job", "describe", "--n"},
         {"--namespace"}},
        // No entries and no file names: the directive forbids them.
        {"command_demo job describe web-1 ", {"command_demo", "job", "describe", "web-1", ""}, {}},
        {"command_demo job describe --bogus ",
         {"command_demo", "job", "describe", "--bogus", ""},
         {}},
        // File names are left to readline here; the script itself adds none.
        {"command_demo deploy ", {"command_demo", "deploy", ""}, {}},
    };
    // bash runs drive.bash with the script, the line and the words as its arguments.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> argv{
            "bash", "--norc", "--noprofile", path("drive.bash"), path("script.bash"), c.line};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        auto r = run(argv);
        // Status 0 is expected for every case, since the function returns 0 and the driver prints
        // last.
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(lines(r.out), c.reply);
    }
}

// complete -C prints each candidate as fish would offer it, with a tab before its description.
TEST_F(ShellScripts, Fish) {
    requireShell("fish");
    auto complete = [](const std::string& line) {
        // The script path and line go in as $argv, so the line is never parsed as fish code.
        return run({"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                    path("script.fish"), line});
    };
    struct Case {
        std::string line;
        Lines out;
    };
    const Case cases[] = {
        {"command_demo ",
         {"deploy\tDeploy a job file", "help\tHelp about any command", "job\tManage jobs"}},
        {"command_demo job describe ",
         {"$(touch " + marker() + ")\tA name that must never run",
          "hook-endpoint=", "spaced name\tHas a blank", "web-1\tWeb server (running)"}},
        {"command_demo -e http://typed job describe -n prod ",
         {"$(touch " + marker() + ")\tA name that must never run", "hook-endpoint=", "ns=prod",
          "spaced name\tHas a blank", "web-1\tWeb server (running)"}},
        {"command_demo job describe --format ", {"json\tJSON document", "table\tAligned table"}},
        {"command_demo job describe --format=j", {"--format=json\tJSON document"}},
        {"command_demo job describe web-1 ", {}},
        {"command_demo job describe --bogus ", {}},
        {"command_demo job ", {"describe\tShow one job", "history\tShow job history"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = complete(c.line);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(lines(r.out), c.out);
    }

    // Where the directive allows file names and there is no entry, fish offers them.
    Lines files = lines(complete("command_demo deploy some").out);
    // bin does not match "some", so the temp file is the only name.
    EXPECT_EQ(files, Lines{"somefile.txt"});
}

// Only checks that the zsh script parses and registers itself; no completion is run.
TEST_F(ShellScripts, ZshLoads) {
    requireShell("zsh");
    EXPECT_EQ(run({"zsh", "-n", path("script.zsh")}).status, 0);
    // Sourcing registers the function for the program (compdef stands in for compinit's).
    auto r = run({"zsh", "-f", "-c", "compdef() { print -r -- \"$@\" }; source $1", "zsh",
                  path("script.zsh")});
    EXPECT_EQ(r.status, 0);
    // A stub compdef prints its arguments; since the file is sourced, not autoloaded, the script
    // calls compdef with the function and program names.
    EXPECT_EQ(r.out, "_command_demo command_demo\n");
}

}  // namespace
}  // namespace zelkora::command
