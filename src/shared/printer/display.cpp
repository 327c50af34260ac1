/*
 * Recursive helpers over dynamic codec nodes. PlainNode reports whether every string and object
 * key in a tree is already free of controls, and EscapeNode rewrites them in place with
 * EscapeControls. Both walk arrays and objects depth first and stop at nothing; other kinds carry
 * no text and are left as they are.
 */
#include "shared/printer/display.hpp"

namespace zelkora::printer {

namespace detail {

bool PlainNode(const codec::Node& node) {
    switch (node.kind) {
        case codec::Node::Kind::String:
            return PlainText(node.s);
        case codec::Node::Kind::Array:
            for (const auto& item : node.items) {
                if (!PlainNode(item)) return false;
            }
            return true;
        case codec::Node::Kind::Object:
            // Keys are checked as well as values, matching EscapeNode, which escapes both.
            for (const auto& [key, member] : node.members) {
                if (!PlainText(key) || !PlainNode(member)) return false;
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
