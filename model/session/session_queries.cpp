// Read-only session queries the reducers and the session commands share: route
// checks, output and send texts, the content end, media extents and use.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "model/automation/session_view.hpp"
#include "model/session/session.hpp"

namespace velmora {

// Returns views of string literals, so the text outlives the call and needs no owner. The switch
// has no default, which lets a compiler warn when an enumerator gains no case here.
std::string_view route_refusal_text(RouteRefusal refusal) {
    switch (refusal) {
        case RouteRefusal::MissingTrack: return "that track is not in this session";
        case RouteRefusal::NotAnAux: return "only an aux track takes a route";
        case RouteRefusal::FeedsItself: return "a track cannot feed itself";
        case RouteRefusal::FeedbackLoop: return "that would feed this track back into itself";
        case RouteRefusal::DomainMismatch: return "this track does not put out what that one takes in";
        case RouteRefusal::AlreadyFeeds: return "this track already feeds that one";
    }
    // Reached just when the value matches none of the enumerators above; the caller then gets an
    // empty view.
    return {};
}

namespace session {

// The plural is the noun with "s" added, so pass nouns that form it that way: 1 gives "1 take", 0
// gives "0 takes".
std::string noun_count(std::uint64_t count, std::string_view noun) {
    if (count == 1) return fmt::format("1 {}", noun);
    return fmt::format("{} {}s", count, noun);
}

}  // namespace session

namespace launcher {

// Counts the scenes that start at or before the position; the binary search needs them sorted by
// start. With starts 0, 100 and 200, position 99 gives 1 and position 100 gives 2. A result of 0
// means the position lies before the first scene, so subtract one only after checking for it.
std::size_t section_index(const std::vector<Scene>& scenes, Samples position) {
    const auto it = std::upper_bound(scenes.begin(), scenes.end(), position,
                                     [](Samples p, const Scene& scene) { return p < scene.start; });
    return static_cast<std::size_t>(it - scenes.begin());
}

}  // namespace launcher

// An unknown device gives nullopt here, before the formatter runs. A known device without a stored
// reading still goes on, with a null reading.
std::optional<std::string> Session::param_display(DeviceId device_id, plugins::ParamId param,
                                                  double value) const {
    const devices::Device* d = device(device_id);
    if (!d) return std::nullopt;
    const auto reading = device_readings.find(device_id);
    return automation::param_display(d, reading == device_readings.end() ? nullptr : reading->second.get(),
                                     param, value);
}

// Tells why source may not feed target, or nullopt when it may. The cheap checks run first, and
// their order decides which reason wins: equal ids give FeedsItself even if no such track exists.
// AlreadyFeeds is not tested here.
std::optional<RouteRefusal> Session::routing_refusal(TrackId source, TrackId target) const {
    if (source == target) return RouteRefusal::FeedsItself;
    const Track* from = track(source);
    const Track* to = track(target);
    if (!from || !to) return RouteRefusal::MissingTrack;
    if (to->role != TrackRole::Bus) return RouteRefusal::NotAnAux;
    if (from->output_domain() != to->input_domain) return RouteRefusal::DomainMismatch;

    // Walk the signal forward from the target: through each track's output, then
    // its sends. Reaching the source closes a loop.
    std::vector<TrackId> stack{target};
    // Marks tracks when they are pushed, so one reached by two paths is walked once and a loop
    // already in the graph cannot keep the walk running.
    std::unordered_set<TrackId> seen{target};
    while (!stack.empty()) {
        const Track* t = track(stack.back());
        stack.pop_back();
        // A route may name a track that is gone; that branch simply ends.
        if (!t) continue;
        std::vector<TrackId> next;
        if (const auto out = t->output.target()) next.push_back(*out);
        for (const auto& send : t->sends) next.push_back(send.to);
        for (const TrackId n : next) {
            // Example: B outputs to C and C sends to A. Asking whether A may feed B starts at B,
            // reaches C, then finds A and refuses.
            if (n == source) return RouteRefusal::FeedbackLoop;
            if (seen.insert(n).second) stack.push_back(n);
        }
    }
    return std::nullopt;
}

std::string Session::output_label(const routing::TrackOutput& output) const {
    const auto target = output.target();
    if (!target) return "master";
    const Track* t = track(*target);
    return t ? t->name : "a missing track";
}

// The latest clip end or marker position on the timeline, nullopt when there are neither. Clips
// held in launcher slots do not count.
std::optional<Samples> Session::content_end() const {
    std::optional<Samples> end;
    const auto reach = [&](Samples s) {
        if (!end || end->value < s.value) end = s;
    };
    for (const auto& [track_id, t] : tracks)
        for (const auto& clip : t.clips) reach(clip.timeline.end());
    for (const auto& entry : ledger)
        if (entry.kind == LedgerKind::Marker) reach(Samples{entry.at});
    return end;
}

// Builds the history text by comparing the two lists: one send more, one send fewer, or the same
// number with an edited entry. What fits none of these falls to the general sentence at the end.
std::string Session::send_change_description(TrackId track_id,
                                             const std::vector<routing::TrackSend>& old_sends,
                                             const std::vector<routing::TrackSend>& new_sends) const {
    const Track* t = track(track_id);
    const std::string n = t ? t->name : "track";
    const auto target = [&](TrackId to) { return output_label(routing::TrackOutput::track(to)); };
    const auto has_to = [](const std::vector<routing::TrackSend>& list, TrackId to) {
        return std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.to == to; });
    };

    // If the longer list merely repeats a destination, no new one is found and the general text is
    // used.
    if (new_sends.size() == old_sends.size() + 1) {
        for (const auto& s : new_sends)
            if (!has_to(old_sends, s.to)) return fmt::format("Sent {} to {}", n, target(s.to));
    }
    if (old_sends.size() == new_sends.size() + 1) {
        for (const auto& s : old_sends)
            if (!has_to(new_sends, s.to)) return fmt::format("Removed {}'s send to {}", n, target(s.to));
    }
    if (!old_sends.empty() && old_sends.size() == new_sends.size()) {
        for (std::size_t i = 0; i < old_sends.size(); ++i) {
            const auto& a = old_sends[i];
            const auto& b = new_sends[i];
            if (a == b) continue;
            // Entries are compared by position, so a different destination at the same index means
            // a reorder or replacement, which no single-send sentence describes.
            if (a.to != b.to) break;
            if (a.level_db != b.level_db)
                return fmt::format("Set {}'s send to {} to {} dB", n, target(b.to),
                                   text::fixed(b.level_db, 1));
            if (a.tap != b.tap)
                return fmt::format("Made {}'s send to {} {}-fader", n, target(b.to),
                                   routing::send_tap_name(b.tap));
            // Reached when destination, level and tap all match, leaving the enabled state to be
            // reported.
            return fmt::format("{} {}'s send to {}", b.enabled ? "Enabled" : "Disabled", n, target(b.to));
        }
    }
    return fmt::format("Changed {}'s sends", n);
}

