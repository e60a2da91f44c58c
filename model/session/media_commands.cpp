// Imported media: the session's media list, placing a file on a lane or in a
// slot, and the two clip factories the other commands use.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/session/outside_text.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

using devices::Domain;

}  // namespace

// The pointer aims into the media list itself, so read what you need from it before an operation
// adds or removes an entry. Null means the asset isn't in the list, even if it still has a record
// in assets.
const ImportedMedia* Session::media_entry(AssetId asset_id) const {
    const auto found =
        std::find_if(media.begin(), media.end(), [&](const ImportedMedia& m) { return m.asset == asset_id; });
    return found == media.end() ? nullptr : &*found;
}

const AssetRecord* Session::asset(AssetId asset_id) const {
    const auto found = assets.find(asset_id);
    return found == assets.end() ? nullptr : &found->second;
}

std::optional<AssetId> Session::held_asset(std::string_view locator) const {
    // Locators are compared exactly as written, so two spellings of one path count as two files.
    // The first match wins.
    for (const ImportedMedia& m : media) {
        if (m.profile.locator == locator) return m.asset;
    }
    return std::nullopt;
}

std::expected<void, EditRefusal> Session::import_media(import::MediaProfile profile, std::uint64_t at,
                                                       gui::Context<Session>& cx) {
    // A profile with no audio and no video counts as success and changes nothing, as does a
    // locator already held below. Callers therefore can't read success as proof that a new entry
    // exists.
    if (profile.audio.empty() && profile.video.empty()) return {};
    if (auto refusal = media_refusal(profile))
        return std::unexpected(EditRefusal::rejected_named("ImportMedia", std::move(*refusal)));
    if (held_asset(profile.locator)) return {};
    // One counter supplies both asset ids and clip ids here, and it is raised before use: if
    // next_id is 7, the new asset gets 8.
    next_id += 1;
    apply_ignoring_refusal(op::ImportMedia{std::move(profile), next_id}, at, cx);
    return {};
}

std::optional<Clip> Session::media_clip(TrackId track_id, AssetId asset_id, Samples start) {
    const Track* t = track(track_id);
    if (!t || t->role != TrackRole::Lane) return std::nullopt;
    const ImportedMedia* entry = media_entry(asset_id);
    if (!entry) return std::nullopt;
    // The profile is copied because the call below is a non-const member, and entry points into
    // the list that the session owns.
    const import::MediaProfile profile = entry->profile;
    return media_clip_taking(profile, asset_id, t->input_domain, sample_rate, start, ChannelSelection::all());
}

std::optional<Clip> Session::media_clip_taking(const import::MediaProfile& profile, AssetId asset_id,
                                               Domain domain, std::uint32_t rate, Samples start,
                                               ChannelSelection channels) {
    if (domain != Domain::Audio) return std::nullopt;
    if (profile.audio.empty()) return std::nullopt;
    // Only the first audio stream is used. Its frame count is converted to the given rate, so
    // 44100 frames at 44100 Hz become 48000 frames at 48000 Hz.
    const import::AudioStream& stream = profile.audio.front();
    if (stream.sample_rate == 0) return std::nullopt;
    // A length past the 64-bit range stops at its top.
    const std::uint64_t frames =
        num::checked_mul_div(stream.frames, std::uint64_t{rate}, std::uint64_t{stream.sample_rate})
            .value_or(std::numeric_limits<std::uint64_t>::max());
    // A stream with no frames, or a rate of zero, ends here. The refusals all come before the
    // counter is raised, so a failed call uses up no id.
    if (frames == 0) return std::nullopt;
    auto selection = StreamSelection::audio(stream.index, std::move(channels));
    if (!selection) return std::nullopt;
    next_id += 1;
    Clip clip;
    clip.id = next_id;
    clip.name = profile.name;
    clip.timeline = TimelineSegment{start, Samples{frames}};
    // The source segment takes the converted count, not the stream's own, and so matches the
    // timeline length.
    clip.content = MediaClip{asset_id, std::move(*selection), SourceSegment{0, frames, std::nullopt}};
    return clip;
}

void Session::add_media(TrackId track_id, AssetId asset_id, Samples start, std::uint64_t at,
                        gui::Context<Session>& cx) {
    auto clip = media_clip(track_id, asset_id, start);
    if (!clip) return;
    // The name has to be read before the next line moves the clip away.
    std::string description = fmt::format("Added {} to arrangement", clip->name);
    auto ops = clip_arrival_ops({{track_id, std::move(*clip)}});
    if (!ops) return;
    (void)apply_group_tracked(std::move(*ops), std::move(description), at, cx);
}

void Session::add_media_to_slot(TrackId track_id, AssetId asset_id, std::uint64_t slot, std::uint64_t at,
                                gui::Context<Session>& cx) {
    // A slot clip starts at zero. The track must still be a lane, since media_clip refuses other
    // roles.
    auto clip = media_clip(track_id, asset_id, Samples{0});
    if (!clip) return;
    apply_ignoring_refusal(op::AddClipToSlot{std::move(*clip), track_id, static_cast<std::size_t>(slot)}, at,
                           cx);
}

std::optional<Clip> Session::mint_clip(std::string clip_name, Samples start, Samples span, Domain domain) {
    if (domain == Domain::Control) return std::nullopt;
    // The id is taken before the event sequence is built, so a refused sequence leaves a gap in
    // the ids.
    next_id += 1;
    const ClipId clip_id = next_id;
    const TimelineSegment timeline{start, span};
    if (domain != Domain::Events) {
        Clip clip;
        clip.id = clip_id;
        clip.name = std::move(clip_name);
        clip.timeline = timeline;
        clip.content = GeneratedClip{domain, GeneratedKind::Placeholder};
        return clip;
    }
    // Span becomes seconds, then beats, then ticks at 960 per beat: 48000 samples at 48000 Hz and
    // tempo 120 are 1 second, 2 beats, 1920 ticks. The result is at least 1, which is also the
    // value kept when the session has no sample rate.
    std::uint64_t ticks = 1;
    if (sample_rate != 0) {
        const double exact =
            static_cast<double>(span.value) / static_cast<double>(sample_rate) / (60.0 / tempo.value) * 960.0;
        ticks = std::max<std::uint64_t>(num::round_to_u64(exact), 1);
    }
    auto sequence = EventSequence::create(EventSegment{Ticks{0}, Ticks{ticks}, 960}, {}, {});
    if (!sequence) return std::nullopt;
    return Clip::event(clip_id, std::move(clip_name), timeline, std::move(*sequence));
}

}  // namespace velmora
