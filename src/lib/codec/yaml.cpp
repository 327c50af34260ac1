// YAML reading (libfyaml's event parser, straight into Node, with our own scalar resolution)
// and writing (our own block emitter).

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <libfyaml.h>

#include "lib/codec/codec.hpp"
#include "lib/codec/internal.hpp"
#include "lib/quote/quote.hpp"
#include "lib/text/number.hpp"
#include "lib/text/strings.hpp"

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
        int digit = text::HexDigit(c);
        if (digit < 0) return false;
        auto d = static_cast<unsigned>(digit);
        if (d >= base) return false;
        if (mag > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
        mag = mag * base + d;
    }
    return true;
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// `s` without its "_" digit separators: `s` itself when it has none, else `buffer` filled.
const std::string& WithoutUnderscores(const std::string& s, std::string& buffer) {
    if (s.find('_') == std::string::npos) return s;
    buffer.clear();
    buffer.reserve(s.size());
    for (char c : s) {
        if (c != '_') buffer += c;
    }
    return buffer;
}

// What a plain (unquoted) scalar reads as.
enum class PlainKind { Null, True, False, Infinity, NegativeInfinity, NaN, Integer, Float, Text };

// For an integer, `neg` and `mag` receive its sign and magnitude; `stripped` is scratch space.
PlainKind ClassifyPlain(const std::string& s, std::string& stripped, bool& neg, uint64_t& mag) {
    if (s.size() <= 5) {  // the longest word below
        if (OneOf(s, {"", "~", "null", "Null", "NULL"})) return PlainKind::Null;
        if (OneOf(s, {"true", "True", "TRUE"})) return PlainKind::True;
        if (OneOf(s, {"false", "False", "FALSE"})) return PlainKind::False;
        if (OneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
            return PlainKind::Infinity;
        }
        if (OneOf(s, {"-.inf", "-.Inf", "-.INF"})) return PlainKind::NegativeInfinity;
        if (OneOf(s, {".nan", ".NaN", ".NAN"})) return PlainKind::NaN;
    }
    if (IsDigit(s[0]) || ((s[0] == '+' || s[0] == '-' || s[0] == '.') && s.size() > 1)) {
        const std::string& plain = WithoutUnderscores(s, stripped);
        if (ParseInteger(plain, neg, mag) && (!neg || mag <= uint64_t{1} << 63)) {
            return PlainKind::Integer;
        }
        if (LooksFloat(plain)) return PlainKind::Float;
    }
    return PlainKind::Text;
}

// The value of a plain (unquoted) scalar: null, bool, integer, float, or else the text.
Node ResolvePlain(const std::string& s) {
    std::string stripped;
    bool neg = false;
    uint64_t mag = 0;
    Node n;
    switch (ClassifyPlain(s, stripped, neg, mag)) {
        case PlainKind::Null:
            return n;
        case PlainKind::True:
            n = Node::Bool(true);
            break;
        case PlainKind::False:
            n = Node::Bool(false);
            break;
        case PlainKind::Infinity:
            n = Node::Float(std::numeric_limits<double>::infinity());
            break;
        case PlainKind::NegativeInfinity:
            n = Node::Float(-std::numeric_limits<double>::infinity());
            break;
        case PlainKind::NaN:
            n = Node::Float(std::numeric_limits<double>::quiet_NaN());
            break;
        case PlainKind::Integer:
            if (!neg && mag <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                n = Node::Int(static_cast<int64_t>(mag));
            } else if (!neg) {
                n = Node::Uint(mag);
            } else {
                n = Node::Int(static_cast<int64_t>(0 - mag));
            }
            break;
        case PlainKind::Float:
            n = Node::Float(std::strtod(WithoutUnderscores(s, stripped).c_str(), nullptr));
            break;
        case PlainKind::Text:
            n = Node::String(s);
            break;
    }
    n.s = s;
    return n;
}

// True when `s` has the form of a number of any YAML schema, 1.1, 1.2 core or JSON, where "_"
// may stand for a digit, any run of digits may be empty and dots may follow the first:
//   [-+]?(0[xX][0-9a-fA-F_]*|0[oObB][0-9_]*|([0-9_]+(\.[0-9_.]*)?|\.[0-9_.]*)([eE][-+]?[0-9_]*)?)
// Readers take "_" for a digit and then fail on a number left without digits ("0o_", "+._"),
// and YAML 1.1 takes the dots of "1.2.3" for a float's.
bool LooksNumber(std::string_view s) {
    size_t i = 0;
    auto run = [&](auto in) {
        size_t from = i;
        while (i < s.size() && in(s[i])) ++i;
        return i > from;
    };
    auto digit = [](char c) { return IsDigit(c) || c == '_'; };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (s.size() - i >= 2 && s[i] == '0') {
        char base = s[i + 1];
        if (base == 'x' || base == 'X') {
            i += 2;
            run([](char c) { return c == '_' || text::HexDigit(c) >= 0; });
            return i == s.size();
        }
        if (base == 'o' || base == 'O' || base == 'b' || base == 'B') {
            i += 2;
            run(digit);
            return i == s.size();
        }
    }
    bool mantissa = run(digit);
    if (i < s.size() && s[i] == '.') {
        ++i;
        run([&](char c) { return digit(c) || c == '.'; });
        mantissa = true;
    }
    if (!mantissa) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        run(digit);
    }
    return i == s.size();
}

