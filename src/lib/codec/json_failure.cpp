// The failure text of a JSON text that the tree reader refuses. nlohmann-json's event parser
// words it, over bytes made to fail where ours does, with a handler that keeps nothing. It
// starts at the last string or number before the refused byte, after a few bytes that bring it
// into the state it has there, and such a token that is whole and valid is read as a short one
// of its kind, so that wording a refusal holds no copy of the text nor of a token of it. Its
// places and what it quotes are then taken back to the text as given.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/codec/codec.hpp"
#include "lib/codec/internal.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::codec {
namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Keeps nothing of what it is told: it counts the levels for the nesting limit, looks at
// `stop`, and keeps the parse error.
class Watcher final : public nlohmann::json_sax<nlohmann::json> {
public:
    Watcher(int max_depth, const std::atomic<bool>* stop) : max_depth_(max_depth), stop_(stop) {}

    bool null() override { return Go(); }
    bool boolean(bool) override { return Go(); }
    bool number_integer(number_integer_t) override { return Go(); }
    bool number_unsigned(number_unsigned_t) override { return Go(); }
    bool number_float(number_float_t, const string_t&) override { return Go(); }
    bool string(string_t&) override { return Go(); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return Open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t read, const std::string& last_read,
                     const nlohmann::detail::exception& ex) override {
        std::string_view what = ex.what();
        // "[json.exception.parse_error.101] parse error at ..." without the bracketed name.
        if (auto p = what.find("] "); p != std::string_view::npos && what.starts_with("[")) {
            what.remove_prefix(p + 2);
        }
        error = std::string(what);
        error_read = read;
        error_last_read = last_read;
        return false;
    }

    std::string error;
    bool stopped = false;
    // Of a parse error: the bytes read, the refused one included, and the library's form of
    // those read since the token it was reading began.
    size_t error_read = 0;
    std::string error_last_read;

private:
    bool Go() {
        if (stop_ == nullptr || !stop_->load(std::memory_order_relaxed)) return true;
        stopped = true;
        return false;
    }
    bool Open() {
        if (!Go()) return false;
        if (depth_ >= max_depth_) {
            error = fmt::format("exceeds the maximum nesting depth of {}", max_depth_);
            return false;
        }
        ++depth_;
        return true;
    }
    bool Close() {
        --depth_;
        return true;
    }

    int max_depth_;
    const std::atomic<bool>* stop_;
    int depth_ = 0;
};

// The extent of the string token at text[i]: its end, and whether a closing quote ends it.
size_t StringEnd(std::string_view text, size_t i, bool& closed) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            closed = true;
            return i + 1;
        }
    }
    closed = false;
    return text.size();
}

// Whether the string token at text[i] is one the library reads as it stands: closed, with
// valid escapes, no raw control byte, well-formed UTF-8 and no lone surrogate escape.
bool StrictString(std::string_view text, size_t i) {
    for (++i; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') return true;
        if (c < 0x20) return false;
        if (c == '\\') {
            if (i + 1 >= text.size()) return false;
            const int32_t unit = internal::UnitEscape(text, i);
            if (unit >= 0) {
                if (internal::LoneSurrogate(text, i, unit)) return false;
                i += internal::IsSurrogate(static_cast<char32_t>(unit)) ? 12 : 6;
                continue;
            }
            if (std::string_view("\"\\/bfnrt").find(text[i + 1]) == std::string_view::npos) {
                return false;
            }
            i += 2;
        } else if (c >= 0x80) {
            const text::UTF8Sequence q = text::UTF8At(text, i);
            if (!q.valid) return false;
            i += q.len;
        } else {
            ++i;
        }
    }
    return false;
}

// The number token at text[i], as our reader scans it: empty when it is malformed. `beyond`
// tells whether it lies beyond the double range.
std::string_view NumberAt(std::string_view text, size_t i, bool& beyond) {
    detail::JSONReader reader(text.substr(i), 1);
    detail::JSONReader::Number n;
    beyond = !reader.Num(n) && !n.text.empty();
    return n.text;
}

// Where the library starts reading, and how.
struct Start {
    size_t at = 0;       // the offset in the text after which the library reads it
    std::string prefix;  // what it reads first, which puts its parser into its state at `at`
    size_t skipped = 0;  // the length of the token at `at` that it reads as `stand_in`
    std::string_view stand_in;
};

// The tokens of a text from its start, up to and including the one at or around a refused
// byte, with the parser's state before each: the open containers and what may come next.
class Tokens {
public:
    enum class Expect { Value, Key, Colon, After, Done };

