// YAML reading (yaml-cpp's event parser, straight into Node, with our own scalar resolution)
// and writing (our own block emitter).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "lib/codec/codec.hpp"
#include "lib/codec/internal.hpp"
#include "lib/quote/quote.hpp"
#include "lib/text/number.hpp"

namespace zelkora::codec {
namespace {

// --- Scalar resolution ----------------------------------------------------------------------

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool LooksFloat(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t d = i;
        while (i < s.size() && IsDigit(s[i])) ++i;
        if (i == d) return false;
    } else {
        size_t d = i;
        while (i < s.size() && IsDigit(s[i])) ++i;
        if (i == d) return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && IsDigit(s[i])) ++i;
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t d = i;
        while (i < s.size() && IsDigit(s[i])) ++i;
        if (i == d) return false;
    }
    return i == s.size();
}

// An integer in C-like notation: decimal, 0x hex, 0o or leading-0 octal, 0b binary, with an
// optional sign. Sets `neg` and the magnitude.
bool ParseInteger(std::string_view s, bool& neg, uint64_t& mag) {
    neg = false;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    std::string_view body = s.substr(i);
    if (body.empty()) return false;
    unsigned base = 10;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        base = 16;
        body.remove_prefix(2);
    } else if (body.size() > 2 && body[0] == '0' && (body[1] == 'o' || body[1] == 'O')) {
        base = 8;
        body.remove_prefix(2);
    } else if (body.size() > 2 && body[0] == '0' && (body[1] == 'b' || body[1] == 'B')) {
        base = 2;
        body.remove_prefix(2);
    } else if (body.size() > 1 && body[0] == '0') {
        base = 8;
        body.remove_prefix(1);
    }
    mag = 0;
    for (char c : body) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        if (d >= base) return false;
        if (mag > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
        mag = mag * base + d;
    }
    return true;
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// The value of a plain (unquoted) scalar: null, bool, integer, float, or else the text.
Node ResolvePlain(const std::string& s) {
    Node n;
    if (OneOf(s, {"", "~", "null", "Null", "NULL"})) return n;
    if (OneOf(s, {"true", "True", "TRUE"})) {
        n = Node::Bool(true);
    } else if (OneOf(s, {"false", "False", "FALSE"})) {
        n = Node::Bool(false);
    } else if (OneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
        n = Node::Float(std::numeric_limits<double>::infinity());
    } else if (OneOf(s, {"-.inf", "-.Inf", "-.INF"})) {
        n = Node::Float(-std::numeric_limits<double>::infinity());
    } else if (OneOf(s, {".nan", ".NaN", ".NAN"})) {
        n = Node::Float(std::numeric_limits<double>::quiet_NaN());
    } else if (IsDigit(s[0]) || ((s[0] == '+' || s[0] == '-' || s[0] == '.') && s.size() > 1)) {
        std::string plain;
        plain.reserve(s.size());
        for (char c : s) {
            if (c != '_') plain += c;
        }
        bool neg = false;
        uint64_t mag = 0;
        if (ParseInteger(plain, neg, mag)) {
            if (!neg && mag <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                n = Node::Int(static_cast<int64_t>(mag));
            } else if (!neg) {
                n = Node::Uint(mag);
            } else if (mag <= uint64_t{1} << 63) {
                n = Node::Int(static_cast<int64_t>(0 - mag));
            }
        }
        if (n.is_null() && LooksFloat(plain)) n = Node::Float(std::strtod(plain.c_str(), nullptr));
        if (n.is_null()) n = Node::String(s);
    } else {
        n = Node::String(s);
    }
    n.s = s;
    return n;
}

