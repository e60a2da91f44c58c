/*
 * Calls register_engine_once before any test runs, so tests can construct engine classes.
 */
#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kestrel::testing::register_engine_once();
    return RUN_ALL_TESTS();
}
