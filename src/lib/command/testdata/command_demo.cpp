// The test tree as a program, for the completion script tests.

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/command/testdata/demo_tree.hpp"
#include "lib/outstream/outstream.hpp"

int main(int argc, char** argv) {
    using namespace zelkora;
    // Without DEMO_MARKER the tree still gets a marker path, so the program runs the same way
    // whether or not a test supplies one.
    const char* marker = std::getenv("DEMO_MARKER");
    auto root = command::testing::NewDemoRoot(marker ? marker : "/nonexistent/command-demo-marker");
    std::vector<std::string> args(argv + 1, argv + argc);
    // Any error from the run is printed to standard error after an "Error: " prefix and gives exit
    // status 1; the result of that write is discarded.
    if (Err e = root->Execute(context::Context::Background(), args)) {
        (void)outstream::Stderr().write("Error: " + errors::Text(e) + "\n");
        return 1;
    }
    return 0;
}
