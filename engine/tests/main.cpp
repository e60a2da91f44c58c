#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The engine's classes, for the tests that realize and play translated timelines.
    kestrel::testing::register_engine_once();
    return RUN_ALL_TESTS();
}
