/*
 * Implements the log handler pipeline. The JSON, text and console handlers share WritingHandler: a
 * level filter, a Scope holding the attributes and groups added through WithAttrs and WithGroup,
 * and a mutex shared by all clones. Handle builds the record's attribute tree with Scope::Build,
 * lets Render format it, and writes the line under the lock. Each attribute passes through Prepare
 * (resolve errors, apply the rewriter, drop keyless or empty ones), while built-in fields go
 * through Builtin. DedupHandler and ErrorReportingHandler wrap another handler: the first
 * collapses repeated keys, the second sends ERROR records to a reporter before passing them on.
 */
#include "lib/log/handler.hpp"

#include <cmath>
#include <mutex>
#include <utility>

#include "lib/context/context.hpp"
#include "lib/log/internal.hpp"

namespace zelkora::log {

namespace {

// ANSI escapes for dim text and for resetting attributes.
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReset = "\x1b[0m";

// Attributes added to a handler and the groups opened on it. A handler's groups only grow,
// so every batch of attributes sits at a depth that is a prefix of the current groups.
class Scope {
  public:
    // A batch is tagged with the number of groups open when it was added. After WithAttrs(a),
    // WithGroup("g") and WithAttrs(b), batches_ is {(0,[a]), (1,[b])}.
    Scope WithAttrs(std::vector<Attr> attrs) const {
        Scope s = *this;
        if (!attrs.empty()) s.batches_.emplace_back(groups_.size(), std::move(attrs));
        return s;
    }
    Scope WithGroup(std::string name) const {
        Scope s = *this;
        s.groups_.push_back(std::move(name));
        return s;
    }
    // The added attributes and the record's, nested in the open groups. Groups left empty
    // are not made.
    std::vector<Attr> Build(const std::vector<Attr>& record) const { return Build(0, record); }

  private:
    // At each depth, the batches added there come first, then either the record's attributes
    // (innermost depth) or the next group. In the example, Build([r]) gives [a, g{b, r}].
    std::vector<Attr> Build(size_t depth, const std::vector<Attr>& record) const {
        std::vector<Attr> out;
        for (const auto& [d, attrs] : batches_) {
            if (d == depth) out.insert(out.end(), attrs.begin(), attrs.end());
        }
        if (depth == groups_.size()) {
            out.insert(out.end(), record.begin(), record.end());
        } else if (auto inner = Build(depth + 1, record); !inner.empty()) {
            out.push_back(Group(groups_[depth], std::move(inner)));
        }
        return out;
    }

