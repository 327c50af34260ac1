/*
 * Implements the typed values behind flags and the registration and lookup of flags in a set. Each
 * value writes into the caller's variable, or into storage of its own when given none. It stores
 * the default at construction, parses the text of each occurrence in Set, and renders its current
 * text in String. FlagSet::Var records that text as DefValue, checks the name and shorthand, and
 * keeps only valid flags findable. The typed getters find a flag's value kind with dynamic_cast.
 */
#include "lib/command/flags.hpp"

#include <limits>
#include <utility>

#include "lib/text/duration.hpp"
#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::command {

namespace {

// The target of a value: the caller's variable, or storage of its own.
template <class T>
class Target {
public:
    // A null pointer selects own_, so reads and writes always go through ptr_.
    explicit Target(T* external) : ptr_(external ? external : &own_) {}
    // Copying is deleted because ptr_ may point at own_. A copy would keep pointing into the
    // original object.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }

private:
    T own_{};
    T* ptr_;
};

class BoolValue final : public Value {
public:
    // Writes the default at once, so the caller's variable holds it even if the flag never
    // appears.
    BoolValue(bool* target, bool def) : v_(target) { *v_ = def; }
    Result<void> Set(std::string_view text) override {
        // The spellings accepted are those of the usual boolean parsers.
        for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
            if (text == t) {
                *v_ = true;
                return {};
            }
        }
        for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
            if (text == f) {
                *v_ = false;
                return {};
            }
        }
        return Fail(errors::Plain("not a boolean (use true or false)"));
    }
    std::string String() const override { return *v_ ? "true" : "false"; }
    std::string Type() const override { return "bool"; }
    bool IsBool() const override { return true; }
    bool Get() const { return *v_; }

private:
    Target<bool> v_;
};

class StringValue final : public Value {
public:
    StringValue(std::string* target, std::string def) : v_(target) { *v_ = std::move(def); }
    // Always succeeds, and an empty text stores the empty string.
    Result<void> Set(std::string_view text) override {
        *v_ = std::string(text);
        return {};
    }
    std::string String() const override { return *v_; }
    std::string Type() const override { return "string"; }
    const std::string& Get() const { return *v_; }

private:
    Target<std::string> v_;
};

// The digits of an integer after its sign: base prefixes 0x, 0o, 0b, or a leading 0 for octal.
Result<uint64_t> parseMagnitude(std::string_view s, uint64_t limit) {
    // Prefix handling: "0x1f" is read in base 16 and "017" in base 8 (15). A lone "0" stays
    // decimal because the prefix needs two characters. "00" becomes octal "0".
    int base = 10;
    if (s.size() >= 2 && s[0] == '0') {
        char p = s[1];
        if (p == 'x' || p == 'X') {
            base = 16;
            s.remove_prefix(2);
        } else if (p == 'o' || p == 'O') {
            base = 8;
            s.remove_prefix(2);
        } else if (p == 'b' || p == 'B') {
            base = 2;
            s.remove_prefix(2);
        } else {
            base = 8;
            s.remove_prefix(1);
        }
    }
    // A bare prefix such as "0x" leaves no digits and is rejected.
    if (s.empty()) return Fail(errors::Plain("not an integer"));
    uint64_t n = 0;
    for (char c : s) {
        int d = text::HexDigit(c);
        if (d < 0 || d >= base) return Fail(errors::Plain("not an integer"));
        // Rejects before multiplying, so n never wraps. With limit 9223372036854775807, base 10
        // and n = 922337203685477580, digit 7 gives (limit-7)/10 = 922337203685477580 and is
        // accepted as exactly the limit, while digit 8 gives 922337203685477579 and fails.
        if (n > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
            return Fail(errors::Plain("value out of range"));
        }
        n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    return n;
}

class IntValue final : public Value {
public:
    IntValue(int64_t* target, int64_t def) : v_(target) { *v_ = def; }
    Result<void> Set(std::string_view text) override {
        bool negative = false;
        std::string_view digits = text;
        // A lone "-" or "+" leaves empty digits and fails as not an integer.
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        // A negative number may reach one past the maximum, so that the minimum value
        // -9223372036854775808 parses.
        auto n = parseMagnitude(digits, negative ? max + 1 : max);
        if (!n) return Fail(n.error());
        if (negative) {
            *v_ = *n == max + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*n);
        } else {
            *v_ = static_cast<int64_t>(*n);
        }
        return {};
    }
    std::string String() const override { return std::to_string(*v_); }
    std::string Type() const override { return "int"; }
    int64_t Get() const { return *v_; }

private:
    Target<int64_t> v_;
};

class Uint64Value final : public Value {
public:
    Uint64Value(uint64_t* target, uint64_t def) : v_(target) { *v_ = def; }
    Result<void> Set(std::string_view text) override {
        // Signs are refused here, and parseMagnitude never accepts one, so "-1" cannot wrap around
        // to a large value.
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
            return Fail(errors::Plain("not an unsigned integer"));
        }
        auto n = parseMagnitude(text, std::numeric_limits<uint64_t>::max());
        if (!n) return Fail(n.error());
        *v_ = *n;
        return {};
    }
    std::string String() const override { return std::to_string(*v_); }
    std::string Type() const override { return "uint"; }
    uint64_t Get() const { return *v_; }