    explicit Tokens(std::string_view text) : text_(text) {
        if (text_.starts_with(kBOM)) next_ = kBOM.size();
    }

    // Moves to the next token, passing white space; false at the end of the text.
    bool Next() {
        Apply();
        while (next_ < text_.size() && (text_[next_] == ' ' || text_[next_] == '\t' ||
                                        text_[next_] == '\n' || text_[next_] == '\r')) {
            ++next_;
        }
        if (next_ >= text_.size()) return false;
        start = next_;
        kind = text_[start];
        if (kind == '"') {
            bool closed = false;
            next_ = StringEnd(text_, start, closed);
        } else if (kind == '-' || IsDigit(kind)) {
            kind = '0';
            bool beyond = false;
            next_ = start + std::max<size_t>(NumberAt(text_, start, beyond).size(), 1);
        } else if (kind >= 'a' && kind <= 'z') {
            next_ = start + 1;
            while (next_ < text_.size() && text_[next_] >= 'a' && text_[next_] <= 'z') ++next_;
        } else {
            next_ = start + 1;
        }
        return true;
    }

    // The token at hand: its first byte and its kind ('"' a string, '0' a number, a letter a
    // literal, else the byte itself).
    size_t start = 0;
    char kind = 0;

    // The bytes that bring the library's parser into the state before the token at hand.
    std::string Prefix() const {
        std::string out;
        for (size_t i = 0; i + 1 < open_.size(); ++i) out += open_[i] == '[' ? "[" : "{\"\":";
        if (open_.empty()) return expect_ == Expect::Done ? "0 " : " ";
        if (open_.back() == '[') return out + (expect_ == Expect::After ? "[0 " : "[");
        switch (expect_) {
            case Expect::Key:
                return out + "{";
            case Expect::Colon:
                return out + "{\"\"";
            case Expect::After:
                return out + "{\"\":0 ";
            default:
                return out + "{\"\":";
        }
    }

private:
    // The state after the token at hand, which the text up to it makes valid.
    void Apply() {
        switch (kind) {
            case 0:
                return;
            case '[':
            case '{':
                open_.push_back(kind);
                expect_ = kind == '[' ? Expect::Value : Expect::Key;
                return;
            case ']':
            case '}':
                if (!open_.empty()) open_.pop_back();
                expect_ = open_.empty() ? Expect::Done : Expect::After;
                return;
            case ',':
                expect_ = !open_.empty() && open_.back() == '[' ? Expect::Value : Expect::Key;
                return;
            case ':':
                expect_ = Expect::Value;
                return;
            default:  // a value
                expect_ = expect_ == Expect::Key ? Expect::Colon
                          : open_.empty()        ? Expect::Done
                                                 : Expect::After;
        }
    }

    std::string_view text_;
    size_t next_ = 0;
    std::string open_;  // '[' and '{', outermost first
    Expect expect_ = Expect::Value;
};

// Where the library is to start for a text refused at `end`: after the last string or number
// that begins there or before, where its lexer last starts its quote of what it read; at the
// start of the text when there is none.
Start StartFor(std::string_view text, size_t end) {
    size_t last = std::string_view::npos;
    {
        Tokens t(text);
        while (t.Next() && t.start <= end) {
            if (t.kind == '"' || t.kind == '0') last = t.start;
        }
    }
    Start s;
    if (last == std::string_view::npos) return s;
    Tokens t(text);
    while (t.Next() && t.start < last) {
    }
    s.at = last;
    s.prefix = t.Prefix();
    // A token whole before the refused byte is valid; one that begins at it, when the library
    // reads it as it stands.
    if (t.kind == '"') {
        bool closed = false;
        const size_t len = StringEnd(text, last, closed) - last;
        if (closed && (last + len <= end || (last == end && StrictString(text, last)))) {
            s.skipped = len;
            s.stand_in = "\"\"";
        }
    } else {
        bool beyond = false;
        if (const std::string_view n = NumberAt(text, last, beyond); !n.empty()) {
            // A zero of the same parts, so that what follows ends it as it ended the number.
            s.skipped = n.size();
            s.stand_in = n.find_first_of("eE") != std::string_view::npos ? "0e0"
                         : n.find('.') != std::string_view::npos         ? "0.0"
                                                                         : "0";
        }
    }
    return s;
}

