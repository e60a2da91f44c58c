// The nodes test main: the registries are complete before any test runs, as in every executable.

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"

int main(int argc, char** argv) {
    kestrel::testing::register_engine_once();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