// True when a plain scalar `s` would read back as something other than this text, in this
// reader or in a YAML 1.1 or 1.2 reader (yes/no/on/off, numbers, sexagesimal numbers,
// timestamps).
bool ReadsAsOther(const std::string& s) {
    // Every reading other than text starts with a sign, a dot, "_" or a digit, or is one of the
    // words of five letters or fewer checked below.
    const char first = s[0];
    if (s.size() > 5 && !IsDigit(first) && first != '+' && first != '-' && first != '.' &&
        first != '_') {
        return false;
    }
    std::string stripped;
    bool neg = false;
    uint64_t mag = 0;
    if (ClassifyPlain(s, stripped, neg, mag) != PlainKind::Text) return true;
    if (OneOf(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON",
                  "off", "Off", "OFF", "=", "<<"})) {
        return true;
    }
    if (LooksNumber(s)) return true;
    if (!std::any_of(s.begin(), s.end(), IsDigit)) return false;
    const std::string& plain = WithoutUnderscores(s, stripped);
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

// A position in the source, 0-based; line -1 when unknown.
struct Mark {
    int line = -1;
    int column = 0;
};

struct Failure {
    std::string message;
    Mark mark;
};

std::string Position(const Mark& m) {
    if (m.line < 0) return "";
    return fmt::format("line {}, column {}: ", m.line + 1, m.column + 1);
}

// Bytes that copies made by aliases and merge keys may add to a document, so that a "billion
// laughs" document stays small.
constexpr long kExpansionBudget = 16L << 20;