// True when a plain scalar `s` would read back as something other than this text, in this
// reader or in a YAML 1.1 reader (yes/no/on/off, sexagesimal numbers, timestamps).
bool ReadsAsOther(const std::string& s) {
    if (ResolvePlain(s).kind != Node::Kind::String) return true;
    if (OneOf(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON",
                  "off", "Off", "OFF", "=", "<<"})) {
        return true;
    }
    std::string plain;
    for (char c : s) {
        if (c != '_') plain += c;
    }
    if (LooksFloat(plain)) return true;
    // Sexagesimal: [-+]?[0-9]+(:[0-5]?[0-9])+(\.[0-9]*)?
    {
        size_t i = 0;
        if (i < plain.size() && (plain[i] == '+' || plain[i] == '-')) ++i;
        size_t d = i;
        while (i < plain.size() && IsDigit(plain[i])) ++i;
        bool ok = i > d;
        int groups = 0;
        while (ok && i < plain.size() && plain[i] == ':') {
            ++i;
            size_t g = i;
            while (i < plain.size() && IsDigit(plain[i])) ++i;
            ok = i - g >= 1 && i - g <= 2 && (i - g == 1 || plain[g] <= '5');
            ++groups;
        }
        if (ok && groups > 0 && i < plain.size() && plain[i] == '.') {
            ++i;
            while (i < plain.size() && IsDigit(plain[i])) ++i;
        }
        if (ok && groups > 0 && i == plain.size()) return true;
    }
    // A date, alone or starting a timestamp: YYYY-M(M)-D(D)...
    {
        size_t i = 0;
        while (i < s.size() && i < 4 && IsDigit(s[i])) ++i;
        if (i == 4 && i < s.size() && s[i] == '-') {
            size_t m = ++i;
            while (i < s.size() && IsDigit(s[i])) ++i;
            if (i - m >= 1 && i - m <= 2 && i < s.size() && s[i] == '-') {
                size_t d = ++i;
                while (i < s.size() && IsDigit(s[i])) ++i;
                if (i - d >= 1 && i - d <= 2) return true;
            }
        }
    }
    return false;
}

// --- Reading --------------------------------------------------------------------------------

struct Abort {
    std::string message;
    YAML::Mark mark;
};

class Builder final : public YAML::EventHandler {
public:
    explicit Builder(int max_depth) : max_depth_(max_depth) {}

    Node root;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        Node n;
        Put(std::move(n), mark, anchor);
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        auto it = anchors_.find(anchor);
        if (it == anchors_.end()) throw Abort{"unknown anchor", mark};
        // Aliases copy their target; a budget keeps "billion laughs" documents small.
        budget_ -= Count(it->second);
        if (budget_ < 0) throw Abort{"document too large after expanding aliases", mark};
        Put(it->second, mark, YAML::NullAnchor);
    }
    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        Node n;
        if (tag == "!" || tag == "tag:yaml.org,2002:str") {
            n = Node::String(value);  // quoted scalars stay strings
        } else {
            n = ResolvePlain(value);
            auto want = [&](std::string_view t, Node::Kind k1, Node::Kind k2) {
                if (tag == t && n.kind != k1 && n.kind != k2) {
                    throw Abort{fmt::format("cannot read {} as {}", text::Quote(value), t), mark};
                }
            };
            want("tag:yaml.org,2002:int", Node::Kind::Int, Node::Kind::Uint);
            want("tag:yaml.org,2002:float", Node::Kind::Float, Node::Kind::Int);
            want("tag:yaml.org,2002:bool", Node::Kind::Bool, Node::Kind::Bool);
            want("tag:yaml.org,2002:null", Node::Kind::Null, Node::Kind::Null);
            if (tag == "tag:yaml.org,2002:float" && n.kind == Node::Kind::Int) {
                n.f = static_cast<double>(n.i);
                n.kind = Node::Kind::Float;
            }
        }
        Put(std::move(n), mark, anchor);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        Open(Node::Array(), mark, anchor);
    }
    void OnSequenceEnd() override { Close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        Open(Node::Object(true), mark, anchor);
    }
    void OnMapEnd() override {
        CheckDuplicates(stack_.back());
        Close();
    }

