/*
 * Keeps configuration as one nested object tree and loads layers into it, merging each provider's
 * tree over the current one. Objects merge member by member, and any other value replaces what was
 * there. Keys are delimiter-joined member paths: setting a key splits it into nested objects, and
 * reading flattens the tree back. Environment variables enter through an EnvMapper, which turns
 * prefixed names into keys, and an EnvProvider, which nests their values. SourceTracker compares
 * flattened snapshots around each load to label the keys that changed.
 */
#include "shared/config/store.hpp"

#include <algorithm>

#include "shared/config/env.hpp"

namespace zelkora::config {
namespace {

using codec::Node;

// Linear search; when a member name repeats, the first one wins.
Node* FindMember(Node& obj, std::string_view key) {
    for (auto& [k, v] : obj.members) {
        if (k == key) return &v;
    }
    return nullptr;
}

// Merging {a:{b:3}} into {a:{b:1,c:2}} gives {a:{b:3,c:2}}, while {a:5} replaces the whole object
// at a. Members new to dst are added.
void MergeInto(Node& dst, const Node& src) {
    for (const auto& [key, value] : src.members) {
        Node* existing = FindMember(dst, key);
        if (existing == nullptr) {
            dst.add(key, value);
        } else if (value.kind == Node::Kind::Object && existing->kind == Node::Kind::Object) {
            MergeInto(*existing, value);
        } else {
            *existing = value;
        }
    }
}

std::vector<std::string> SplitKey(std::string_view key, std::string_view delim) {
    std::vector<std::string> parts;
    // An empty delimiter never splits, so the whole key is one member name.
    if (delim.empty()) {
        parts.emplace_back(key);
        return parts;
    }
    size_t start = 0;
    for (size_t pos; (pos = key.find(delim, start)) != std::string_view::npos;) {
        parts.emplace_back(key.substr(start, pos - start));
        start = pos + delim.size();
    }
    // The tail after the last delimiter is always kept, so "a..b" gives "a", "", "b", and an empty
    // key gives one empty name.
    parts.emplace_back(key.substr(start));
    return parts;
}

// A tree that holds `value` at the path of `key`.
Node NestedValue(std::string_view key, std::string_view delim, Node value) {
    std::vector<std::string> parts = SplitKey(key, delim);
    Node node = std::move(value);
    // Wraps from the innermost part outward: "auth.api_key" yields {auth: {api_key: value}}.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        Node parent = Node::Object();
        parent.add(*it, std::move(node));
        node = std::move(parent);
    }
    return node;
}

void Flatten(const Node& obj, const std::string& prefix, const std::string& delim,
             std::map<std::string, Node>& out) {
    for (const auto& [key, value] : obj.members) {
        std::string path = prefix.empty() ? key : prefix + delim + key;
        // Empty objects are kept as leaves so they survive as keys. Non-empty objects contribute
        // only their leaves, so a section name alone is not a key.
        if (value.kind == Node::Kind::Object && !value.members.empty()) {
            Flatten(value, path, delim, out);
        } else {
            out[path] = value;
        }
    }
}

std::string LowerUnderscoresAs(std::string_view s, std::string_view delim) {
    std::string out;
    for (char c : s) {
        if (c == '_') {
            // With "." as the delimiter, "API_KEY" becomes "api.key".
            out += delim;
        } else {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return out;
}

}  // namespace

void Store::Merge(const Node& tree) {
    // A non-object layer is ignored instead of replacing the root.
    if (tree.kind != Node::Kind::Object) return;
    MergeInto(tree_, tree);
}

void Store::Set(std::string_view key, Node value) {
    // Setting "a.b" over an existing object at a adds or replaces only b, keeping a's other
    // members.
    MergeInto(tree_, NestedValue(key, delim_, std::move(value)));
}

std::map<std::string, Node> Store::All() const {
    std::map<std::string, Node> out;
    Flatten(tree_, "", delim_, out);
    return out;
}

std::vector<std::string> Store::Keys() const {
    std::vector<std::string> keys;
    for (const auto& [k, v] : All()) keys.push_back(k);
    return keys;
}

bool Store::Exists(std::string_view key) const {
    // Flattens the whole tree on each call; a key naming a non-empty section gives false.
    return All().contains(std::string(key));
}

Provider TreeProvider(Node tree) {
    // The tree is captured by value, so every call returns the same content.
    return [tree = std::move(tree)]() -> Result<Node> { return tree; };
}

EnvMapper::EnvMapper(std::string prefix, std::string delim,
                     const std::vector<std::string>& exclusions)
    : prefix_(std::move(prefix)), delim_(std::move(delim)) {
    // With an empty delimiter, configKeyToEnvVar only upper-cases, so "api_key" drops the variable
    // whose part after the prefix is API_KEY.
    for (const auto& name : exclusions) excludeEnvVars_.insert(configKeyToEnvVar(name, ""));
}

std::optional<std::string> EnvMapper::Transform(std::string_view name) const {
    if (!name.starts_with(prefix_)) return std::nullopt;
    std::string rest(name.substr(prefix_.size()));
    // Exclusions are checked before explicit mappings, so an excluded name stays dropped even when
    // mapped.
    if (excludeEnvVars_.contains(rest)) return std::nullopt;
    if (auto it = envToConfig_.find(rest); it != envToConfig_.end()) return it->second;
    return LowerUnderscoresAs(rest, delim_);
}

EnvMapper NewEnvMapper(const Store& store, std::string prefix, std::string delim,
                       const std::vector<std::string>& exclusions) {
    EnvMapper mapper(std::move(prefix), delim, exclusions);
    // Only keys the store holds at this call are mapped. "auth.api_key" maps AUTH_API_KEY back to
    // itself, where the fallback would give "auth.api.key".
    for (const auto& key : store.Keys()) mapper.Map(configKeyToEnvVar(key, delim), key);
    return mapper;
}

Provider EnvProvider(EnvMapper mapper, std::vector<std::string> environ) {
    return [mapper = std::move(mapper), environ = std::move(environ)]() -> Result<Node> {
        // Later entries of the same name win; keys are then nested in sorted order, so a key
        // always lands below a shorter one that names a section.
        std::map<std::string, std::string> flat;
        for (const auto& entry : environ) {
            size_t eq = entry.find('=');
            std::string_view name = std::string_view(entry).substr(0, eq);
            if (!name.starts_with(mapper.Prefix())) continue;
            std::optional<std::string> key = mapper.Transform(name);
            // Excluded names and names that map to an empty key add nothing.
            if (!key || key->empty()) continue;
            // An entry without "=" gives an empty value.
            flat[*key] = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
        }
        Node tree = Node::Object();
        for (const auto& [key, value] : flat) {
            MergeInto(tree, NestedValue(key, mapper.Delim(), Node::String(value)));
        }
        return tree;
    };
}

Result<void> SourceTracker::Load(const Provider& provider, const std::string& label) {
    // A provider failure returns before Merge, so the store and the labels stay as they were.
    std::map<std::string, Node> before = store_->All();
    auto tree = provider();
    if (!tree) return Fail(tree.error());
    store_->Merge(*tree);
    for (const auto& [key, value] : store_->All()) {
        auto it = before.find(key);
        // Compares with Node equality, so a layer that re-sets the same value leaves the older
        // label in place.
        if (it == before.end() || !(it->second == value)) sources_[key] = label;
    }
    return {};
}

std::string SourceTracker::Source(const std::string& key) const {
    auto it = sources_.find(key);
    return it == sources_.end() ? std::string() : it->second;
}

}  // namespace zelkora::config
