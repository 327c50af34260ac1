/*
 * Resolves a Profile by loading layers into one config::Store through a SourceTracker, which
 * labels each key with the layer that last changed it. The layers come in this order: the encoded
 * built-in defaults, the selected profile file, the mapped environment variables and the set
 * connection flags. The merged tree then has its switch texts converted and its sections checked.
 * It is decoded into a Profile, its endpoint is normalised when possible, and the result is
 * validated. NewLoader resolves the configuration directory before it applies the options, so
 * WithContext rebuilds a Manager on that directory.
 */
#include "cli/internal/profile/loader.hpp"

#include <cstdlib>
#include <type_traits>

#include "cli/internal/profile/errors.hpp"
#include "cli/internal/profile/surface.hpp"
#include "client/endpoint.hpp"
#include "lib/input/input.hpp"
#include "lib/text/quote.hpp"

extern char** environ;

namespace zelkora::profile {
namespace {

using codec::Node;

// One separator serves the store, the environment mapper and the error paths built in
// ConvertRecord, e.g. "tls.insecure".
constexpr const char* kDelim = ".";

struct FlagKey {
    const char* flag;
    const char* key;
};

// The connection flags and the keys they set. No command declares --retry-count and no
// profile field takes its key, so that row never takes effect.
constexpr FlagKey kFlagKeys[] = {
    {"description", "description"}, {"endpoint", "endpoint"},    {"timeout", "timeout"},
    {"retry-count", "retry_count"}, {"api-key", "auth.api_key"}, {"insecure", "tls.insecure"},
};

// Copies each "NAME=value" entry for the EnvProvider; a null environ yields an empty list.
std::vector<std::string> ProcessEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

// Changes case for ASCII letters only, independent of locale; every other byte passes through
// unchanged.
std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// --- Text-to-value conversion of the decoded store --------------------------------------------
//
// Variables and flags arrive as text. Before the record reader sees the store, texts in switch
// fields become switches (the usual forms of true and false; the empty text is false), and a
// section that holds a plain value fails with its key named.

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept IsRecord = requires {
    codec::Record<T>::fields;
};

// Only these twelve exact spellings are accepted. Anything else, such as "yes" or "on", yields
// nullopt, and the caller turns that into an error.
std::optional<bool> ParseBool(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
        return false;
    }
    return std::nullopt;
}

// Supplies the kind named in the "expected a map, got" message; Int and Uint both read "int".
const char* KindName(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Null:
            return "null";
        case Node::Kind::Bool:
            return "bool";
        case Node::Kind::Int:
        case Node::Kind::Uint:
            return "int";
        case Node::Kind::Float:
            return "float";
        case Node::Kind::String:
            return "string";
        case Node::Kind::Array:
            return "slice";
        case Node::Kind::Object:
            return "map";
        case Node::Kind::Raw:
            return "raw";
    }
    return "value";
}

template <class T>
Err ConvertRecord(Node& obj, const std::string& path);

template <class M>
Err ConvertValue(Node& node, const std::string& path) {
    if constexpr (IsOptional<M>::value) {
        return ConvertValue<typename M::value_type>(node, path);
    } else if constexpr (std::is_same_v<M, bool>) {
        if (node.kind == Node::Kind::String) {
            // An empty text, such as a variable set to nothing, counts as false instead of
            // failing.
            if (node.s.empty()) {
                node = Node::Bool(false);
            } else if (auto b = ParseBool(node.s)) {
                node = Node::Bool(*b);
            } else {
                // The path is the full dotted key, e.g. 'tls.insecure', so the message names the
                // exact field.
                return errors::Plainf("cannot parse '{}' as bool: parsing {}: invalid syntax", path,
                                      text::Quote(node.s));
            }
        }
    } else if constexpr (IsRecord<M>) {
        if (node.kind == Node::Kind::Object) return ConvertRecord<M>(node, path);
        // Null passes, so an absent section stays absent. A text such as ZELKORA_CLI_TLS=anything
        // fails here with "'tls' expected a map, got 'string'".
        if (node.kind != Node::Kind::Null) {
            return errors::Plainf("'{}' expected a map, got '{}'", path, KindName(node));
        }
    }
    return nullptr;
}

template <class T>
Err ConvertRecord(Node& obj, const std::string& path) {
    Err err;
    // Runs once per field in declaration order. Because err is shared across the calls, every
    // field after the first failure is skipped.
    auto convert_field = [&](const auto& f) {
        if (err) return;
        using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
        // The key is the field's explicit yaml_key, or else its name in lower case.
        std::string key = f.yaml_key != nullptr ? f.yaml_key : Lower(f.name);
        // Converts every member with that key, not only the first one.
        for (auto& [k, v] : obj.members) {
            if (k != key) continue;
            // A top-level field gets its bare key; a nested one gets the parent path, the
            // delimiter and its key.
            err = ConvertValue<M>(v, path.empty() ? key : path + kDelim + key);
            if (err) return;
        }
    };
    // The fold calls convert_field once per entry of the record's field tuple.
    std::apply([&](const auto&... f) { (convert_field(f), ...); }, codec::Record<T>::fields);
    return err;
}

}  // namespace

// The store lives on the heap so that tracker_ keeps a valid reference when the Loader moves. The
// manager uses a background context until WithContext replaces it.
Loader::Loader(std::string configDir)
    : k_(std::make_unique<config::Store>(kDelim)),
      tracker_(*k_),
      manager_(std::move(configDir), context::Context::Background()) {}

