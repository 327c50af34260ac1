/*
 * Checks readInput on a temporary file, on standard input given as "-", on a missing file, and on
 * a context that was already canceled. Each case gets its own input stream, and cancellation must
 * yield the REQUEST_CANCELED code with a fixed message whatever the source.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cmd/commands/admin/request.hpp"

namespace zelkora::commands::admin {
namespace {

TEST(ReadInput, FileOrStandardInputAndNothingAfterAnInterrupt) {
    std::string dir = (std::filesystem::temp_directory_path() / "admin-input-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the writable buffer of `dir` becomes the
    // created directory's name.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    std::string file = dir + "/body.json";
    std::ofstream(file) << "{\"a\":1}\n";
    context::Context live = context::Context::Background();
    context::Context interrupted = live.WithCancel();
    // The context is canceled before any read, so both interrupted cases test the check that
    // follows the read.
    interrupted.Cancel();

    struct Case {
        std::string path;
        const context::Context* ctx;
        std::string want;  // the bytes, or the error text
        bool ok;
    };
    const Case cases[] = {
        {file, &live, "{\"a\":1}\n", true},
        {"-", &live, "from\nstdin", true},
        {dir + "/missing", &live, "open " + dir + "/missing: no such file or directory", false},
        {"-", &interrupted, "canceled while waiting for input", false},
        {file, &interrupted, "canceled while waiting for input", false},
    };
    for (const Case& c : cases) {
        // A fresh stream for each case, so the "-" case always reads the full text.
        std::istringstream in("from\nstdin");
        Env env;
        env.In = &in;
        auto got = readInput(env, *c.ctx, c.path, input::kBodyFile);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << errors::Text(got.error());
            EXPECT_EQ(*got, c.want);
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.path;
        EXPECT_EQ(errors::Text(got.error()), c.want);
        // An interrupt ends the run with status 130, silently.
        auto coded = errors::FindCoded(got.error());
        // The canceled code must appear exactly for the interrupted context, and never on the
        // missing-file error.
        EXPECT_EQ(coded != nullptr && coded->Code == errors::code::RequestCanceled,
                  c.ctx == &interrupted);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelkora::commands::admin