    // Names of the open groups, outermost first.
    std::vector<std::string> groups_;
    // Each added batch with its depth (the number of groups open when it was added).
    std::vector<std::pair<size_t, std::vector<Attr>>> batches_;
};

// Resolves and rewrites one attribute; nothing when it is not to be written: an attribute
// without a key (a group without a key is kept and written inline), or an empty group.
std::optional<Attr> Prepare(const ReplaceFn& replace, const std::vector<std::string>& groups,
                            Attr a) {
    // Errors are resolved first, so the rewriter sees a group or a string instead of an error.
    a.value = Resolve(a.value);
    // The rewriter is not called on groups themselves; their members are rewritten one by one when
    // Flatten or Members recurses into them.
    if (replace && a.value.kind != Value::Kind::Group) {
        a = replace(groups, std::move(a));
        // Resolved again because the rewriter may return an error value.
        a.value = Resolve(a.value);
    }
    if (a.value.kind == Value::Kind::Group) {
        // An empty group is dropped even when it has a key.
        if (a.value.group.empty()) return std::nullopt;
        return a;
    }
    if (a.key.empty()) return std::nullopt;
    return a;
}

// A built-in field through the rewriter; nothing when the rewriter dropped it.
std::optional<Attr> Builtin(const ReplaceFn& replace, Attr a) {
    // Built-in fields reach the rewriter with an empty group list, and a rewrite to an empty key
    // drops the field.
    if (replace) a = replace({}, std::move(a));
    if (a.key.empty()) return std::nullopt;
    a.value = Resolve(a.value);
    return a;
}

std::string SourceText(const Source& s) {
    // Only "file:line"; the function name appears only in the JSON form.
    return s.file + ":" + std::to_string(s.line);
}

// Calls `emit(dotted key, value)` for every attribute to write, groups flattened.
template <class F>
void Flatten(const ReplaceFn& replace, const std::vector<Attr>& attrs, const std::string& prefix,
             std::vector<std::string>& groups, F&& emit) {
    // `groups` is the path handed to the rewriter and `prefix` the dotted form of it. A group
    // "req" holding id=7 emits ("req.id", 7), while a keyless group adds neither a path element
    // nor a prefix.
    for (const auto& raw : attrs) {
        auto a = Prepare(replace, groups, raw);
        if (!a) continue;
        if (a->value.kind == Value::Kind::Group) {
            if (a->key.empty()) {
                Flatten(replace, a->value.group, prefix, groups, emit);
                continue;
            }
            groups.push_back(a->key);
            Flatten(replace, a->value.group, prefix + a->key + ".", groups, emit);
            // Popping restores the path before the next sibling is handled.
            groups.pop_back();
            continue;
        }
        emit(prefix + a->key, a->value);
    }
}

// Common part of the writing handlers: level filter, added attributes, one lock per output.
class WritingHandler : public Handler {
  public:
    // The mutex is created once per constructed handler. Clones copy the shared_ptr, so handlers
    // derived through WithAttrs or WithGroup take the same lock for the same sink.
    WritingHandler(std::shared_ptr<Sink> out, HandlerOptions opts)
        : out_(std::move(out)), mu_(std::make_shared<std::mutex>()), opts_(std::move(opts)) {}

    // The context is ignored; levels compare by their integer values.
    bool Enabled(const context::Context*, log::Level level) const override {
        return level >= opts_.level;
    }

    errors::Err Handle(const context::Context*, const Record& r) const override {
        // Rendering happens outside the lock, so only the Write call is serialized. Write's error
        // is returned to the caller.
        std::string line = Render(r, scope_.Build(r.attrs));
        std::lock_guard lock(*mu_);
        return out_->Write(line);
    }

    HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
        auto h = Clone();
        h->scope_ = scope_.WithAttrs(std::move(attrs));
        return h;
    }

    HandlerPtr WithGroup(std::string name) const override {
        // An empty group name changes nothing; the clone behaves like this handler.
        if (name.empty()) return Clone();
        auto h = Clone();
        h->scope_ = scope_.WithGroup(std::move(name));
        return h;
    }

  protected:
    // Copies the concrete handler, including its options, scope and shared mutex.
    virtual std::shared_ptr<WritingHandler> Clone() const = 0;
    virtual std::string Render(const Record& r, const std::vector<Attr>& attrs) const = 0;

    std::shared_ptr<Sink> out_;
    std::shared_ptr<std::mutex> mu_;
    HandlerOptions opts_;
    Scope scope_;
};

// --- JSON -----------------------------------------------------------------------------------

class JSONHandler final : public WritingHandler {
  public:
    using WritingHandler::WritingHandler;

  protected:
    std::shared_ptr<WritingHandler> Clone() const override {
        return std::make_shared<JSONHandler>(*this);
    }

    std::string Render(const Record& r, const std::vector<Attr>& attrs) const override {
        std::string out = "{";
        bool first = true;
        auto builtin = [&](Attr a) {
            if (auto b = Builtin(opts_.replace, std::move(a))) Member(out, first, *b);
        };
        // The zero time means "no time", so the field is left out.
        if (r.time != Clock::time_point{}) builtin(log::Time("time", r.time));
        // The level goes in as a Level value, so the rewriter can inspect it; AppendValue then
        // writes it as a string such as "WARN+2".
        builtin(Attr{"level", Value::OfLevel(r.level)});
        // The source goes through Builtin as a single group, so its members are written by
        // AppendValue without passing the rewriter.
        if (opts_.addSource && r.source) {
            builtin(Group("source", {String("function", r.source->function),
                                     String("file", r.source->file), Int("line", r.source->line)}));
        }
        builtin(String("msg", r.message));
        std::vector<std::string> groups;
        Members(out, first, attrs, groups);
        out += "}\n";
        return out;
    }

