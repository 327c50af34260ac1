/*
 * Tests WithConnectionHint. A refused connection wrapped in a plain error comes back as a hinted
 * copy of the coded error, both with and without a host. Every other error is returned as the same
 * pointer, including a refused error that sits below an outer coded error.
 */
#include "cli/cmd/utils/connection.hpp"

#include <gtest/gtest.h>

namespace zelkora::utils {
namespace {

// A coded error whose details mark a refused connection. The host detail is added only for a
// non-empty host, which selects the "the configured endpoint" wording.
errors::ErrorPtr refused(const std::string& host) {
    auto e = errors::New("could not connect")
                 ->WithCode(errors::code::ServiceUnavailable)
                 ->WithComponent("HTTPClient")
                 ->WithHint("Is the server running?")
                 ->WithDetail("network_error", "connection_refused");
    if (!host.empty()) e->WithDetail("host", host);
    return e;
}

TEST(WithConnectionHint, RefusedConnectionGetsTheHintOnACopy) {
    auto coded = refused("localhost:9010");
    Err wrapped = errors::Plain("list jobs", coded);
    Err got = WithConnectionHint(wrapped);
    auto hinted = std::dynamic_pointer_cast<const errors::Error>(got);
    ASSERT_NE(hinted, nullptr);  // the plain error around it is gone
    EXPECT_EQ(hinted->Hint,
              "No orchestrator is reachable at localhost:9010. Ensure one is running, or target a "
              "different endpoint with --endpoint, or save one to a profile with 'zelkora-cli "
              "profile save'.");
    EXPECT_EQ(hinted->Message, "could not connect");
    EXPECT_EQ(hinted->Code, errors::code::ServiceUnavailable);
    EXPECT_EQ(hinted->Component, "HTTPClient");
    // Message, code, component and details all carry over; only the hint is replaced.
    EXPECT_EQ(hinted->details, coded->details);
    EXPECT_EQ(coded->Hint, "Is the server running?");  // the original is untouched

    hinted = std::dynamic_pointer_cast<const errors::Error>(WithConnectionHint(refused("")));
    ASSERT_NE(hinted, nullptr);
    EXPECT_EQ(hinted->Hint,
              "No orchestrator is reachable at the configured endpoint. Ensure one is running, or "
              "target a different endpoint with --endpoint, or save one to a profile with "
              "'zelkora-cli profile save'.");
}

TEST(WithConnectionHint, OtherErrorsPassUnchanged) {
    EXPECT_EQ(WithConnectionHint(nullptr), nullptr);
    Err plain = errors::Plain("boom");
    EXPECT_EQ(WithConnectionHint(plain), plain);
    Err timeout = errors::New("timed out")->WithDetail("network_error", "timeout");
    EXPECT_EQ(WithConnectionHint(timeout), timeout);
    // Only the outermost coded error is asked.
    auto outer = errors::New("outer")->WithCode(errors::code::InternalError);
    outer->set_wrapped(errors::Plain("inner", refused("h:1")));
    // FindCoded stops at the outer InternalError, which has no network_error detail, so the
    // refused error two levels down is never looked at.
    EXPECT_EQ(WithConnectionHint(outer), Err(outer));
}

}  // namespace
}  // namespace zelkora::utils