// The bytes the library reads: the start's prefix and stand-in, then the text from where they
// leave it. Before `end`, what our reader takes and the library refuses is made acceptable to
// it, byte for byte, so that it refuses where our reader refused: in strings each byte of an
// ill-formed UTF-8 sequence becomes '?' and a lone surrogate escape \ufffd; a number beyond the
// double range becomes a zero of the same length. They are made as the library reads them.
class LibraryText {
public:
    LibraryText(std::string_view text, size_t end, const Start& start)
        : text_(text),
          end_(end),
          start_(start),
          head_(start.prefix.size() + start.stand_in.size()),
          i_(start.at + start.skipped),
          seg_begin_(i_),
          seg_end_(i_) {}

    size_t size() const { return head_ + text_.size() - start_.at - start_.skipped; }
    // The offset in the text of the library's offset `k`, at or past its start.
    size_t Origin(size_t k) const {
        return k < head_ || k == start_.prefix.size() ? start_.at
                                                      : start_.at + start_.skipped + k - head_;
    }

    // The byte at `k`, for `k` rising one at a time (the same again is fine).
    char At(size_t k) {
        if (k == k_) return byte_;
        k_ = k;
        if (k < start_.prefix.size()) return byte_ = start_.prefix[k];
        if (k < head_) return byte_ = start_.stand_in[k - start_.prefix.size()];
        if (i_ == seg_end_) Segment();
        const size_t off = i_ - seg_begin_;
        const char c = text_[i_++];
        switch (kind_) {
            case Kind::Unknown:
                return byte_ = '?';
            case Kind::Replacement:
                return byte_ = "\\ufffd"[off];
            case Kind::Zero:
                return byte_ = off == 1 ? 'e' : '0';
            default:
                return byte_ = c;
        }
    }

    // An input iterator over the bytes, for the library.
    struct Iterator {
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = char;

        LibraryText* text;
        size_t k;

        char operator*() const { return text->At(k); }
        Iterator& operator++() {
            ++k;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++k;
            return before;
        }
        bool operator==(const Iterator& o) const { return k == o.k; }
    };
    Iterator begin() { return {this, 0}; }
    Iterator end() { return {this, size()}; }

private:
    enum class Kind { Copy, Unknown, Replacement, Zero };

    // The run of bytes from i_ that are made alike.
    void Segment() {
        seg_begin_ = i_;
        kind_ = Kind::Copy;
        size_t len = 1;
        const auto c = static_cast<unsigned char>(text_[i_]);
        if (i_ >= end_) {
            len = text_.size() - i_;
        } else if (in_string_) {
            if (c == '"') {
                in_string_ = false;
            } else if (c == '\\') {
                const int32_t unit = internal::UnitEscape(text_, i_);
                if (unit >= 0 && internal::LoneSurrogate(text_, i_, unit)) {
                    kind_ = Kind::Replacement;
                    len = 6;
                } else {
                    len = unit < 0                                             ? 2
                          : internal::IsSurrogate(static_cast<char32_t>(unit)) ? 12
                                                                               : 6;
                }
            } else if (c >= 0x80) {
                const text::UTF8Sequence q = text::UTF8At(text_, i_);
                if (!q.valid) kind_ = Kind::Unknown;
                len = q.len;
            } else {
                while (i_ + len < text_.size() && text_[i_ + len] != '"' &&
                       text_[i_ + len] != '\\' &&
                       static_cast<unsigned char>(text_[i_ + len]) < 0x80) {
                    ++len;
                }
            }
        } else if (c == '"') {
            in_string_ = true;
        } else if (c == '-' || IsDigit(static_cast<char>(c))) {
            bool beyond = false;
            len = std::max<size_t>(NumberAt(text_, i_, beyond).size(), 1);
            if (beyond) kind_ = Kind::Zero;
        }
        seg_end_ = std::min(i_ + len, text_.size());
    }

    std::string_view text_;
    size_t end_;
    const Start& start_;
    size_t head_;  // the prefix and the stand-in
    size_t k_ = std::string_view::npos;
    char byte_ = 0;
    size_t i_;  // the next byte of the text
    size_t seg_begin_, seg_end_;
    Kind kind_ = Kind::Copy;
    bool in_string_ = false;
};