  private:
    void Members(std::string& out, bool& first, const std::vector<Attr>& attrs,
                 std::vector<std::string>& groups) const {
        for (const auto& raw : attrs) {
            auto a = Prepare(opts_.replace, groups, raw);
            if (!a) continue;
            // A keyed group opens a nested object with its own comma state; a keyless group merges
            // its members into the current object.
            if (a->value.kind == Value::Kind::Group) {
                if (a->key.empty()) {
                    Members(out, first, a->value.group, groups);
                    continue;
                }
                if (!first) out += ',';
                first = false;
                internal::AppendJSONString(out, a->key);
                out += ":{";
                bool inner_first = true;
                groups.push_back(a->key);
                Members(out, inner_first, a->value.group, groups);
                groups.pop_back();
                out += '}';
                continue;
            }
            Member(out, first, *a);
        }
    }

    static void Member(std::string& out, bool& first, const Attr& a) {
        if (!first) out += ',';
        first = false;
        internal::AppendJSONString(out, a.key);
        out += ':';
        AppendValue(out, a.value);
    }

    static void AppendValue(std::string& out, const Value& v) {
        switch (v.kind) {
            case Value::Kind::Empty:
                out += "null";
                break;
            // The text of these kinds is already a valid JSON literal.
            case Value::Kind::Int:
            case Value::Kind::Uint:
            case Value::Kind::Bool:
                out += v.Text();
                break;
            case Value::Kind::Float:
                // JSON has no NaN or infinity, so these are written as the strings "NaN", "+Inf"
                // and "-Inf".
                if (std::isfinite(v.f)) {
                    out += v.Text();
                } else {
                    internal::AppendJSONString(out, v.Text());
                }
                break;
            // Reached for groups that did not pass through Members, such as the built-in source;
            // their members are written as they are, without the rewriter.
            case Value::Kind::Group: {
                out += '{';
                bool first = true;
                for (const auto& m : v.group) Member(out, first, m);
                out += '}';
                break;
            }
            // String, Time, Level and Error values become JSON strings; errors have normally been
            // resolved by this point.
            default:
                internal::AppendJSONString(out, v.Text());
                break;
        }
    }
};

// --- Text -----------------------------------------------------------------------------------

class TextHandler final : public WritingHandler {
  public:
    using WritingHandler::WritingHandler;

  protected:
    std::shared_ptr<WritingHandler> Clone() const override {
        return std::make_shared<TextHandler>(*this);
    }

