// Each test process (ctest starts one per test) gets a network namespace of
// its own where it can, so that its server has 127.0.0.1:2121 to itself.
#include "private_network.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests binds nothing, and its output is parsed by ctest.
    if (!GTEST_FLAG_GET(list_tests) && !enter_private_network()) {
        std::fprintf(stderr,
                     "No network namespace can be made here: the tests use the machine's own "
                     "127.0.0.1:2121.\n");
    }
    return RUN_ALL_TESTS();
}
