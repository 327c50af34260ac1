#include "shared/printer/display.hpp"

#include <utf8proc.h>

#include <fmt/format.h>

namespace zelkora::printer {

namespace {

bool isC0Shown(unsigned char c) {
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
}

// Whether `text` needs any escape: only printable ASCII and the kept controls need none.
bool plain(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x7f || !isC0Shown(c)) return false;
    }
    return true;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    if (plain(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            if (c == 0x7f || !isC0Shown(c)) {
                out += fmt::format("\\x{:02x}", c);
            } else {
                out += static_cast<char>(c);
            }
            ++pos;
            continue;
        }
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
        if (n <= 0) {
            // Not UTF-8: a byte in the C1 range is still a control to some terminals.
            if (c <= 0x9f) {
                out += fmt::format("\\x{:02x}", c);
            } else {
                out += static_cast<char>(c);
            }
            ++pos;
            continue;
        }
        if (cp >= 0x80 && cp <= 0x9f) {
            out += fmt::format("\\u{:04x}", cp);
        } else {
            out.append(text.substr(pos, static_cast<std::size_t>(n)));
        }
        pos += static_cast<std::size_t>(n);
    }
    return out;
}

namespace detail {

bool PlainText(std::string_view text) {
    return plain(text);
}

bool PlainNode(const codec::Node& node) {
    switch (node.kind) {
        case codec::Node::Kind::String:
            return plain(node.s);
        case codec::Node::Kind::Array:
            for (const auto& item : node.items) {
                if (!PlainNode(item)) return false;
            }
            return true;
        case codec::Node::Kind::Object:
            for (const auto& [key, member] : node.members) {
                if (!plain(key) || !PlainNode(member)) return false;
            }
            return true;
        default:
            return true;
    }
}

void EscapeNode(codec::Node& node) {
    switch (node.kind) {
        case codec::Node::Kind::String:
            node.s = EscapeControls(node.s);
            break;
        case codec::Node::Kind::Array:
            for (auto& item : node.items) EscapeNode(item);
            break;
        case codec::Node::Kind::Object:
            for (auto& [key, member] : node.members) {
                key = EscapeControls(key);
                EscapeNode(member);
            }
            break;
        default:
            // Raw JSON holds no raw controls; numbers and booleans no text.
            break;
    }
}

}  // namespace detail

}  // namespace zelkora::printer
