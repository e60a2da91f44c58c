// A track's MIDI effects as the engine runs them for one clip: stages of
// built-in processors, hosted event plug-ins and key/velocity splits, with the
// clip's events, the automation of the processors' parameters and the timing.
// Also the evaluation of automation curves in playback form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/effects/native_event_processor.hpp"
#include "model/events/resolved.hpp"
#include "model/ids.hpp"
#include "model/playback/snapshot.hpp"
#include "model/plugins/identity.hpp"
#include "model/plugins/state.hpp"
#include "model/time/meter.hpp"

namespace velmora::devices {
struct Device;
struct Chain;
}  // namespace velmora::devices

namespace velmora::playback {

// What the engine needs to run a hosted plug-in as an event processor.
struct HostedEventPlugin {
    plugins::PluginId plugin;
    std::optional<std::string> path;
    std::vector<std::pair<plugins::ParamId, double>> params;  // in the device's order
    std::shared_ptr<const plugins::PluginState> state;

    // None when the device is not hosted or its stored identifier does not read
    // as a plug-in identifier.
    static std::optional<HostedEventPlugin> project(const devices::Device& device);
};

struct EventStage;

// Notes in the ranges (inclusive; none: every note) go through `stages`.
struct EventBranch {
    std::vector<EventStage> stages;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> key_range;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> velocity_range;  // 0..127

    // Whether the note passes the branch's filter.
    bool takes(const ResolvedNote& note) const;
};

struct EventStage {
    struct Native {
        DeviceId device = 0;
        effects::NativeEventProcessor processor;
    };
    struct Hosted {
        HostedEventPlugin plugin;
        DeviceId device = 0;
    };
    struct Split {
        std::vector<EventBranch> branches;
    };
    std::variant<Native, Hosted, Split> value;

    // True for Hosted, and for a Split holding one at any depth.
    bool has_hosted() const;

    // The stage a chain device gives: a built-in event processor gives Native; a
    // hosted plug-in with an events first input and first output gives Hosted
    // when it projects; a container with an events first input gives Split, one
    // branch per lane with the lane's ranges; any other device gives none.
    static std::optional<EventStage> from_device(const devices::Device& device);
    // The stages of a chain's devices in chain order.
    static std::vector<EventStage> from_chain(const devices::Chain& chain);
};

// One binding that drives a processor parameter.
struct EventBinding {
    automation::ParamRef param;
    automation::Curve curve;
    std::uint16_t depth = 65535;  // 65535 is full depth
};

struct EventAutomation {
    DeviceId device = 0;
    plugins::ParamId param = 0;
    std::optional<EventBinding> clip;
    std::optional<EventBinding> track;
};

// The project timing the built-in processors take.
struct ProgramTiming {
    double tempo = 120.0;
    Meter meter{};
    std::uint32_t sample_rate = 48000;
};

// Runs one hosted stage inside the engine: the events in, the events out.
using HostedStageRunner =
    std::function<ResolvedEvents(const EventStage::Hosted& stage, ResolvedEvents events)>;

struct EventProgram {
    std::vector<EventStage> stages;
    std::vector<EventAutomation> automation;
    ResolvedEvents events;
    std::uint64_t track_origin = 0;
    std::uint64_t window_end = 0;
    std::uint64_t clip_origin = 0;
    ProgramTiming timing;

    // The program's output: its events run through every stage.
    ResolvedEvents realize(const HostedStageRunner& run_hosted) const;
    // The stage walk: each stage's output is the next stage's input.
    ResolvedEvents process_stages(std::span<const EventStage> list, ResolvedEvents input_events,
                                  const HostedStageRunner& run_hosted) const;
    // The automated value (0..1) of a Native stage's parameter at event position
    // `at`; none when the parameter is not automated there.
    std::optional<double> automated_value(DeviceId device, plugins::ParamId param, std::uint64_t at) const;

    // (device, parameter id) for each parameter of each Native stage, splits
    // walked branch by branch; Hosted stages give none.
    static std::vector<std::pair<DeviceId, plugins::ParamId>> parameters(std::span<const EventStage> stages);
};

// The value of a playback curve (points ordered by `at`) at `position`.
float curve_value_at(std::span<const PlaybackPoint> points, std::uint64_t position);

}  // namespace velmora::playback