    std::string Render(const Record& r, const std::vector<Attr>& attrs) const override {
        std::string out;
        // Keys and values are quoted only when NeedsQuoting says so, and pairs are separated by a
        // single blank.
        auto pair = [&](std::string_view key, const Value& v) {
            if (!out.empty()) out += ' ';
            out += internal::MaybeQuote(key);
            out += '=';
            out += internal::MaybeQuote(v.Text());
        };
        auto builtin = [&](Attr a) {
            if (auto b = Builtin(opts_.replace, std::move(a))) pair(b->key, b->value);
        };
        if (r.time != Clock::time_point{}) builtin(log::Time("time", r.time));
        builtin(Attr{"level", Value::OfLevel(r.level)});
        if (opts_.addSource && r.source) builtin(String("source", SourceText(*r.source)));
        builtin(String("msg", r.message));
        std::vector<std::string> groups;
        Flatten(opts_.replace, attrs, "", groups,
                [&](const std::string& key, const Value& v) { pair(key, v); });
        out += '\n';
        return out;
    }
};

// --- Console --------------------------------------------------------------------------------

std::string ShortLevel(log::Level l) {
    auto v = static_cast<int>(l);
    auto with = [&](const char* name, log::Level base) {
        int d = v - static_cast<int>(base);
        return d == 0 ? std::string(name) : fmt::format("{}{:+d}", name, d);
    };
    if (l < log::Level::Info) return with("DBG", log::Level::Debug);
    if (l < log::Level::Warn) return with("INF", log::Level::Info);
    if (l < log::Level::Error) return with("WRN", log::Level::Warn);
    return with("ERR", log::Level::Error);
}

const char* LevelColour(log::Level l) {
    if (l >= log::Level::Error) return "\x1b[91m";
    if (l >= log::Level::Warn) return "\x1b[93m";
    if (l >= log::Level::Info) return "\x1b[92m";
    return "";
}

class ConsoleHandler final : public WritingHandler {
  public:
    // The base class is built first from a copy of the HandlerOptions part of opts, so moving
    // timeFormat out afterwards does not affect it.
    ConsoleHandler(std::shared_ptr<Sink> out, ConsoleOptions opts)
        : WritingHandler(std::move(out), opts),
          timeFormat_(std::move(opts.timeFormat)),
          noColor_(opts.noColor) {}

  protected:
    std::shared_ptr<WritingHandler> Clone() const override {
        return std::make_shared<ConsoleHandler>(*this);
    }

    std::string Render(const Record& r, const std::vector<Attr>& attrs) const override {
        std::string out;
        auto part = [&](std::string_view s, const char* colour) {
            // Empty parts are skipped entirely, leaving no double blanks. Colour is applied only
            // when enabled and the colour string is not empty.
            if (s.empty()) return;
            if (!out.empty()) out += ' ';
            bool paint = !noColor_ && colour[0] != '\0';
            if (paint) out += colour;
            out += s;
            if (paint) out += kReset;
        };
        if (r.time != Clock::time_point{}) {
            if (auto t = Builtin(opts_.replace, log::Time("time", r.time))) {
                // If the rewriter changed the time into another kind, its plain text is shown
                // instead of the formatted time.
                part(t->value.kind == Value::Kind::Time
                         ? internal::FormatTime(t->value.time, timeFormat_)
                         : t->value.Text(),
                     kDim);
            }
        }
        if (auto l = Builtin(opts_.replace, Attr{"level", Value::OfLevel(r.level)})) {
            // The same holds for the level: only a Level value gets the short name and its colour.
            if (l->value.kind == Value::Kind::Level) {
                part(ShortLevel(l->value.level), LevelColour(l->value.level));
            } else {
                part(l->value.Text(), "");
            }
        }
        if (opts_.addSource && r.source) {
            if (auto s = Builtin(opts_.replace, String("source", SourceText(*r.source)))) {
                part(s->value.Text(), kDim);
            }
        }
        // The message bypasses the rewriter and is written unquoted; an empty message is left out.
        part(r.message, "");
        std::vector<std::string> groups;
        Flatten(opts_.replace, attrs, "", groups, [&](const std::string& key, const Value& v) {
            // Keys and the '=' are dim, values plain; both are quoted under the same rule as the
            // text handler.
            if (!out.empty()) out += ' ';
            if (!noColor_) out += kDim;
            out += internal::MaybeQuote(key);
            out += '=';
            if (!noColor_) out += kReset;
            out += internal::MaybeQuote(v.Text());
        });
        out += '\n';
        return out;
    }

