// GoogleTest's failure reports of the comparisons the nodes' tests make most, compiled once in
// assertion_failures.cpp instead of in every test batch.
//
// An EXPECT_EQ of two types instantiates the report of its failure (the printers of both values)
// in the unit that makes it. The nodes' test batches read this header precompiled ahead of their
// tests, so the pairs named here are declared as instantiated elsewhere and each batch only calls
// them. A pair missing from the list still works: its report is instantiated in the batch as
// before. The list holds the pairs that five or more of the nodes', the timeline's and the
// engine's test batches compared; a pair few batches compare gains little here. The timeline's
// and the engine's tests do not read it: the kestrel headers it needs made their precompiled
// headers larger (the engine's by a quarter) for more than it saved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/node_state.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel::testing {

// The two operand types of one comparison, named once in the list below.
template <class L, class R>
struct Operands {
    using Left = L;
    using Right = R;
};

}  // namespace kestrel::testing

// EQ(left, right) for EXPECT_EQ/ASSERT_EQ, OP(left, right) for the ordering and inequality
// assertions, FLOAT(type) for EXPECT_FLOAT_EQ/EXPECT_DOUBLE_EQ.
#define KESTREL_TESTING_ASSERTION_FAILURES(EQ, OP, FLOAT)                                      \
    EQ(bool, bool)                                                                             \
    EQ(double, double)                                                                         \
    EQ(float, float)                                                                           \
    EQ(int, int)                                                                               \
    EQ(long, int)                                                                              \
    EQ(long, long)                                                                             \
    EQ(unsigned char, int)                                                                     \
    EQ(unsigned int, unsigned int)                                                             \
    EQ(unsigned long, unsigned int)                                                            \
    EQ(unsigned long, unsigned long)                                                           \
    EQ(std::string, std::string)                                                               \
    EQ(std::string, char const*)                                                               \
    EQ(std::string, char[5])                                                                   \
    EQ(std::string, char[13])                                                                  \
    EQ(std::optional<std::string>, std::string)                                                \
    EQ(std::vector<std::string>, std::vector<std::string>)                                     \
    EQ(std::vector<float>, std::vector<float>)                                                 \
    EQ(std::vector<long>, std::vector<long>)                                                   \
    EQ(std::vector<unsigned char>, std::vector<unsigned char>)                                 \
    EQ(std::vector<unsigned long>, std::vector<unsigned long>)                                 \
    EQ(std::array<unsigned char, 16>, std::array<unsigned char, 16>)                           \
    EQ(std::vector<std::array<unsigned char, 16>>, std::vector<std::array<unsigned char, 16>>) \
    EQ(std::vector<kestrel::InterfaceId const*>, std::vector<kestrel::InterfaceId const*>)     \
    EQ(kestrel::IUnknown*, std::nullptr_t)                                                     \
    EQ(kestrel::AudioChannelPacking, kestrel::AudioChannelPacking)                             \
    EQ(kestrel::AudioSampleFormat, kestrel::AudioSampleFormat)                                 \
    EQ(kestrel::ErrorType, kestrel::ErrorType)                                                 \
    EQ(kestrel::NodeState, kestrel::NodeState)                                                 \
    EQ(kestrel::NodeType, kestrel::NodeType)                                                   \
    EQ(kestrel::Timebase, kestrel::Timebase)                                                   \
    EQ(kestrel::Timestamp, kestrel::Timestamp)                                                 \
    EQ(std::optional<kestrel::Property>, kestrel::Property)                                    \
    EQ(std::optional<kestrel::RequestState>, kestrel::RequestState)                            \
    OP(int, int)                                                                               \
    OP(unsigned long, unsigned int)                                                            \
    OP(unsigned long, unsigned long)                                                           \
    OP(unsigned __int128, unsigned __int128)

#define KESTREL_TESTING_EQ_FAILURE(...)                                                   \
    AssertionResult CmpHelperEQFailure<__VA_ARGS__>(                                      \
        const char*, const char*, const ::kestrel::testing::Operands<__VA_ARGS__>::Left&, \
        const ::kestrel::testing::Operands<__VA_ARGS__>::Right&);
#define KESTREL_TESTING_OP_FAILURE(...)                                                   \
    AssertionResult CmpHelperOpFailure<__VA_ARGS__>(                                      \
        const char*, const char*, const ::kestrel::testing::Operands<__VA_ARGS__>::Left&, \
        const ::kestrel::testing::Operands<__VA_ARGS__>::Right&, const char*);
#define KESTREL_TESTING_FLOAT_FAILURE(T) \
    AssertionResult CmpHelperFloatingPointEQ<T>(const char*, const char*, T, T);

#define KESTREL_TESTING_EXTERN_EQ(...) extern template KESTREL_TESTING_EQ_FAILURE(__VA_ARGS__)
#define KESTREL_TESTING_EXTERN_OP(...) extern template KESTREL_TESTING_OP_FAILURE(__VA_ARGS__)
#define KESTREL_TESTING_EXTERN_FLOAT(T) extern template KESTREL_TESTING_FLOAT_FAILURE(T)

namespace testing::internal {
KESTREL_TESTING_ASSERTION_FAILURES(KESTREL_TESTING_EXTERN_EQ, KESTREL_TESTING_EXTERN_OP,
                                   KESTREL_TESTING_EXTERN_FLOAT)
}  // namespace testing::internal