private:
    struct Frame {
        Node node;
        YAML::anchor_t anchor;
        YAML::Mark mark;
        bool have_key = false;
        std::string key;
        YAML::Mark key_mark;
        std::vector<YAML::Mark> key_marks;
    };

    static long Count(const Node& n) {
        long c = 1;
        for (const Node& i : n.items) c += Count(i);
        for (const auto& [k, v] : n.members) c += Count(v);
        return c;
    }

    void Put(Node n, const YAML::Mark& mark, YAML::anchor_t anchor) {
        n.line = mark.line + 1;
        n.column = mark.column + 1;
        if (anchor != YAML::NullAnchor) anchors_[anchor] = n;
        if (stack_.empty()) {
            root = std::move(n);
            return;
        }
        Frame& top = stack_.back();
        if (top.node.kind == Node::Kind::Array) {
            top.node.items.push_back(std::move(n));
            return;
        }
        if (!top.have_key) {
            switch (n.kind) {
                case Node::Kind::Array:
                case Node::Kind::Object:
                    throw Abort{"a mapping key must be a scalar", mark};
                case Node::Kind::Null:
                    top.key = n.s.empty() ? "null" : n.s;
                    break;
                default:
                    top.key = n.s.empty() ? DefaultText(n) : n.s;
                    break;
            }
            top.have_key = true;
            top.key_mark = mark;
            return;
        }
        top.node.add(std::move(top.key), std::move(n));
        top.key_marks.push_back(top.key_mark);
        top.have_key = false;
    }

    void Open(Node n, const YAML::Mark& mark, YAML::anchor_t anchor) {
        if (static_cast<int>(stack_.size()) >= max_depth_) {
            throw Abort{fmt::format("exceeds the maximum nesting depth of {}", max_depth_), mark};
        }
        n.line = mark.line + 1;
        n.column = mark.column + 1;
        stack_.push_back(Frame{std::move(n), anchor, mark, false, {}, mark, {}});
    }

    void Close() {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        Put(std::move(f.node), f.mark, f.anchor);
    }

    void CheckDuplicates(const Frame& f) {
        const auto& m = f.node.members;
        if (m.size() < 2) return;
        auto fail = [&](size_t first, size_t again) {
            throw Abort{fmt::format("mapping key {} already defined at line {}",
                                    text::Quote(m[again].first), f.key_marks[first].line + 1),
                        f.key_marks[again]};
        };
        if (m.size() <= 16) {
            for (size_t j = 1; j < m.size(); ++j) {
                for (size_t i = 0; i < j; ++i) {
                    if (m[i].first == m[j].first) fail(i, j);
                }
            }
            return;
        }
        std::unordered_map<std::string_view, size_t> seen;
        for (size_t i = 0; i < m.size(); ++i) {
            auto [it, fresh] = seen.emplace(m[i].first, i);
            if (!fresh) fail(it->second, i);
        }
    }

    int max_depth_;
    long budget_ = 1'000'000;  // nodes that aliases may add
    std::vector<Frame> stack_;
    std::map<YAML::anchor_t, Node> anchors_;
};

std::string Position(const YAML::Mark& m) {
    if (m.is_null() || m.line < 0) return "";
    return fmt::format("line {}, column {}: ", m.line + 1, m.column + 1);
}

// --- Writing --------------------------------------------------------------------------------

enum class Style { Plain, Single, Double, Literal };

// Runes that a YAML text cannot hold unescaped (or that a reader would turn into line breaks).
bool Special(char32_t r) {
    if (r == '\n') return false;
    if (r < 0x20 || r == 0x7F) return true;  // tab and carriage return included
    if (r >= 0x80 && r <= 0x9F) return true;
    if (r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) return true;
    return false;
}

bool PlainAllowed(std::string_view s) {
    if (s.front() == ' ' || s.back() == ' ') return false;
    if (s.starts_with("---") || s.starts_with("...")) return false;
    auto blank_at = [&](size_t i) { return i >= s.size() || s[i] == ' '; };
    switch (s[0]) {
        case '#':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
            return false;
        case '-':
        case '?':
        case ':':
            if (blank_at(1)) return false;
            break;
        default:
            break;
    }
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == ':' && blank_at(i + 1)) return false;
        if (s[i] == '#' && s[i - 1] == ' ') return false;
    }
    return true;
}

Style Choose(const std::string& s, bool key) {
    if (s.empty()) return Style::Double;
    bool newline = false;
    for (size_t i = 0; i < s.size();) {
        size_t len = 0;
        char32_t r = internal::DecodeRune(s, i, len);
        if ((r == internal::kBadRune && len == 1) || Special(r)) return Style::Double;
        if (r == '\n') newline = true;
        i += len;
    }
    if (newline) {
        if (key) return Style::Double;
        size_t core = s.find_last_not_of('\n');
        if (core == std::string::npos) return Style::Double;
        // A blank before a line break or at the end would not survive a literal block.
        if (s[core] == ' ' || s.find(" \n") != std::string::npos) return Style::Double;
        return Style::Literal;
    }
    if (ReadsAsOther(s)) return Style::Double;
    if (!PlainAllowed(s)) return Style::Single;
    return Style::Plain;
}

