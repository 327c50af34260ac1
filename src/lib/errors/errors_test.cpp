/*
 * Tests the error library: the code table and status mapping, the rules by which WithCode and
 * WithHTTPStatus keep or replace status and code, what Wrap carries from the nearest coded error,
 * chain walking through plain and joined nodes, the formatting verbs and log attributes, and
 * captured stacks. Stack tests turn capture on with DebugOn and read only the function-name lines
 * of a rendered stack, using noinline helpers so each expected frame exists. Every test that sets
 * the debug hook clears it again, because the hook is process-wide and other tests expect no
 * stack.
 */
#include "lib/errors/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelkora::errors {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Turns stack capture on for the life of the fixture.
class DebugOn {
public:
    // A captureless lambda converts to the plain function pointer the hook takes.
    DebugOn() {
        SetDebugEnabledHook([] { return true; });
    }
    // Reset to null so later tests see DebugEnabled false and capture no stacks.
    ~DebugOn() { SetDebugEnabledHook(nullptr); }
};

TEST(ErrorCode, Table) {
    const auto& codes = AllCodes();
    // The count and the set size are both 40, so no code appears twice.
    ASSERT_EQ(codes.size(), 40u);
    EXPECT_EQ(std::set<ErrorCode>(codes.begin(), codes.end()).size(), 40u);
    EXPECT_EQ(codes.front(), code::BadRequest);
    EXPECT_EQ(codes.back(), code::UnknownError);
    for (const auto& c : codes) EXPECT_NE(c.Description(), "Unknown error code") << c.String();

    struct Case {
        ErrorCode code;
        int status;
        const char* description;
        bool client;
    };
    // Cases cover both ends of the client range (400, 499), a less common client status (402),
    // server statuses (503, 507), and codes outside the table, including the empty code, which
    // fall back to 500.
    const Case cases[] = {
        {code::BadRequest, 400, "The request was invalid or cannot be served", true},
        {code::RequestCanceled, 499, "The request was canceled by the client", true},
        {code::QuotaExceeded, 402, "The usage quota has been exceeded", true},
        {code::ResourceExhausted, 507, "A required resource has been exhausted", false},
        {code::DependencyFailure, 503, "A required dependency failed", false},
        {code::AuthAPIKeyNotSupported, 401,
         "This orchestrator is not configured to accept API keys", true},
        {code::UnknownError, 500, "An unknown error occurred", false},
        // A code the orchestrator made up.
        {ErrorCode("TEAPOT_OVERFLOW"), 500, "Unknown error code", false},
        {ErrorCode(), 500, "Unknown error code", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code.HTTPStatus(), c.status) << c.code.String();
        EXPECT_EQ(c.code.Description(), c.description) << c.code.String();
        EXPECT_EQ(c.code.IsClientError(), c.client) << c.code.String();
        EXPECT_EQ(c.code.IsServerError(), !c.client) << c.code.String();
    }
}

// No stack is expected because no test leaves the debug hook set.
TEST(Error, NewDefaults) {
    auto e = New("boom");
    EXPECT_EQ(e->Code, code::UnknownError);
    EXPECT_EQ(e->HTTPStatus, 500);
    EXPECT_EQ(e->Text(), "boom");
    EXPECT_TRUE(e->details.empty());
    EXPECT_EQ(FormatV(e), "[UNKNOWN_ERROR] boom");
    EXPECT_FALSE(e->HasStackTrace());
    EXPECT_EQ(e->StackTrace(), "");
}

TEST(Error, TextWithoutMessage) {
    auto e = New("");
    // With an empty message the code's text stands in; with the code emptied too, both Text and
    // FormatV are empty.
    EXPECT_EQ(e->Text(), "UNKNOWN_ERROR");
    e->Code = ErrorCode();
    EXPECT_EQ(e->Text(), "");
    EXPECT_EQ(FormatV(e), "");
    // The plain cause is not coded, so Wrap uses New(""), and the empty message yields only the
    // cause's text.
    EXPECT_EQ(Wrap(Plain("inner"), "")->Text(), "inner");
}