// Length of the clip's source stream in project-rate samples. Nullopt means the length is unknown:
// not audio, asset not imported, or no stream with that index. For example, 44100 frames at 44100
// Hz in a 48000 Hz project give 48000.
std::optional<std::uint64_t> Session::source_extent(const MediaClip& clip) const {
    if (clip.stream.kind.kind != StreamKind::Audio) return std::nullopt;
    const auto entry = std::find_if(media.begin(), media.end(),
                                    [&](const ImportedMedia& m) { return m.asset == clip.asset; });
    if (entry == media.end()) return std::nullopt;
    const auto& streams = entry->profile.audio;
    const auto stream = std::find_if(streams.begin(), streams.end(), [&](const import::AudioStream& a) {
        return a.index == clip.stream.kind.stream_index;
    });
    if (stream == streams.end()) return std::nullopt;
    // Keeps the division below from a zero divisor; the stream is known, so the answer is 0 and
    // not nullopt.
    if (stream->sample_rate == 0) return 0;
    // frames × project rate / stream rate with a 128-bit product; an extent past
    // the 64-bit range stops at its top.
    return num::checked_mul_div(stream->frames, sample_rate, stream->sample_rate)
        .value_or(std::numeric_limits<std::uint64_t>::max());
}

// Looks at timeline clips, launcher slots and samplers in the device chain, and stops at the first
// use.
bool Session::media_in_use(AssetId asset) const {
    const auto uses = [&](const Clip& clip) {
        const MediaClip* m = clip.media();
        return m && m->asset == asset;
    };
    for (const auto& [track_id, t] : tracks) {
        if (std::any_of(t.clips.begin(), t.clips.end(), uses)) return true;
        for (const auto& slot : t.slots)
            if (slot && uses(*slot)) return true;
        // A sampler refers to its asset directly, so media can be in use with no clip showing it.
        for (const devices::Device* d : t.chain.all_devices()) {
            const auto* sampler = std::get_if<devices::NativeSampler>(&d->kind);
            if (sampler && sampler->source == asset) return true;
        }
    }
    return false;
}

}  // namespace velmora
