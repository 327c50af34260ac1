#pragma once

// Failures as values. An `Err` is a shared handle to an error node: a coded `Error`, a plain
// error (message and optional cause) or a joined error (members). A null handle means "no
// error". Nothing here throws.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zelkora::errors {

class ErrorNode;
using Err = std::shared_ptr<const ErrorNode>;

template <class T>
using Result = std::expected<T, Err>;

// `return Fail(err);` from a function returning Result<T>.
inline std::unexpected<Err> Fail(Err e) { return std::unexpected<Err>(std::move(e)); }

// Base of every error node.
class ErrorNode : public std::enable_shared_from_this<ErrorNode> {
public:
    virtual ~ErrorNode() = default;
    // The error text.
    virtual std::string Text() const = 0;
    // The single cause, or null.
    virtual Err Unwrap() const { return nullptr; }
    // The members of a joined error; empty for other nodes.
    virtual const std::vector<Err>* Members() const { return nullptr; }
};

// Text of an error; the empty text for a null handle.
std::string Text(const Err& e);

// A plain error: a message and an optional cause. Its text is "message: cause" (or either alone).
Err Plain(std::string message, Err cause = nullptr);
template <class... A>
Err Plainf(fmt::format_string<A...> f, A&&... args) {
    return Plain(fmt::format(f, std::forward<A>(args)...));
}

// A joined error: null members are dropped; null when none is left. The text is the members'
// texts separated by line breaks. Not a coded error.
Err Join(std::vector<Err> members);

// True when `target` (compared by identity) occurs in the chain of `e`: the node itself, its
// cause, and the members of joined errors, depth first.
bool Is(const Err& e, const Err& target);

class Error;
using ErrorPtr = std::shared_ptr<Error>;

// Searches the chain depth first (causes, members in order) for the nearest coded error.
std::shared_ptr<const Error> FindCoded(const Err& e);
// Same, but for a caller that owns the chain and refines the found error in place.
ErrorPtr FindCodedMutable(const Err& e);

// --- Error codes ----------------------------------------------------------------------------

class ErrorCode {
public:
    ErrorCode() = default;
    ErrorCode(std::string v) : value_(std::move(v)) {}  // NOLINT: a code is its text
    ErrorCode(const char* v) : value_(v) {}             // NOLINT

    const std::string& String() const { return value_; }
    bool empty() const { return value_.empty(); }
    int HTTPStatus() const;           // 500 for a code outside the table
    std::string Description() const;  // "Unknown error code" outside the table
    bool IsClientError() const;       // status in 400..499
    bool IsServerError() const;       // otherwise

    friend bool operator==(const ErrorCode&, const ErrorCode&) = default;
    friend auto operator<=>(const ErrorCode&, const ErrorCode&) = default;

private:
    std::string value_;
};

// The 40 codes of the table.
namespace code {
inline const ErrorCode BadRequest{"BAD_REQUEST"};
inline const ErrorCode Unauthorized{"UNAUTHORIZED"};
inline const ErrorCode Forbidden{"FORBIDDEN"};
inline const ErrorCode NotFound{"NOT_FOUND"};
inline const ErrorCode Conflict{"CONFLICT"};
inline const ErrorCode ValidationError{"VALIDATION_ERROR"};
inline const ErrorCode NoChangesDetected{"NO_CHANGES_DETECTED"};
inline const ErrorCode RateLimitExceeded{"RATE_LIMIT_EXCEEDED"};
inline const ErrorCode QuotaExceeded{"QUOTA_EXCEEDED"};
inline const ErrorCode Expired{"EXPIRED"};
inline const ErrorCode RequestCanceled{"REQUEST_CANCELED"};
inline const ErrorCode InternalError{"INTERNAL_ERROR"};
inline const ErrorCode NotImplemented{"NOT_IMPLEMENTED"};
inline const ErrorCode ServiceUnavailable{"SERVICE_UNAVAILABLE"};
inline const ErrorCode Timeout{"TIMEOUT"};
inline const ErrorCode DependencyFailure{"DEPENDENCY_FAILURE"};
inline const ErrorCode InvalidState{"INVALID_STATE"};
inline const ErrorCode OperationFailed{"OPERATION_FAILED"};
inline const ErrorCode ResourceExhausted{"RESOURCE_EXHAUSTED"};
inline const ErrorCode DataInconsistency{"DATA_INCONSISTENCY"};
inline const ErrorCode PipelineNotFound{"PIPELINE_NOT_FOUND"};
inline const ErrorCode NodeNotFound{"NODE_NOT_FOUND"};
inline const ErrorCode InvalidPipeline{"INVALID_PIPELINE"};
inline const ErrorCode ExecutionFailed{"EXECUTION_FAILED"};
inline const ErrorCode SchedulingFailed{"SCHEDULING_FAILED"};
inline const ErrorCode StorageError{"STORAGE_ERROR"};
inline const ErrorCode NetworkError{"NETWORK_ERROR"};
inline const ErrorCode ConfigurationError{"CONFIGURATION_ERROR"};
inline const ErrorCode OrganizationAccessDenied{"ORGANIZATION_ACCESS_DENIED"};
inline const ErrorCode NetworkAccessDenied{"NETWORK_ACCESS_DENIED"};
inline const ErrorCode AuthRequired{"AUTH_REQUIRED"};
inline const ErrorCode AuthInvalid{"AUTH_INVALID"};
inline const ErrorCode AuthIssuer{"AUTH_ISSUER"};
inline const ErrorCode AuthAudience{"AUTH_AUDIENCE"};
inline const ErrorCode AuthTokenMalformed{"AUTH_TOKEN_MALFORMED"};
inline const ErrorCode AuthTokenExpired{"AUTH_TOKEN_EXPIRED"};
inline const ErrorCode AuthSignatureInvalid{"AUTH_SIGNATURE_INVALID"};
inline const ErrorCode AuthAPIKeyNotSupported{"AUTH_API_KEY_NOT_SUPPORTED"};
inline const ErrorCode AuthAPIKeyExchange{"AUTH_API_KEY_EXCHANGE"};
inline const ErrorCode UnknownError{"UNKNOWN_ERROR"};
}  // namespace code

