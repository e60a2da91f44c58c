// The plug-in host test main: the registries are complete before any test runs, as in every
// executable.

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"

int main(int argc, char** argv) {
    kestrel::register_object_system();
    kestrel::register_domains();
    kestrel::register_support_audio();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