  private:
    std::string timeFormat_;
    bool noColor_;
};

// --- De-duplication -------------------------------------------------------------------------

bool IsBuiltinKey(const std::string& k) {
    // These are the keys the writing handlers use for their own fields.
    return k == "time" || k == "level" || k == "msg" || k == "source";
}

void Collect(std::map<std::string, Value>& into, const std::vector<Attr>& attrs, bool top);

// Nested groups are de-duplicated on their own, without renaming built-in keys, and come out in
// key order.
Value Dedup(const Value& v) {
    if (v.kind != Value::Kind::Group) return v;
    std::map<std::string, Value> m;
    Collect(m, v.group, false);
    std::vector<Attr> members;
    members.reserve(m.size());
    for (auto& [k, val] : m) members.push_back(Attr{k, std::move(val)});
    return Value::OfGroup(std::move(members));
}

void Collect(std::map<std::string, Value>& into, const std::vector<Attr>& attrs, bool top) {
    for (const auto& a : attrs) {
        if (a.key.empty() && a.value.kind == Value::Kind::Group) {
            // The members of a keyless group merge into the current level, so they can also
            // replace keys there.
            Collect(into, a.value.group, top);  // a group without a key is inline
            continue;
        }
        std::string key = a.key;
        // The suffix is always "#01", so "msg" becomes "msg#01", and two top-level "msg"
        // attributes still collapse into one.
        if (top && IsBuiltinKey(key)) key = fmt::format("{}#{:02d}", key, 1);
        // A later attribute replaces an earlier one with the same key; the map's order, not the
        // arrival order, decides its position.
        into.insert_or_assign(std::move(key), Dedup(a.value));
    }
}

class DedupHandler final : public Handler {
  public:
    explicit DedupHandler(HandlerPtr inner) : inner_(std::move(inner)) {}

    bool Enabled(const context::Context* ctx, log::Level level) const override {
        return inner_->Enabled(ctx, level);
    }

    errors::Err Handle(const context::Context* ctx, const Record& r) const override {
        std::map<std::string, Value> m;
        // The added attributes are built here, not passed to `inner`, so the inner handler sees
        // them only as record attributes, in ascending key order.
        Collect(m, scope_.Build(r.attrs), true);
        Record out;
        out.time = r.time;
        out.level = r.level;
        out.message = r.message;
        out.source = r.source;
        out.attrs.reserve(m.size());
        for (auto& [k, v] : m) out.attrs.push_back(Attr{k, std::move(v)});
        return inner_->Handle(ctx, out);
    }

    HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
        auto h = std::make_shared<DedupHandler>(*this);
        h->scope_ = scope_.WithAttrs(std::move(attrs));
        return h;
    }

    HandlerPtr WithGroup(std::string name) const override {
        auto h = std::make_shared<DedupHandler>(*this);
        // An empty name leaves the scope unchanged.
        if (!name.empty()) h->scope_ = scope_.WithGroup(std::move(name));
        return h;
    }

  private:
    HandlerPtr inner_;
    Scope scope_;
};

// --- Error reporting ------------------------------------------------------------------------

// Whether `err` is the context's own end: a cancelled context and a REQUEST_CANCELED error
// in the chain, or a context past its deadline and a TIMEOUT error in the chain.
bool IsContextEnd(const context::Context* ctx, const errors::Err& err) {
    // Without a context there is no context end to match.
    if (ctx == nullptr) return false;
    errors::ErrorCode want;
    switch (ctx->Err()) {
        case context::Reason::None:
            return false;
        case context::Reason::Canceled:
            want = errors::code::RequestCanceled;
            break;
        case context::Reason::DeadlineExceeded:
            want = errors::code::Timeout;
            break;
    }
    // A depth-first walk over the error tree, following both joined members and the unwrapped
    // cause; null nodes end a branch.
    std::vector<const errors::ErrorNode*> todo{err.get()};
    while (!todo.empty()) {
        const errors::ErrorNode* n = todo.back();
        todo.pop_back();
        if (n == nullptr) continue;
        if (auto* c = dynamic_cast<const errors::Error*>(n); c && c->Code == want) return true;
        if (const auto* members = n->Members()) {
            for (const auto& m : *members) todo.push_back(m.get());
        }
        todo.push_back(n->Unwrap().get());
    }
    return false;
}

