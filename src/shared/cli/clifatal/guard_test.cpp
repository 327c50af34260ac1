/*
 * Checks that CurrentException maps standard and non-standard exceptions to an INTERNAL_ERROR
 * carrying their text and type. It also checks that each escape route ends in the same report and
 * status 1: a report made inside a handler, an exception leaving a thread, and one leaving a
 * noexcept function. Each route runs in a death-test child process.
 */
#include "shared/cli/clifatal/guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace zelkora::clifatal {
namespace {

using ::testing::HasSubstr;

TEST(CurrentException, IsAnInternalError) {
    struct Case {
        const char* name;
        void (*raise)();
        std::string message;
        std::string type;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::length_error("field value too large"); },
         "unexpected exception: field value too large", "std::length_error"},
        {"anything else", [] { throw 42; }, "unexpected exception: an exception of unknown type",
         "int"},
    };
    for (const auto& c : cases) {
        errors::ErrorPtr err;
        try {
            c.raise();
        } catch (...) {
            // CurrentException has to be called inside the catch block, while the exception is
            // still the one being handled.
            err = CurrentException();
        }
        ASSERT_NE(err, nullptr) << c.name;
        EXPECT_EQ(err->Code, errors::code::InternalError) << c.name;
        EXPECT_EQ(err->Message, c.message) << c.name;
        EXPECT_EQ(err->Component, "Internal") << c.name;
        EXPECT_EQ(err->details.at("exception_type"), c.type) << c.name;
    }
    // Outside any handler there is no current exception, so the fallback message is returned.
    EXPECT_EQ(CurrentException()->Message, "terminated unexpectedly");
}

// The exact report each death test expects on standard error; EXPECT_EXIT matches it as a pattern
// against what the child wrote.
const char* const kReport =
    "\nError     = unexpected exception: boom\nComponent = Internal\nCode      = INTERNAL_ERROR\n";

// Where the entry's own handler cannot reach: another thread, a function that may not throw.
TEST(GuardDeathTest, EscapedExceptionsEndWithAReportAndStatus1) {
    EXPECT_EXIT(
        {
            try {
                throw std::runtime_error("boom");
            } catch (...) {
                ReportCurrentException(outstream::Stderr());
            }
        },
        ::testing::ExitedWithCode(1), kReport);
    // The thread body has no handler, so the exception reaches std::terminate, which the installed
    // handler turns into the report.
    EXPECT_EXIT(
        {
            InstallTerminateHandler();
            std::thread([] { throw std::runtime_error("boom"); }).join();
        },
        ::testing::ExitedWithCode(1), kReport);
    // The throw happens in a separate function called through a pointer and then leaves a noexcept
    // lambda, which makes the runtime call std::terminate.
    EXPECT_EXIT(
        {
            InstallTerminateHandler();
            void (*raise)() = [] { throw std::runtime_error("boom"); };
            [raise]() noexcept { raise(); }();
        },
        ::testing::ExitedWithCode(1), kReport);
}

}  // namespace
}  // namespace zelkora::clifatal