TEST(Error, WithCodeStatusRule) {
    struct Case {
        const char* name;
        int status_before;  // -1: leave New's status
        ErrorCode code;
        int want;
    };
    // 418 and 502 differ from 500, New's status for UnknownError, so WithCode leaves them; 0
    // counts as unset and is replaced.
    const Case cases[] = {
        {"new error takes the code's status", -1, code::NotFound, 404},
        {"new error, timeout", -1, code::Timeout, 504},
        {"zero status takes the code's status", 0, code::Conflict, 409},
        {"foreign status is kept", 418, code::Timeout, 418},
        {"foreign status is kept for any code", 502, code::NotFound, 502},
    };
    for (const auto& c : cases) {
        auto e = New("x");
        if (c.status_before >= 0) e->HTTPStatus = c.status_before;
        e->WithCode(c.code);
        EXPECT_EQ(e->Code, c.code) << c.name;
        EXPECT_EQ(e->HTTPStatus, c.want) << c.name;
    }
    // A status that matches the current code follows later code changes.
    auto e = New("x")->WithCode(code::NotFound)->WithCode(code::Conflict);
    // NotFound set 404, which equals NotFound's own status, so Conflict replaced it with 409.
    EXPECT_EQ(e->HTTPStatus, 409);
    // After WithHTTPStatus(418) the status no longer belongs to the code.
    auto t = New("x")->WithHTTPStatus(418)->WithCode(code::Timeout);
    // WithHTTPStatus(418) also turned UnknownError into BadRequest, an unlisted 4xx, whose status
    // is 400; 418 no longer matches, so Timeout leaves it.
    EXPECT_EQ(t->HTTPStatus, 418);
    EXPECT_EQ(t->Code, code::Timeout);
}

TEST(Error, WithHTTPStatusCode) {
    struct Case {
        int status;
        ErrorCode want;
    };
    // 418 and 499 lie in 400..499 without an exact entry, so they map to BadRequest; 502, 200 and
    // 600 have no entry and lie outside that range, giving UnknownError.
    const Case cases[] = {
        {400, code::BadRequest},    {401, code::Unauthorized},      {402, code::QuotaExceeded},
        {403, code::Forbidden},     {404, code::NotFound},          {409, code::Conflict},
        {410, code::Expired},       {422, code::NoChangesDetected}, {429, code::RateLimitExceeded},
        {500, code::InternalError}, {501, code::NotImplemented},    {503, code::ServiceUnavailable},
        {504, code::Timeout},       {507, code::ResourceExhausted}, {418, code::BadRequest},
        {499, code::BadRequest},    {502, code::UnknownError},      {200, code::UnknownError},
        {600, code::UnknownError},
    };
    for (const auto& c : cases) {
        auto e = New("x")->WithHTTPStatus(c.status);
        EXPECT_EQ(e->HTTPStatus, c.status);
        EXPECT_EQ(e->Code, c.want) << c.status;
    }
    auto empty = New("x");
    empty->Code = ErrorCode();
    // An empty code counts as unset, like UnknownError, so the status picks the code.
    EXPECT_EQ(empty->WithHTTPStatus(404)->Code, code::NotFound);

    auto v = Validation("bad")->WithHTTPStatus(404);
    EXPECT_EQ(v->HTTPStatus, 404);
    // A code that is already set, even one outside the table like TEAPOT, is not replaced by the
    // status.
    EXPECT_EQ(v->Code, code::ValidationError);
    auto foreign = New("x")->WithCode("TEAPOT")->WithHTTPStatus(503);
    EXPECT_EQ(foreign->Code, ErrorCode("TEAPOT"));
}

TEST(Error, NamedConstructors) {
    auto nf = NotFound("profile", "dev");
    EXPECT_EQ(nf->Text(), "profile not found: dev");
    EXPECT_EQ(nf->Code, code::NotFound);
    EXPECT_EQ(nf->HTTPStatus, 404);
    EXPECT_EQ(nf->details, (Details{{"resource", "profile"}, {"identifier", "dev"}}));

    auto br = BadRequestf("bad {}", 1);
    EXPECT_EQ(br->Code, code::BadRequest);
    EXPECT_EQ(br->HTTPStatus, 400);
    EXPECT_EQ(br->Text(), "bad 1");
    // ValidationError's table status is 400, so WithCode moves New's 500 to 400.
    EXPECT_EQ(Validationf("v{}", 2)->HTTPStatus, 400);

    auto in = Internalf("oops {}", "x");
    EXPECT_EQ(in->Code, code::InternalError);
    EXPECT_EQ(in->HTTPStatus, 500);
    EXPECT_EQ(in->Component, "Internal");

    auto cause = NotFound("job", "j1");
    auto iw = InternalWrapf(cause, "loading {}", "j1");
    EXPECT_EQ(iw->Code, code::InternalError);
    // The carried 404 belongs to the carried code, so it follows the new code.
    EXPECT_EQ(iw->HTTPStatus, 500);
    EXPECT_EQ(iw->Component, "Internal");
    // The outer message, then the carried cause's text, joined by ": ".
    EXPECT_EQ(iw->Text(), "loading j1: job not found: j1");
}

