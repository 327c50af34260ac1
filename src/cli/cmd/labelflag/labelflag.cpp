/*
 * Splits `--label` values at commas outside parentheses and stores them in a flag value that
 * appends across repeated occurrences. Value writes into the caller's vector, or its own when none
 * is given. It clears the vector at construction and again on the first Set, so a default never
 * survives parsing.
 */
#include "cli/cmd/labelflag/labelflag.hpp"

#include <utility>

namespace zelkora::labelflag {

std::vector<std::string> Split(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Clamped at zero, so in "a),b" the stray ')' does not hide the following comma: "a)"
            // and "b".
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is always added, so "a," ends with an empty element.
    out.emplace_back(text.substr(start));
    return out;
}

Value::Value(std::vector<std::string>* target) : target_(target ? target : &own_) {
    target_->clear();
}

Result<void> Value::Set(std::string_view text) {
    // `set_` makes only the first occurrence clear the list; later occurrences append.
    if (!set_) {
        target_->clear();
        set_ = true;
    }
    for (std::string& expr : Split(text)) target_->push_back(std::move(expr));
    return {};
}

std::string Value::String() const {
    std::string out = "[";
    for (std::size_t i = 0; i < target_->size(); ++i) {
        if (i) out += ',';
        out += (*target_)[i];
    }
    return out + "]";
}

command::Flag& LabelSliceVar(command::FlagSet& flags, std::vector<std::string>* target,
                             std::string name, std::string shorthand, std::string usage) {
    return flags.Var(std::make_unique<Value>(target), std::move(name), std::move(shorthand),
                     std::move(usage));
}

}  // namespace zelkora::labelflag
