/*
 * Implements the error values: a fixed table maps each code to its HTTP status and description,
 * plain and joined nodes form chains of causes, and the coded Error carries a code, status,
 * context fields and an optional call stack. Constructors build a coded Error through New, which
 * captures a stack only when the debug hook says so. Wrap copies the fields of the nearest coded
 * error, found by a depth-first walk of the cause. Refiners change an error in place and return a
 * handle to it so calls chain, and the formatting and log functions read the finished fields.
 */
#include "lib/errors/errors.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "lib/quote/quote.hpp"

namespace zelkora::errors {

// --- Codes ----------------------------------------------------------------------------------

namespace {

// One row of the code table; code points at an inline constant of the code namespace, so rows
// share the constants' storage.
struct CodeInfo {
    const ErrorCode* code;
    int status;
    const char* description;
};

// Built on first use as a function-local static; Lookup keeps pointers into this vector, which
// stay valid because the table never changes after construction. Several codes share a status,
// e.g. ValidationError and BadRequest both give 400.
const std::vector<CodeInfo>& CodeTable() {
    static const std::vector<CodeInfo> table = {
        {&code::BadRequest, 400, "The request was invalid or cannot be served"},
        {&code::Unauthorized, 401,
         "Authentication is required and has failed or not been provided"},
        {&code::Forbidden, 403, "The request is understood but refused due to lack of permission"},
        {&code::NotFound, 404, "The requested resource could not be found"},
        {&code::Conflict, 409, "The request conflicts with the current state of the resource"},
        {&code::ValidationError, 400, "The request failed validation checks"},
        {&code::NoChangesDetected, 422,
         "The request is valid but would result in no changes to the resource"},
        {&code::RateLimitExceeded, 429, "Too many requests have been made in a given time period"},
        {&code::QuotaExceeded, 402, "The usage quota has been exceeded"},
        {&code::Expired, 410, "The requested resource or token has expired"},
        {&code::RequestCanceled, 499, "The request was canceled by the client"},
        {&code::InternalError, 500, "An unexpected internal error occurred"},
        {&code::NotImplemented, 501, "The requested functionality is not implemented"},
        {&code::ServiceUnavailable, 503, "The service is temporarily unavailable"},
        {&code::Timeout, 504, "The operation timed out"},
        {&code::DependencyFailure, 503, "A required dependency failed"},
        {&code::InvalidState, 409, "The operation cannot be performed in the current state"},
        {&code::OperationFailed, 500, "The requested operation failed"},
        {&code::ResourceExhausted, 507, "A required resource has been exhausted"},
        {&code::DataInconsistency, 500, "Data inconsistency detected"},
        {&code::PipelineNotFound, 404, "The specified pipeline could not be found"},
        {&code::NodeNotFound, 404, "The specified node could not be found"},
        {&code::InvalidPipeline, 400, "The pipeline configuration is invalid"},
        {&code::ExecutionFailed, 500, "Pipeline execution failed"},
        {&code::SchedulingFailed, 500, "Failed to schedule the operation"},
        {&code::StorageError, 500, "Storage operation failed"},
        {&code::NetworkError, 500, "Network operation failed"},
        {&code::ConfigurationError, 500, "Configuration is invalid or missing"},
        {&code::OrganizationAccessDenied, 403, "User does not have access to this organization"},
        {&code::NetworkAccessDenied, 403, "User does not have access to this network"},
        {&code::AuthRequired, 401, "Authentication is required"},
        {&code::AuthInvalid, 401, "The provided credentials are invalid or expired"},
        {&code::AuthIssuer, 401, "The JWT issuer does not match the expected issuer"},
        {&code::AuthAudience, 401, "The JWT audience does not match the expected audience"},
        {&code::AuthTokenMalformed, 401, "The bearer token is not a well-formed JWT"},
        {&code::AuthTokenExpired, 401, "The JWT has expired"},
        {&code::AuthSignatureInvalid, 401, "The JWT signature is invalid"},
        {&code::AuthAPIKeyNotSupported, 401,
         "This orchestrator is not configured to accept API keys"},
        {&code::AuthAPIKeyExchange, 401, "Failed to exchange the API key for an access token"},
        {&code::UnknownError, 500, "An unknown error occurred"},
    };
    return table;
}

const CodeInfo* Lookup(const std::string& c) {
    static const std::unordered_map<std::string, const CodeInfo*> index = [] {
        std::unordered_map<std::string, const CodeInfo*> m;
        // Keyed by the code's text; emplace would keep the first row if two rows had the same
        // text.
        for (const auto& info : CodeTable()) m.emplace(info.code->String(), &info);
        return m;
    }();
    // Unknown text, including the empty code, yields null, and callers then fall back to 500 and
    // "Unknown error code".
    auto it = index.find(c);
    return it == index.end() ? nullptr : it->second;
}

// The code that a bare status stands for (one per status, where several codes share one).
const ErrorCode& CodeForStatus(int status) {
    // Exact statuses come first; then any other 4xx is BadRequest (418 gives BadRequest) and
    // everything else, such as 502, 200 or 600, is UnknownError. 503 maps to ServiceUnavailable
    // although DependencyFailure shares that status.
    switch (status) {
        case 400:
            return code::BadRequest;
        case 401:
            return code::Unauthorized;
        case 402:
            return code::QuotaExceeded;
        case 403:
            return code::Forbidden;
        case 404:
            return code::NotFound;
        case 409:
            return code::Conflict;
        case 410:
            return code::Expired;
        case 422:
            return code::NoChangesDetected;
        case 429:
            return code::RateLimitExceeded;
        case 500:
            return code::InternalError;
        case 501:
            return code::NotImplemented;
        case 503:
            return code::ServiceUnavailable;
        case 504:
            return code::Timeout;
        case 507:
            return code::ResourceExhausted;
        default:
            break;
    }
    if (status >= 400 && status <= 499) return code::BadRequest;
    return code::UnknownError;
}

}  // namespace

int ErrorCode::HTTPStatus() const {
    const CodeInfo* info = Lookup(value_);
    return info ? info->status : 500;
}

std::string ErrorCode::Description() const {
    const CodeInfo* info = Lookup(value_);
    return info ? info->description : "Unknown error code";
}

// A code outside the table counts as 500, so it is never a client error.
bool ErrorCode::IsClientError() const {
    int s = HTTPStatus();
    return s >= 400 && s <= 499;
}

// Every status outside 400..499 counts as a server error, including the 500 given to unknown
// codes.
bool ErrorCode::IsServerError() const {
    return !IsClientError();
}

// Copies of the table's codes in table order, built once on the first call.
const std::vector<ErrorCode>& AllCodes() {
    static const std::vector<ErrorCode> codes = [] {
        std::vector<ErrorCode> v;
        for (const auto& info : CodeTable()) v.push_back(*info.code);
        return v;
    }();
    return codes;
}

// --- Plain and joined errors ----------------------------------------------------------------

namespace {

class PlainError final : public ErrorNode {
  public:
    PlainError(std::string message, Err cause)
        : message_(std::move(message)), cause_(std::move(cause)) {}
    // Either part alone stands for the whole text: no cause gives the message, an empty message
    // gives the cause's text, and both empty with no cause gives the empty string.
    std::string Text() const override {
        if (!cause_) return message_;
        if (message_.empty()) return cause_->Text();
        return message_ + ": " + cause_->Text();
    }
    Err Unwrap() const override { return cause_; }