TEST(Error, WrapPlainCause) {
    auto cause = Plain("connection refused");
    auto e = Wrap(cause, "failed to list jobs");
    EXPECT_EQ(e->Code, code::UnknownError);
    EXPECT_EQ(e->HTTPStatus, 500);
    EXPECT_EQ(e->Unwrap(), cause);
    EXPECT_EQ(e->Text(), "failed to list jobs: connection refused");
    // Is follows Unwrap from the wrapper to the cause and compares pointers.
    EXPECT_TRUE(Is(e, cause));

    // A null cause acts like New with the message.
    auto none = Wrap(nullptr, "alone");
    EXPECT_EQ(none->Text(), "alone");
    EXPECT_EQ(none->Unwrap(), nullptr);
    EXPECT_EQ(none->Code, code::UnknownError);
}

TEST(Error, WrapCarriesNearestCodedError) {
    auto inner = New("refused")
                     ->WithCode(code::NetworkError)
                     ->WithHTTPStatus(502)
                     ->WithComponent("HTTP")
                     ->WithHint("Check the endpoint")
                     ->WithDetail("host", "h")
                     ->WithRequestID("r-1");
    // A plain link between the found error and the cause handed to Wrap.
    auto middle = Plain("dial", inner);
    // FindCoded passes the plain middle node and stops at inner, whose fields are copied.
    auto outer = Wrap(middle, "");
    EXPECT_EQ(outer->Text(), "dial: refused");
    EXPECT_EQ(outer->Unwrap(), middle);  // the given cause, not the found error
    EXPECT_EQ(outer->Code, code::NetworkError);
    EXPECT_EQ(outer->HTTPStatus, 502);
    EXPECT_EQ(outer->Component, "HTTP");
    EXPECT_EQ(outer->Hint, "Check the endpoint");
    EXPECT_EQ(outer->RequestID, "r-1");
    EXPECT_EQ(outer->details, inner->details);

    outer->WithDetail("extra", "1");
    // The wrapper's details map is a copy, so adding "extra" leaves inner with its single "host"
    // key.
    EXPECT_EQ(inner->details.size(), 1u);

    // The inner Wrap copies inner's fields; the outer one finds that wrapper first, so the fields
    // arrive through two copies.
    auto twice = Wrapf(Wrap(inner, "a"), "b {}", 2);
    EXPECT_EQ(twice->Text(), "b 2: a: refused");
    EXPECT_EQ(twice->Hint, "Check the endpoint");
    EXPECT_EQ(twice->details, inner->details);
}

TEST(Error, CopyHasItsOwnDetails) {
    auto cause = Plain("c");
    auto e = Wrap(cause, "m")->WithCode(code::Conflict)->WithHint("h")->WithRequestID("r");
    e->WithDetail("k", "v");
    auto c = e->Copy();
    EXPECT_NE(c.get(), e.get());
    EXPECT_EQ(c->Code, code::Conflict);
    // Wrap of a plain cause starts at 500, UnknownError's status, so WithCode(Conflict) made it
    // 409 and Copy keeps that.
    EXPECT_EQ(c->HTTPStatus, 409);
    EXPECT_EQ(c->Message, "m");
    EXPECT_EQ(c->Hint, "h");
    EXPECT_EQ(c->RequestID, "r");
    EXPECT_EQ(c->Unwrap(), cause);
    c->WithDetail("k", "changed");
    // The copy's details map is separate, so changing k there leaves the source's value.
    EXPECT_EQ(e->details.at("k"), "v");
    // WithDetails installs the given map.
    EXPECT_EQ(c->WithDetails({{"a", "b"}})->details, (Details{{"a", "b"}}));
}

TEST(Error, RefinerOnUnownedError) {
    Error value;  // as a decoder might produce it
    // An Error not held by a shared_ptr still takes chained refiners through the non-owning
    // handle; status 0 counts as unset, so NotFound's 404 is taken.
    value.WithCode(code::NotFound)->WithHint("h");
    EXPECT_EQ(value.HTTPStatus, 404);
    EXPECT_EQ(value.Hint, "h");
}

