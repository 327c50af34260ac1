#pragma once

// A pull reader over one JSON text, for decoding straight into records without a tree. It
// accepts exactly the documents the tree reader accepts, or fewer: whenever it refuses
// something (a syntax error, too deep, a number it cannot place, a value a coder refuses),
// the caller decodes the text again through the tree, which then gives the result and the
// failure text. Strings without escapes or ill-formed UTF-8 are handed out as views into the
// text; in the others each maximal ill-formed UTF-8 subpart and each lone surrogate escape
// reads as U+FFFD, so that every string read is valid UTF-8. The tree reader is this reader
// too (`Document`), taking every number that JSON can write.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelkora::codec {
struct Node;
}

namespace zelkora::codec::detail {

class JSONReader {
public:
    JSONReader(std::string_view text, int max_depth);

    enum class Next { Null, Bool, Number, String, Array, Object, Bad };

    // A number as the tree reader holds it: Int when it fits int64, Uint when it fits only
    // uint64, Float (with its source text) otherwise.
    struct Number {
        enum class Kind { Int, Uint, Float } kind = Kind::Int;
        int64_t i = 0;
        uint64_t u = 0;
        double f = 0;
        std::string_view text;
    };

    // The kind of the next value, after white space.
    Next Peek() {
        SkipSpace();
        if (pos_ >= text_.size()) return Next::Bad;
        switch (text_[pos_]) {
            case 'n':
                return Next::Null;
            case 't':
            case 'f':
                return Next::Bool;
            case '"':
                return Next::String;
            case '[':
                return Next::Array;
            case '{':
                return Next::Object;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return Next::Number;
            default:
                return Next::Bad;
        }
    }

    // Each reads the value Peek announced.
    bool Null() { return Literal("null"); }
    bool Bool(bool& v) {
        v = text_[pos_] == 't';
        return Literal(v ? "true" : "false");
    }
    // Outside the tree reader a number beyond the double range is refused, with `n.text` set
    // to it; a malformed one leaves `n.text` empty.
    bool Num(Number& n);
    // The decoded text, valid until the next string is read.
    bool String(std::string_view& v);

    // Calls `member(key)` for each member of the object at hand, which must read its value.
    template <class F>
    bool Object(F&& member) {
        if (!Enter('{')) return false;
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == '}') return Leave();
        while (true) {
            std::string_view key;
            if (!MemberKey(key) || !member(key)) return false;
            if (!AfterItem('}')) return false;
            if (closed_) return Leave();
        }
    }

    // Calls `item()` for each item of the array at hand, which must read it.
    template <class F>
    bool Array(F&& item) {
        if (!Enter('[')) return false;
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == ']') return Leave();
        while (true) {
            if (!item()) return false;
            if (!AfterItem(']')) return false;
            if (closed_) return Leave();
        }
    }

    // A rough count of the items of the array at hand (a capacity hint; no checks).
    size_t CountItems() const;

    // Reads and checks any value, keeping nothing.
    bool Skip() { return Walk(false); }
    // Reads and checks any value as Value does (a number beyond the double range is refused),
    // keeping nothing.
    bool Check() { return Walk(true); }
    // Reads the value at hand with `read`, its levels counted from itself wherever it sits: it
    // may nest as deep as a whole text (the tree path gives a record's raw and dynamic values
    // the same room).
    template <class F>
    bool OnItsOwn(F&& read) {
        const int outer = depth_;
        depth_ = 0;
        const bool ok = read();
        depth_ = outer;
        return ok;
    }
    // Reads and checks any value, as Skip does, on its own, and gives its bytes as written.
    bool Raw(std::string_view& v) {
        if (Peek() == Next::Bad) return false;
        const size_t start = pos_;
        if (!OnItsOwn([&] { return Skip(); })) return false;
        v = text_.substr(start, pos_ - start);
        return true;
    }
    // Reads any value into the node the tree reader would have built for it (a number beyond
    // the double range is refused).
    bool Value(Node& out);
    // Skip and Check: `values` refuses the numbers that Value refuses.
    bool Walk(bool values);
    // The tree reader: the whole text as one value with white space around it, every node with
    // its byte span, numbers beyond the double range kept (their value the infinity or zero
    // they round to); `stop` is looked at between values. After a refusal, `Offset` is at or
    // just past the refused byte and `Stopped` tells whether `stop` ended the read.
    bool Document(Node& out, const std::atomic<bool>* stop);
    // The value at hand as Document reads it, the rest of the text left to read.
    bool Element(Node& out, const std::atomic<bool>* stop);
    size_t Offset() const { return pos_; }
    // After a refusal: whether the nesting limit refused the text.
    bool TooDeep() const { return too_deep_; }
    bool Stopped() const { return stopped_; }
    // True when only white space is left.
    bool End() {
        SkipSpace();
        return pos_ == text_.size();
    }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    void SkipSpace() {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    }
    bool Literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool Enter(char open) {
        if (pos_ >= text_.size() || text_[pos_] != open) return false;
        if (depth_ >= max_depth_) {
            too_deep_ = true;
            return false;
        }
        ++pos_;
        ++depth_;
        return true;
    }
    bool Leave() {
        ++pos_;
        --depth_;
        return true;
    }
    // After an item: "," (another follows) or `close` (sets closed_, left unread).
    bool AfterItem(char close) {
        SkipSpace();
        closed_ = false;
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] == close) {
            closed_ = true;
            return true;
        }
        if (text_[pos_] != ',') return false;
        ++pos_;
        return true;
    }
    // A member's key and the colon after it.
    bool MemberKey(std::string_view& key) {
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_] != '"' || !String(key)) return false;
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_] != ':') return false;
        ++pos_;
        return true;
    }
    bool Decoded(size_t i, std::string_view& v);
    // The number at hand checked and passed over, giving its text; `whole` tells an integer
    // literal (no fraction, no exponent).
    bool ScanNumber(std::string_view& text, bool& whole);
    bool Scalar(Node& out);
    void Span(Node& n, size_t begin, size_t end) const;

    std::string_view text_;
    size_t pos_ = 0;
    int depth_ = 0;
    int max_depth_;
    bool closed_ = false;
    bool too_deep_ = false;
    bool spans_ = false;       // the text is short enough for the spans of Node
    bool any_number_ = false;  // Document: numbers beyond the double range are read
    bool stopped_ = false;     // Document: `stop_` ended the read
    const std::atomic<bool>* stop_ = nullptr;
    std::string scratch_;  // the text of the last string that held escapes or bad bytes
};

}  // namespace zelkora::codec::detail
