/*
 * Implements the ordered header list whose names compare case-insensitively, and writes request
 * and response heads as wire text. Every lookup goes through SameName and scans the entries in
 * insertion order, so Get sees the earliest match and Values keeps arrival order. WireHead writes
 * the start line and then AppendFields emits each entry as stored, with no folding or sorting.
 */
#include <strings.h>

#include <algorithm>

#include "lib/net/net.hpp"

namespace zelkora::net {

namespace {
bool SameName(std::string_view a, std::string_view b) {
    // Equal lengths are checked first, so strncasecmp compares exactly a.size() bytes of each view
    // and never reads past either one.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void AppendFields(std::string& out, const Headers& h) {
    // A name that was added twice produces two lines, in the order the entries hold.
    for (const auto& [name, value] : h.entries()) out += name + ": " + value + "\r\n";
    // The empty line ends the head.
    out += "\r\n";
}
}  // namespace

std::string Headers::Get(std::string_view name) const {
    for (const auto& [n, v] : entries_) {
        if (SameName(n, name)) return v;
    }
    // An absent name and an empty value both give the empty text; Has tells them apart.
    return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : entries_) {
        if (SameName(n, name)) out.push_back(v);
    }
    return out;
}

bool Headers::Has(std::string_view name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return SameName(e.first, name); });
}

void Headers::Set(std::string name, std::string value) {
    auto first = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return SameName(e.first, name); });
    if (first == entries_.end()) {
        entries_.emplace_back(std::move(name), std::move(value));
        return;
    }
    // The first match takes the value and keeps its place and its own spelling. For example, [A:1,
    // b:2, a:3] with Set("a", "x") becomes [A:x, b:2].
    first->second = std::move(value);
    auto keep = first - entries_.begin();
    // Only the entries after the kept one are searched, so the first match is never removed.
    entries_.erase(std::remove_if(entries_.begin() + keep + 1, entries_.end(),
                                  [&](const Entry& e) { return SameName(e.first, name); }),
                   entries_.end());
}

void Headers::Add(std::string name, std::string value) {
    // Appends even when the name is already present, unlike Set.
    entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& e) { return SameName(e.first, name); });
}

std::string WireHead(const SentRequest& r) {
    std::string out = r.method + " " + r.target + " HTTP/1.1\r\n";
    AppendFields(out, r.headers);
    return out;
}

std::string WireHead(const Response& r) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status);
    // An empty reason leaves only the code, for example "HTTP/1.1 204\r\n".
    if (!r.reason.empty()) out += " " + r.reason;
    out += "\r\n";
    AppendFields(out, r.headers);
    return out;
}

}  // namespace zelkora::net
