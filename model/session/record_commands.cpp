// Recording plans and inputs: what recording would capture on the armed lanes
// or why it cannot start, which lane live notes play, and a track's audio input
// as the views show and offer it.
#include <algorithm>

#include "gui/core/app.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

using devices::Domain;

// Whether the last device of the chain that has an output sends audio.
bool ends_in_audio(const Track& t) {
    const auto& spine = t.chain.spine;
    // The reverse search passes over trailing devices with no outputs, so a synth followed by an
    // output-less device still counts as audio. An empty spine gives rend() and the answer is
    // false.
    const auto last = std::find_if(spine.rbegin(), spine.rend(),
                                   [](const devices::Device& d) { return !d.outputs.empty(); });
    return last != spine.rend() && last->first_output() == Domain::Audio;
}

bool is_lane_of(const Track& t, Domain domain) {
    return t.role == TrackRole::Lane && t.input_domain == domain;
}

// The device channels an endpoint needs: its highest index plus one, counted
// wide enough that index 65535 asks for input 65536.
std::uint32_t wanted_input(const routing::InputEndpoint& endpoint) {
    const auto indices = endpoint.channels.indices();
    // An endpoint without indices still needs one channel, and max_element on an empty range could
    // not be dereferenced.
    if (indices.empty()) return 1;
    return std::uint32_t{*std::max_element(indices.begin(), indices.end())} + 1;
}

std::string marked_offline(const Session& s, const routing::InputEndpoint& endpoint, std::string label) {
    // An empty device list marks nothing, matching record_plan, which skips its device checks
    // then. A reference that is not by name has nothing to look up.
    if (s.audio_inputs.empty() || endpoint.device.kind != routing::InputDeviceRef::Named) return label;
    const bool present =
        std::any_of(s.audio_inputs.begin(), s.audio_inputs.end(),
                    [&](const routing::AudioInputDevice& d) { return d.name == endpoint.device.name; });
    return present ? label : label + " \u00b7 offline";
}

}  // namespace

// Walks the lanes in track order and stops at the first audio lane whose input cannot be met, so
// one such lane refuses the whole plan. Armed event lanes do not refuse: the first that ends in
// audio becomes the target and the rest are passed over.
std::expected<RecordPlan, RecordRefusal> Session::record_plan() const {
    RecordPlan plan;
    const routing::AudioInputCatalog catalog{audio_inputs};
    for (TrackId tid : track_order) {
        const Track* t = track(tid);
        if (!t || !t->armed || t->role != TrackRole::Lane) continue;
        if (t->input_domain == Domain::Events) {
            if (!plan.event_target && ends_in_audio(*t)) plan.event_target = tid;
        } else if (t->input_domain == Domain::Audio) {
            const routing::InputEndpoint endpoint = t->input.value_or(routing::InputEndpoint{});
            // With no known devices nothing can be checked, and the lane is accepted as it stands.
            if (!catalog.devices.empty()) {
                const auto device = catalog.resolve(endpoint.device);
                if (!device) {
                    return std::unexpected(
                        RecordRefusal{RecordRefusal::InputNotConnected{t->name, endpoint.device.label()}});
                }
                // For channel indices 2 and 3 this is 4, so a two-channel device is refused with
                // wanted 4 and channels 2.
                const std::uint32_t wanted = wanted_input(endpoint);
                if (device->channel_count < wanted) {
                    return std::unexpected(RecordRefusal{RecordRefusal::InputOutOfRange{
                        t->name, wanted, device->name, device->channel_count}});
                }
            }
            plan.audio.push_back(AudioRecordTarget{endpoint, tid});
        }
    }
    // Also reached when the armed lanes are all event lanes that do not end in audio, which keeps
    // the plan's promise of at least one target.
    if (!plan.event_target && plan.audio.empty())
        return std::unexpected(RecordRefusal{RecordRefusal::NothingArmed{}});
    return plan;
}

std::optional<TrackId> Session::armed_instrument() const {
    for (TrackId tid : track_order) {
        const Track* t = track(tid);
        if (t && t->armed && is_lane_of(*t, Domain::Events) && ends_in_audio(*t)) return tid;
    }
    return std::nullopt;
}

std::optional<TrackId> Session::live_target() const {
    for (TrackId tid : track_order) {
        const Track* t = track(tid);
        if (!t || !is_lane_of(*t, Domain::Events) || !ends_in_audio(*t)) continue;
        // In listens whether or not the track is armed; Auto listens only while it is armed. Any
        // other mode passes the track over, so an armed track can be the recording target without
        // being the live one.
        if (t->monitor_mode == MonitorMode::In || (t->monitor_mode == MonitorMode::Auto && t->armed))
            return tid;
    }
    return std::nullopt;
}

std::optional<LiveMonitorPlan> Session::live_monitor_plan() const {
    const auto target = live_target();
    if (!target) return std::nullopt;
    return LiveMonitorPlan{track(*target)->chain.live_event_processors(),
                           LiveTiming{tc_start, frame_rate, tempo, sample_rate, meter}};
}

routing::InputEndpoint Session::track_input(TrackId track_id) const {
    const Track* t = track(track_id);
    // An unknown track and a track with no stored input give the same default endpoint, so callers
    // cannot tell them apart.
    if (t && t->input) return *t->input;
    return routing::InputEndpoint{};
}

std::string Session::input_label(TrackId track_id) const {
    const routing::InputEndpoint endpoint = track_input(track_id);
    return marked_offline(*this, endpoint, endpoint.label());
}

std::string Session::input_label_short(TrackId track_id) const {
    const routing::InputEndpoint endpoint = track_input(track_id);
    return marked_offline(*this, endpoint, endpoint.short_label());
}

std::vector<std::pair<std::string, std::optional<routing::InputEndpoint>>> Session::input_options(
    TrackId track_id) const {
    std::vector<std::pair<std::string, std::optional<routing::InputEndpoint>>> options;
    const Track* t = track(track_id);
    if (!t || !is_lane_of(*t, Domain::Audio)) return options;
    // The empty optional stands for the default input, so an audio lane has this choice even when
    // audio_inputs is empty.
    options.emplace_back("default input \u00b7 1", std::nullopt);
    auto offer = [&](const routing::InputEndpoint& endpoint) {
        options.emplace_back(endpoint.label(), endpoint);
    };
    for (const routing::AudioInputDevice& device : audio_inputs) {
        for (std::uint32_t i = 0; i < device.channel_count; ++i) {
            const auto channel = static_cast<std::uint16_t>(i);
            offer(routing::InputEndpoint{routing::InputDeviceRef::named(device.name),
                                         *routing::InputChannels::from_list({channel})});
            // A pair needs a channel after this one. A three-channel device offers 0, 0-1, 1, 1-2
            // and 2, so pairs overlap and the last channel is offered alone.
            if (i + 2 <= device.channel_count) {
                offer(routing::InputEndpoint{routing::InputDeviceRef::named(device.name),
                                             routing::InputChannels::pair(channel)});
            }
        }
    }
    return options;
}

void Session::set_audio_inputs(routing::AudioInputCatalog catalog, gui::Context<Session>& cx) {
    // An unchanged list returns before notify, so setting the same devices again causes no
    // notification.
    if (catalog.devices == audio_inputs) return;
    audio_inputs = std::move(catalog.devices);
    cx.notify();
}

}  // namespace velmora
