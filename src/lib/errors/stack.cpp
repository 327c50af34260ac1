// Capture and rendering of call stacks. Capture records raw return addresses only (cheap);
// names, files and lines are looked up when the stack is rendered, inlined calls as frames of
// their own. Only our frames are shown: those of the C library, the C++ runtime and the
// process's and threads' start-up are left out.

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>

#include <boost/stacktrace.hpp>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace zelkora::errors {

namespace {

constexpr size_t kMaxFrames = 32;

struct Frame {
    std::string function;
    std::string file;
    int line = 0;
};

std::string Demangle(const char* name) {
    if (name == nullptr) return {};
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || out == nullptr) return name;
    std::string s(out);
    std::free(out);
    return s;
}

// Drops the clone suffixes that the compiler gives to split or specialised copies of a
// function: "f() [clone .cold]" -> "f()".
void StripClones(std::string& name) {
    while (name.ends_with(']')) {
        size_t at = name.rfind(" [clone ");
        if (at == std::string::npos) return;
        name.resize(at);
    }
}

// "ns::f(int) const" -> "ns::f": the qualified name without its parameter list, so that a
// frame reads like a function name rather than a signature. "operator()" keeps its own
// parentheses.
std::string StripParameters(std::string name) {
    StripClones(name);
    for (const char* q : {" const", " volatile", " &&", " &"}) {
        size_t n = std::strlen(q);
        while (name.size() > n && name.compare(name.size() - n, n, q) == 0) {
            name.resize(name.size() - n);
        }
    }
    if (name.empty() || name.back() != ')') return name;
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == ')') ++depth;
        if (name[i] == '(' && --depth == 0) {
            if (i == 0) return name;
            if (std::string_view(name).substr(0, i).ends_with("operator")) {
                return name;  // the parentheses are the name of "operator()"
            }
            return name.substr(0, i);
        }
    }
    return name;
}

// The position of "operator" when `head` ends in an operator's name ("ns::operator<<",
// "X::operator"), else npos.
size_t OperatorAt(std::string_view head) {
    size_t at = head.rfind("operator");
    if (at == std::string_view::npos) return at;
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(head[at - 1])) || head[at - 1] == '_')) {
        return std::string_view::npos;
    }
    for (char c : head.substr(at + 8)) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == ' ') {
            return std::string_view::npos;
        }
    }
    return at;
}

// "std::shared_ptr<E> ns::f<int>" -> "ns::f<int>": the demangled names of function templates
// begin with their return type. The blank in "operator<< <T>" or "operator new" is part of
// the name.
std::string StripReturnType(std::string name) {
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
        char c = name[i];
        if (c == ')' || c == '>' || c == ']' || c == '}') {
            ++depth;
        } else if (c == '(' || c == '<' || c == '[' || c == '{') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            size_t op = OperatorAt(std::string_view(name).substr(0, i));
            if (op != std::string_view::npos) {
                i = op;  // go on in front of the operator's name
                continue;
            }
            return name.substr(i + 1);
        }
    }
    return name;
}

std::string FunctionName(const char* raw) {
    return StripReturnType(StripParameters(Demangle(raw)));
}

// Frames of the process's and of a thread's start-up, below main or the thread's function.
bool IsStartupFrame(const std::string& function) {
    return function.starts_with("__libc_start") || function == "_start" ||
           function == "execute_native_thread_routine";
}

// Frames of the C++ runtime (std::function's call operator and handler, std::invoke and the
// like, between our frames whenever a callback is called): its namespaces, the names that only
// the implementation may use ("__invoke_impl", "_M_invoke"), which inlined frames carry
// without their namespace, and inlined calls of any name in its headers.
bool IsRuntimeFrame(const Frame& f) {
    const std::string& name = f.function;
    for (std::string_view ns : {"std::", "__gnu_cxx::", "__cxxabiv1::"}) {
        if (name.starts_with(ns)) return true;
    }
    bool reserved = name.starts_with("__") || (name.size() > 1 && name[0] == '_' &&
                                               std::isupper(static_cast<unsigned char>(name[1])));
    return reserved || f.file.find("/include/c++/") != std::string::npos;
}

// Whether the address lies in the shared C library, or in a runtime that is linked as a shared
// library only in test builds (the C++ library's thread start-up, the sanitizers' wrappers). Their
// frames (process and thread start-up, and any callback they made) are never shown, whether or not
// their symbols can be resolved.
bool InCLibrary(uintptr_t pc) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    std::string_view path(info.dli_fname);
    std::string_view base = path.substr(path.rfind('/') + 1);
    return base.starts_with("libc.so") || base.starts_with("libstdc++.so") ||
           base.starts_with("libasan.so") || base.starts_with("libubsan.so");
}

void IgnoreError(void*, const char*, int) {}

backtrace_state* State() {
    // One state for the process, never freed (the library keeps pointers into it).
    static backtrace_state* state = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
    return state;
}

int CollectFrame(void* data, uintptr_t, const char* file, int line, const char* function) {
    auto* frames = static_cast<std::vector<Frame>*>(data);
    frames->push_back(
        Frame{function ? FunctionName(function) : std::string(), file ? file : "", line});
    return 0;
}

void CollectSymbol(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
    auto* name = static_cast<std::string*>(data);
    if (symname) *name = FunctionName(symname);
}

// The frames of one return address, innermost (inlined) first; none for an address in the
// C library.
std::vector<Frame> Resolve(void* address) {
    std::vector<Frame> frames;
    // A return address points after the call; the call itself is one byte earlier.
    auto pc = reinterpret_cast<uintptr_t>(address) - 1;
    if (InCLibrary(pc)) return frames;
    backtrace_state* state = State();
    if (state) backtrace_pcinfo(state, pc, CollectFrame, IgnoreError, &frames);
    if (frames.empty()) frames.push_back(Frame{});
    // The debug information names functions of internal linkage without their namespaces;
    // the symbol table has the qualified name of the function that holds the address (the
    // last, outermost frame). Inlined frames keep the debug information's name.
    std::string symbol;
    if (state) backtrace_syminfo(state, pc, CollectSymbol, IgnoreError, &symbol);
    if (!symbol.empty()) frames.back().function = symbol;
    for (auto& f : frames) {
        // push_back rather than assigning "?": g++ 12 at -O3 warns falsely on the latter.
        if (f.function.empty()) f.function.push_back('?');
        if (f.file.empty()) f.file.push_back('?');
    }
    return frames;
}

}  // namespace

namespace detail {

// Called by New only; skips itself and New.
[[gnu::noinline]] Stack CaptureStack() {
    boost::stacktrace::stacktrace trace(2, kMaxFrames);
    Stack s;
    s.frames.reserve(trace.size());
    for (const auto& f : trace) s.frames.push_back(const_cast<void*>(f.address()));
    return s;
}

}  // namespace detail

std::string Stack::String() const {
    std::string out;
    for (void* address : frames) {
        for (const Frame& f : Resolve(address)) {
            if (IsStartupFrame(f.function) || IsRuntimeFrame(f)) continue;
            out += fmt::format("\n    {}\n        {}:{}", f.function, f.file, f.line);
        }
    }
    return out;
}

}  // namespace zelkora::errors
