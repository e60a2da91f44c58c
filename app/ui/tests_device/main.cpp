// The test main: registers the workstation's action types before any test makes an App, so
// that keymaps and menus build their actions by name.
#include <gtest/gtest.h>

#include "app/shell/actions/register.hpp"

int main(int argc, char** argv) {
    velmora::actions::register_all();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
