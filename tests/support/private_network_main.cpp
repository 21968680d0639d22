// private_network COMMAND [ARGUMENT...]
// Runs COMMAND in a network namespace of its own (see private_network.h), or,
// where the machine allows none, on the machine's network after saying so.
#include "private_network.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: private_network COMMAND [ARGUMENT...]\n");
        return 2;
    }
    if (!enter_private_network()) {
        std::fprintf(stderr,
                     "private_network: no network namespace can be made here; %s uses the "
                     "machine's own network\n",
                     argv[1]);
    }
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "private_network: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