void AppendDouble(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        size_t len = 0;
        char32_t r = internal::DecodeRune(s, i, len);
        bool bad = r == internal::kBadRune && len == 1;
        if (bad) r = internal::kBadRune;
        switch (r) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\v':
                out += "\\v";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0x1B:
                out += "\\e";
                break;
            default:
                if (r < 0x20 || r == 0x7F) {
                    out += fmt::format("\\x{:02X}", static_cast<unsigned>(r));
                } else if (r >= 0x80 && r <= 0x9F) {
                    // \u rather than \x or \N: some readers take those for single bytes.
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(r));
                } else if (r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE ||
                           r == 0xFFFF) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(r));
                } else if (bad) {
                    internal::AppendUTF8(out, r);
                } else {
                    out.append(s.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
}

void AppendSingle(std::string& out, std::string_view s) {
    out += '\'';
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
}

class Emitter {
public:
    std::string out;

    errors::Result<void> Document(const Node& n) {
        const Node* v = &n;
        Node parsed;
        if (n.kind == Node::Kind::Raw) {
            auto r = FromRaw(n, parsed);
            if (!r) return r;
            v = &parsed;
        }
        if (IsCollection(*v)) return Block(*v, 0, false);
        if (v->kind == Node::Kind::String && !v->timestamp && v->s[0] != ' ' &&
            Choose(v->s, false) == Style::Literal) {
            Literal(v->s, 4);
            return {};
        }
        if (v->kind == Node::Kind::String && !v->timestamp &&
            Choose(v->s, false) == Style::Literal) {
            AppendDouble(out, v->s);  // a leading blank at the top needs no indentation hint
            out += '\n';
            return {};
        }
        Scalar(*v);
        out += '\n';
        return {};
    }

private:
    static bool IsCollection(const Node& n) {
        return (n.kind == Node::Kind::Array && !n.items.empty()) ||
               (n.kind == Node::Kind::Object && !n.members.empty());
    }

    static errors::Result<void> FromRaw(const Node& raw, Node& out) {
        auto parsed = ParseJSON(raw.s);
        if (!parsed)
            return errors::Fail(errors::Plain("yaml: invalid raw JSON value", parsed.error()));
        out = std::move(*parsed);
        Sort(out);
        return {};
    }

    // A JSON value held as bytes is written as a dynamic value: objects as maps.
    static void Sort(Node& n) {
        if (n.kind == Node::Kind::Object) n.sorted = true;
        for (Node& i : n.items) Sort(i);
        for (auto& [k, v] : n.members) Sort(v);
    }

    void Key(const std::string& k) {
        switch (Choose(k, true)) {
            case Style::Plain:
                out += k;
                break;
            case Style::Single:
                AppendSingle(out, k);
                break;
            default:
                AppendDouble(out, k);
                break;
        }
    }

    // A scalar or an empty collection on the current line.
    void Scalar(const Node& n) {
        switch (n.kind) {
            case Node::Kind::Null:
                out += "null";
                return;
            case Node::Kind::Bool:
                out += n.b ? "true" : "false";
                return;
            case Node::Kind::Int:
                out += std::to_string(n.i);
                return;
            case Node::Kind::Uint:
                out += std::to_string(n.u);
                return;
            case Node::Kind::Float:
                if (std::isnan(n.f)) {
                    out += ".nan";
                } else if (std::isinf(n.f)) {
                    out += n.f > 0 ? ".inf" : "-.inf";
                } else {
                    out += text::FormatFloat(n.f, 'g');
                }
                return;
            case Node::Kind::String:
                if (n.timestamp) {
                    out += n.s;
                    return;
                }
                switch (Choose(n.s, false)) {
                    case Style::Plain:
                        out += n.s;
                        return;
                    case Style::Single:
                        AppendSingle(out, n.s);
                        return;
                    default:
                        AppendDouble(out, n.s);
                        return;
                }
            case Node::Kind::Array:
                out += "[]";
                return;
            case Node::Kind::Object:
                out += "{}";
                return;
            case Node::Kind::Raw:
                return;  // handled by the callers
        }
    }

    // The value after "key:" or "-" of a collection at column `indent`. In a sequence the
    // value's own block starts on the indicator's line, at column indent + 4.
    errors::Result<void> AfterIndicator(const Node& n, int indent, bool in_seq) {
        if (n.kind == Node::Kind::Raw) {
            Node parsed;
            auto r = FromRaw(n, parsed);
            if (!r) return r;
            return AfterIndicator(parsed, indent, in_seq);
        }
        if (IsCollection(n)) {
            if (in_seq) {
                out.append(3, ' ');  // "-" plus three blanks reach indent + 4
                return Block(n, indent + 4, true);
            }
            out += '\n';
            return Block(n, indent + 4, false);
        }
        if (n.kind == Node::Kind::String && !n.timestamp && Choose(n.s, false) == Style::Literal) {
            out += ' ';
            Literal(n.s, indent + 4);
            return {};
        }
        out += ' ';
        Scalar(n);
        out += '\n';
        return {};
    }

    void Literal(const std::string& s, int content_indent) {
        size_t core_end = s.find_last_not_of('\n') + 1;
        size_t trailing = s.size() - core_end;
        out += '|';
        if (s[0] == ' ') out += '4';  // content indentation cannot be guessed from a blank
        out += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
        out += '\n';
        size_t start = 0;
        while (start <= core_end) {
            size_t end = s.find('\n', start);
            if (end == std::string::npos || end > core_end) end = core_end;
            if (end > start) {
                out.append(static_cast<size_t>(content_indent), ' ');
                out.append(s, start, end - start);
            }
            out += '\n';
            start = end + 1;
        }
        for (size_t i = 1; i < trailing; ++i) out += '\n';
    }

    errors::Result<void> Block(const Node& n, int indent, bool first_inline) {
        bool first = true;
        auto lead = [&] {
            if (!(first && first_inline)) out.append(static_cast<size_t>(indent), ' ');
            first = false;
        };
        if (n.kind == Node::Kind::Array) {
            for (const Node& item : n.items) {
                lead();
                out += '-';
                auto r = AfterIndicator(item, indent, true);
                if (!r) return r;
            }
            return {};
        }
        auto less = [](const auto& a, const auto& b) { return NaturalLess(a.first, b.first); };
        std::vector<const std::pair<std::string, Node>*> order;
        if (n.sorted && !std::is_sorted(n.members.begin(), n.members.end(), less)) {
            order.reserve(n.members.size());
            for (const auto& m : n.members) order.push_back(&m);
            std::stable_sort(order.begin(), order.end(),
                             [&](const auto* a, const auto* b) { return less(*a, *b); });
        }
        for (size_t i = 0; i < n.members.size(); ++i) {
            const auto& m = order.empty() ? n.members[i] : *order[i];
            lead();
            Key(m.first);
            out += ':';
            auto r = AfterIndicator(m.second, indent, false);
            if (!r) return r;
        }
        return {};
    }
};

}  // namespace

errors::Result<Node> ParseYAML(std::string_view text, int max_depth) {
    std::istringstream in{std::string(text)};
    Builder b(max_depth);
    try {
        YAML::Parser parser(in);
        parser.HandleNextDocument(b);
    } catch (const Abort& a) {
        return errors::Fail(errors::Plainf("yaml: {}{}", Position(a.mark), a.message));
    } catch (const YAML::Exception& e) {
        return errors::Fail(errors::Plainf("yaml: {}{}", Position(e.mark), e.msg));
    } catch (const std::exception& e) {
        return errors::Fail(errors::Plainf("yaml: {}", e.what()));
    }
    return std::move(b.root);
}

errors::Result<std::string> WriteYAML(const Node& node) {
    Emitter e;
    auto r = e.Document(node);
    if (!r) return errors::Fail(r.error());
    return std::move(e.out);
}

}  // namespace zelkora::codec
