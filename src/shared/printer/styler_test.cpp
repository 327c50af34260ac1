/*
 * Tests Styler output byte for byte, the colour switch rule and the terminal test. ScopedColor
 * pins the process-wide switch so results do not depend on the environment, and ScopedEnv sets or
 * unsets CI and NO_COLOR for the IsTerminal checks. The expected strings are built from the red,
 * green and reset sequences, so each case shows where sequences open, reopen and close.
 */
#include "shared/printer/styler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "lib/outstream/outstream.hpp"
#include "shared/printer/printer.hpp"
#include "shared/printer/testutil_test.hpp"

namespace zelkora::printer {
namespace {

using testing::ScopedColor;
using testing::ScopedEnv;

// Match sgr::Red, sgr::Green and the reset that Colorize appends.
const std::string kRed = "\x1b[31m";
const std::string kGreen = "\x1b[32m";
const std::string kReset = "\x1b[0m";

TEST(Styler, WrapsColoursAndKeepsInnerSpans) {
    ScopedColor color(true);
    Styler s(false, false);
    struct Case {
        const char* name;
        std::string got;
        std::string want;
    };
    // The cases are computed while the switch is on. Nested cases build their inner span with the
    // same styler first.
    const Case cases[] = {
        {"plain", s.Error("abc"), kRed + "abc" + kReset},
        {"empty stays empty", s.Error(""), ""},
        {"inner span re-opens the outer colour", s.Error(Styled{"a " + s.Success("ok") + " b"}),
         kRed + "a " + kGreen + "ok" + kReset + kRed + " b" + kReset},
        {"text already coloured gets no prefix", s.Error(Styled{s.Success("ok")}),
         kGreen + "ok" + kReset},
        {"two parameters, one sequence", s.GreenBold("x"), "\x1b[32;1mx" + kReset},
        {"red bold", s.RedBold("x"), "\x1b[31;1mx" + kReset},
        {"bold", s.Bold("x"), "\x1b[1mx" + kReset},
        {"any code", s.Color("x", 34), "\x1b[34mx" + kReset},
        {"info", s.Info("x"), "\x1b[36mx" + kReset},
        {"muted", s.Muted("x"), "\x1b[90mx" + kReset},
        {"warning", s.Warning("x"), "\x1b[33mx" + kReset},
        {"no parameters", Colorize("x", {}), "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Two independent ways to get plain text: an unstyled styler with the switch on, and a styling one
// with the switch off.
TEST(Styler, UnstyledOrSwitchedOffLeavesTextAlone) {
    {
        ScopedColor color(true);
        Styler s(true, false);
        EXPECT_EQ(s.Error("abc"), "abc");
        EXPECT_EQ(s.Status("running"), "running");
        // Shortening does not depend on styling.
        EXPECT_EQ(s.FormatID("0123456789abcdef"), "01234567");
    }
    {
        ScopedColor color(false);
        Styler s(false, false);
        EXPECT_EQ(s.Error("abc"), "abc");
        EXPECT_EQ(s.GreenBold("abc"), "abc");
    }
}

TEST(Styler, StatusColoursWellKnownWordsOnly) {
    ScopedColor color(true);
    Styler s(false, false);
    struct Case {
        const char* state;
        std::string want;
    };
    // Each well-known word must equal its own colour method's output. Capitalised, unknown and
    // empty words come back as given.
    const Case cases[] = {
        {"error", s.Error("error")},
        {"failed", s.Error("failed")},
        {"unhealthy", s.Error("unhealthy")},
        {"active", s.Success("active")},
        {"running", s.Success("running")},
        {"healthy", s.Success("healthy")},
        {"paused", s.Warning("paused")},
        {"stopped", s.Warning("stopped")},
        {"inactive", s.Warning("inactive")},
        {"pending", s.Info("pending")},
        {"starting", s.Info("starting")},
        {"Running", "Running"},
        {"completed", "completed"},
        {"queued", "queued"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s.Status(c.state), c.want) << c.state;
    // Spelt out once, so the table above is not only compared against the styler itself.
    EXPECT_EQ(s.Status("running"), kGreen + "running" + kReset);
}

TEST(Styler, FormatIDShortensByBytes) {
    Styler narrow(false, false);
    Styler wide(false, true);
    struct Case {
        std::string id;
        std::string want;
    };
    // A letter of either case followed by a hyphen keeps 10 bytes; a digit or a leading hyphen
    // keeps 8. Ids at or under the limit stay whole, and the wide styler keeps every id whole.
    const Case cases[] = {
        {"ab", "ab"},
        {"0123456789abcdef", "01234567"},
        {"j-0123456789abcdefghij", "j-01234567"},
        {"J-0123456789", "J-01234567"},
        {"1-0123456789", "1-012345"},
        {"j-01234567", "j-01234567"},
        {"01234567", "01234567"},
        {"-j0123456789", "-j012345"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow.FormatID(c.id), c.want) << c.id;
        EXPECT_EQ(wide.FormatID(c.id), c.id) << c.id;
    }
}

// A cut never splits a UTF-8 character: it falls at the last boundary at or before the limit.
TEST(Styler, FormatIDCutsBetweenCharacters) {
    // Unstyled, so only the cut and the escaping of controls are compared.
    Styler narrow(true, false);
    struct Case {
        std::string id;
        std::string want;
    };
    const Case cases[] = {
        // 10 bytes: "j-" and three 3-byte characters would end inside the third.
        {"j-\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5", "j-\xe6\x97\xa5\xe6\x97\xa5"},
        // 8 bytes of 3-byte characters: two fit.
        {"\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5", "\xe6\x97\xa5\xe6\x97\xa5"},
        // Ends exactly on a boundary: all 8 bytes kept.
        {"ab\xe6\x97\xa5\xe6\x97\xa5xyz", "ab\xe6\x97\xa5\xe6\x97\xa5"},
        // A 4-byte character across the limit, and a 2-byte one.
        {"abcde\xf0\x9f\x98\x80z", "abcde"},
        {"abcdefg\xc3\xa9z", "abcdefg"},
        {"j-abcdefg\xc3\xa9z", "j-abcdefg"},
        // Bytes that are not UTF-8 are one character each, shown escaped.
        {"abcdefg\xff\xfez", "abcdefg\\xff"},
        {"abcdefg\x97\x97z", "abcdefg\\x97"},
        // A character cut off by the end of the text is bytes that are not UTF-8.
        {"abcdefg\xe6\x97", "abcdefg\\xe6"},
        // An escape sequence counts its bytes like any text; its controls are shown escaped.
        {"abcdef\x1b[31m", "abcdef\\x1b["},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow.FormatID(c.id), c.want) << ::testing::PrintToString(c.id);
    }
}

TEST(ColorSwitch, FollowsTermForceColorAndNoColor) {
    struct Case {
        const char* term;
        const char* force;
        const char* noColor;
        bool on;
    };
    // The rows walk the precedence: "dumb" beats FORCE_COLOR, a FORCE_COLOR set to anything but
    // "0" or "false" beats NO_COLOR, NO_COLOR "0" does not switch colour off, and all empty is on.
    const Case cases[] = {
        {"xterm", "", "", true},   {"dumb", "1", "", false},   {"dumb", "", "", false},
        {"xterm", "1", "1", true}, {"xterm", "0", "1", false}, {"xterm", "false", "1", false},
        {"xterm", "", "1", false}, {"xterm", "", "0", true},   {"", "", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ColorSwitchFromEnv(c.term, c.force, c.noColor), c.on)
            << c.term << "/" << c.force << "/" << c.noColor;
    }
}

TEST(IsTerminal, OnlyAnOpenTerminalWithoutCIOrNoColor) {
    // A pseudo-terminal, a pipe and a memory writer cover the terminal, open non-terminal and
    // no-descriptor cases.
    testing::Pty pty;
    ASSERT_GE(pty.fd(), 0);
    outstream::FdWriter term(pty.fd(), "pty");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    outstream::FdWriter pipe(fds[1], "pipe");
    outstream::StringWriter memory;
    // The printer's styling decision: its own option, then the terminal test.
    auto styles = [](outstream::Writer& w, bool noStyleOption) {
        return !NewFromOptions<std::string>(w, {.NoStyle = noStyleOption}).Styler().noStyle();
    };

    // Both variables are unset first, so each block below starts from a known environment.
    ScopedEnv ci("CI", std::nullopt);
    ScopedEnv noColor("NO_COLOR", std::nullopt);
    EXPECT_TRUE(IsTerminal(term));
    EXPECT_TRUE(styles(term, false));
    EXPECT_FALSE(styles(term, true));
    EXPECT_FALSE(IsTerminal(pipe));
    EXPECT_FALSE(styles(pipe, false));
    EXPECT_FALSE(IsTerminal(memory));
    {
        ScopedEnv set("CI", "true");
        EXPECT_FALSE(IsTerminal(term));
        EXPECT_FALSE(styles(term, false));
    }
    {
        // An empty CI counts as unset.
        ScopedEnv set("CI", "");
        EXPECT_TRUE(IsTerminal(term));
    }
    {
        // "0" still counts: the colour switch would be on, the printer declines anyway.
        ScopedEnv set("NO_COLOR", "0");
        EXPECT_FALSE(IsTerminal(term));
        EXPECT_FALSE(styles(term, false));
    }
    ::close(fds[0]);
    ::close(fds[1]);
    // Once both ends are closed the number no longer names an open descriptor, so fcntl fails and
    // the writer is not a terminal.
    outstream::FdWriter closed(fds[1], "closed");
    EXPECT_FALSE(IsTerminal(closed));
}

}  // namespace
}  // namespace zelkora::printer