TEST(Format, Verbs) {
    auto plain = Plain("line\tone \"q\"");
    EXPECT_EQ(FormatS(plain), "line\tone \"q\"");
    // FormatQ escapes the tab and the quotes; a plain node is not coded, so V and +V give the bare
    // text.
    EXPECT_EQ(FormatQ(plain), R"("line\tone \"q\"")");
    EXPECT_EQ(FormatV(plain), "line\tone \"q\"");
    EXPECT_EQ(FormatPlusV(plain), "line\tone \"q\"");
    EXPECT_EQ(FormatS(nullptr), "");

    auto e = New("boom");
    EXPECT_EQ(FormatS(e), "boom");
    EXPECT_EQ(FormatQ(e), R"("boom")");
    // An empty Component still appears as "Component:", while the unset Hint, Details, Wrapped,
    // RequestID and StackTrace are left out.
    EXPECT_EQ(FormatPlusV(e),
              R"(Error{Code:UNKNOWN_ERROR, Message:"boom", Component:, HTTPStatus:500})");
}

TEST(Format, PlusVLongForm) {
    auto inner = NotFound("job", "j\"1")->WithComponent("HTTP");
    auto outer = Wrap(inner, "get")
                     ->WithHint("Run \"job list\"")
                     ->WithDetail("b", "2")
                     ->WithDetail("a", "x y")
                     ->WithRequestID("req-7");
    // Wrap carries NOT_FOUND, HTTP, 404 and inner's two details; the two added keys sort in with
    // them as a, b, identifier, resource. Quoted fields escape the inner quote, but detail values
    // do not.
    EXPECT_EQ(FormatPlusV(outer),
              "Error{Code:NOT_FOUND, Message:\"get\", Component:HTTP, HTTPStatus:404, "
              "Hint:\"Run \\\"job list\\\"\", "
              "Details:map[a:x y b:2 identifier:j\"1 resource:job], "
              "Wrapped:Error{Code:NOT_FOUND, Message:\"job not found: j\\\"1\", Component:HTTP, "
              "HTTPStatus:404, Details:map[identifier:j\"1 resource:job]}, "
              "RequestID:\"req-7\"}");
    EXPECT_EQ(FormatV(outer), "[NOT_FOUND] get: job not found: j\"1");

    // A cause that is not coded is written as its text, even when it wraps a coded error.
    auto mixed = Wrap(Plain("ctx", New("deep")), "top");
    EXPECT_EQ(FormatPlusV(mixed),
              "Error{Code:UNKNOWN_ERROR, Message:\"top\", Component:, HTTPStatus:500, "
              "Wrapped:ctx: deep}");
}

TEST(Chain, JoinIsFindCoded) {
    // Only nulls: nothing is left, so Join gives null.
    EXPECT_EQ(Join({nullptr, nullptr}), nullptr);
    auto a = Plain("a");
    EXPECT_EQ(Text(Join({nullptr, a})), "a");

    auto first = Validation("first");
    auto second = NotFound("x", "y");
    auto wrapped_second = Plain("w", second);
    auto j = Join({a, nullptr, wrapped_second, first});
    EXPECT_EQ(Text(j), "a\nw: x not found: y\nfirst");
    // Walk order: a has no cause and yields nothing, then wrapped_second leads through its cause
    // to second, which is found before the later member first.
    EXPECT_EQ(FindCoded(j).get(), second.get());  // depth first, members in order
    EXPECT_TRUE(Is(j, first));
    EXPECT_TRUE(Is(j, second));
    EXPECT_FALSE(Is(j, Plain("a")));  // identity, not text
    EXPECT_EQ(FindCoded(Plain("p")), nullptr);
    EXPECT_EQ(FindCoded(nullptr), nullptr);

    // Nearest first: the outer coded error wins over the one it wraps.
    auto outer = Wrap(first, "outer");
    EXPECT_EQ(FindCoded(Plain("p", outer)).get(), outer.get());
    // The mutable handle points at outer itself, so the hint set through it is visible on outer.
    FindCodedMutable(Plain("p", outer))->WithHint("set through the chain");
    EXPECT_EQ(outer->Hint, "set through the chain");
}

