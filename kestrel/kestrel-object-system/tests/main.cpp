#include <gtest/gtest.h>

#include "kestrel/kestrel-object-system/class_table.hpp"

int main(int argc, char** argv) {
    // The registries are complete before anything else runs, as in every executable.
    kestrel::register_object_system();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
