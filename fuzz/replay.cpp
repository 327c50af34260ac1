// The replay program of a fuzz target: runs the target once on each file named, or on every
// file below each directory named (in name order), and prints how many inputs it ran. Any
// sanitizer report or failed property ends the run with a failure.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"

namespace {

namespace fs = std::filesystem;

bool Collect(const fs::path& p, std::vector<fs::path>& out) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        for (auto it = fs::recursive_directory_iterator(p, ec); it != fs::end(it);
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // The fuzzer's notes and its hidden state beside the inputs are no inputs.
            if (name.starts_with('.')) {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file() && name != "README.txt") out.push_back(it->path());
        }
        return !ec;
    }
    if (fs::is_regular_file(p, ec)) {
        out.push_back(p);
        return true;
    }
    std::fprintf(stderr, "replay: no such file or directory: %s\n", p.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> inputs;
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = Collect(argv[i], inputs) && ok;
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            ok = false;
            continue;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return ok ? 0 : 1;
}