private:
    Target<uint64_t> v_;
};

class DurationValue final : public Value {
public:
    DurationValue(std::chrono::nanoseconds* target, std::chrono::nanoseconds def) : v_(target) {
        *v_ = def;
    }
    Result<void> Set(std::string_view text) override {
        // Parsing and formatting are left to the text library; a failure returns its error and
        // leaves the stored value unchanged.
        auto ns = text::ParseDuration(text);
        if (!ns) return Fail(ns.error());
        *v_ = std::chrono::nanoseconds(*ns);
        return {};
    }
    std::string String() const override { return text::FormatDuration(v_->count()); }
    std::string Type() const override { return "duration"; }
    std::chrono::nanoseconds Get() const { return *v_; }

private:
    Target<std::chrono::nanoseconds> v_;
};

// Both list kinds: the first occurrence on the command line replaces the default.
class ListValue final : public Value {
public:
    ListValue(std::vector<std::string>* target, std::vector<std::string> def, bool split)
        : v_(target), split_(split) {
        *v_ = std::move(def);
    }
    Result<void> Set(std::string_view text) override {
        // The first Set clears the default, even when that value turns out empty. So "--tags=''"
        // on a default of [a] leaves an empty list.
        if (!set_) {
            v_->clear();
            set_ = true;
        }
        // The array kind keeps each occurrence whole, commas included.
        if (!split_) {
            v_->emplace_back(text);
            return {};
        }
        // An empty value adds nothing; "a,,b" keeps its empty middle element.
        if (text.empty()) return {};
        // Splits on every comma, so "a,b," yields "a", "b" and a trailing "".
        while (true) {
            auto comma = text.find(',');
            v_->emplace_back(text.substr(0, comma));
            if (comma == std::string_view::npos) break;
            text.remove_prefix(comma + 1);
        }
        return {};
    }
    // Renders as "[a,b]". Elements are joined without quoting, so "[a,b]" cannot tell one element
    // "a,b" from two.
    std::string String() const override {
        std::string out = "[";
        for (std::size_t i = 0; i < v_->size(); ++i) {
            if (i) out += ',';
            out += (*v_)[i];
        }
        return out + "]";
    }
    // GetStringSlice accepts both kinds, since both are this class.
    std::string Type() const override { return split_ ? "strings" : "stringArray"; }
    const std::vector<std::string>& Get() const { return *v_; }

private:
    Target<std::vector<std::string>> v_;
    bool split_;
    bool set_ = false;
};

