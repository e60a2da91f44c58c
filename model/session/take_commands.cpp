// Committing takes: a finished MIDI take becomes an event clip on the armed
// instrument lane, finished audio takes become imported media and clips on
// their lanes, each commit one history record. A take that cannot be placed is
// handed back with its reason, never dropped: a MIDI take lives only in memory.
#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "gui/core/app.hpp"
#include "model/session/outside_text.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

using devices::Domain;

// Ticks per beat, used both to convert times and to label the sequence's segment; the two must
// agree or notes would play at the wrong speed.
constexpr std::uint32_t kTakePpq = 960;

// round(samples / rate / (60 / tempo) * 960), 0 when negative or at rate 0.
std::uint64_t take_ticks(std::uint64_t samples, std::uint32_t rate, double tempo) {
    // Without this the division below would be by zero.
    if (rate == 0) return 0;
    // Example: 48000 samples at 48000 Hz and tempo 120 are 1 second, or 2 beats of 0.5 seconds,
    // giving 1920 ticks.
    return num::round_to_u64(static_cast<double>(samples) / static_cast<double>(rate) / (60.0 / tempo) *
                             static_cast<double>(kTakePpq));
}

// "lead_synth_take_3": the track's name in lower case, spaces as underscores.
std::string take_name(const Track& t) {
    std::string base = text::to_lower(t.name);
    std::replace(base.begin(), base.end(), ' ', '_');
    // The number is the lane's clip count plus one, so call this before the new clip lands.
    return fmt::format("{}_take_{}", base, t.clips.size() + 1);
}

}  // namespace

namespace media {

// Makes one lane for each pair of target and voice. Points keep the order the events came in;
// nothing here sorts them by time.
std::vector<ControlLane> captured_lanes(const std::vector<CapturedControl>& events, std::uint32_t sample_rate,
                                        double tempo) {
    // An ordered map, so the lanes come out in key order whatever control was moved first.
    std::map<std::pair<ControlTarget, VoiceId>, std::vector<ControlPoint>> groups;
    for (const CapturedControl& e : events) {
        groups[{e.target, e.voice}].push_back(
            ControlPoint{0, Ticks{take_ticks(e.at, sample_rate, tempo)}, e.value, {}});
    }
    std::vector<ControlLane> lanes;
    lanes.reserve(groups.size());
    for (auto& [key, points] : groups) lanes.emplace_back(key.first, key.second, std::move(points));
    return lanes;
}

}  // namespace media

// Returns nullopt when the take has landed, otherwise the reason it did not. The clip reaches the
// session only through the tracked group at the end, so an earlier return leaves the tracks as
// they were.
std::optional<std::string> Session::commit_take(Samples start, Samples span,
                                                const std::vector<media::RecordedNote>& notes,
                                                const std::vector<media::CapturedControl>& controls,
                                                std::uint64_t at, gui::Context<Session>& cx) {
    const auto target = armed_instrument();
    if (!target) return "no armed instrument lane takes the recording";

    std::vector<Note> kept;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const media::RecordedNote& n = notes[i];
        // Notes with zero velocity are left out, and a take holding only such notes and no
        // controls counts as empty.
        if (n.velocity.value == 0) continue;
        Note note;
        // The id is the note's index in the recording: unique within the clip, with gaps where
        // silent notes were skipped.
        note.id = NoteId{i};
        note.start = Ticks{take_ticks(n.start, sample_rate, tempo.value)};
        // A very short note can round to 0 ticks, so it is raised to 1. At 48000 Hz and tempo 120
        // a tick is 25 samples, and a 12-sample note would round to 0.
        note.length = Ticks{std::max<std::uint64_t>(take_ticks(n.length, sample_rate, tempo.value), 1)};
        note.pitch = n.pitch;
        note.velocity = n.velocity;
        note.release = n.release;
        note.voice = n.voice;
        kept.push_back(note);
    }
    auto lanes = media::captured_lanes(controls, sample_rate, tempo.value);
    if (kept.empty() && lanes.empty()) return "nothing was recorded";

    const std::uint64_t window = std::max<std::uint64_t>(take_ticks(span.value, sample_rate, tempo.value), 1);
    auto sequence = EventSequence::create(EventSegment{Ticks{0}, Ticks{window}, kTakePpq}, std::move(kept),
                                          std::move(lanes));
    if (!sequence) return "the recorded notes do not make a sequence";

    const Track& lane = *track(*target);
    std::string clip_name = take_name(lane);
    // The window above was raised to at least 1 tick, so an empty span has to be caught here,
    // before an id is taken.
    if (span.value == 0) return "the take has no length";
    next_id += 1;
    // Built in place: a braced list would copy the clip into the vector.
    std::vector<std::pair<TrackId, Clip>> arriving;
    arriving.emplace_back(
        *target, Clip::event(next_id, clip_name, TimelineSegment{start, span}, std::move(*sequence)));
    auto ops = clip_arrival_ops(arriving);
    if (!ops) return "the take cannot land on its lane";
    if (!apply_group_tracked(std::move(*ops), fmt::format("Recorded {}", clip_name), at, cx)) {
        return "the session refused the take";
    }
    return std::nullopt;
}

