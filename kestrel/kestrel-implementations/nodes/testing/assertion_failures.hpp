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

#include "base/testing/assertion_failures.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/node_state.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

// The list, in the form base/testing/assertion_failures.hpp reads.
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

VELMORA_TESTING_DECLARE_FAILURES(KESTREL_TESTING_ASSERTION_FAILURES)