LoaderOption WithCommand(FlagLookup flags) {
    return [flags = std::move(flags)](Loader& l) { l.cmd_ = flags; };
}

LoaderOption WithProfileName(std::string name) {
    return [name = std::move(name)](Loader& l) { l.profileName_ = name; };
}

LoaderOption WithContext(context::Context ctx) {
    // Keeps the manager's directory and swaps only its context, by building a new Manager.
    return [ctx = std::move(ctx)](Loader& l) { l.manager_ = Manager(l.manager_.configDir(), ctx); };
}

// Options run in the given order, so a later option of the same kind overrides an earlier one.
Result<Loader> NewLoader(std::vector<LoaderOption> options) {
    auto dir = resolveConfigDir();
    if (!dir) return Fail(dir.error());
    Loader loader(std::move(*dir));
    for (const auto& opt : options) opt(loader);
    return loader;
}

Err Loader::loadProfileLayer() {
    std::string name;
    Profile chosen;
    const char* env_name = std::getenv(ProfileEnvVar);
    // An explicit name wins over the profile variable, and a variable set to the empty text counts
    // as unset.
    if (!profileName_.empty() || (env_name != nullptr && *env_name != '\0')) {
        name = !profileName_.empty() ? profileName_ : std::string(env_name);
        auto p = manager_.GetProfile(name);
        // A cancelled read is returned unwrapped, so Load can still recognise it as a
        // cancellation.
        if (!p && input::Canceled(p.error())) return p.error();
        if (!p) return ErrProfileLoadFailed(name, p.error());
        chosen = std::move(*p);
    } else {
        auto current = manager_.GetCurrentProfile();
        // Errors from reading the current link pass through unwrapped. When no current profile
        // exists, the layer is skipped and the defaults stand.
        if (!current) return current.error();
        if (!current->profile) return nullptr;
        name = current->name;
        chosen = std::move(*current->profile);
    }
    // The endpoint is always loaded, so a file without one clears the built-in endpoint.
    Node fields = codec::Encode(chosen, codec::Format::YAML);
    // The label is "profile:" plus the chosen name, e.g. "profile:prod", whichever way the name
    // was chosen.
    if (auto r = tracker_.Load(config::TreeProvider(std::move(fields)), "profile:" + name); !r) {
        return ErrProfileLoadFailed(name, r.error());
    }
    return nullptr;
}

Result<Profile> Loader::Load() {
    Node defaults = codec::Encode(NewProfile(), codec::Format::YAML);
    // Defaults load first, so every later layer overrides them key by key.
    if (auto r = tracker_.Load(config::TreeProvider(std::move(defaults)), "default"); !r) {
        return Fail(ErrConfigLoadFailed("defaults", r.error()));
    }

    if (Err e = loadProfileLayer()) {
        if (input::Canceled(e)) return Fail(e);
        // Wrapped as "profile config", which gives texts such as "failed to load profile config:
        // failed to load profile 'ghost': …".
        return Fail(ErrConfigLoadFailed("profile config", e));
    }

    config::EnvMapper mapper = config::NewEnvMapper(*k_, EnvPrefix, kDelim, {});
    // Each known key gets an explicit mapping from its upper-case variable name. This is how
    // ZELKORA_CLI_ADMIN_AUTH_ISSUER reaches admin_auth.issuer, even though the key itself contains
    // an underscore.
    for (const auto& rec : envRecords()) {
        mapper.Map(Upper(config::configKeyToEnvVar(rec.ConfigKey, kDelim)), rec.ConfigKey);
    }
    if (auto r = tracker_.Load(config::EnvProvider(std::move(mapper), ProcessEnvironment()), "env");
        !r) {
        // Wrapped twice, so the text reads "failed to load environment: failed to load env vars: "
        // followed by the cause.
        return Fail(ErrConfigLoadFailed("environment", ErrConfigLoadFailed("env vars", r.error())));
    }

    // Without WithCommand there is no flag layer at all.
    if (cmd_) {
        for (const auto& fk : kFlagKeys) {
            auto value = cmd_(fk.flag);
            if (!value) return Fail(ErrApplyFlagsFailed(value.error()));
            // An unset flag leaves the lower layers alone. A set flag always wins and is labelled
            // "cli", even when its value equals the built-in one.
            if (!*value) continue;
            // Stored as text; switches such as tls.insecure become bools only in ConvertRecord
            // below.
            k_->Set(fk.key, Node::String(**value));
            tracker_.SetSource(fk.key, "cli");
        }
    }

    Node tree = k_->Tree();
    // The conversion must run before Decode, because texts from variables and flags would
    // otherwise reach bool fields as strings.
    if (Err e = ConvertRecord<Profile>(tree, "")) return Fail(ErrConfigUnmarshalFailed(e));
    Profile profile;
    if (auto r = codec::Decode(tree, profile, codec::Format::YAML); !r) {
        return Fail(ErrConfigUnmarshalFailed(r.error()));
    }

    // An endpoint that cannot be normalised is kept as written for the check to judge.
    if (!profile.Endpoint.empty()) {
        if (auto normalized = client::NormalizeEndpoint(profile.Endpoint)) {
            profile.Endpoint = *normalized;
        }
    }
    // Validation runs on the final value, so an endpoint cleared by a profile file fails here
    // unless a variable or flag restores it.
    if (Err invalid = profile.Validate()) return Fail(ErrConfigValidationFailed(invalid));
    return profile;
}

}  // namespace zelkora::profile
