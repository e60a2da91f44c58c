/*
 * Builds timelines in memory, exports them with TimelineDocument::from_timeline and checks either
 * the JSON or the error that comes back. The builder functions near the top return whole
 * timelines, which the golden test compares byte for byte with stored files. The spot checks
 * compare short texts through compact(), or call the time export directly for a single value. The
 * refusal table edits a plain track and clip, adds them to a timeline, and compares the error type
 * and the full message. Ids are made from fixed numbers, so the expected texts can spell them out.
 */
#include "kestrel/kestrel-timeline/timeline_document.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel::test::timeline_document_test {
namespace {

// `at` counts units of `tb`, not seconds: with the default 1/48000 timebase, 24000 is half a
// second.
ClipControlPoint point(ControlValue v, double at, Timebase tb = kTicks) {
    return ClipControlPoint{std::move(v), Timestamp{at, tb}};
}
// Points built without an explicit interpolation are Hold, so a fixture that wants a ramp has to
// ask for Linear.
ControlValue f(float v, Interpolation i = Interpolation::Hold) { return ControlValue::of_float(v, i); }
ControlValue b(bool v) { return ControlValue::of_bool(v); }
AuthoredValue constant(ControlValue v) { return AuthoredValue::constant(std::move(v)); }
AuthoredValue keys(std::vector<ClipControlPoint> p) { return AuthoredValue::keyframes(std::move(p)); }

// Turns the textual form, such as vst3.param[2], into the typed address a write holds. The address
// has to parse, because the result is dereferenced right after the check.
ControlWrite filter_write(std::string_view address, AuthoredValue value) {
    auto parsed = ControlAddress::from_str(address);
    EXPECT_TRUE(parsed) << parsed.error().message();
    return ControlWrite{*parsed, std::move(value)};
}

// Adds a 1/30 video rate beside the audio rate, so an exported time has two rates it could be
// written in.
TimelineFormat av_format() {
    TimelineFormat format = audio_format();
    format.video = TimelineVideoFormat{};
    format.video->width = 640;
    format.video->height = 360;
    format.video->timebase = Timebase{1, 30};
    return format;
}

// Gives the bytes the values A0, A1 and so on up to AF. As no two are equal, a swapped or dropped
// byte would show in the a0a1a2a3-a4a5-... text expected below.
TimelineId timeline_uuid() {
    TimelineId id;
    for (std::size_t i = 0; i < id.uuid.size(); ++i) id.uuid[i] = static_cast<std::uint8_t>(0xA0 + i);
    return id;
}

// ------------------------------------------------------------------ golden documents

std::filesystem::path golden_dir() {
    // A golden directory under the working directory wins; otherwise the one beside this source
    // file is used, which relies on the path the compiler recorded in __FILE__.
    if (std::filesystem::exists("golden")) return "golden";
    return std::filesystem::path(__FILE__).parent_path() / "golden";
}

std::string read_text(const std::filesystem::path& path) {
    // Binary mode keeps line endings as stored, since the golden comparison is exact to the byte.
    // The goldens are written in binary mode for the same reason.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts keyframed and constant controls on one clip, with a keyframed mute on the track around it,
// so a single golden shows both spellings side by side.
Timeline file_clip_with_routing() {
    Timeline timeline(timeline_uuid(), audio_format(), OverlapPolicy::Error);
    auto track = timeline.create_track(track_id(0), 0, true);
    // The gate is open from 0 and mutes at tick 24000, half a second in. Keyframed gates are
    // accepted on a track, while the refusal table shows them rejected on a clip.
    EXPECT_TRUE(track->with_control(
        TrackControlWrite{MixerControl::mute(), keys({point(b(false), 0), point(b(true), 24000)})}));
    ClipSpec spec = audio_spec(96000, 48000, "/media/a.wav");
    spec.audio_stream = 1;
    // Labels source channel 0 as L and channel 1 as R. The create() result is dereferenced at
    // once, so the list given here has to be valid.
    spec.channels = AudioChannelStatement::split_list(
        *ChannelSplitList::create({{0, ChannelPosition::L}, {1, ChannelPosition::R}}));
    auto clip = track->create_clip(clip_id(1), spec);
    EXPECT_TRUE(clip->with_control(ClipControlWrite{
        MixerControl::gain(), keys({point(f(0.5f, Interpolation::Linear), 0), point(f(1.0f), 48000)})}));
    EXPECT_TRUE(clip->with_control(ClipControlWrite{MixerControl::routing_cell(0, 0), constant(f(1.0f))}));
    EXPECT_TRUE(
        clip->with_control(ClipControlWrite{MixerControl::routing_cell(1, 1), keys({point(f(0.75f), 0)})}));
    // Cell (0, 1) is written after (1, 1), so row 0 is taken up again once row 1 has started. The
    // golden thereby pins how cells are ordered and grouped when the writes are not in row order.
    EXPECT_TRUE(clip->with_control(ClipControlWrite{MixerControl::routing_cell(0, 1), constant(f(0.25f))}));
    return timeline;
}

// A clip with no media behind it, timed in video frames: 60 units of 1/30 last two seconds. Only
// video playback is switched on here, and stream 2 is chosen explicitly so that the number has to
// reach the document.
Timeline placeholder() {
    Timeline timeline(timeline_uuid(), av_format(), OverlapPolicy::Error);
    ClipSpec spec;
    spec.source = ClipSource::placeholder();
    spec.duration = 60;
    spec.timebase = Timebase{1, 30};
    spec.play_video = true;
    spec.video_stream = 2;
    EXPECT_TRUE(timeline.create_track(track_id(0), 0, true)->create_clip(clip_id(1), spec));
    return timeline;
}

Timeline midi() {
    Timeline timeline(timeline_uuid(), audio_format(), OverlapPolicy::Error);
    ClipSpec spec;
    // The two notes use different timebases on purpose. The first is given in 1/48000 ticks, the
    // second in whole seconds with a fractional 0.5, which equals tick 24000, so both forms have
    // to survive the export.
    spec.source = ClipSource::midi(
        {*MidiNote::create(Timestamp{0, kTicks}, Timestamp{24000, kTicks}, 60, 100),
         *MidiNote::create(Timestamp{0.5, Timebase{1, 1}}, Timestamp{1, Timebase{1, 1}}, 64, 90)});
    // No timebase is set on this spec, so the 96000 is counted in whatever ClipSpec uses by
    // default.
    spec.duration = 96000;
    spec.play_audio = true;
    EXPECT_TRUE(timeline.create_track(track_id(0), 0, true)->create_clip(clip_id(1), spec));
    return timeline;
}

// Covers the value kinds a filter parameter can carry: keyframed floats, a boolean, a text and a
// plain number. The second filter has no controls at all, which pins how an empty one is written.
Timeline keyframed_filter_controls() {
    Timeline timeline(timeline_uuid(), audio_format(), OverlapPolicy::Error);
    auto clip = timeline.create_track(track_id(0), 0, true)->create_clip(clip_id(1), audio_spec(48000));
    auto filter = clip->create_filter(filter_id(1), "vst3");
    EXPECT_TRUE(filter->with_control(filter_write(
        "vst3.param[2]", keys({point(f(0.0f), 0), point(f(1.0f, Interpolation::Linear), 4800)}))));
    // Parameters are written in the order 2, 10, 1, 0. Sorted as text, param[10] would come before
    // param[2], so write order, text order and numeric order all differ and the golden tells them
    // apart.
    EXPECT_TRUE(filter->with_control(filter_write("vst3.param[10]", constant(b(true)))));
    EXPECT_TRUE(filter->with_control(filter_write("vst3.param[1]", constant(ControlValue::of_text("warm")))));
    EXPECT_TRUE(filter->with_control(filter_write("vst3.param[0]", constant(f(0.1f)))));
    EXPECT_TRUE(clip->create_filter(filter_id(2), "vst3"));
    return timeline;
}

// The disabled track is created second but has index -1, so creation order and index order
// disagree. It keeps its clip and its own gain, which shows what the document retains for a track
// that is switched off.
Timeline disabled_track() {
    Timeline timeline(timeline_uuid(), audio_format(), OverlapPolicy::Error);
    EXPECT_TRUE(timeline.create_track(track_id(0), 0, true)->create_clip(clip_id(1), audio_spec(100)));
    auto off = timeline.create_track(track_id(-1), -1, false);
    auto clip = off->create_clip(clip_id(2), audio_spec(100, std::nullopt, "/media/b.wav"));
    // Constant clip gates are the accepted form; the same two controls with keyframes are refused
    // in the table below.
    EXPECT_TRUE(clip->with_control(ClipControlWrite{MixerControl::mute(), constant(b(true))}));
    EXPECT_TRUE(clip->with_control(ClipControlWrite{MixerControl::solo(), constant(b(false))}));
    EXPECT_TRUE(off->with_control(TrackControlWrite{MixerControl::gain(), constant(f(0.1f))}));
    return timeline;
}

// Clips of length 100 placed at 0 and 50 overlap from 50 to 100. The overwrite policy lets the
// second creation succeed, and the document is built from the timeline after both.
Timeline overwrite_policy() {
    Timeline timeline(TimelineId{}, audio_format(), OverlapPolicy::Overwrite);
    auto track = timeline.create_track(track_id(0), 0, true);
    EXPECT_TRUE(track->create_clip(clip_id(1), audio_spec(100, 0)));
    EXPECT_TRUE(track->create_clip(clip_id(2), audio_spec(100, 50, "/media/b.wav")));
    return timeline;
}

TEST(TimelineDocument, DocumentsMatchTheirGoldens) {
    // The table holds functions rather than finished timelines, so each one is built inside the
    // loop and a failed expectation in a builder is reported under that fixture's trace name.
    const std::pair<const char*, std::function<Timeline()>> fixtures[] = {
        {"file_clip_routing.json", file_clip_with_routing},
        {"placeholder.json", placeholder},
        {"midi.json", midi},
        {"filter_keyframes.json", keyframed_filter_controls},
        {"disabled_track.json", disabled_track},
        {"overwrite_policy.json", overwrite_policy},
    };
    for (const auto& [name, build] : fixtures) {
        SCOPED_TRACE(name);
        auto document = TimelineDocument::from_timeline(build());
        // A failed export ends the whole test here, whereas a text mismatch or a missing golden
        // only marks a failure and lets the remaining fixtures run.
        ASSERT_TRUE(document) << document.error().message();
        const std::string text = document->to_json(true);
        const std::filesystem::path path = golden_dir() / name;
        // A missing golden is created from the current output, yet the test still fails. Otherwise
        // the first run would accept whatever the exporter happened to produce.
        if (!std::filesystem::exists(path)) {
            std::ofstream(path, std::ios::binary) << text;
            ADD_FAILURE() << "wrote the missing golden document " << path << "; review it";
            continue;
        }
        EXPECT_EQ(text, read_text(path));
    }
}

// ------------------------------------------------------------------ spot checks

std::string compact(const Timeline& timeline) {
    // On a failed export the caller gets an empty string, so its own comparison fails as well and
    // the absent document is not dereferenced.
    auto document = TimelineDocument::from_timeline(timeline);
    EXPECT_TRUE(document) << document.error().message();
    return document ? document->to_json(false) : std::string();
}

TEST(TimelineDocument, EmptyTimelinesAndPolicies) {
    // A non-default id is written as uuid, while a default one leaves the key out. Likewise the
    // Error policy is left unsaid and Overwrite is spelled out.
    EXPECT_EQ(compact(Timeline(timeline_uuid(), std::nullopt, OverlapPolicy::Error)),
              R"({"uuid":"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf","tracks":[]})");
    EXPECT_EQ(compact(Timeline(TimelineId{}, std::nullopt, OverlapPolicy::Overwrite)),
              R"({"overlap_policy":"overwrite","tracks":[]})");
    // Exporting without a declared format works here because no clip needs a time written. The
    // first refusal case below shows that even a start of 0 fails once there is a clip. An enabled
    // track writes no enabled key, and its empty clip list stays in the text.
    Timeline no_clips(TimelineId{}, std::nullopt, OverlapPolicy::Error);
    ASSERT_TRUE(no_clips.create_track(track_id(0), 0, true));
    EXPECT_EQ(compact(no_clips),
              R"({"tracks":[{"id":")" + track_id(0).text() + R"(","index":0,"clips":[]}]})");
}

TEST(TimelineDocument, TimesLandOnTheFirstRateTheyFit) {
    TimelineFormat audio_only = audio_format();
    struct Case {
        TimelineFormat format;
        Timestamp start;
        std::string expected;
    };
    // One second is exactly 30 frames, so the video rate takes it. One tick is 1/1600 of a frame
    // and misses the frame grid, so it falls through to audio sample 1. Without a video block the
    // same second becomes 48000 audio samples. A position of 1.9 frames is written as 1: the
    // fraction is cut off, not rounded, and does not push the time on to the audio rate.
    const Case cases[] = {
        {av_format(), Timestamp{1, Timebase{1, 1}}, R"("start_v_smp":30)"},
        {av_format(), Timestamp{1, kTicks}, R"("start_a_smp":1)"},
        {audio_only, Timestamp{1, Timebase{1, 1}}, R"("start_a_smp":48000)"},
        {av_format(), Timestamp{1.9, Timebase{1, 30}}, R"("start_v_smp":1)"},
    };
    for (const Case& c : cases) {
        const TimeExportContext context = TimeExportContext::from_format(c.format);
        auto time = context.export_serialized(c.start, "Clip x", "start");
        ASSERT_TRUE(time) << time.error().message();
        velmora::json::Writer out;
        // The time writes bare fields, not a value of its own, so an object has to be open around
        // the call.
        out.begin_object();
        time->write_fields(out, "start");
        out.end_object();
        EXPECT_EQ(out.str(), "{" + c.expected + "}");
    }
}

TEST(TimelineDocument, ValuesAndNames) {
    Timeline timeline(TimelineId{}, audio_format(), OverlapPolicy::Error);
    auto clip = timeline.create_track(track_id(0), 0, true)->create_clip(clip_id(1), audio_spec(10));
    // 0.1f has no exact binary form. The expected 0.10000000149011612 is the float widened to
    // double, so the test fails if the exporter shortens it to 0.1.
    ASSERT_TRUE(clip->with_control(ClipControlWrite{MixerControl::gain(), constant(f(0.1f))}));
    // Index 9 is the last position on the 10-wide bus, for the row as well as the coefficient, and
    // both come out by channel name. Index 10 is refused in the table below.
    ASSERT_TRUE(clip->with_control(ClipControlWrite{MixerControl::routing_cell(9, 9), constant(f(2.0f))}));
    const std::string text = compact(timeline);
    EXPECT_NE(text.find(R"("gain":0.10000000149011612)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"channel":"RTM","coefficients":[{"channel":"RTM","value":2.0}]})"),
              std::string::npos)
        << text;
    // Both checks are for absence: no video key anywhere, and no audio object that opens with a
    // stream key, as neither was asked for.
    EXPECT_EQ(text.find("\"video\""), std::string::npos);
    EXPECT_EQ(text.find("\"audio\":{\"stream"), std::string::npos);
}

// ------------------------------------------------------------------ failures

TEST(TimelineDocument, EveryRefusalNamesItsValue) {
    // Each edit receives the track and clip before they join the timeline. `format` comes last and
    // has a default, so just the case that needs a missing format has to name it.
    struct Case {
        std::string name;
        std::function<void(authoring::Track&, ClipDescriptor&)> edit;
        ErrorType kind;
        std::string message;
        std::optional<TimelineFormat> format = audio_format();
    };
    // The lambda copies the write, because it is kept in the table and runs long after the
    // argument is gone. The two helpers below do the same.
    const auto with_clip = [](ClipControlWrite w) {
        return [w](authoring::Track&, ClipDescriptor& c) { c.controls.push_back(w); };
    };
    const auto with_track = [](TrackControlWrite w) {
        return [w](authoring::Track& t, ClipDescriptor&) { t.controls.push_back(w); };
    };
    const auto source = [](ClipSource s) {
        return [s](authoring::Track&, ClipDescriptor& c) { c.source = s; };
    };
    const Case cases[] = {
        {"no declared format", [](authoring::Track&, ClipDescriptor&) {}, ErrorType::InvalidArgument,
         "Clip /media/a.wav: start (0 samples at 1/48000 ticks) lands on no declared rate's sample edge — "
         "the wire "
         "grammar cannot denominate it (re-pin the time or declare its format block)",
         std::nullopt},
        {"a rate that fits nothing",
         [](authoring::Track&, ClipDescriptor& c) {
             // One seventh of a second is 48000 / 7, about 6857.14 samples, so it lies on no edge
             // of the only declared rate.
             c.offset = Timestamp{1, Timebase{1, 7}};
         },
         ErrorType::InvalidArgument,
         "Clip /media/a.wav: offset (1 samples at 1/7 ticks) lands on no declared rate's sample edge — the "
         "wire "
         "grammar cannot denominate it (re-pin the time or declare its format block)"},
        {"a scheme other than file", source(ClipSource::uri("http://h/x.wav")), ErrorType::InvalidArgument,
         "Clip http://h/x.wav: only a file-shaped source has a wire `path` spelling — a Uri clip source must "
         "be "
         "file-shaped (a bare path or a file: URI); got scheme 'http' in 'http://h/x.wav'"},
        {"a path that does not resolve", source(ClipSource::uri("file://host/x.wav")),
         ErrorType::InvalidArgument,
         "the file: URI 'file://host/x.wav' carries a non-empty authority, which names no local path — spell "
         "the file "
         "as file:///abs/path or a bare path"},
        {"live notes", source(ClipSource::live_notes()), ErrorType::InvalidState,
         "Clip live notes: a process-local live note source has no timeline-document spelling"},
        {"gain of another kind", with_clip({MixerControl::gain(), constant(ControlValue::of_integer(1))}),
         ErrorType::InvalidArgument,
         "Clip /media/a.wav: the audio clause's gain takes a number — the authored value has no wire "
         "spelling"},
        {"coefficient of another kind", with_clip({MixerControl::routing_cell(0, 0), constant(b(true))}),
         ErrorType::InvalidArgument,
         "Clip /media/a.wav: the audio clause's coefficient takes a number — the authored value has no wire "
         "spelling"},
        {"keyframed clip mute", with_clip({MixerControl::mute(), keys({point(b(true), 0)})}),
         ErrorType::InvalidArgument,
         "Clip /media/a.wav: a keyframed clip mute has no loadable wire spelling — clip gates are constant "
         "(the shared "
         "secondary mixer has no per-slice instance to hold a collapsed constant)"},
        {"keyframed clip solo", with_clip({MixerControl::solo(), keys({point(b(true), 0)})}),
         ErrorType::InvalidArgument,
         "Clip /media/a.wav: a keyframed clip solo has no loadable wire spelling — a single-input secondary "
         "mixer has "
         "nothing to solo against"},
        {"track gate of another kind", with_track({MixerControl::solo(), constant(f(1.0f))}),
         ErrorType::InvalidArgument,
         "Track 0: solo must be a boolean constant or a boolean keyframe envelope — the wire gate grammar "
         "has no other "
         "spelling"},
        {"empty keyframes", with_track({MixerControl::gain(), keys({})}), ErrorType::InvalidArgument,
         "Track 0: gain keyframes is empty — the wire rejects an empty keyframe list, so it has no spelling"},
        {"empty gate keyframes", with_track({MixerControl::mute(), keys({})}), ErrorType::InvalidArgument,
         "Track 0: mute keyframes is empty — the wire rejects an empty keyframe list, so it has no spelling"},
        {"a keyframe that is not a Float", with_clip({MixerControl::gain(), keys({point(b(true), 0)})}),
         ErrorType::InvalidArgument,
         "Clip /media/a.wav: a gain keyframe carries a non-Float value — wire keyframes target a Float "
         "control"},
        {"a gate point that is not a Bool", with_track({MixerControl::mute(), keys({point(f(1.0f), 0)})}),
         ErrorType::InvalidArgument,
         "Track 0: a mute gate point carries a non-boolean value — a gate is Bool-valued"},
        {"a position past the bus", with_clip({MixerControl::routing_cell(0, 10), constant(f(1.0f))}),
         ErrorType::InvalidArgument,
         "Clip /media/a.wav: coefficient 10 is past the 10-wide canonical bus — no wire spelling"},
        {"a lane past the bus", with_track({MixerControl::routing_cell(10, 0), constant(f(1.0f))}),
         ErrorType::InvalidArgument,
         "Track 0: position 10 is past the 10-wide canonical bus — no wire spelling"},
        {"a filter value of another kind",
         [](authoring::Track&, ClipDescriptor& c) {
             // The message names the control as param[2], without the vst3 prefix the address was
             // parsed from.
             c.filters.push_back(
                 authoring::Filter{filter_id(1),
                                   "vst3",
                                   {filter_write("vst3.param[2]", constant(ControlValue::of_integer(3)))}});
         },
         ErrorType::InvalidArgument,
         "Clip /media/a.wav: control 'param[2]' holds a value kind the wire grammar cannot express — wire "
         "scalars are "
         "numbers, booleans, and strings"},
        {"the clip fails before the track",
         [&](authoring::Track& t, ClipDescriptor& c) {
             // Clip and track carry the same mistake, so only the order of work decides which is
             // reported. The expected message names the clip.
             t.controls.push_back({MixerControl::gain(), keys({})});
             c.controls.push_back({MixerControl::gain(), keys({})});
         },
         ErrorType::InvalidArgument,
         "Clip /media/a.wav: gain keyframes is empty — the wire rejects an empty keyframe list, so it has no "
         "spelling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline(TimelineId{}, c.format, OverlapPolicy::Error);
        authoring::Track t = track(0, {});
        ClipDescriptor clip_desc = ClipDescriptor::from_spec(clip_id(1), audio_spec(10));
        // The edit has to run before the next line, which copies the descriptor into the track; a
        // later change to clip_desc would not reach the timeline.
        c.edit(t, clip_desc);
        t.clips.push_back(clip_desc);
        // Adding the finished track through the authoring view must succeed, so the refusal that
        // follows comes from the export and not from building the timeline.
        ASSERT_TRUE(timeline.authoring_view().add_track(t));
        auto failed = TimelineDocument::from_timeline(timeline);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().error_type(), c.kind);
        EXPECT_EQ(failed.error().message(), c.message);
    }

    // The last two tracks have different ids but share index -1. Creating them is allowed, and it
    // is the export that insists on unique indices.
    Timeline twice(TimelineId{}, audio_format(), OverlapPolicy::Error);
    ASSERT_TRUE(twice.create_track(track_id(0), 0, true));
    ASSERT_TRUE(twice.create_track(track_id(-1), -1, true));
    ASSERT_TRUE(twice.create_track(track_id(-2), -1, true));
    auto failed = TimelineDocument::from_timeline(twice);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "cannot export: duplicate track index -1 — track indices must be unique");
}

}  // namespace
}  // namespace kestrel::test::timeline_document_test
