// The machinery for compiling GoogleTest's failure reports of chosen comparisons once.
//
// An EXPECT_EQ of two types instantiates the report of its failure (the printers of both
// values) in the unit that makes it. A test-support library lists the pairs its tests compare
// most in one X-macro, LIST(EQ, OP, FLOAT): EQ(left, right) for EXPECT_EQ/ASSERT_EQ, OP(left,
// right) for the ordering and inequality assertions, FLOAT(type) for EXPECT_FLOAT_EQ and
// EXPECT_DOUBLE_EQ. Its header declares them instantiated elsewhere with
// VELMORA_TESTING_DECLARE_FAILURES(LIST), and one of its sources instantiates them with
// VELMORA_TESTING_INSTANTIATE_FAILURES(LIST). A pair missing from a list still works: its
// report is instantiated in the batch that compares it.
#pragma once

#include <gtest/gtest.h>

namespace velmora::testing {

// The two operand types of one comparison, named once in a list.
template <class L, class R>
struct Operands {
    using Left = L;
    using Right = R;
};

}  // namespace velmora::testing

#define VELMORA_TESTING_EQ_FAILURE(...)                                                   \
    AssertionResult CmpHelperEQFailure<__VA_ARGS__>(                                      \
        const char*, const char*, const ::velmora::testing::Operands<__VA_ARGS__>::Left&, \
        const ::velmora::testing::Operands<__VA_ARGS__>::Right&);
#define VELMORA_TESTING_OP_FAILURE(...)                                                   \
    AssertionResult CmpHelperOpFailure<__VA_ARGS__>(                                      \
        const char*, const char*, const ::velmora::testing::Operands<__VA_ARGS__>::Left&, \
        const ::velmora::testing::Operands<__VA_ARGS__>::Right&, const char*);
#define VELMORA_TESTING_FLOAT_FAILURE(T) \
    AssertionResult CmpHelperFloatingPointEQ<T>(const char*, const char*, T, T);

#define VELMORA_TESTING_EXTERN_EQ(...) extern template VELMORA_TESTING_EQ_FAILURE(__VA_ARGS__)
#define VELMORA_TESTING_EXTERN_OP(...) extern template VELMORA_TESTING_OP_FAILURE(__VA_ARGS__)
#define VELMORA_TESTING_EXTERN_FLOAT(T) extern template VELMORA_TESTING_FLOAT_FAILURE(T)
#define VELMORA_TESTING_DEFINE_EQ(...) template VELMORA_TESTING_EQ_FAILURE(__VA_ARGS__)
#define VELMORA_TESTING_DEFINE_OP(...) template VELMORA_TESTING_OP_FAILURE(__VA_ARGS__)
#define VELMORA_TESTING_DEFINE_FLOAT(T) template VELMORA_TESTING_FLOAT_FAILURE(T)

#define VELMORA_TESTING_DECLARE_FAILURES(LIST)                                               \
    namespace testing::internal {                                                            \
    LIST(VELMORA_TESTING_EXTERN_EQ, VELMORA_TESTING_EXTERN_OP, VELMORA_TESTING_EXTERN_FLOAT) \
    }  // namespace testing::internal
#define VELMORA_TESTING_INSTANTIATE_FAILURES(LIST)                                           \
    namespace testing::internal {                                                            \
    LIST(VELMORA_TESTING_DEFINE_EQ, VELMORA_TESTING_DEFINE_OP, VELMORA_TESTING_DEFINE_FLOAT) \
    }  // namespace testing::internal
