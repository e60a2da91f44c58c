// Arrivals: the probed files of the session's arrivals list land end to end on
// one audio lane, or on new audio tracks, one per file or one per channel.
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

using devices::Domain;

// The profiles of the arrivals in list order; nothing when the list is empty
// or any arrival is not a probed media file.
std::optional<std::vector<import::MediaProfile>> probed(const std::vector<import::Arrival>& arrivals) {
    if (arrivals.empty()) return std::nullopt;
    std::vector<import::MediaProfile> profiles;
    for (const import::Arrival& a : arrivals) {
        // One arrival of another kind refuses the whole list, so a command never lands only some
        // of the files.
        if (a.reading.kind != import::ArrivalReading::Media) return std::nullopt;
        profiles.push_back(a.reading.profile);
    }
    return profiles;
}

// The asset of each file of one command: the media list's, else the one given
// earlier in the command to the same locator, else a new one imported.
class AssetDecisions {
public:
    // The lookup order matters: imports are only queued here, so a second arrival of the same file
    // must be found in given_. If next_id is 7, the first arrival queues an import as 8 and the
    // second gets 8 back without another import. The session's counter moves at once, even if the
    // command is later abandoned.
    AssetId decide(Session& s, const import::MediaProfile& profile) {
        if (auto held = s.held_asset(profile.locator)) return *held;
        if (auto given = given_.find(profile.locator); given != given_.end()) return given->second;
        s.next_id += 1;
        given_.emplace(profile.locator, s.next_id);
        imports.emplace_back(op::ImportMedia{profile, s.next_id});
        return s.next_id;
    }

    // Holds new assets only, in order of first use; the caller must put each ahead of the clips
    // that use it.
    std::vector<SessionOp> imports;

private:
    // Keyed by locator and meant for a single command, so each command starts with a fresh object.
    std::map<std::string, AssetId> given_;
};

// One track to create: its layout and name, and which channels of the file its clip takes.
struct TrackPlan {
    routing::ChannelLayout layout;
    std::string name;
    ChannelSelection channels;
};

// Splits only discrete and custom layouts; any other stays on one track even when Split is chosen.
// A discrete file "Take" with three channels gives mono tracks "Take 1" to "Take 3" taking
// channels 0 to 2. The profile must have an audio stream, which commit_arrivals checks first.
std::vector<TrackPlan> track_plans(import::ArrivalChoice choice, const import::MediaProfile& profile) {
    const routing::ChannelLayout& layout = profile.audio.front().layout;
    const bool unordered =
        layout.kind() == routing::ChannelLayout::Discrete || layout.kind() == routing::ChannelLayout::Custom;
    if (choice != import::ArrivalChoice::Split || !unordered)
        return {TrackPlan{layout, profile.name, ChannelSelection::all()}};
    std::vector<TrackPlan> plans;
    // A layout has at most 65535 roles, so every index fits.
    std::uint16_t channel = 0;
    for ([[maybe_unused]] const routing::ChannelRole& role : layout.roles()) {
        plans.push_back(TrackPlan{routing::ChannelLayout::mono(),
                                  fmt::format("{} {}", profile.name, channel + 1),
                                  ChannelSelection::of({channel})});
        ++channel;
    }
    return plans;
}

}  // namespace