// All 40 codes in table order.
const std::vector<ErrorCode>& AllCodes();

// --- Call stacks ----------------------------------------------------------------------------

// Return addresses captured when an error was made.
struct Stack {
    std::vector<void*> frames;
    bool empty() const { return frames.empty(); }
    // "\n    func\n        file:line" per resolved frame; empty text for an empty stack.
    std::string String() const;
};

// The process-wide question "is the default logger enabled at debug level?". The logger sets
// it when it is installed; until then no stack is captured.
using DebugEnabledFn = bool (*)();
void SetDebugEnabledHook(DebugEnabledFn fn);
bool DebugEnabled();

// --- The coded error ------------------------------------------------------------------------

using Details = std::map<std::string, std::string>;

class Error final : public ErrorNode {
public:
    ErrorCode Code;
    std::string Message;
    std::string Component;
    std::string Hint;
    Details details;  // "Details" in the error body
    int HTTPStatus = 0;
    std::string RequestID;

    std::string Text() const override;
    Err Unwrap() const override { return wrapped_; }

    // Refiners: change this error in place and return it, so calls chain.
    ErrorPtr WithCode(const ErrorCode& c);
    ErrorPtr WithHTTPStatus(int status);
    ErrorPtr WithComponent(std::string c);
    ErrorPtr WithHint(std::string h);
    template <class... A>
    ErrorPtr WithHintf(fmt::format_string<A...> f, A&&... args) {
        return WithHint(fmt::format(f, std::forward<A>(args)...));
    }
    ErrorPtr WithDetail(const std::string& key, std::string value);
    ErrorPtr WithDetails(Details d);
    ErrorPtr WithRequestID(std::string id);

    // A new error with the same fields, stack and cause, and its own details map.
    ErrorPtr Copy() const;

    bool HasStackTrace() const { return !stack_.empty(); }
    std::string StackTrace() const { return stack_.String(); }
    const Stack& stack() const { return stack_; }

    // Internal: used by the constructors.
    void set_wrapped(Err e) { wrapped_ = std::move(e); }
    void set_stack(Stack s) { stack_ = std::move(s); }

private:
    ErrorPtr self();
    Err wrapped_;
    Stack stack_;
};

// Constructors. `...f` forms take fmt-style format strings ("{}").
ErrorPtr New(std::string message);
ErrorPtr Wrap(Err cause, std::string message);
ErrorPtr BadRequest(std::string message);
ErrorPtr Validation(std::string message);
ErrorPtr Internal(std::string message);
ErrorPtr InternalWrap(Err cause, std::string message);
ErrorPtr NotFound(const std::string& resource, const std::string& identifier);

template <class... A>
ErrorPtr Newf(fmt::format_string<A...> f, A&&... args) {
    return New(fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
ErrorPtr Wrapf(Err cause, fmt::format_string<A...> f, A&&... args) {
    return Wrap(std::move(cause), fmt::format(f, std::forward<A>(args)...));
}
// The formatting forms call New themselves, so that they, not their plain forms, are the
// first frame of a captured stack.
template <class... A>
ErrorPtr BadRequestf(fmt::format_string<A...> f, A&&... args) {
    return New(fmt::format(f, std::forward<A>(args)...))->WithCode(code::BadRequest);
}
template <class... A>
ErrorPtr Validationf(fmt::format_string<A...> f, A&&... args) {
    return New(fmt::format(f, std::forward<A>(args)...))->WithCode(code::ValidationError);
}
template <class... A>
ErrorPtr Internalf(fmt::format_string<A...> f, A&&... args) {
    return New(fmt::format(f, std::forward<A>(args)...))
        ->WithCode(code::InternalError)
        ->WithComponent("Internal");
}
template <class... A>
ErrorPtr InternalWrapf(Err cause, fmt::format_string<A...> f, A&&... args) {
    return InternalWrap(std::move(cause), fmt::format(f, std::forward<A>(args)...));
}

// Formatting verbs of an error (any node kind; coded errors have the rich forms).
std::string FormatS(const Err& e);      // %s: the text
std::string FormatQ(const Err& e);      // %q: the text quoted
std::string FormatV(const Err& e);      // %v: "[CODE] text" for a coded error with a code
std::string FormatPlusV(const Err& e);  // %+v: "Error{Code:..., ...}"

// Structured-log value of a coded error: attributes in order, each only when set. A value is
// a string, an integer or a nested group.
struct LogAttr {
    std::string key;
    enum class Kind { String, Int, Group } kind = Kind::String;
    std::string str;
    int64_t num = 0;
    std::vector<LogAttr> group;
};
std::vector<LogAttr> LogValue(const std::shared_ptr<const Error>& e);

}  // namespace zelkora::errors

namespace zelkora {
using errors::Err;
using errors::Fail;
using errors::Result;
}  // namespace zelkora
