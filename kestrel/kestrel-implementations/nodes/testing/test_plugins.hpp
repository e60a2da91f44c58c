// In-process Audio Units for the plug-in node tests, registered with the Audio Unit bridge: a gain
// effect, a mono effect, an instrument that writes its note events as impulses, one whose render
// fails, a unit without an output bus, one that accepts no MIDI. Every call a unit receives is
// written to the registration's log as a line of text:
//
//   "create mode 0", "activate 8192 48000 ch2", "deactivate", "process 128 at 0",
//   "param 3 0.5" (schedule_param), "state 3 bytes", "midi @100 90 3c 40".
//
// Each test uses component codes of its own. (VST3 tests load the test bundles: vst3_home.hpp.)
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"

namespace kestrel::testing {

enum class TestPluginKind : std::uint8_t { Gain, Instrument };

struct TestPluginSpec {
    TestPluginKind kind = TestPluginKind::Gain;
    float gain = 2.0f;  // Gain: output plane c = input plane c × gain
    std::uint32_t inputs = 2;
    std::uint32_t outputs = 2;
    bool accepts_midi = true;
    std::optional<std::string> render_error;    // every render fails with it
    std::optional<std::string> activate_error;  // every activation fails with it
    std::optional<std::string> param_error;     // every parameter set fails with it
    std::optional<std::string> state_error;     // every state restore fails with it
    bool quiet = false;                         // nothing is logged (benchmarks)

    static TestPluginSpec gain_effect(float gain = 2.0f);
    static TestPluginSpec instrument(std::uint32_t outputs = 2);
};

class TestPluginLog {
public:
    explicit TestPluginLog(bool quiet = false) : quiet_(quiet) {}

    void add(std::string line);
    std::vector<std::string> lines() const;
    // The lines since the last take.
    std::vector<std::string> take();
    // The lines that start with `prefix`.
    std::vector<std::string> lines_starting(std::string_view prefix) const;
    std::size_t count(std::string_view prefix) const { return lines_starting(prefix).size(); }

private:
    mutable std::mutex mutex_;
    bool quiet_ = false;
    std::vector<std::string> lines_;
    std::size_t taken_ = 0;
};

std::shared_ptr<TestPluginLog> register_test_audio_unit(const audio_unit::ComponentTriple& component,
                                                        TestPluginSpec spec);

// For binaries without the nodes test main (benchmarks, allocation tests): fills the engine's
// registries and registers the plug-in nodes, once, and installs the VST3 test bundle, without its
// call log, into a home folder that lives as long as the process; the installed bundle's path.
// Its Gain class at its default passes its input through unchanged.
std::string register_plugin_nodes_with_test_bundle();

// "aufx" "gain" "test" style codes for tests: `type`, `subtype`, "test".
audio_unit::ComponentTriple test_component(std::string_view type, std::string_view subtype);

// A subtype code that no earlier call in this process has given: `stem` and three base-36 digits.
// The Audio Unit pool keeps every instance a node lets go of until the process ends, so a test run
// again in the same process would otherwise pick up the instance its earlier run left behind,
// together with that run's call log, instead of loading the unit.
std::string fresh_test_subtype(char stem);

}  // namespace kestrel::testing