// Exactly one ASCII letter or digit; "-", "ab" or a non-ASCII byte fail.
bool validShorthand(std::string_view s) {
    if (s.size() != 1) return false;
    char c = s[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

template <class V>
Result<const V*> typed(const Flag* flag, std::string_view want) {
    if (!flag) return Fail(errors::Plain("flag is not defined"));
    auto* v = dynamic_cast<const V*>(flag->Value.get());
    if (!v) {
        return Fail(errors::Plainf("flag --{} is of type {}, not {}", flag->Name,
                                   flag->Value->Type(), want));
    }
    return v;
}

}  // namespace

Flag& FlagSet::Var(std::unique_ptr<command::Value> value, std::string name, std::string shorthand,
                   std::string usage) {
    // The flag is built before validation, so a rejected one still has a usable Value and returns
    // a valid reference.
    auto flag = std::make_unique<Flag>();
    flag->Name = std::move(name);
    flag->Shorthand = std::move(shorthand);
    flag->Usage = std::move(usage);
    // DefValue is taken from the value's text before the move, after its constructor has stored
    // the default.
    flag->DefValue = value->String();
    flag->Value = std::move(value);

    Err problem;
    // Checks run in order and only the first problem is reported: name, duplicate name, shorthand
    // form, shorthand already taken. A name may not be empty, start with "-" or contain "=", a
    // space or a tab, since those would break "--name=value" parsing.
    if (flag->Name.empty() || flag->Name[0] == '-' ||
        flag->Name.find_first_of("= \t") != std::string::npos) {
        problem = errors::Plainf("flag name {} is not valid", text::Quote(flag->Name));
    } else if (Lookup(flag->Name)) {
        problem = errors::Plainf("flag --{} is defined twice", flag->Name);
    } else if (!flag->Shorthand.empty() && !validShorthand(flag->Shorthand)) {
        problem = errors::Plainf("flag --{}: shorthand {} is not one letter or digit", flag->Name,
                                 text::Quote(flag->Shorthand));
    } else if (!flag->Shorthand.empty() && LookupShorthand(flag->Shorthand)) {
        problem = errors::Plainf("flag --{}: shorthand -{} is already used by --{}", flag->Name,
                                 flag->Shorthand, LookupShorthand(flag->Shorthand)->Name);
    }
    if (problem) {
        // Only the first definition error is kept; later ones are dropped.
        if (!definition_error_) definition_error_ = problem;
        // Rejected flags are kept alive but never added to flags_, so Lookup and LookupShorthand
        // cannot find them.
        rejected_.push_back(std::move(flag));
        return *rejected_.back();
    }
    flags_.push_back(std::move(flag));
    return *flags_.back();
}

Flag& FlagSet::BoolVar(bool* target, std::string name, std::string shorthand, bool def,
                       std::string usage) {
    auto v = std::make_unique<BoolValue>(target, def);
    return Var(std::move(v), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::StringVar(std::string* target, std::string name, std::string shorthand,
                         std::string def, std::string usage) {
    auto v = std::make_unique<StringValue>(target, std::move(def));
    return Var(std::move(v), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::IntVar(int64_t* target, std::string name, std::string shorthand, int64_t def,
                      std::string usage) {
    auto v = std::make_unique<IntValue>(target, def);
    return Var(std::move(v), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::Uint64Var(uint64_t* target, std::string name, std::string shorthand, uint64_t def,
                         std::string usage) {
    auto v = std::make_unique<Uint64Value>(target, def);
    return Var(std::move(v), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::DurationVar(std::chrono::nanoseconds* target, std::string name,
                           std::string shorthand, std::chrono::nanoseconds def, std::string usage) {
    auto v = std::make_unique<DurationValue>(target, def);
    return Var(std::move(v), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::StringSliceVar(std::vector<std::string>* target, std::string name,
                              std::string shorthand, std::vector<std::string> def,
                              std::string usage) {
    auto v = std::make_unique<ListValue>(target, std::move(def), true);
    return Var(std::move(v), std::move(name), std::move(shorthand), std::move(usage));
}

Flag& FlagSet::StringArrayVar(std::vector<std::string>* target, std::string name,
                              std::string shorthand, std::vector<std::string> def,
                              std::string usage) {
    auto v = std::make_unique<ListValue>(target, std::move(def), false);
    return Var(std::move(v), std::move(name), std::move(shorthand), std::move(usage));
}

// A linear search in registration order.
Flag* FlagSet::Lookup(std::string_view name) const {
    for (const auto& f : flags_) {
        if (f->Name == name) return f.get();
    }
    return nullptr;
}

Flag* FlagSet::LookupShorthand(std::string_view shorthand) const {
    // An empty shorthand matches nothing, though flags without a shorthand store an empty one.
    if (shorthand.empty()) return nullptr;
    for (const auto& f : flags_) {
        if (f->Shorthand == shorthand) return f.get();
    }
    return nullptr;
}

Result<bool> GetBool(const Flag* flag) {
    auto v = typed<BoolValue>(flag, "bool");
    if (!v) return Fail(v.error());
    return (*v)->Get();
}

Result<std::string> GetString(const Flag* flag) {
    auto v = typed<StringValue>(flag, "string");
    if (!v) return Fail(v.error());
    return (*v)->Get();
}

Result<int64_t> GetInt(const Flag* flag) {
    auto v = typed<IntValue>(flag, "int");
    if (!v) return Fail(v.error());
    return (*v)->Get();
}

Result<uint64_t> GetUint64(const Flag* flag) {
    auto v = typed<Uint64Value>(flag, "uint");
    if (!v) return Fail(v.error());
    return (*v)->Get();
}

Result<std::chrono::nanoseconds> GetDuration(const Flag* flag) {
    auto v = typed<DurationValue>(flag, "duration");
    if (!v) return Fail(v.error());
    return (*v)->Get();
}

Result<std::vector<std::string>> GetStringSlice(const Flag* flag) {
    auto v = typed<ListValue>(flag, "strings");
    if (!v) return Fail(v.error());
    return (*v)->Get();
}

std::string FlagDisplayName(const Flag& flag) {
    if (flag.Shorthand.empty()) return "--" + flag.Name;
    return "-" + flag.Shorthand + ", --" + flag.Name;
}

UsageParts UnquoteUsage(const Flag& flag) {
    // The value name starts as the type ("string", "int") and is empty for a switch. The usage
    // starts as the raw text.
    UsageParts parts{flag.Value->IsBool() ? std::string() : flag.Value->Type(), flag.Usage};
    std::size_t open = flag.Usage.find('`');
    if (open == std::string::npos) return parts;
    std::size_t close = flag.Usage.find('`', open + 1);
    // A lone back-quote is ordinary text.
    if (close == std::string::npos) return parts;
    // "JWT `iss` claim" yields the name "iss" and the usage "JWT iss claim". Only the first
    // back-quoted pair is taken.
    std::string name = flag.Usage.substr(open + 1, close - open - 1);
    parts.Usage = flag.Usage.substr(0, open) + name + flag.Usage.substr(close + 1);
    // A switch still loses its back-quotes in the usage but gets no value name.
    if (!flag.Value->IsBool()) parts.ValueName = std::move(name);
    return parts;
}

}  // namespace zelkora::command
