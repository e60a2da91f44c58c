// In-process plug-ins for the plug-in node tests, registered with the VST3 and Audio Unit bridges:
// a gain effect, a mono effect, an instrument that writes its note events as impulses, one whose
// render fails, a unit without an output bus, one that accepts no MIDI. Every call an instance
// receives is written to the registration's log as a line of text:
//
//   "open", "instantiate", "activate 8192 48000", "deactivate", "process 128 at 0",
//   "param 3 0.5" (VST3 set_param / Audio Unit schedule_param), "points 3=0.5" (delivered with a
//   VST3 process), "state 3 bytes", "note-on 60 ch0 v0.5 @100", "note-off 60 ch0 @44" (VST3),
//   "midi @100 90 3c 40" (Audio Unit).
//
// Each test uses bundle paths and component codes of its own.
#pragma once

#include <condition_variable>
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
    std::optional<std::string> render_error;    // every process / render fails with it
    std::optional<std::string> activate_error;  // every activation fails with it
    std::optional<std::string> param_error;     // every parameter set fails with it
    std::optional<std::string> state_error;     // every state restore fails with it
    std::uint32_t open_failures = 0;            // VST3: the first opens fail ("bundle is damaged")
    bool hold_open = false;                     // VST3: opens wait until the log's release()
    bool quiet = false;                         // nothing is logged (benchmarks)

    static TestPluginSpec gain_effect(float gain = 2.0f);
    static TestPluginSpec mono_effect(float gain = 2.0f);
    static TestPluginSpec instrument(std::uint32_t outputs = 2);
    static TestPluginSpec failing_render(std::string error);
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

    // Opens held by hold_open wait until this.
    void release();
    void wait_released();

private:
    mutable std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
    bool quiet_ = false;
    std::vector<std::string> lines_;
    std::size_t taken_ = 0;
};

std::shared_ptr<TestPluginLog> register_test_vst3(const std::string& bundle_path, TestPluginSpec spec);
std::shared_ptr<TestPluginLog> register_test_audio_unit(const audio_unit::ComponentTriple& component,
                                                        TestPluginSpec spec);

// For binaries without the nodes test main (benchmarks, allocation tests): fills the engine's
// registries, registers the plug-in nodes, and registers two quiet VST3 test plug-ins, a
// pass-through effect at kQuietPassPath and an instrument at kQuietInstrumentPath.
inline constexpr std::string_view kQuietPassPath = "/quiet/pass.vst3";
inline constexpr std::string_view kQuietInstrumentPath = "/quiet/instrument.vst3";
void register_plugin_nodes_with_quiet_plugins();

// "aufx" "gain" "test" style codes for tests: `type`, `subtype`, "test".
audio_unit::ComponentTriple test_component(std::string_view type, std::string_view subtype);

}  // namespace kestrel::testing