// Returns the takes that were not placed, each with its reason; an empty result means all landed.
// A take failing its own checks is set aside alone, while a refusal of the group hands back the
// rest together.
std::vector<media::SkippedTake> Session::commit_audio_takes(std::vector<routing::AudioTake> takes,
                                                            std::uint64_t at, gui::Context<Session>& cx) {
    std::vector<media::SkippedTake> skipped;
    std::vector<routing::AudioTake> placed;
    std::vector<SessionOp> imports;
    std::vector<std::pair<TrackId, Clip>> clips;
    for (routing::AudioTake& take : takes) {
        const Track* t = track(take.track);
        if (!t || t->role != TrackRole::Lane || t->input_domain != Domain::Audio) {
            skipped.push_back({std::move(take), "its track is no longer an audio lane"});
            continue;
        }
        // Converts the take's length to project-rate samples; an overflowing result stops at the
        // 64-bit top. A rate of 0 yields 0, which the next check turns away.
        const std::uint64_t frames = take.sample_rate == 0
                                         ? 0
                                         : num::checked_mul_div(take.frames, std::uint64_t{sample_rate},
                                                                std::uint64_t{take.sample_rate})
                                               .value_or(std::numeric_limits<std::uint64_t>::max());
        if (frames == 0) {
            skipped.push_back({std::move(take), "the take has no length"});
            continue;
        }
        // The path is tested first and its reason is kept; the name is tested only if the path
        // passes.
        auto refusal = utf8_refusal("the take's file path", take.path);
        if (!refusal) refusal = utf8_refusal("the take's name", take.name);
        if (refusal) {
            skipped.push_back({std::move(take), std::move(*refusal)});
            continue;
        }
        // Ids are taken only once the take has passed its checks: one for the asset, the next for
        // the clip.
        next_id += 1;
        const AssetId asset_id = next_id;
        next_id += 1;
        const ClipId clip_id = next_id;

        import::AudioStream stream;
        stream.index = 0;
        stream.codec = take.bit_depth == 32 ? "PCM float" : "PCM";
        stream.layout = take.layout;
        stream.sample_rate = take.sample_rate;
        stream.bit_depth = take.bit_depth;
        stream.frames = take.frames;
        import::MediaProfile profile;
        profile.name = take.name;
        profile.locator = take.path;
        profile.container = "WAVE";
        profile.audio = {std::move(stream)};
        imports.emplace_back(op::ImportMedia{std::move(profile), asset_id});

        Clip clip;
        clip.id = clip_id;
        clip.name = take.name;
        clip.timeline = TimelineSegment{Samples{take.start}, Samples{frames}};
        // Stream 0 matches the index set on the stream above, which is how source_extent finds it
        // again. The segment covers the whole take, in project-rate samples like the timeline.
        clip.content = MediaClip{asset_id, *StreamSelection::audio(0, ChannelSelection::all()),
                                 SourceSegment{0, frames, std::nullopt}};
        clips.emplace_back(take.track, std::move(clip));
        // Moved last, since the path, name and track are read above. The take is kept so it can be
        // handed back if the group fails.
        placed.push_back(std::move(take));
    }
    // With nothing to place, no group is applied and no history record is made.
    if (clips.empty()) return skipped;

    const std::string description =
        clips.size() == 1 ? fmt::format("Recorded {}", clips.front().second.name)
                          : fmt::format("Recorded {}", session::noun_count(clips.size(), "take"));
    auto landing = clip_arrival_ops(clips);
    std::string reason;
    if (!landing) {
        reason = "the takes cannot land on their lanes";
    } else {
        // Imports go ahead of the clip operations, so the media is in the session before a clip
        // refers to it.
        imports.insert(imports.end(), std::make_move_iterator(landing->begin()),
                       std::make_move_iterator(landing->end()));
        if (apply_group_tracked(std::move(imports), description, at, cx)) return skipped;
        reason = "the session refused the takes";
    }
    // The group was not applied, so each take that had passed its checks goes back with the same
    // reason.
    for (routing::AudioTake& take : placed) skipped.push_back({std::move(take), reason});
    return skipped;
}

}  // namespace velmora
