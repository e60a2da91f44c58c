// The test main: registers the tests' action types before any test makes an App.
#include <gtest/gtest.h>

#include "gui/core/tests/test_actions.hpp"

int main(int argc, char** argv) {
    velmora::gui::test_actions::register_test_actions();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