class ErrorReportingHandler final : public Handler {
  public:
    ErrorReportingHandler(HandlerPtr inner, std::shared_ptr<ErrorReporter> reporter,
                          std::vector<Attr> attrs = {})
        : inner_(std::move(inner)), reporter_(std::move(reporter)), attrs_(std::move(attrs)) {}

    bool Enabled(const context::Context* ctx, log::Level level) const override {
        return inner_->Enabled(ctx, level);
    }

    errors::Err Handle(const context::Context* ctx, const Record& r) const override {
        // Reporting happens before the record is passed on, and only when a reporter is set.
        if (r.level >= log::Level::Error && reporter_) Report(ctx, r);
        return inner_->Handle(ctx, r);
    }

    HandlerPtr WithAttrs(std::vector<Attr> attrs) const override {
        // `all` is filled before `attrs` is moved into the inner handler. The copy is kept flat
        // for report extras.
        std::vector<Attr> all = attrs_;
        all.insert(all.end(), attrs.begin(), attrs.end());
        return std::make_shared<ErrorReportingHandler>(inner_->WithAttrs(std::move(attrs)),
                                                       reporter_, std::move(all));
    }

    HandlerPtr WithGroup(std::string name) const override {
        // Groups are not tracked here, so report keys are never group-qualified.
        return std::make_shared<ErrorReportingHandler>(inner_->WithGroup(std::move(name)),
                                                       reporter_, attrs_);
    }

  private:
    void Report(const context::Context* ctx, const Record& r) const {
        std::map<std::string, std::string> tags;
        std::map<std::string, Value> extras;
        errors::Err err;
        // Only record attributes named "err" or "error" can supply the error, and a non-error
        // value under those keys becomes a string extra. An added attribute with such a key goes
        // to extras unchanged, while "component" always becomes a tag.
        auto take = [&](const Attr& a, bool record) {
            if (record && (a.key == "err" || a.key == "error")) {
                if (a.value.kind == Value::Kind::Error && a.value.err) {
                    err = a.value.err;
                } else {
                    extras[a.key] = Value::OfString(a.value.Text());
                }
            } else if (a.key == "component") {
                tags[a.key] = a.value.Text();
            } else {
                extras[a.key] = a.value;
            }
        };
        // Added attributes go first, so a record attribute with the same key overwrites them.
        for (const auto& a : attrs_) take(a, false);
        for (const auto& a : r.attrs) take(a, true);
        if (err) {
            // Cancellations and timeouts caused by the caller's own context are not reported.
            if (IsContextEnd(ctx, err)) return;
            // With a real error the message moves into extras; without one, the message itself
            // becomes the reported error.
            extras["message"] = Value::OfString(r.message);
        } else {
            err = errors::New(r.message);
        }
        reporter_->CaptureError(ctx, err, tags, extras);
    }

    HandlerPtr inner_;
    std::shared_ptr<ErrorReporter> reporter_;
    std::vector<Attr> attrs_;
};

}  // namespace

// These factories are the only way to build the handlers, whose types stay local to this file.
HandlerPtr NewJSONHandler(std::shared_ptr<Sink> out, HandlerOptions opts) {
    return std::make_shared<JSONHandler>(std::move(out), std::move(opts));
}

HandlerPtr NewTextHandler(std::shared_ptr<Sink> out, HandlerOptions opts) {
    return std::make_shared<TextHandler>(std::move(out), std::move(opts));
}

HandlerPtr NewConsoleHandler(std::shared_ptr<Sink> out, ConsoleOptions opts) {
    return std::make_shared<ConsoleHandler>(std::move(out), std::move(opts));
}

HandlerPtr NewDedupHandler(HandlerPtr inner) {
    return std::make_shared<DedupHandler>(std::move(inner));
}

HandlerPtr NewErrorReportingHandler(HandlerPtr inner, std::shared_ptr<ErrorReporter> reporter) {
    return std::make_shared<ErrorReportingHandler>(std::move(inner), std::move(reporter));
}

}  // namespace zelkora::log
