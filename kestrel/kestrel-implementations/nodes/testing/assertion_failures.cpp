/*
 * Turns the header's list into explicit instantiations: `template` in front of each failure
 * signature emits that body here, for the test batches to link against.
 */
#include "kestrel/kestrel-implementations/nodes/testing/assertion_failures.hpp"

#define KESTREL_TESTING_DEFINE_EQ(...) template KESTREL_TESTING_EQ_FAILURE(__VA_ARGS__)
#define KESTREL_TESTING_DEFINE_OP(...) template KESTREL_TESTING_OP_FAILURE(__VA_ARGS__)
#define KESTREL_TESTING_DEFINE_FLOAT(T) template KESTREL_TESTING_FLOAT_FAILURE(T)

namespace testing::internal {
KESTREL_TESTING_ASSERTION_FAILURES(KESTREL_TESTING_DEFINE_EQ, KESTREL_TESTING_DEFINE_OP,
                                   KESTREL_TESTING_DEFINE_FLOAT)
}  // namespace testing::internal