// The library's form of `bytes` in its "last read" part: controls as <U+00NN>.
std::string LastRead(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) <= 0x1F) {
            out += fmt::format("<U+{:04X}>", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

// `what` with the library's place of the failure ("at line L, column C", counted in the bytes
// it read) given in the text: its lines and columns go on from those at `start.at`.
void PlaceInText(std::string& what, std::string_view text, const Start& start) {
    static constexpr std::string_view kLine = "at line ", kColumn = ", column ";
    const size_t l = what.find(kLine);
    if (l == std::string::npos) return;
    size_t line = 0, column = 0;
    const char* p = what.data() + l + kLine.size();
    const char* const end = what.data() + what.size();
    auto r = std::from_chars(p, end, line);
    if (r.ec != std::errc() ||
        std::string_view(r.ptr, end - r.ptr).substr(0, kColumn.size()) != kColumn) {
        return;
    }
    auto c = std::from_chars(r.ptr + kColumn.size(), end, column);
    if (c.ec != std::errc()) return;

    const std::string_view before = text.substr(0, start.at);
    const auto lines = static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t nl = before.rfind('\n');
    const size_t at_column = nl == std::string_view::npos ? start.at : start.at - nl - 1;
    // The prefix holds no line break. The line is the library's when it passed one of the
    // text's; else the column goes on from the one at `at`, except the 0 the library gives
    // when it steps back over a line break.
    if (line == 1 && column > 0) {
        column = column - start.prefix.size() - start.stand_in.size() + start.skipped + at_column;
    }
    line += lines;
    what.replace(l, static_cast<size_t>(c.ptr - (what.data() + l)),
                 fmt::format("{}{}{}{}", kLine, line, kColumn, column));
}

// The library parser's wording of the failure of a text that our reader refused at `end`,
// with what it quotes of the text taken from the text as given and shown fit for a terminal.
errors::Err LibraryFailure(std::string_view text, size_t end, int max_depth,
                           const std::atomic<bool>* stop) {
    const Start start = StartFor(text, end);
    LibraryText lib(text, end, start);
    Watcher w(max_depth, stop);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(lib.begin(), lib.end(), &w);
    } catch (const std::exception& e) {
        return errors::Plainf("json: {}", text::EscapeInvalidUTF8(e.what()));
    }
    if (w.stopped) return errors::Plain("read stopped");
    if (ok || w.error.empty()) return errors::Plain("json: invalid JSON");
    std::string what = w.error;
    const std::string quoted = "; last read: '" + w.error_last_read + "'";
    if (size_t at = what.find(quoted); at != std::string::npos) {
        // It quotes what it read since its lexer began the token at hand: from its start,
        // where it began the string or number there, up to the refused byte.
        const size_t from = start.prefix.size();
        const size_t to = std::min(w.error_read, lib.size());
        std::string read;
        LibraryText again(text, end, start);
        for (size_t k = 0; k < to; ++k) {
            const char b = again.At(k);
            if (k >= from) read += b;
        }
        if (from <= to && LastRead(read) == w.error_last_read) {
            const size_t begin = lib.Origin(from);
            what.replace(
                at, quoted.size(),
                "; last read: '" + LastRead(text.substr(begin, lib.Origin(to) - begin)) + "'");
        }
    }
    if (!start.prefix.empty()) PlaceInText(what, text, start);
    return errors::Plainf("json: {}", text::EscapeInvalidUTF8(what));
}

// The failure for a NUL byte at `at`, placed by line and column as the library places its own.
errors::Err NulError(std::string_view text, size_t at) {
    std::string_view head = text.substr(0, at);
    size_t line = 1 + static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
    size_t nl = head.rfind('\n');
    size_t column = nl == std::string_view::npos ? at + 1 : at - nl;
    return errors::Plainf("json: parse error at line {}, column {}: a NUL byte (0x00) is not JSON",
                          line, column);
}

}  // namespace

namespace internal {

errors::Err RefusedJSON(std::string_view text, size_t refused, int max_depth,
                        const std::atomic<bool>* stop) {
    // The library's lexer takes a NUL for the end of the input, so that whatever follows one
    // would go unread. No JSON text holds one: not between tokens, and not raw inside a string.
    if (const void* nul = std::memchr(text.data(), 0, text.size()); nul != nullptr) {
        return NulError(text, static_cast<const char*>(nul) - text.data());
    }
    return LibraryFailure(text, refused, max_depth, stop);
}

}  // namespace internal

namespace detail {

errors::Err JSONFailure(std::string_view text, int max_depth, const std::atomic<bool>* stop) {
    JSONReader reader(text, max_depth);
    if (reader.Skip() && reader.End()) return errors::Plain("json: invalid JSON");
    return internal::RefusedJSON(text, reader.Offset(), max_depth, stop);
}

}  // namespace detail
}  // namespace zelkora::codec
