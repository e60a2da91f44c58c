// GoogleTest's failure reports of the comparisons the model's tests make most, compiled
// once in assertion_failures.cpp instead of in every test batch.
//
// An EXPECT_EQ of two types instantiates the report of its failure (the printers of both
// values) in the unit that makes it. Every test file includes this header ahead of its
// tests, so the pairs named here are declared as instantiated elsewhere and each batch
// only calls them. A pair missing from the list still works: its report is instantiated
// in the batch as before. The list holds the pairs that two or more batches compare; a
// pair one batch alone compares gains nothing here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/assertion_failures.hpp"
#include "model/session/session.hpp"

// Named by the list; model/playback/playback.hpp defines it.
namespace velmora::playback {
// An enum with a fixed underlying type is complete from this declaration on, so the list can name
// it without including the playback header in every test file. The underlying type must match the
// one in the definition; if they differ, a unit that sees both does not compile.
enum class EnginePhase : std::uint8_t;
}

// The list, in the form base/testing/assertion_failures.hpp reads.
#define VELMORA_TESTING_ASSERTION_FAILURES(EQ, OP, FLOAT)                                            \
    EQ(bool, bool)                                                                                   \
    EQ(double, double)                                                                               \
    EQ(float, float)                                                                                 \
    EQ(int, int)                                                                                     \
    EQ(long, int)                                                                                    \
    EQ(short, int)                                                                                   \
    EQ(signed char, int)                                                                             \
    EQ(std::array<unsigned char, 3>, std::array<unsigned char, 3>)                                   \
    EQ(std::map<std::string, std::string>, std::map<std::string, std::string>)                       \
    EQ(std::map<unsigned long, velmora::Track>, std::map<unsigned long, velmora::Track>)             \
    EQ(std::optional<bool>, bool)                                                                    \
    EQ(std::optional<double>, double)                                                                \
    EQ(std::optional<double>, std::nullopt_t)                                                        \
    EQ(std::optional<std::pair<unsigned long, unsigned long>>,                                       \
       std::optional<std::pair<unsigned long, unsigned long>>)                                       \
    EQ(std::optional<std::string>, char const*)                                                      \
    EQ(std::optional<std::string>, char[4])                                                          \
    EQ(std::optional<std::string>, char[9])                                                          \
    EQ(std::optional<std::string>, char[19])                                                         \
    EQ(std::optional<std::string>, char[22])                                                         \
    EQ(std::optional<std::string>, char[25])                                                         \
    EQ(std::optional<std::string>, char[27])                                                         \
    EQ(std::optional<std::string>, std::nullopt_t)                                                   \
    EQ(std::optional<std::string>, std::optional<std::string>)                                       \
    EQ(std::optional<std::string>, std::string)                                                      \
    EQ(std::optional<std::vector<velmora::Note, std::allocator<velmora::Note>>>, std::nullopt_t)     \
    EQ(std::optional<unsigned int>, unsigned int)                                                    \
    EQ(std::optional<unsigned long>, std::nullopt_t)                                                 \
    EQ(std::optional<unsigned long>, std::optional<unsigned long>)                                   \
    EQ(std::optional<unsigned long>, unsigned int)                                                   \
    EQ(std::optional<unsigned long>, unsigned long)                                                  \
    EQ(std::optional<velmora::Clip>, std::nullopt_t)                                                 \
    EQ(std::optional<velmora::ControlLane>, std::nullopt_t)                                          \
    EQ(std::optional<velmora::Key>, std::nullopt_t)                                                  \
    EQ(std::optional<velmora::Key>, std::optional<velmora::Key>)                                     \
    EQ(std::optional<velmora::Key>, velmora::Key)                                                    \
    EQ(std::optional<velmora::Level>, velmora::Level)                                                \
    EQ(std::optional<velmora::Meter>, velmora::Meter)                                                \
    EQ(std::optional<velmora::PendingLaunch>, std::nullopt_t)                                        \
    EQ(std::optional<velmora::RangeSelection>, std::optional<velmora::RangeSelection>)               \
    EQ(std::optional<velmora::RouteRefusal>, std::nullopt_t)                                         \
    EQ(std::optional<velmora::RouteRefusal>, velmora::RouteRefusal)                                  \
    EQ(std::optional<velmora::Samples>, std::nullopt_t)                                              \
    EQ(std::optional<velmora::Samples>, std::optional<velmora::Samples>)                             \
    EQ(std::optional<velmora::Samples>, velmora::Samples)                                            \
    EQ(std::optional<velmora::routing::InputEndpoint>, std::nullopt_t)                               \
    EQ(std::string, char const*)                                                                     \
    EQ(std::string, char[1])                                                                         \
    EQ(std::string, char[2])                                                                         \
    EQ(std::string, char[3])                                                                         \
    EQ(std::string, char[4])                                                                         \
    EQ(std::string, char[5])                                                                         \
    EQ(std::string, char[6])                                                                         \
    EQ(std::string, char[7])                                                                         \
    EQ(std::string, char[8])                                                                         \
    EQ(std::string, char[9])                                                                         \
    EQ(std::string, char[10])                                                                        \
    EQ(std::string, char[11])                                                                        \
    EQ(std::string, char[12])                                                                        \
    EQ(std::string, char[13])                                                                        \
    EQ(std::string, char[14])                                                                        \
    EQ(std::string, char[15])                                                                        \
    EQ(std::string, char[16])                                                                        \
    EQ(std::string, char[17])                                                                        \
    EQ(std::string, char[18])                                                                        \
    EQ(std::string, char[19])                                                                        \
    EQ(std::string, char[20])                                                                        \
    EQ(std::string, char[21])                                                                        \
    EQ(std::string, char[22])                                                                        \
    EQ(std::string, char[23])                                                                        \
    EQ(std::string, char[24])                                                                        \
    EQ(std::string, char[25])                                                                        \
    EQ(std::string, char[26])                                                                        \
    EQ(std::string, char[27])                                                                        \
    EQ(std::string, char[28])                                                                        \
    EQ(std::string, char[29])                                                                        \
    EQ(std::string, char[30])                                                                        \
    EQ(std::string, char[31])                                                                        \
    EQ(std::string, char[33])                                                                        \
    EQ(std::string, char[34])                                                                        \
    EQ(std::string, char[35])                                                                        \
    EQ(std::string, char[36])                                                                        \
    EQ(std::string, char[37])                                                                        \
    EQ(std::string, char[38])                                                                        \
    EQ(std::string, char[39])                                                                        \
    EQ(std::string, char[41])                                                                        \
    EQ(std::string, char[42])                                                                        \
    EQ(std::string, char[43])                                                                        \
    EQ(std::string, char[44])                                                                        \
    EQ(std::string, char[45])                                                                        \
    EQ(std::string, char[46])                                                                        \
    EQ(std::string, char[47])                                                                        \
    EQ(std::string, char[48])                                                                        \
    EQ(std::string, char[50])                                                                        \
    EQ(std::string, char[52])                                                                        \
    EQ(std::string, char[54])                                                                        \
    EQ(std::string, char[55])                                                                        \
    EQ(std::string, char[57])                                                                        \
    EQ(std::string, char[58])                                                                        \
    EQ(std::string, char[59])                                                                        \
    EQ(std::string, char[60])                                                                        \
    EQ(std::string, char[61])                                                                        \
    EQ(std::string, char[62])                                                                        \
    EQ(std::string, char[69])                                                                        \
    EQ(std::string, char[70])                                                                        \
    EQ(std::string, char[79])                                                                        \
    EQ(std::string, char[82])                                                                        \
    EQ(std::string, char[86])                                                                        \
    EQ(std::string, char[87])                                                                        \
    EQ(std::string, char[100])                                                                       \
    EQ(std::string, char[107])                                                                       \
    EQ(std::string, char[114])                                                                       \
    EQ(std::string, char[293])                                                                       \
    EQ(std::string, std::string)                                                                     \
    EQ(std::string, std::string_view)                                                                \
    EQ(std::string_view, char const*)                                                                \
    EQ(std::string_view, char[5])                                                                    \
    EQ(std::string_view, char[6])                                                                    \
    EQ(std::string_view, char[7])                                                                    \
    EQ(std::string_view, char[8])                                                                    \
    EQ(std::string_view, char[11])                                                                   \
    EQ(std::string_view, char[12])                                                                   \
    EQ(std::string_view, char[16])                                                                   \
    EQ(std::string_view, char[19])                                                                   \
    EQ(std::string_view, std::string_view)                                                           \
    EQ(std::variant<velmora::SourceSegment, velmora::EventSegment, velmora::NoWindow>,               \
       std::variant<velmora::SourceSegment, velmora::EventSegment, velmora::NoWindow>)               \
    EQ(std::vector<bool>, std::vector<bool>)                                                         \
    EQ(std::vector<float>, std::vector<float>)                                                       \
    EQ(std::vector<std::pair<unsigned long, double>>, std::vector<std::pair<unsigned long, double>>) \
    EQ(std::vector<std::pair<unsigned long, std::string>>,                                           \
       std::vector<std::pair<unsigned long, std::string>>)                                           \
    EQ(std::vector<std::pair<unsigned long, unsigned long>>,                                         \
       std::vector<std::pair<unsigned long, unsigned long>>)                                         \
    EQ(std::vector<std::string>, std::vector<std::string>)                                           \
    EQ(std::vector<unsigned char, std::allocator<unsigned char>>,                                    \
       std::vector<unsigned char, std::allocator<unsigned char>>)                                    \
    EQ(std::vector<unsigned int, std::allocator<unsigned int>>,                                      \
       std::vector<unsigned int, std::allocator<unsigned int>>)                                      \
    EQ(std::vector<unsigned long>, std::vector<unsigned long>)                                       \
    EQ(std::vector<velmora::ClipLanding, std::allocator<velmora::ClipLanding>>,                      \
       std::vector<velmora::ClipLanding, std::allocator<velmora::ClipLanding>>)                      \
    EQ(std::vector<velmora::LedgerEntry>, std::vector<velmora::LedgerEntry>)                         \
    EQ(std::vector<velmora::Note>, std::vector<velmora::Note>)                                       \
    EQ(std::vector<velmora::NoteId, std::allocator<velmora::NoteId>>,                                \
       std::vector<velmora::NoteId, std::allocator<velmora::NoteId>>)                                \
    EQ(std::vector<velmora::ResolvedNote, std::allocator<velmora::ResolvedNote>> const*,             \
       std::vector<velmora::ResolvedNote, std::allocator<velmora::ResolvedNote>> const*)             \
    EQ(std::vector<velmora::control::ProjectControlBinding,                                          \
                   std::allocator<velmora::control::ProjectControlBinding>>,                         \
       std::vector<velmora::control::ProjectControlBinding,                                          \
                   std::allocator<velmora::control::ProjectControlBinding>>)                         \
    EQ(std::vector<velmora::devices::Edge>, std::vector<velmora::devices::Edge>)                     \
    EQ(std::vector<velmora::editor::BindingRef, std::allocator<velmora::editor::BindingRef>>,        \
       std::vector<velmora::editor::BindingRef, std::allocator<velmora::editor::BindingRef>>)        \
    EQ(std::vector<velmora::plugins::PluginFormat, std::allocator<velmora::plugins::PluginFormat>>,  \
       std::vector<velmora::plugins::PluginFormat, std::allocator<velmora::plugins::PluginFormat>>)  \
    EQ(std::vector<velmora::routing::TrackSend, std::allocator<velmora::routing::TrackSend>>,        \
       std::vector<velmora::routing::TrackSend, std::allocator<velmora::routing::TrackSend>>)        \
    EQ(unsigned __int128, unsigned __int128)                                                         \
    EQ(unsigned __int128, unsigned int)                                                              \
    EQ(unsigned char, int)                                                                           \
    EQ(unsigned char, unsigned char)                                                                 \
    EQ(unsigned int, unsigned int)                                                                   \
    EQ(unsigned long, unsigned int)                                                                  \
    EQ(unsigned long, unsigned long long)                                                            \
    EQ(unsigned long, unsigned long)                                                                 \
    EQ(unsigned short, int)                                                                          \
    EQ(unsigned short, unsigned int)                                                                 \
    EQ(unsigned short, unsigned short)                                                               \
    EQ(velmora::AutomationMode, velmora::AutomationMode)                                             \
    EQ(velmora::BasicControlTarget<velmora::NoteId>, velmora::BasicControlTarget<velmora::NoteId>)   \
    EQ(velmora::ChannelSelection, velmora::ChannelSelection)                                         \
    EQ(velmora::Clip, velmora::Clip)                                                                 \
    EQ(velmora::ClipboardRefusal, velmora::ClipboardRefusal)                                         \
    EQ(velmora::ControlTargetKind, velmora::ControlTargetKind)                                       \
    EQ(velmora::EventSegment, velmora::EventSegment)                                                 \
    EQ(velmora::EventSequence, velmora::EventSequence)                                               \
    EQ(velmora::Key, velmora::Key)                                                                   \
    EQ(velmora::KeyboardFocus, velmora::KeyboardFocus)                                               \
    EQ(velmora::LaneChange::Kind, velmora::LaneChange::Kind)                                         \
    EQ(velmora::LedgerEntry, velmora::LedgerEntry)                                                   \
    EQ(velmora::LedgerKind, velmora::LedgerKind)                                                     \
    EQ(velmora::Level, velmora::Level)                                                               \
    EQ(velmora::Meter, velmora::Meter)                                                               \
    EQ(velmora::MonitorMode, velmora::MonitorMode)                                                   \
    EQ(velmora::NoteId, velmora::NoteId)                                                             \
    EQ(velmora::Pitch, velmora::Pitch)                                                               \
    EQ(velmora::PlaybackImpact, velmora::PlaybackImpact)                                             \
    EQ(velmora::ProjectSettings, velmora::ProjectSettings)                                           \
    EQ(velmora::ResolvedEvents, velmora::ResolvedEvents)                                             \
    EQ(velmora::Samples, velmora::Samples)                                                           \
    EQ(velmora::SessionOp, velmora::SessionOp)                                                       \
    EQ(velmora::Settled, velmora::Settled)                                                           \
    EQ(velmora::Shape, velmora::Shape)                                                               \
    EQ(velmora::SourceSegment, velmora::SourceSegment)                                               \
    EQ(velmora::StreamSelection, velmora::StreamSelection)                                           \
    EQ(velmora::Ticks, velmora::Ticks)                                                               \
    EQ(velmora::TimelineSegment, velmora::TimelineSegment)                                           \
    EQ(velmora::Track, velmora::Track)                                                               \
    EQ(velmora::TrackRole, velmora::TrackRole)                                                       \
    EQ(velmora::VoiceId, velmora::VoiceId)                                                           \
    EQ(velmora::automation::ParamRef, velmora::automation::ParamRef)                                 \
    EQ(velmora::control::SurfaceTarget, velmora::control::SurfaceTarget)                             \
    EQ(velmora::control::encoding::Encoding, velmora::control::encoding::Encoding)                   \
    EQ(velmora::delivery::Coverage, velmora::delivery::Coverage)                                     \
    EQ(velmora::delivery::MasterChain, velmora::delivery::MasterChain)                               \
    EQ(velmora::delivery::OnCollision, velmora::delivery::OnCollision)                               \
    EQ(velmora::delivery::RangeSpan, velmora::delivery::RangeSpan)                                   \
    EQ(velmora::delivery::Tail, velmora::delivery::Tail)                                             \
    EQ(velmora::devices::Domain, velmora::devices::Domain)                                           \
    EQ(velmora::devices::ZoneFade, velmora::devices::ZoneFade)                                       \
    EQ(velmora::editor::BindingRef, velmora::editor::BindingRef)                                     \
    EQ(velmora::effects::NativeEventProcessor, velmora::effects::NativeEventProcessor)               \
    EQ(velmora::playback::EnginePhase, velmora::playback::EnginePhase)                               \
    EQ(velmora::playback::PlaybackSnapshot, velmora::playback::PlaybackSnapshot)                     \
    EQ(velmora::plugins::PluginFormat, velmora::plugins::PluginFormat)                               \
    EQ(velmora::plugins::PluginId, velmora::plugins::PluginId)                                       \
    EQ(velmora::routing::AudioTrack, velmora::routing::AudioTrack)                                   \
    EQ(velmora::routing::ChannelAdaptation, velmora::routing::ChannelAdaptation)                     \
    EQ(velmora::routing::ChannelLayout, velmora::routing::ChannelLayout)                             \
    EQ(velmora::routing::Connection const*, std::nullptr_t)                                          \
    EQ(velmora::routing::InputEndpoint, velmora::routing::InputEndpoint)                             \
    EQ(velmora::routing::RoutingGraph, velmora::routing::RoutingGraph)                               \
    EQ(velmora::routing::SessionAudio, velmora::routing::SessionAudio)                               \
    EQ(velmora::routing::SpatialPosition, velmora::routing::SpatialPosition)                         \
    EQ(velmora::routing::TrackFormat, velmora::routing::TrackFormat)                                 \
    EQ(velmora::routing::TrackOutput, velmora::routing::TrackOutput)                                 \
    EQ(velmora::routing::TrackSend, velmora::routing::TrackSend)                                     \
    EQ(velmora::track::PlaybackSource, velmora::track::PlaybackSource)                               \
    OP(char, char)                                                                                   \
    OP(float, float)                                                                                 \
    OP(int, int)                                                                                     \
    OP(std::string, char const*)                                                                     \
    OP(unsigned long, unsigned int)                                                                  \
    OP(unsigned long, unsigned long)                                                                 \
    OP(velmora::Clip const*, std::nullptr_t)                                                         \
    OP(velmora::Track const*, std::nullptr_t)                                                        \
    FLOAT(float)                                                                                     \
    FLOAT(double)

// Turns the list into declarations that keep a unit from instantiating these reports itself. Each
// entry here needs its definition from assertion_failures.cpp, so a test binary that uses a listed
// pair must link that unit or the symbol is unresolved. Entries match exact types in the order
// compared: EQ(long, int) does not cover an int compared with a long. A string literal has its own
// array type for each length, counting the terminator, so a std::string compared with "abc" uses
// the char[4] entry, and a literal of another length needs another entry.
VELMORA_TESTING_DECLARE_FAILURES(VELMORA_TESTING_ASSERTION_FAILURES)