TEST(LogValue, FieldsInOrder) {
    EXPECT_TRUE(LogValue(nullptr).empty());
    auto e = Wrap(Plain("cause"), "msg")
                 ->WithComponent("CLI")
                 ->WithHint("h")
                 ->WithRequestID("r")
                 ->WithDetail("k", "v");
    auto attrs = LogValue(e);
    std::vector<std::string> keys;
    for (const auto& a : attrs) keys.push_back(a.key);
    // The order is fixed by LogValue; http_status appears because Wrap of a plain cause sets 500,
    // and stack_trace is absent since no hook is set.
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "message", "component", "hint", "http_status",
                                              "request_id", "details", "cause"}));
    EXPECT_EQ(attrs[4].kind, LogAttr::Kind::Int);
    EXPECT_EQ(attrs[4].num, 500);
    ASSERT_EQ(attrs[6].kind, LogAttr::Kind::Group);
    ASSERT_EQ(attrs[6].group.size(), 1u);
    EXPECT_EQ(attrs[6].group[0].key, "k");
    EXPECT_EQ(attrs[6].group[0].str, "v");
    // The cause attribute carries the cause's text, not nested fields.
    EXPECT_EQ(attrs[7].str, "cause");

    Error bare;
    bare.Message = "only";
    // A copy of a bare Error: its empty code, zero status and empty strings are all skipped,
    // leaving only message.
    auto only = LogValue(std::make_shared<Error>(bare));
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].key, "message");
}

// --- Stacks ---------------------------------------------------------------------------------

[[gnu::noinline]] ErrorPtr MakeErrorHere() {
    auto e = New("here");
    asm volatile("");  // keep the call from becoming a tail call
    return e;
}

// Each level adds a frame, so Recurse(50) puts more than 32 frames above New.
[[gnu::noinline]] ErrorPtr Recurse(int depth) {
    if (depth == 0) return MakeErrorHere();
    auto e = Recurse(depth - 1);
    asm volatile("");
    return e;
}

// The function names of a rendered stack: the lines indented by four blanks. Assertions
// look at these only, since the file lines hold the checkout's path, which may contain any
// text.
std::vector<std::string> FrameNames(const std::string& rendered) {
    // Example: for "\n    f\n        a.cpp:3" the first match skips the newline and four blanks to
    // reach "f"; the second match lands on the file line, which after those five characters still
    // begins with blanks and is dropped.
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = rendered.find("\n    ", at)) != std::string::npos) {
        at += 5;
        size_t end = rendered.find('\n', at);
        std::string line = rendered.substr(at, end - at);
        if (!line.starts_with(" ")) names.push_back(line);
        if (end == std::string::npos) break;
        // Resume at the newline that ended this line so the next search can match it.
        at = end;
    }
    return names;
}

bool AnyNameHas(const std::vector<std::string>& names, std::string_view part) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

// A rendered stack starts with a function line, so the first match is the top function name.
std::string FirstFrame(const std::string& rendered) {
    // "\n    func\n        file:line..."
    auto start = rendered.find("\n    ");
    if (start == std::string::npos) return {};
    start += 5;
    return rendered.substr(start, rendered.find('\n', start) - start);
}

TEST(Stack, NotCapturedWithoutDebug) {
    // A hook that answers false must suppress capture just as having no hook does.
    SetDebugEnabledHook([] { return false; });
    auto e = MakeErrorHere();
    EXPECT_FALSE(e->HasStackTrace());
    EXPECT_EQ(e->StackTrace(), "");
    SetDebugEnabledHook(nullptr);
    EXPECT_FALSE(DebugEnabled());
}

TEST(Stack, FirstFrameIsTheCaller) {
    DebugOn debug;
    auto e = MakeErrorHere();
    ASSERT_TRUE(e->HasStackTrace());
    std::string st = e->StackTrace();
    // New's own frame and the capture frames are skipped, so the top frame is the function that
    // called New.
    EXPECT_EQ(FirstFrame(st), "zelkora::errors::(anonymous namespace)::MakeErrorHere") << st;
#ifndef NDEBUG  // files and lines need the debug information of a debug build
    EXPECT_THAT(st, HasSubstr("errors_test.cpp:"));
#endif
    auto names = FrameNames(st);
    // Neither the capture library nor C start-up code may show up as frames.
    EXPECT_FALSE(AnyNameHas(names, "boost::stacktrace")) << st;
    EXPECT_FALSE(AnyNameHas(names, "__libc_start")) << st;
    EXPECT_THAT(names, Not(Contains("_start"))) << st;
    // The +v form appends the rendered stack right after the StackTrace label.
    EXPECT_THAT(FormatPlusV(e), HasSubstr(", StackTrace:\n    zelkora::errors::"));

    // A named constructor is the first frame of its own errors.
    EXPECT_EQ(FirstFrame(BadRequest("b")->StackTrace()), "zelkora::errors::BadRequest");
}

// A template helper, whose frame name must keep the argument list <int>.
template <class T>
[[gnu::noinline]] ErrorPtr MakeInTemplate() {
    auto e = New("t");
    asm volatile("");
    return e;
}