// Operations are gathered first and applied as one group at the end, so an early return leaves the
// arrangement untouched.
void Session::land_arrivals(TrackId track_id, Samples start, std::uint64_t at, gui::Context<Session>& cx) {
    const auto profiles = probed(arrivals);
    if (!profiles) return;
    const Track* t = track(track_id);
    if (!t || t->role != TrackRole::Lane) return;
    const Domain domain = t->input_domain;
    const std::uint32_t rate = sample_rate;

    AssetDecisions assets_of;
    std::vector<std::pair<TrackId, Clip>> clips;
    std::uint64_t cursor = start.value;
    for (const import::MediaProfile& profile : *profiles) {
        // The list is never empty here, so the domain is checked before anything is gathered.
        if (domain != Domain::Audio || profile.audio.empty()) return;
        const import::AudioStream& stream = profile.audio.front();
        if (stream.sample_rate == 0) return;
        // Converts the file's length to the session rate, so that the next file starts where this
        // one ends: 44100 frames at 44100 Hz take 48000 in a 48000 Hz session. A result too large
        // to hold becomes the maximum.
        const std::uint64_t frames =
            num::checked_mul_div(stream.frames, std::uint64_t{rate}, std::uint64_t{stream.sample_rate})
                .value_or(std::numeric_limits<std::uint64_t>::max());
        if (frames == 0) return;
        const AssetId asset_id = assets_of.decide(*this, profile);
        auto clip =
            media_clip_taking(profile, asset_id, domain, rate, Samples{cursor}, ChannelSelection::all());
        if (!clip) return;
        cursor = num::saturating_add(cursor, frames);
        clips.emplace_back(track_id, std::move(*clip));
    }
    const std::string description = profiles->size() == 1
                                        ? fmt::format("Added {} to arrangement", profiles->front().name)
                                        : fmt::format("Added {} files to arrangement", profiles->size());
    auto landing = clip_arrival_ops(clips);
    if (!landing) return;
    // Imports go first because the clip operations after them refer to those assets.
    std::vector<SessionOp> ops = std::move(assets_of.imports);
    ops.insert(ops.end(), std::make_move_iterator(landing->begin()), std::make_move_iterator(landing->end()));
    (void)apply_group_tracked(std::move(ops), description, at, cx);
}

void Session::commit_arrivals(import::ArrivalChoice choice, Samples start, std::uint64_t at,
                              gui::Context<Session>& cx) {
    const auto profiles = probed(arrivals);
    if (!profiles) return;
    // New tracks go after the existing ones, and the index grows with each so that they keep list
    // order.
    std::size_t index = track_order.size();
    std::size_t made = 0;
    std::vector<SessionOp> ops;
    AssetDecisions assets_of;
    for (const import::MediaProfile& profile : *profiles) {
        if (profile.audio.empty()) return;
        // A grown list means decide queued a new import, which is copied in just ahead of the
        // tracks using it; a file already known adds none.
        const std::size_t imported = assets_of.imports.size();
        const AssetId asset_id = assets_of.decide(*this, profile);
        if (assets_of.imports.size() > imported) ops.push_back(assets_of.imports.back());
        for (TrackPlan& plan : track_plans(choice, profile)) {
            SessionOp add = add_track_op(TrackTemplate::Audio, index);
            const auto* made_track = add.as<op::AddTrack>();
            if (!made_track) return;
            // The operation already carries the new track's id, which must be read before the
            // operation is moved away.
            const TrackId new_track = made_track->track;
            ops.push_back(std::move(add));
            ops.emplace_back(op::SetTrackName{plan.name, new_track});
            // Stereo needs no declaration of its own; mono tracks from a split do.
            if (plan.layout != routing::ChannelLayout::stereo()) {
                auto declared = routing::AudioTrack::create(
                    new_track, routing::TrackFormat::fixed(plan.layout), plan.layout, routing::MixStrip{},
                    routing::Panner::centred(plan.layout));
                // Format, layout and panner all come from the same plan, so a refusal here is a
                // programming error and not bad input.
                if (!declared) invariant_broken("a fixed track declared at its own layout is valid");
                ops.emplace_back(op::SetMultichannelTrack{std::move(*declared), new_track});
            }
            // Every clip begins at the same start, each on its own track, unlike the end-to-end
            // placing in land_arrivals.
            auto clip = media_clip_taking(profile, asset_id, Domain::Audio, sample_rate, start,
                                          std::move(plan.channels));
            if (!clip) return;
            ops.emplace_back(op::AddClip{std::move(*clip), new_track});
            index += 1;
            made += 1;
        }
    }
    std::string description;
    // Splitting a file with one channel makes one track and so reads as added, not split. With
    // several files the text counts files, not tracks.
    if (profiles->size() == 1 && made == 1) {
        description = fmt::format("Added {} on a new track", profiles->front().name);
    } else if (profiles->size() == 1) {
        description = fmt::format("Split {} across {} tracks", profiles->front().name, made);
    } else {
        description = fmt::format("Added {} files on new tracks", profiles->size());
    }
    (void)apply_group_tracked(std::move(ops), std::move(description), at, cx);
}

}  // namespace velmora