  private:
    std::string message_;
    Err cause_;
};

class JoinedError final : public ErrorNode {
  public:
    explicit JoinedError(std::vector<Err> members) : members_(std::move(members)) {}
    // Members are never null here, because Join drops nulls before constructing the node.
    std::string Text() const override {
        std::string out;
        for (size_t i = 0; i < members_.size(); ++i) {
            if (i > 0) out += '\n';
            out += members_[i]->Text();
        }
        return out;
    }
    // Exposing the members makes Walk descend into them instead of following Unwrap, which stays
    // null for this node.
    const std::vector<Err>* Members() const override { return &members_; }

  private:
    std::vector<Err> members_;
};

// Depth-first walk of a chain: the node, then its cause, then its members in order. Stops at
// the first node for which `visit` returns true.
template <class F>
const ErrorNode* Walk(const ErrorNode* e, F&& visit) {
    // A node with members ends its branch after them, so its Unwrap is not followed; causes are
    // followed in a loop, so only joins recurse. Example: for Join({a, Plain("w", c)}) the order
    // is the join, a, the plain node, then c.
    while (e) {
        if (visit(e)) return e;
        if (const auto* members = e->Members()) {
            for (const auto& m : *members) {
                if (const ErrorNode* hit = Walk(m.get(), visit)) return hit;
            }
            return nullptr;
        }
        e = e->Unwrap().get();
    }
    return nullptr;
}

}  // namespace

std::string Text(const Err& e) {
    return e ? e->Text() : std::string();
}

Err Plain(std::string message, Err cause) {
    return std::make_shared<PlainError>(std::move(message), std::move(cause));
}

Err Join(std::vector<Err> members) {
    // Nulls are removed first, so Join({nullptr, a}) gives a join of one member whose text is a's
    // text, and a list of only nulls gives null, meaning no error.
    std::erase(members, nullptr);
    if (members.empty()) return nullptr;
    return std::make_shared<JoinedError>(std::move(members));
}

bool Is(const Err& e, const Err& target) {
    // A null target matches only a null chain; otherwise nodes are compared by pointer, so an
    // equal-text error made elsewhere is not found.
    if (!target) return !e;
    return Walk(e.get(), [&](const ErrorNode* n) { return n == target.get(); }) != nullptr;
}

std::shared_ptr<const Error> FindCoded(const Err& e) {
    // The first Error reached in walk order wins, so an outer coded wrapper is found before the
    // coded error it wraps.
    const ErrorNode* hit =
        Walk(e.get(), [](const ErrorNode* n) { return dynamic_cast<const Error*>(n) != nullptr; });
    if (!hit) return nullptr;
    // shared_from_this recovers an owning handle to the hit, which was reached through Err handles
    // and so is owned by one.
    return std::static_pointer_cast<const Error>(hit->shared_from_this());
}

ErrorPtr FindCodedMutable(const Err& e) {
    // Casting away const means a refiner on the result changes the error that the whole chain
    // shares.
    return std::const_pointer_cast<Error>(FindCoded(e));
}

// --- The debug hook -------------------------------------------------------------------------

namespace {
// A plain function pointer in an atomic, so setting and reading the hook from different threads
// does not race; null means debug is off.
std::atomic<DebugEnabledFn> g_debug_hook{nullptr};
}  // namespace

void SetDebugEnabledHook(DebugEnabledFn fn) {
    g_debug_hook.store(fn);
}

bool DebugEnabled() {
    DebugEnabledFn fn = g_debug_hook.load();
    // Without a hook this is false and New captures no stack.
    return fn != nullptr && fn();
}

// --- The coded error ------------------------------------------------------------------------

ErrorPtr Error::self() {
    // An Error made with make_shared has a live weak self-reference, so the refiner returns a
    // handle that shares its ownership.
    if (auto owned = weak_from_this().lock()) return std::static_pointer_cast<Error>(owned);
    // An error that no shared handle owns (a decoded value, say): hand out a non-owning
    // handle instead of failing.
    return ErrorPtr(ErrorPtr(), this);
}

// With a cause, an empty message gives just the cause's text; without one, the message, or when
// that is empty too, the code's text (New("") gives "UNKNOWN_ERROR").
std::string Error::Text() const {
    if (wrapped_) {
        if (Message.empty()) return wrapped_->Text();
        return Message + ": " + wrapped_->Text();
    }
    if (!Message.empty()) return Message;
    return Code.String();
}

// Example: New sets 500, UnknownError's status, so WithCode(NotFound) sets 404 and a later
// WithCode(Conflict) sets 409; a status of 418 would stay.
ErrorPtr Error::WithCode(const ErrorCode& c) {
    // A status that does not belong to the current code came from elsewhere (a response or
    // WithHTTPStatus) and is kept.
    if (HTTPStatus == 0 || HTTPStatus == Code.HTTPStatus()) HTTPStatus = c.HTTPStatus();
    // The code changes only after the status check, which compared against the old code's status.
    Code = c;
    return self();
}

// The status is always set; the code is replaced only when it says nothing yet (empty or
// UnknownError), so Validation(...)->WithHTTPStatus(404) keeps ValidationError.
ErrorPtr Error::WithHTTPStatus(int status) {
    HTTPStatus = status;
    if (Code.empty() || Code == code::UnknownError) Code = CodeForStatus(status);
    return self();
}

ErrorPtr Error::WithComponent(std::string c) {
    Component = std::move(c);
    return self();
}

ErrorPtr Error::WithHint(std::string h) {
    Hint = std::move(h);
    return self();
}

// Sets or overwrites one key; WithDetails replaces the whole map.
ErrorPtr Error::WithDetail(const std::string& key, std::string value) {
    details[key] = std::move(value);
    return self();
}

ErrorPtr Error::WithDetails(Details d) {
    details = std::move(d);
    return self();
}

ErrorPtr Error::WithRequestID(std::string id) {
    RequestID = std::move(id);
    return self();
}

// Fields are copied by value, so the new details map is independent; the copy refers to the same
// cause node and holds the same stack frames.
ErrorPtr Error::Copy() const {
    auto e = std::make_shared<Error>();
    e->Code = Code;
    e->Message = Message;
    e->Component = Component;
    e->Hint = Hint;
    e->details = details;
    e->HTTPStatus = HTTPStatus;
    e->RequestID = RequestID;
    e->wrapped_ = wrapped_;
    e->stack_ = stack_;
    return e;
}

// --- Constructors ---------------------------------------------------------------------------

namespace detail {
Stack CaptureStack();
}  // namespace detail

// Not inlined: the stack capture skips exactly this frame and its own, so that the first
// recorded frame is the caller.
[[gnu::noinline]] ErrorPtr New(std::string message) {
    // The status comes from UnknownError's entry, 500, so a later WithCode sees it as belonging to
    // the code and replaces it.
    auto e = std::make_shared<Error>();
    e->Code = code::UnknownError;
    e->HTTPStatus = code::UnknownError.HTTPStatus();
    e->Message = std::move(message);
    // Capture happens only when the hook reports debug; otherwise the stack stays empty and
    // HasStackTrace is false.
    if (DebugEnabled()) e->set_stack(detail::CaptureStack());
    return e;
}

// Three cases: a null cause gives a plain New error; a chain without a coded error gives a New
// error wrapping it; otherwise the found error's code, status, context, details and stack are
// carried, while the cause kept is the one given, not the found error.
ErrorPtr Wrap(Err cause, std::string message) {
    if (!cause) return New(std::move(message));
    auto found = FindCoded(cause);
    if (!found) {
        auto e = New(std::move(message));
        e->set_wrapped(std::move(cause));
        return e;
    }
    auto e = std::make_shared<Error>();
    e->Code = found->Code;
    e->Component = found->Component;
    e->Hint = found->Hint;
    e->HTTPStatus = found->HTTPStatus;
    e->RequestID = found->RequestID;
    // A copied map, so details added to the wrapper leave the found error's map unchanged.
    e->details = found->details;
    // The found error's frames are reused, not captured again, so the stack points at the first
    // failure.
    e->set_stack(found->stack());
    e->Message = std::move(message);
    e->set_wrapped(std::move(cause));
    return e;
}

ErrorPtr BadRequest(std::string message) {
    // Through New, so the status starts at 500 and WithCode moves it to 400.
    return New(std::move(message))->WithCode(code::BadRequest);
}

ErrorPtr Validation(std::string message) {
    return New(std::move(message))->WithCode(code::ValidationError);
}

ErrorPtr Internal(std::string message) {
    return New(std::move(message))->WithCode(code::InternalError)->WithComponent("Internal");
}

ErrorPtr InternalWrap(Err cause, std::string message) {
    // Example: wrapping a NotFound error carries code NOT_FOUND and status 404; since 404 is
    // NotFound's own status, WithCode(InternalError) changes it to 500.
    return Wrap(std::move(cause), std::move(message))
        ->WithCode(code::InternalError)
        ->WithComponent("Internal");
}

ErrorPtr NotFound(const std::string& resource, const std::string& identifier) {
    // Resource and identifier also go into details, so structured output can read them without
    // parsing the message.
    return New(fmt::format("{} not found: {}", resource, identifier))
        ->WithCode(code::NotFound)
        ->WithDetail("resource", resource)
        ->WithDetail("identifier", identifier);
}

// --- Formatting -----------------------------------------------------------------------------

std::string FormatS(const Err& e) {
    return Text(e);
}

std::string FormatQ(const Err& e) {
    return text::Quote(Text(e));
}

std::string FormatV(const Err& e) {
    // Only the outermost node is checked, so a plain error wrapping a coded one gets no prefix; an
    // empty code also falls back to the bare text.
    auto* coded = dynamic_cast<const Error*>(e.get());
    if (coded && !coded->Code.empty()) return "[" + coded->Code.String() + "] " + coded->Text();
    return Text(e);
}

// Message, Hint and RequestID are quoted, while Component and detail values are written raw. Hint,
// Details, Wrapped, RequestID and StackTrace appear only when set, in that order.
std::string FormatPlusV(const Err& e) {
    auto* c = dynamic_cast<const Error*>(e.get());
    if (!c) return Text(e);
    std::string out =
        fmt::format("Error{{Code:{}, Message:{}, Component:{}, HTTPStatus:{}", c->Code.String(),
                    text::Quote(c->Message), c->Component, c->HTTPStatus);
    if (!c->Hint.empty()) out += ", Hint:" + text::Quote(c->Hint);
    if (!c->details.empty()) {
        out += ", Details:map[";
        bool first = true;
        for (const auto& [k, v] : c->details) {  // std::map: ascending key order
            if (!first) out += ' ';
            first = false;
            out += k + ":" + v;
        }
        out += ']';
    }
    // Recursion: a coded cause prints its own Error{...} block, and any other cause prints as its
    // text.
    if (c->Unwrap()) out += ", Wrapped:" + FormatPlusV(c->Unwrap());
    if (!c->RequestID.empty()) out += ", RequestID:" + text::Quote(c->RequestID);
    if (c->HasStackTrace()) out += ", StackTrace:" + c->StackTrace();
    out += '}';
    return out;
}

// String attributes with empty values are skipped and http_status is added only when non-zero, so
// an Error holding only a Message yields one attribute.
std::vector<LogAttr> LogValue(const std::shared_ptr<const Error>& e) {
    std::vector<LogAttr> out;
    if (!e) return out;
    auto str = [&](const char* key, const std::string& v) {
        // Captures out by reference; each call appends, so the call order below fixes the
        // attribute order.
        if (!v.empty()) out.push_back(LogAttr{key, LogAttr::Kind::String, v, 0, {}});
    };
    str("code", e->Code.String());
    str("message", e->Message);
    str("component", e->Component);
    str("hint", e->Hint);
    if (e->HTTPStatus != 0) {
        out.push_back(LogAttr{"http_status", LogAttr::Kind::Int, {}, e->HTTPStatus, {}});
    }
    str("request_id", e->RequestID);
    if (!e->details.empty()) {
        // Details become one nested group in ascending key order, each value a string.
        LogAttr group{"details", LogAttr::Kind::Group, {}, 0, {}};
        for (const auto& [k, v] : e->details) {
            group.group.push_back(LogAttr{k, LogAttr::Kind::String, v, 0, {}});
        }
        out.push_back(std::move(group));
    }
    // The cause is logged as its full text, not as nested attributes.
    if (e->Unwrap())
        out.push_back(LogAttr{"cause", LogAttr::Kind::String, e->Unwrap()->Text(), 0, {}});
    if (e->HasStackTrace()) {
        out.push_back(LogAttr{"stack_trace", LogAttr::Kind::String, e->StackTrace(), 0, {}});
    }
    return out;
}

}  // namespace zelkora::errors
