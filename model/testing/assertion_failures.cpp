/*
 * Emits the explicit instantiations of the failure reports listed in the header, so that their
 * code is generated in this one unit and the test batches only link to it.
 */
#include "model/testing/assertion_failures.hpp"

// Prefixes a list entry with template, which makes it an instantiation definition. The arguments
// are variadic because the preprocessor splits at commas inside angle brackets: a pair of
// std::array<unsigned char, 3> arrives as four arguments and is joined again by __VA_ARGS__.
#define VELMORA_TESTING_DEFINE_EQ(...) template VELMORA_TESTING_EQ_FAILURE(__VA_ARGS__)
#define VELMORA_TESTING_DEFINE_OP(...) template VELMORA_TESTING_OP_FAILURE(__VA_ARGS__)
#define VELMORA_TESTING_DEFINE_FLOAT(T) template VELMORA_TESTING_FLOAT_FAILURE(T)

namespace testing::internal {
// Expands the same list that the header declares from, so an entry added there gets both its
// declaration and its definition without an edit here. The expansion sits in testing::internal
// because the templates being instantiated belong to that namespace.
VELMORA_TESTING_ASSERTION_FAILURES(VELMORA_TESTING_DEFINE_EQ, VELMORA_TESTING_DEFINE_OP,
                                   VELMORA_TESTING_DEFINE_FLOAT)
}  // namespace testing::internal
