/*
 * Builds event stages from a device chain, runs a clip's notes through them and evaluates the
 * curves that drive their parameters. The two builders, from_chain and from_device, call each
 * other to turn nested containers into splits, and process_stages follows the same nesting when it
 * plays them. Built-in processors are given a lookup that leads to automated_value, while hosted
 * stages are handed to the caller's runner. The function curve_value_at stands apart and serves
 * curves already in playback form.
 */
#include "model/playback/event_program.hpp"

#include <algorithm>
#include <cmath>

#include "base/numbers.hpp"
#include "model/devices/device.hpp"

namespace velmora::playback {

namespace {

// A binding's level scaled by its depth around the parameter's centre.
double scaled(const EventBinding& binding, Level level) {
    const double v = static_cast<double>(level.value) / 65535.0;
    if (binding.depth == 65535) return v;
    // Depth pulls the level towards the centre: with depth 13107 (0.2) and a full level, a pan
    // parameter gives 0.5 + 0.2 * 0.5 = 0.6 and any other parameter gives 0.2.
    const double centre = binding.param.kind == automation::ParamRef::Kind::TrackPan ? 0.5 : 0.0;
    const double r =
        std::clamp(centre + (static_cast<double>(binding.depth) / 65535.0) * (v - centre), 0.0, 1.0);
    // Rounding to a 16-bit step puts the result back on the grid that levels use.
    const auto q = std::min<std::uint32_t>(num::round_to<std::uint32_t>(r * 65535.0), 65535);
    return static_cast<double>(q) / 65535.0;
}

std::optional<Level> binding_level(const std::optional<EventBinding>& binding, std::uint64_t at) {
    if (!binding) return std::nullopt;
    return binding->curve.value_at(Samples{at});
}

}  // namespace

std::optional<HostedEventPlugin> HostedEventPlugin::project(const devices::Device& device) {
    const auto* hosted = device.hosted();
    if (!hosted) return std::nullopt;
    const auto* id = hosted->id.known_id();
    if (!id) return std::nullopt;
    HostedEventPlugin out{*id, hosted->path, {}, nullptr};
    out.params.reserve(hosted->params.size());
    for (const auto& p : hosted->params) out.params.emplace_back(p.id, p.normalized);
    // The state is copied into a shared constant object, so copies of the projection share it and
    // it can outlive the device.
    if (hosted->state) out.state = std::make_shared<const plugins::PluginState>(*hosted->state);
    return out;
}

bool EventBranch::takes(const ResolvedNote& note) const {
    if (key_range && (note.pitch.semitone < key_range->first || note.pitch.semitone > key_range->second)) {
        return false;
    }
    if (velocity_range) {
        // Velocity is brought to the range's 0 to 127 scale first: 52428 is 0.8, about 101.6, and
        // the rounded whole number is what gets compared.
        const auto v =
            num::round_to<std::uint32_t>(static_cast<double>(note.velocity.value) / 65535.0 * 127.0);
        if (v < velocity_range->first || v > velocity_range->second) return false;
    }
    return true;
}

bool EventStage::has_hosted() const {
    if (std::holds_alternative<Hosted>(value)) return true;
    if (const auto* split = std::get_if<Split>(&value)) {
        for (const auto& branch : split->branches)
            for (const auto& stage : branch.stages)
                if (stage.has_hosted()) return true;
    }
    return false;
}

std::optional<EventStage> EventStage::from_device(const devices::Device& device) {
    if (const auto* processor = device.event_processor()) return EventStage{Native{device.id, *processor}};
    if (device.is_hosted()) {
        if (device.first_input() != devices::Domain::Events ||
            device.first_output() != devices::Domain::Events) {
            return std::nullopt;
        }
        auto plugin = HostedEventPlugin::project(device);
        if (!plugin) return std::nullopt;
        return EventStage{Hosted{std::move(*plugin), device.id}};
    }
    if (const auto* container = device.container();
        container && device.first_input() == devices::Domain::Events) {
        Split split;
        for (const auto& lane : container->slots) {
            EventBranch branch;
            // A lane whose chain gives no stages still makes a branch; its stage walk then returns
            // the input as it came.
            branch.stages = from_chain(lane.chain);
            if (lane.key) branch.key_range = std::pair{lane.key->lo, lane.key->hi};
            if (lane.vel) branch.velocity_range = std::pair{lane.vel->lo, lane.vel->hi};
            split.branches.push_back(std::move(branch));
        }
        return EventStage{std::move(split)};
    }
    return std::nullopt;
}

std::vector<EventStage> EventStage::from_chain(const devices::Chain& chain) {
    std::vector<EventStage> stages;
    // Devices that give no stage are skipped, so events pass straight from the stage before to the
    // one after.
    for (const auto& device : chain.spine)
        if (auto stage = from_device(device)) stages.push_back(std::move(*stage));
    return stages;
}

std::optional<double> EventProgram::automated_value(DeviceId device, plugins::ParamId param,
                                                    std::uint64_t at) const {
    const auto found = std::find_if(automation.begin(), automation.end(), [&](const EventAutomation& a) {
        return a.device == device && a.param == param;
    });
    if (found == automation.end()) return std::nullopt;
    // The clip's binding wins where it has a value, and the track's is only a fallback. Each curve
    // is read from its own origin: with clip_origin 1000, track_origin 5000 and at 200, the
    // positions are 1200 and 5200.
    if (auto level = binding_level(found->clip, num::saturating_add(clip_origin, at))) {
        return scaled(*found->clip, *level);
    }
    if (auto level = binding_level(found->track, num::saturating_add(track_origin, at))) {
        return scaled(*found->track, *level);
    }
    return std::nullopt;
}

ResolvedEvents EventProgram::process_stages(std::span<const EventStage> list, ResolvedEvents input_events,
                                            const HostedStageRunner& run_hosted) const {
    ResolvedEvents current = std::move(input_events);
    for (const auto& stage : list) {
        if (const auto* native = std::get_if<EventStage::Native>(&stage.value)) {
            const DeviceId device = native->device;
            const effects::ParamLookup lookup = [this, device](std::uint64_t param, Samples time) {
                return automated_value(device, param, time.value);
            };
            current = native->processor.process_automated(std::move(current), window_end, timing.tempo,
                                                          timing.sample_rate, lookup);
        } else if (const auto* hosted = std::get_if<EventStage::Hosted>(&stage.value)) {
            current = run_hosted(*hosted, std::move(current));
        } else {
            const auto& split = std::get<EventStage::Split>(stage.value);
            // The first callback filters notes by branch i's key and velocity ranges; the second
            // runs that branch's own stages by recursion, which lets splits nest.
            current = play_branches(
                current, split.branches.size(),
                [&](std::size_t i, const ResolvedNote& n) { return split.branches[i].takes(n); },
                [&](std::size_t i, ResolvedEvents input) {
                    return process_stages(split.branches[i].stages, std::move(input), run_hosted);
                });
        }
    }
    return current;
}

ResolvedEvents EventProgram::realize(const HostedStageRunner& run_hosted) const {
    // The events are copied into the walk, so the program keeps its input and can be realized
    // again.
    return process_stages(stages, events, run_hosted);
}

std::vector<std::pair<DeviceId, plugins::ParamId>> EventProgram::parameters(
    std::span<const EventStage> list) {
    std::vector<std::pair<DeviceId, plugins::ParamId>> out;
    for (const auto& stage : list) {
        if (const auto* native = std::get_if<EventStage::Native>(&stage.value)) {
            for (const auto& p : native->processor.params()) out.emplace_back(native->device, p.index);
        } else if (const auto* split = std::get_if<EventStage::Split>(&stage.value)) {
            for (const auto& branch : split->branches) {
                auto inner = parameters(branch.stages);
                out.insert(out.end(), inner.begin(), inner.end());
            }
        }
    }
    return out;
}

float curve_value_at(std::span<const PlaybackPoint> points, std::uint64_t position) {
    if (points.empty()) return 0.0f;
    // The search finds the first point strictly after the position, so of several points at one
    // position the last takes effect. Before the first point and after the last, the nearest end
    // value holds.
    const auto after =
        std::upper_bound(points.begin(), points.end(), position,
                         [](std::uint64_t p, const PlaybackPoint& point) { return p < point.at; });
    const auto i = static_cast<std::size_t>(after - points.begin());
    if (i == 0) return points.front().value;
    if (i == points.size()) return points.back().value;
    const PlaybackPoint& p0 = points[i - 1];
    const PlaybackPoint& p1 = points[i];
    float f = 0.0f;
    if (p1.at != p0.at) {
        f = std::min(static_cast<float>(position - p0.at) / static_cast<float>(p1.at - p0.at), 1.0f);
    }
    float t = 0.0f;
    // The left point's shape governs the segment. Halfway along, f is 0.5: Hold gives 0, Linear
    // gives 0.5, and Bend with tension 50 has exponent 2 and gives 0.25. Tension 0 has exponent 1
    // and matches Linear.
    switch (p0.shape) {
        case Shape::Hold: t = 0.0f; break;
        case Shape::Linear: t = f; break;
        case Shape::Bend: t = std::pow(f, std::exp2(static_cast<float>(p0.tension) / 50.0f)); break;
    }
    t = std::clamp(t, 0.0f, 1.0f);
    // The fraction, not the value, is rounded to a 16-bit step, so the step size in value grows
    // with the distance between the two points' values.
    const auto q = std::min<std::uint32_t>(num::round_to<std::uint32_t>(t * 65535.0f), 65535);
    return p0.value + (static_cast<float>(q) / 65535.0f) * (p1.value - p0.value);
}

}  // namespace velmora::playback