struct Maker {
    [[gnu::noinline]] ErrorPtr operator()() const {
        auto e = New("f");
        asm volatile("");
        return e;
    }
};

[[gnu::noinline]] ErrorPtr MakeFormatted(int n) {
    // Validationf calls New itself, so the stack must hold no frame of the plain Validation
    // function.
    auto e = Validationf("v{}", n);
    asm volatile("");
    return e;
}

TEST(Stack, FrameNames) {
    DebugOn debug;
    // Function names without return types or parameter lists; operator() keeps its own.
    EXPECT_EQ(FirstFrame(MakeInTemplate<int>()->StackTrace()),
              "zelkora::errors::(anonymous namespace)::MakeInTemplate<int>");
    EXPECT_EQ(FirstFrame(Maker{}()->StackTrace()),
              "zelkora::errors::(anonymous namespace)::Maker::operator()");
    // A formatting constructor calls New itself: its plain form is no frame of the stack.
    std::string st = MakeFormatted(1)->StackTrace();
    auto names = FrameNames(st);
    EXPECT_THAT(names, Contains("zelkora::errors::(anonymous namespace)::MakeFormatted")) << st;
    EXPECT_THAT(names, Not(Contains("zelkora::errors::Validation"))) << st;
}

TEST(Stack, NoCLibraryFrames) {
    DebugOn debug;
    // The bottom of a thread's stack belongs to the C library (and the C++ library's thread
    // start-up): none of it is shown.
    std::string st;
    // The error is made on a fresh thread, whose stack bottom lies in thread start-up code rather
    // than under main.
    std::thread t([&] { st = MakeErrorHere()->StackTrace(); });
    t.join();
    EXPECT_EQ(FirstFrame(st), "zelkora::errors::(anonymous namespace)::MakeErrorHere") << st;
    auto names = FrameNames(st);
    for (const char* part : {"start_thread", "clone", "execute_native_thread_routine"}) {
        EXPECT_FALSE(AnyNameHas(names, part)) << part << " in" << st;
    }
    // Unresolved frames, shown as "?", must not appear either.
    EXPECT_THAT(names, Not(Contains("?"))) << st;
}

[[gnu::noinline]] ErrorPtr ThroughStdFunction() {
    // The lambda is called through std::function and std::invoke, so library frames lie between it
    // and ThroughStdFunction.
    std::function<ErrorPtr()> fn = [] { return MakeErrorHere(); };
    auto e = std::invoke(fn);
    asm volatile("");
    return e;
}

TEST(Stack, NoCppRuntimeFrames) {
    DebugOn debug;
    // std::function and std::invoke stand between our frames: only ours are shown, so the
    // lambda's frames lead straight to the function that called through them.
    auto names = FrameNames(ThroughStdFunction()->StackTrace());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "zelkora::errors::(anonymous namespace)::MakeErrorHere");
    // Skip the lambda's operator() frames to reach the first frame after them.
    size_t caller = 1;
    while (caller < names.size() && names[caller].find("operator()") != std::string::npos) {
        ++caller;
    }
    EXPECT_GT(caller, 1u) << testing::PrintToString(names);  // the lambda
    ASSERT_LT(caller, names.size()) << testing::PrintToString(names);
    EXPECT_EQ(names[caller], "zelkora::errors::(anonymous namespace)::ThroughStdFunction")
        << testing::PrintToString(names);
    for (const auto& n : names) {
        // No name from the standard library or a reserved identifier may remain.
        EXPECT_FALSE(n.starts_with("std::") || n.starts_with("__")) << n;
    }
}

TEST(Stack, AtMost32FramesAndSharedByWrap) {
    DebugOn debug;
    auto deep = Recurse(50);
    // Capture keeps at most 32 frames although the call chain is deeper.
    EXPECT_EQ(deep->stack().frames.size(), 32u);

    auto wrapped = Wrap(deep, "outer");
    // Wrap reuses the found error's frames instead of capturing new ones, and Copy keeps them too.
    EXPECT_EQ(wrapped->stack().frames, deep->stack().frames);
    EXPECT_EQ(deep->Copy()->stack().frames, deep->stack().frames);
    // A cause without a coded error gets a fresh stack from New, whose first frame is Wrap.
    EXPECT_EQ(FirstFrame(Wrap(Plain("p"), "m")->StackTrace()), "zelkora::errors::Wrap");
}

}  // namespace
}  // namespace zelkora::errors
