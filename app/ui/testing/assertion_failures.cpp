/*
 * Wraps the failure-report macros with a leading `template`, which makes each expansion an
 * explicit instantiation definition, not a declaration.
 */
#include "app/ui/testing/assertion_failures.hpp"

#define VELMORA_UI_TESTING_DEFINE_EQ(...) template VELMORA_TESTING_EQ_FAILURE(__VA_ARGS__)
#define VELMORA_UI_TESTING_DEFINE_OP(...) template VELMORA_TESTING_OP_FAILURE(__VA_ARGS__)

namespace testing::internal {
VELMORA_UI_TESTING_ASSERTION_FAILURES(VELMORA_UI_TESTING_DEFINE_EQ, VELMORA_UI_TESTING_DEFINE_OP)
}  // namespace testing::internal
