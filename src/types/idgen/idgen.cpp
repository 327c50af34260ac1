#include "types/idgen/idgen.hpp"

namespace zelkora::types::idgen {

const re2::RE2& PrefixedIDPattern() {
    static const re2::RE2 re(R"(^([a-zA-Z])-(\w{8})-\w{4}-\w{4}-\w{4}-\w{12}$)");
    return re;
}

const re2::RE2& IDPattern() {
    static const re2::RE2 re(R"(^(\w{8})-\w{4}-\w{4}-\w{4}-\w{12}$)");
    return re;
}

const re2::RE2& CIDPattern() {
    static const re2::RE2 re("^Qm[a-zA-Z0-9]{44}$");
    return re;
}

namespace {

// The patterns are compiled when the process starts, not at their first use.
[[maybe_unused]] const bool compiled_at_start = [] {
    PrefixedIDPattern();
    IDPattern();
    CIDPattern();
    return true;
}();

}  // namespace

}  // namespace zelkora::types::idgen