long Cost(const Node& n) {
    long c = static_cast<long>(sizeof(Node) + n.s.size());
    for (const Node& i : n.items) c += Cost(i);
    for (const auto& [k, v] : n.members) c += static_cast<long>(k.size()) + Cost(v);
    return c;
}

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (Blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (Blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The line of `text` that holds `pos`, up to `pos`.
std::string_view LineBefore(std::string_view text, size_t pos) {
    size_t start = pos == 0 ? 0 : text.rfind('\n', pos - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    return text.substr(start, pos - start);
}

// True when the last line with content before `pos` is a "?" indicator alone (a comment
// aside): the explicit empty key of the entry whose ":" starts the line at `pos`.
bool AfterExplicitEmptyKey(std::string_view text, size_t pos) {
    size_t end = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    while (end != std::string_view::npos && end > 0) {
        std::string_view line = LineBefore(text, end);
        std::string_view t = Trim(line);
        if (!t.empty() && t[0] != '#') {
            return t == "?" ||
                   (t.size() > 1 && t[0] == '?' && Blank(t[1]) && Trim(t.substr(1))[0] == '#');
        }
        end = end - line.size() == 0 ? std::string_view::npos : end - line.size() - 1;
    }
    return false;
}

// Builds a Node from the parser's events: our own scalar resolution, anchors and aliases with
// an expansion budget, merge keys, duplicate keys and the depth limit.
class Builder {
public:
    // The tree may nest `room` levels past `max_depth`; a refusal names `max_depth`.
    Builder(std::string_view text, int max_depth, int room)
        : text_(text), max_depth_(max_depth + room), named_depth_(max_depth) {}

    Node root;
    std::optional<Failure> failure;

    size_t Depth() const { return stack_.size(); }
    // Whether the next node is the value of a mapping's pending key.
    bool ExpectsValue() const {
        return !stack_.empty() && stack_.back().node.kind == Node::Kind::Object &&
               stack_.back().have_key;
    }
    int MaxDepth() const { return max_depth_; }
    std::string TooDeep() const {
        return fmt::format("exceeds the maximum nesting depth of {}", named_depth_);
    }

    bool Scalar(const std::string& tag, bool plain, const std::string& value, const Mark& mark,
                const std::string& anchor) {
        Node n;
        bool merge = false;
        if (tag == "!" || tag == "tag:yaml.org,2002:str" || (tag.empty() && !plain)) {
            n = Node::String(value);  // quoted and block scalars stay strings
        } else {
            n = ResolvePlain(value);
            merge = value == "<<" && (tag.empty() || tag == "tag:yaml.org,2002:merge");
            auto want = [&](std::string_view t, Node::Kind k1, Node::Kind k2) {
                if (tag == t && n.kind != k1 && n.kind != k2) {
                    return Fail(fmt::format("cannot read {} as {}", text::Quote(value), t), mark);
                }
                return true;
            };
            if (!want("tag:yaml.org,2002:int", Node::Kind::Int, Node::Kind::Uint) ||
                !want("tag:yaml.org,2002:float", Node::Kind::Float, Node::Kind::Int) ||
                !want("tag:yaml.org,2002:bool", Node::Kind::Bool, Node::Kind::Bool) ||
                !want("tag:yaml.org,2002:null", Node::Kind::Null, Node::Kind::Null)) {
                return false;
            }
            if (tag == "tag:yaml.org,2002:float" && n.kind == Node::Kind::Int) {
                n.f = static_cast<double>(n.i);
                n.kind = Node::Kind::Float;
            }
        }
        return Put(std::move(n), mark, anchor, merge);
    }

    bool Alias(const std::string& name, const Mark& mark) {
        auto it = anchors_.find(name);
        if (it == anchors_.end())
            return Fail(fmt::format("unknown anchor {}", text::Quote(name)), mark);
        // Aliases copy their target.
        if (!Spend(Cost(it->second), mark)) return false;
        return Put(it->second, mark, {}, false);
    }

    // The start of a sequence or mapping; `start` is where the node begins in the text, its
    // properties included.
    bool Open(Node n, const Mark& mark, const std::string& anchor, bool block, size_t start) {
        if (static_cast<int>(stack_.size()) >= max_depth_) {
            return Fail(TooDeep(), mark);
        }
        if (block && ExpectsValue() && !OwnLine(start, stack_.back())) {
            return Fail(n.kind == Node::Kind::Array
                            ? "block sequence on the same line as a mapping key"
                            : "invalid nested block mapping on the same line",
                        mark);
        }
        n.line = mark.line + 1;
        n.column = mark.column + 1;
        Frame f;
        f.node = std::move(n);
        f.anchor = anchor;
        f.mark = mark;
        stack_.push_back(std::move(f));
        return true;
    }

    bool Close() {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (f.node.kind == Node::Kind::Object) {
            if (!CheckDuplicates(f) || !ApplyMerges(f)) return false;
        }
        return Put(std::move(f.node), f.mark, f.anchor, false);
    }

private:
    struct Merge {
        size_t at;   // explicit members before it
        Node value;  // a mapping or a list of mappings
    };

    struct Frame {
        Node node;
        std::string anchor;
        Mark mark;
        bool have_key = false;
        bool merge_next = false;  // the pending key is "<<"
        std::string key;
        Mark key_mark;
        std::vector<Mark> key_marks;
        std::vector<Merge> merges;
        Mark merge_mark;
    };

    bool Fail(std::string message, const Mark& mark) {
        failure = Failure{std::move(message), mark};
        return false;
    }

    bool Spend(long cost, const Mark& mark) {
        budget_ -= cost;
        if (budget_ < 0) return Fail("document too large after expanding aliases", mark);
        return true;
    }

    bool Put(Node n, const Mark& mark, const std::string& anchor, bool merge_key) {
        if (mark.line >= 0) {
            n.line = mark.line + 1;
            n.column = mark.column + 1;
        }
        if (!anchor.empty()) anchors_[anchor] = n;
        if (stack_.empty()) {
            root = std::move(n);
            return true;
        }
        Frame& top = stack_.back();
        if (top.node.kind == Node::Kind::Array) {
            top.node.items.push_back(std::move(n));
            return true;
        }
        if (!top.have_key) {
            switch (n.kind) {
                case Node::Kind::Array:
                case Node::Kind::Object:
                    return Fail("a mapping key must be a scalar", mark);
                case Node::Kind::Null:
                    top.key = n.s.empty() ? "null" : n.s;
                    break;
                default:
                    top.key = n.s.empty() ? DefaultText(n) : n.s;
                    break;
            }
            if (merge_key) {
                if (!top.merges.empty()) return Duplicate("<<", top.merge_mark, mark);
                top.merge_next = true;
                top.merge_mark = mark;
            }
            top.have_key = true;
            top.key_mark = mark;
            return true;
        }
        top.have_key = false;
        if (top.merge_next) {
            top.merge_next = false;
            bool maps = n.kind == Node::Kind::Object;
            if (n.kind == Node::Kind::Array) {
                maps = std::all_of(n.items.begin(), n.items.end(),
                                   [](const Node& i) { return i.kind == Node::Kind::Object; });
            }
            if (!maps) return Fail("map merge requires a mapping or a list of mappings", mark);
            top.merges.push_back(Merge{top.node.members.size(), std::move(n)});
            return true;
        }
        top.node.add(std::move(top.key), std::move(n));
        top.key_marks.push_back(top.key_mark);
        return true;
    }

    // Whether a block collection that starts at `start` as the value of `parent`'s pending key
    // is laid out as one may be: on a line of its own, or after the ":" of an explicit entry.
    // (The parser lets it follow an implicit key on its line when one of the keys is empty.)
    bool OwnLine(size_t start, const Frame& parent) const {
        std::string_view before = Trim(LineBefore(text_, start));
        if (before.empty() || before.back() != ':') return true;
        before.remove_suffix(1);
        if (!Trim(before).empty()) return false;  // "key: <here>"
        // ":" begins the line: the value of an explicit entry, unless its key is empty and
        // implicit (": <here>").
        if (parent.key_mark.line >= 0) return true;
        return AfterExplicitEmptyKey(text_, start);
    }

    bool Duplicate(const std::string& key, const Mark& first, const Mark& again) {
        return Fail(fmt::format("mapping key {} already defined at line {}", text::Quote(key),
                                first.line + 1),
                    again);
    }

    bool CheckDuplicates(const Frame& f) {
        const auto& m = f.node.members;
        if (m.size() < 2) return true;
        if (m.size() <= 16) {
            for (size_t j = 1; j < m.size(); ++j) {
                for (size_t i = 0; i < j; ++i) {
                    if (m[i].first == m[j].first)
                        return Duplicate(m[j].first, f.key_marks[i], f.key_marks[j]);
                }
            }
            return true;
        }
        std::unordered_map<std::string_view, size_t> seen;
        for (size_t i = 0; i < m.size(); ++i) {
            auto [it, fresh] = seen.emplace(m[i].first, i);
            if (!fresh) return Duplicate(m[i].first, f.key_marks[it->second], f.key_marks[i]);
        }
        return true;
    }

    // Inserts the members of merged mappings where their "<<" key stood. Explicit keys win
    // wherever they are; among merged mappings the earlier one wins.
    bool ApplyMerges(Frame& f) {
        if (f.merges.empty()) return true;
        auto& members = f.node.members;
        std::unordered_set<std::string> taken;
        for (const auto& m : members) taken.insert(m.first);
        std::vector<std::pair<std::string, Node>> out;
        out.reserve(members.size());
        size_t next = 0;
        for (Merge& merge : f.merges) {
            while (next < merge.at) out.push_back(std::move(members[next++]));
            auto take = [&](Node& source) {
                for (auto& [k, v] : source.members) {
                    if (!taken.insert(k).second) continue;
                    if (!Spend(static_cast<long>(k.size()) + Cost(v), f.merge_mark)) return false;
                    out.emplace_back(std::move(k), std::move(v));
                }
                return true;
            };
            if (merge.value.kind == Node::Kind::Object) {
                if (!take(merge.value)) return false;
            } else {
                for (Node& source : merge.value.items) {
                    if (!take(source)) return false;
                }
            }
        }
        while (next < members.size()) out.push_back(std::move(members[next++]));
        members = std::move(out);
        return true;
    }

    std::string_view text_;
    int max_depth_;
    int named_depth_;
    long budget_ = kExpansionBudget;
    std::vector<Frame> stack_;
    std::unordered_map<std::string, Node> anchors_;
};

// A rough count of flow-collection nesting in text the parser reads ahead. The parser
// tokenises a whole flow collection before it reports the collection's start, so the builder's
// depth limit alone would act only after all of "[[[[..." had been read; this count refuses
// such input while it is read. It skips quoted scalars, comments and the content of block
// scalars, which is all a flow collection or its block context holds besides plain scalars.
class FlowDepth {
public:
    explicit FlowDepth(size_t pos = 0) : pos_(pos) {}

    void Reset(size_t pos) { *this = FlowDepth(pos); }
    size_t Position() const { return pos_; }

    // Scans on to `end`; the position of the bracket that goes past `limit`, or npos.
    size_t Scan(std::string_view text, size_t end, long limit) {
        for (; pos_ < end; ++pos_) {
            char c = text[pos_];
            if (c == '\n' && state_ != State::Single && state_ != State::Double &&
                state_ != State::Escape) {
                if (state_ == State::Header) {
                    state_ = State::Block;
                } else if (state_ != State::Block) {
                    state_ = State::Normal;
                }
                NewLine();
                continue;
            }
            if (in_indent_ && c == ' ') {
                ++indent_;
                continue;
            }
            bool line_start = in_indent_;
            in_indent_ = false;
            if (state_ == State::Block) {
                if (!line_start || indent_ > block_indent_) continue;  // content
                state_ = State::Normal;  // a line no deeper than the block's own ends it
            }
            switch (state_) {
                case State::Normal:
                    if (Normal(c) && ++depth_ > limit) return pos_;
                    break;
                case State::Property:
                    if (c == ' ' || c == '\t') state_ = State::Normal;  // a node may follow
                    break;
                case State::Single:
                    // A doubled quote inside reads as a closing one followed by an opening one.
                    if (c == '\'') state_ = State::Normal;
                    break;
                case State::Double:
                    if (c == '\\') {
                        state_ = State::Escape;
                    } else if (c == '"') {
                        state_ = State::Normal;
                    }
                    break;
                case State::Escape:
                    state_ = State::Double;
                    break;
                case State::Comment:
                case State::Header:
                case State::Block:
                    break;
            }
            prev_ = c;
        }
        return std::string_view::npos;
    }

private:
    enum class State { Normal, Property, Single, Double, Escape, Comment, Header, Block };

    void NewLine() {
        indent_ = 0;
        in_indent_ = true;
        at_node_ = true;
        indicator_ = false;
        prev_ = '\n';
    }

    // One character outside quotes and comments; true when it opens a flow collection.
    bool Normal(char c) {
        bool blank = c == ' ' || c == '\t' || c == '\r';
        if (blank) {
            if (indicator_) at_node_ = true;  // after "- ", "? " or ": "
            indicator_ = false;
            return false;
        }
        bool at_node = at_node_;
        at_node_ = false;
        indicator_ = false;
        switch (c) {
            case '[':
            case '{':
                at_node_ = true;
                return true;
            case ']':
            case '}':
                --depth_;
                return false;
            case ',':
                at_node_ = true;
                return false;
            case ':':
                indicator_ = true;
                return false;
            case '-':
            case '?':
                indicator_ = at_node;
                return false;
            case '&':
            case '!':
                if (at_node) state_ = State::Property;
                at_node_ = at_node;
                return false;
            case '|':
            case '>':
                if (at_node && depth_ <= 0) {
                    state_ = State::Header;
                    block_indent_ = indent_;
                }
                return false;
            case '#':
            case '\'':
            case '"':
                if (Separator(prev_)) {
                    state_ = c == '#' ? State::Comment : c == '"' ? State::Double : State::Single;
                }
                return false;
            default:
                return false;
        }
    }

    static bool Separator(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '[' || c == '{' ||
               c == ',' || c == ':';
    }

    size_t pos_ = 0;
    long depth_ = 0;
    State state_ = State::Normal;
    char prev_ = '\n';
    int indent_ = 0;  // of the current line
    bool in_indent_ = false;
    bool at_node_ = true;     // a node may begin here
    bool indicator_ = false;  // after "-", "?" or ":", which a blank makes an indicator
    int block_indent_ = 0;    // of the line that began the block scalar
};

// Byte offsets of the parser's marks. A mark's own offset counts from the start of the
// parser's current buffer only; its line and its column (in characters) count from the start,
// so a cursor walks the text to them. Marks come in nearly ascending order.
class Offsets {
public:
    explicit Offsets(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte-order mark is no column
    }

    size_t At(const Mark& m) {
        if (m.line < 0) return pos_;
        while (line_ < m.line && NextLine()) {
        }
        while (line_ > m.line && PreviousLine()) {
        }
        if (column_ > m.column) ToLineStart();
        while (column_ < m.column && pos_ < text_.size() && !Break(pos_)) {
            ++pos_;
            while (pos_ < text_.size() && (static_cast<unsigned char>(text_[pos_]) & 0xC0) == 0x80)
                ++pos_;
            ++column_;
        }
        return pos_;
    }

private:
    bool Break(size_t i) const { return text_[i] == '\n' || text_[i] == '\r'; }

    void ToLineStart() {
        while (pos_ > 0 && !Break(pos_ - 1)) --pos_;
        if (line_ == 0 && text_.starts_with("\xEF\xBB\xBF")) pos_ = std::max<size_t>(pos_, 3);
        column_ = 0;
    }

    bool NextLine() {
        while (pos_ < text_.size() && !Break(pos_)) ++pos_;
        if (pos_ == text_.size()) return false;
        pos_ += text_.compare(pos_, 2, "\r\n") == 0 ? 2 : 1;
        ++line_;
        column_ = 0;
        return true;
    }

    bool PreviousLine() {
        ToLineStart();
        if (pos_ == 0) return false;
        --pos_;
        if (pos_ > 0 && text_[pos_] == '\n' && text_[pos_ - 1] == '\r') --pos_;
        --line_;
        ToLineStart();
        return true;
    }

    std::string_view text_;
    int line_ = 0;
    int column_ = 0;
    size_t pos_ = 0;
};

// The value of a single-quoted scalar from the text between its quotes: "''" is a quote, and
// line breaks fold (one break is a blank, each further empty line a line feed; blanks around
// breaks go).
std::string UnquoteSingle(std::string_view body) {
    auto white = [](char c) { return c == ' ' || c == '\t'; };
    std::string out;
    out.reserve(body.size());
    size_t i = 0;
    while (i < body.size()) {
        char c = body[i];
        if (c == '\'' && i + 1 < body.size() && body[i + 1] == '\'') {
            out += '\'';
            i += 2;
        } else if (c == '\n' || c == '\r') {
            while (!out.empty() && white(out.back())) out.pop_back();
            size_t breaks = 0;
            while (i < body.size() && (body[i] == '\n' || body[i] == '\r' || white(body[i]))) {
                if (body[i] == '\n' || body[i] == '\r') {
                    ++breaks;
                    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
                }
                ++i;
            }
            if (breaks == 1) {
                out += ' ';
            } else {
                out.append(breaks - 1, '\n');
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string TokenText(fy_token* t) {
    if (t == nullptr) return {};
    size_t len = 0;
    const char* p = fy_token_get_text(t, &len);
    return p == nullptr ? std::string() : std::string(p, len);
}

// Drives the parser's events into a Builder. The parser reads through a callback, so that
// input it looks ahead into can be checked before it is tokenised.
class Reader {
public:
    Reader(std::string_view text, int max_depth, int room, const std::atomic<bool>* stop)
        : text_(text), builder_(text, max_depth, room), offsets_(text), stop_(stop) {}

    ~Reader() {
        if (parser_ != nullptr) fy_parser_destroy(parser_);
        if (diag_ != nullptr) fy_diag_destroy(diag_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    errors::Result<Node> Run() {
        // A YAML text is Unicode without C0 control characters other than tab and line breaks.
        // On anything else libfyaml goes wrong: on a directive line it never returns, elsewhere
        // it may give values it never wrote (uninitialised memory after a block scalar's
        // indicator) or drop text.
        bool directive = false;
        if (size_t at = BadByte(directive); at != std::string_view::npos) {
            auto c = static_cast<unsigned char>(text_[at]);
            if (c < 0x80) {
                return errors::Fail(errors::Plainf(
                    "yaml: {}control character 0x{:02X} is not allowed", Position(MarkAt(at)), c));
            }
            return errors::Fail(errors::Plainf("yaml: {}invalid UTF-8{}", Position(MarkAt(at)),
                                               directive ? " in a directive" : ""));
        }
        if (!Start()) return errors::Fail(errors::Plain("yaml: cannot create a parser"));
        bool done = false;
        while (!done) {
            if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
                return errors::Fail(errors::Plain("read stopped"));
            }
            fy_event* e = fy_parser_parse(parser_);
            if (e == nullptr) break;
            done = blocked_ || !Handle(e);
            if (const fy_mark* end = fy_event_end_mark(e)) event_end_ = {end->line, end->column};
            fy_parser_event_free(parser_, e);
        }
        if (builder_.failure) return errors::Fail(BuilderError());
        if (!finished_) return errors::Fail(ParserError());
        // Only the first document is read, but what follows it must start another one
        // ("&a &b x" ends a document early).
        if (!stream_end_) {
            fy_event* next = fy_parser_parse(parser_);
            if (next == nullptr && fy_parser_get_stream_error(parser_)) {
                return errors::Fail(builder_.failure ? BuilderError() : ParserError());
            }
            fy_parser_event_free(parser_, next);
        }
        return std::move(builder_.root);
    }

private:
    static constexpr size_t kChunk = 4096;
    // Input read past the end of the last event before the nesting of what is read is checked.
    static constexpr size_t kLookahead = 16384;

    static ssize_t Input(void* user, void* buf, size_t count) {
        return static_cast<Reader*>(user)->Feed(static_cast<char*>(buf), count);
    }

    bool Start() {
        fy_diag_cfg dc;
        fy_diag_cfg_default(&dc);
        // Diagnostics are collected for our own error, never printed.
        dc.fp = nullptr;
        dc.output_fn = [](fy_diag*, void*, const char*, size_t) {};
        dc.colorize = false;
        diag_ = fy_diag_create(&dc);
        if (diag_ == nullptr) return false;
        fy_diag_set_collect_errors(diag_, true);
        fy_parse_cfg cfg{};
        cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 |
                                                    FYPCF_JSON_NONE | FYPCF_ALLOW_DUPLICATE_KEYS);
        cfg.diag = diag_;
        parser_ = fy_parser_create(&cfg);
        return parser_ != nullptr && fy_parser_set_input_callback(parser_, this, &Input) == 0;
    }

    // A refusal ends the input (the parser would retry a read error for ever).
    ssize_t Feed(char* buf, size_t count) {
        if (blocked_) return 0;
        size_t n = std::min({count, kChunk, text_.size() - fed_});
        size_t end = fed_ + n;
        size_t event_end = offsets_.At(event_end_);
        if (n > 0 && end > event_end + kLookahead) {
            if (depth_base_ != event_end || depth_.Position() < event_end) {
                depth_.Reset(event_end);
                depth_base_ = event_end;
            }
            long room = builder_.MaxDepth() - static_cast<long>(builder_.Depth());
            size_t at = depth_.Scan(text_, end, room);
            if (at != std::string_view::npos) {
                builder_.failure = Failure{builder_.TooDeep(), MarkAt(at)};
                blocked_ = true;
                return 0;
            }
        }
        if (n > 0) std::memcpy(buf, text_.data() + fed_, n);
        fed_ = end;
        return static_cast<ssize_t>(n);
    }

    // The offset of the first byte that is not UTF-8 or is a C0 control character other than
    // tab, line feed and carriage return, or npos; `directive` tells whether its line starts
    // with '%'.
    size_t BadByte(bool& directive) const {
        for (size_t i = 0; i < text_.size();) {
            size_t len = 1;
            auto c = static_cast<unsigned char>(text_[i]);
            bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
            if (control ||
                (c >= 0x80 && internal::DecodeRune(text_, i, len) == internal::kBadRune &&
                 len == 1)) {
                size_t line = text_.find_last_of("\r\n", i);
                line = line == std::string_view::npos ? 0 : line + 1;
                directive = text_[line] == '%';
                return i;
            }
            i += len;
        }
        return std::string_view::npos;
    }

    Mark MarkAt(size_t pos) const {
        std::string_view head = text_.substr(0, pos);
        size_t nl = head.rfind('\n');
        int line = static_cast<int>(std::count(head.begin(), head.end(), '\n'));
        int column = static_cast<int>(nl == std::string_view::npos ? pos : pos - nl - 1);
        return Mark{line, column};
    }

    // Handles one event; false ends the reading (a failure, or the end of the first document).
    bool Handle(fy_event* e) {
        switch (e->type) {
            case FYET_STREAM_END:
                stream_end_ = true;
                finished_ = true;
                return false;
            case FYET_DOCUMENT_END:
                finished_ = true;
                return false;
            case FYET_SCALAR: {
                fy_token* value = e->scalar.value;
                fy_scalar_style style = fy_token_scalar_style(value);
                bool quoted = style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED;
                return builder_.Scalar(
                    TokenText(e->scalar.tag), style == FYSS_PLAIN,
                    style == FYSS_SINGLE_QUOTED ? SingleQuoted(value) : TokenText(value),
                    NodeStart(value, quoted, e->scalar.anchor, e->scalar.tag),
                    TokenText(e->scalar.anchor));
            }
            case FYET_ALIAS:
                return builder_.Alias(TokenText(e->alias.anchor),
                                      NodeStart(e->alias.anchor, true, nullptr, nullptr));
            case FYET_SEQUENCE_START:
                return OpenCollection(e, Node::Array(), e->sequence_start.anchor,
                                      e->sequence_start.tag);
            case FYET_MAPPING_START:
                return OpenCollection(e, Node::Object(true), e->mapping_start.anchor,
                                      e->mapping_start.tag);
            case FYET_SEQUENCE_END:
            case FYET_MAPPING_END:
                return builder_.Close();
            default:
                return true;
        }
    }

    // libfyaml gives the wrong text for a single-quoted scalar holding two escaped quotes in a
    // row ('a''''b' reads as "a'''"), so those are read from the source.
    std::string SingleQuoted(fy_token* value) {
        const fy_mark* start = fy_token_start_mark(value);
        const fy_mark* end = fy_token_end_mark(value);
        if (start == nullptr || end == nullptr) return TokenText(value);
        size_t from = quoted_offsets_.At({start->line, start->column});
        size_t to = quoted_offsets_.At({end->line, end->column});
        // The start mark is past the opening quote, the end mark on the closing one.
        if (from == 0 || to < from || to >= text_.size() || text_[from - 1] != '\'' ||
            text_[to] != '\'') {
            return TokenText(value);
        }
        std::string_view body = text_.substr(from, to - from);
        if (body.find("''''") == std::string_view::npos) return TokenText(value);
        return UnquoteSingle(body);
    }

    bool OpenCollection(fy_event* e, Node n, fy_token* anchor, fy_token* tag) {
        fy_token* main = fy_event_get_token(e);
        bool block = fy_event_get_node_style(e) == FYNS_BLOCK;
        size_t start = 0;
        if (block && builder_.ExpectsValue()) {
            // Where the collection's line begins to hold it: properties on a line of their own
            // before it do not count.
            start = offsets_.At(NodeStart(main, false, anchor, tag, true));
        }
        return builder_.Open(std::move(n), NodeStart(main, false, anchor, tag), TokenText(anchor),
                             block, start);
    }

    // Where a node begins, its properties included (with `main_line`, only those on the main
    // token's line). `after_indicator`: the main token's mark is one past the node's first
    // character (an opening quote, the "*" of an alias).
    static Mark NodeStart(fy_token* main, bool after_indicator, fy_token* anchor, fy_token* tag,
                          bool main_line = false) {
        Mark best;
        auto consider = [&](fy_token* t, bool back) {
            const fy_mark* m = t != nullptr ? fy_token_start_mark(t) : nullptr;
            if (m == nullptr) return;
            Mark mark{m->line, back && m->column > 0 ? m->column - 1 : m->column};
            if (main_line && best.line >= 0 && mark.line != best.line) return;
            if (best.line < 0 || mark.line < best.line ||
                (mark.line == best.line && mark.column < best.column)) {
                best = mark;
            }
        };
        consider(main, after_indicator);
        consider(anchor, true);
        consider(tag, false);
        return best;
    }

    errors::Err BuilderError() const {
        const Failure& f = *builder_.failure;
        return errors::Plainf("yaml: {}{}", Position(f.mark), f.message);
    }

    // The parser's first collected error, with its position (1-based there).
    errors::Err ParserError() const {
        void* it = nullptr;
        const fy_diag_error* first = nullptr;
        while (const fy_diag_error* d = fy_diag_errors_iterate(diag_, &it)) {
            if (first == nullptr || (first->type < FYET_ERROR && d->type >= FYET_ERROR)) first = d;
        }
        if (first == nullptr || first->msg == nullptr) {
            return errors::Plain("yaml: invalid document");
        }
        Mark mark =
            first->line > 0 ? Mark{first->line - 1, std::max(first->column - 1, 0)} : Mark{};
        return errors::Plainf("yaml: {}{}", Position(mark), first->msg);
    }

    std::string_view text_;
    Builder builder_;
    fy_diag* diag_ = nullptr;
    fy_parser* parser_ = nullptr;
    Offsets offsets_;
    const std::atomic<bool>* stop_;
    Offsets quoted_offsets_{text_};  // of single-quoted scalars, which come in order
    size_t fed_ = 0;
    Mark event_end_{0, 0};
    FlowDepth depth_;
    size_t depth_base_ = std::string_view::npos;
    bool blocked_ = false;
    bool finished_ = false;  // the first document or the stream has ended
    bool stream_end_ = false;
};

// --- Writing --------------------------------------------------------------------------------

enum class Style { Plain, Single, Double, Literal };

// Bytes of an emitted key, well below the 1024 characters of an implicit key.
constexpr size_t kLongestImplicitKey = 1000;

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

// True when the first line that is not empty starts with a blank: a block scalar then needs
// an indentation indicator, since its indentation is otherwise read from that line.
bool LeadingBlank(std::string_view s) {
    size_t first = s.find_first_not_of('\n');
    return first != std::string_view::npos && s[first] == ' ';
}

Style Choose(const std::string& s, bool key) {
    if (s.empty()) return Style::Double;
    bool newline = false;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        char32_t r = static_cast<unsigned char>(s[i]);
        if (r >= 0x80) r = internal::DecodeRune(s, i, len);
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

// A decimal number text (JSON's form) in the form that YAML 1.1 and 1.2 readers both take for
// that number: an integer as it is; a float with a dot in its mantissa and a sign on its
// exponent ("1e-06" as 1.0e-06, "2E3" as 2.0E+3), which 1.1 readers need to see a float.
void AppendYAMLNumber(std::string& out, std::string_view t) {
    const size_t e = t.find_first_of("eE");
    if (e == std::string_view::npos) {
        out += t;
        return;
    }
    std::string_view mantissa = t.substr(0, e);
    std::string_view exponent = t.substr(e + 1);
    out += mantissa;
    if (mantissa.find('.') == std::string_view::npos) out += ".0";
    out += t[e];
    if (!exponent.starts_with('+') && !exponent.starts_with('-')) out += '+';
    out += exponent;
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
    explicit Emitter(std::string& out) : out(out) {}

    std::string& out;

    // One item of a non-empty sequence at the top, as Document writes each.
    errors::Result<void> TopItem(const Node& n) {
        out += '-';
        return AfterIndicator(n, 0, true);
    }

    errors::Result<void> Document(const Node& n) {
        const Node* v = &n;
        Node parsed;
        if (n.kind == Node::Kind::Raw) {
            auto r = FromRaw(n, parsed);
            if (!r) return r;
            v = &parsed;
        }
        if (IsCollection(*v)) return Block(*v, 0, false);
        if (v->kind == Node::Kind::String && !v->timestamp && !LeadingBlank(v->s) &&
            Choose(v->s, false) == Style::Literal) {
            Literal(v->s, 4);
            return {};
        }
        if (v->kind == Node::Kind::String && !v->timestamp &&
            Choose(v->s, false) == Style::Literal) {
            // At the top an indentation indicator counts from column -1: quoting is simpler.
            AppendDouble(out, v->s);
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

    // A JSON value held as bytes is written as a dynamic value: objects as maps, and numbers in
    // the text they were sent with.
    static void Sort(Node& n) {
        if (n.kind == Node::Kind::Object) n.sorted = true;
        if (n.kind == Node::Kind::Float) n.keep_text = true;
        for (Node& i : n.items) Sort(i);
        for (auto& [k, v] : n.members) Sort(v);
    }

    // A key and its ":" for a mapping at column `indent`. Readers take a key on the line of its
    // ":" only up to 1024 characters; a longer one is written as an explicit key.
    void Key(const std::string& k, int indent) {
        size_t start = out.size();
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
        if (out.size() - start > kLongestImplicitKey) {
            out.insert(start, "? ");
            out += '\n';
            out.append(static_cast<size_t>(indent), ' ');
        }
        out += ':';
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
                if (n.keep_text && !n.s.empty()) {
                    AppendYAMLNumber(out, n.s);  // JSON number text, every digit kept
                } else if (std::isnan(n.f)) {
                    out += ".nan";
                } else if (std::isinf(n.f)) {
                    out += n.f > 0 ? ".inf" : "-.inf";
                } else {
                    AppendYAMLNumber(out, text::FormatFloat(n.f, 'g'));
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
        if (LeadingBlank(s)) out += '4';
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
            Key(m.first, indent);
            auto r = AfterIndicator(m.second, indent, false);
            if (!r) return r;
        }
        return {};
    }
};

}  // namespace

errors::Result<Node> ParseYAML(std::string_view text, int max_depth,
                               const std::atomic<bool>* stop) {
    Reader reader(text, max_depth, 0, stop);
    return reader.Run();
}

errors::Result<std::string> WriteYAML(const Node& node) {
    std::string out;
    auto r = Emitter(out).Document(node);
    if (!r) return errors::Fail(r.error());
    return out;
}

namespace detail {

errors::Result<Node> ParseYAMLWithRoom(std::string_view text, int max_depth, int room,
                                       const std::atomic<bool>* stop) {
    Reader reader(text, max_depth, room, stop);
    return reader.Run();
}

errors::Err YAMLTooDeep(const Node& node, int max_depth) {
    const Mark at{node.line - 1, node.column - 1};
    return errors::Plainf("yaml: {}exceeds the maximum nesting depth of {}", Position(at),
                          max_depth);
}

errors::Result<void> AppendYAMLItem(std::string& out, const Node& item) {
    return Emitter(out).TopItem(item);
}

}  // namespace detail

}  // namespace zelkora::codec
