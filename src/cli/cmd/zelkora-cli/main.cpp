#include <cstdio>
#include <cstring>

#include "lib/version/version.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "version") == 0) {
        std::printf("Zelkora CLI version %s\n", zelkora::version::Version);
        return 0;
    }
    return 0;
}
