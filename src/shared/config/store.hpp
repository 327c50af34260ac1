#pragma once

// A layered configuration store with dotted keys, the mapping from environment-variable names
// to its keys, and the record of which layer set each key.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::config {

// Keys are paths of member names joined by the delimiter ("auth.api_key"). Values live in one
// nested tree of objects; a later layer overrides an earlier one key by key.
class Store {
  public:
    explicit Store(std::string delim = ".") : delim_(std::move(delim)) {}

    const std::string& Delim() const { return delim_; }

    // Merges a tree into the store: objects merge member by member, any other value replaces
    // what was there (also a whole object).
    void Merge(const codec::Node& tree);
    // Sets one key, making the objects on its path.
    void Set(std::string_view key, codec::Node value);

    // Every key with its value, nested objects flattened to dotted paths; an empty object is
    // a key of its own.
    std::map<std::string, codec::Node> All() const;
    // The keys of `All`, sorted.
    std::vector<std::string> Keys() const;
    bool Exists(std::string_view key) const;

    // The nested tree.
    const codec::Node& Tree() const { return tree_; }

  private:
    std::string delim_;
    codec::Node tree_ = codec::Node::Object();
};

// A source of one layer: a nested tree of values.
using Provider = std::function<Result<codec::Node>()>;

// A provider of fixed content.
Provider TreeProvider(codec::Node tree);

// Maps environment-variable names to configuration keys.
class EnvMapper {
  public:
    EnvMapper(std::string prefix, std::string delim, const std::vector<std::string>& exclusions);

    // Maps a variable name without the prefix to a key.
    void Map(std::string name, std::string key) { envToConfig_[std::move(name)] = std::move(key); }

    // The key for the variable `name` (with its prefix), or nothing when it is dropped: the
    // prefix is removed; an excluded rest is dropped; a mapped rest gives its key; any other
    // rest is lower-cased with every "_" as the delimiter.
    std::optional<std::string> Transform(std::string_view name) const;

    const std::string& Prefix() const { return prefix_; }
    const std::string& Delim() const { return delim_; }

  private:
    std::map<std::string, std::string> envToConfig_;
    std::string prefix_;
    std::string delim_;
    std::set<std::string> excludeEnvVars_;
};

// An `EnvMapper` that maps, for every key `store` holds, `configKeyToEnvVar(key, delim)` to
// that key, and ignores the given names (without prefix, upper-cased).
EnvMapper NewEnvMapper(const Store& store, std::string prefix, std::string delim,
                       const std::vector<std::string>& exclusions);

// A provider of the variables of `environ` ("name=value" entries) that carry the mapper's
// prefix, under the keys the mapper gives, each value as text.
Provider EnvProvider(EnvMapper mapper, std::vector<std::string> environ);

// Loads layers into a store and keeps, per key, the label of the layer that last changed it.
class SourceTracker {
  public:
    explicit SourceTracker(Store& store) : store_(&store) {}

    // Loads one layer. Every key that is new afterwards, or whose value differs from before,
    // gets `label`; a key set to the value it had keeps its label. The provider's failure is
    // returned unchanged.
    Result<void> Load(const Provider& provider, const std::string& label);
    // Labels one key whatever its value.
    void SetSource(const std::string& key, std::string label) { sources_[key] = std::move(label); }

    const std::map<std::string, std::string>& Sources() const { return sources_; }
    // The label of `key`; empty when no layer set it.
    std::string Source(const std::string& key) const;

  private:
    Store* store_;
    std::map<std::string, std::string> sources_;
};

}  // namespace zelkora::config
