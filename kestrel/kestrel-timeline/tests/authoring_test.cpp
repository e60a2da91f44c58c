/*
 * Tests the free functions and value types beneath the timeline's verbs: source labels and paths,
 * channel statements, timebase choice, input validation and id text. Clips and tracks are built by
 * hand and passed straight in, so no timeline object takes part. Most tests walk a table whose
 * rows pair an input with its full error text, where an empty error means that the input is
 * accepted. The messages are compared word for word, so rewording one in the library means
 * changing its row here.
 */
#include "kestrel/kestrel-timeline/authoring.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using authoring::Track;

element_ids::ClipId clip_id(std::uint8_t n) {
    element_ids::ClipId id;
    id.uuid[15] = n;
    return id;
}

// All clips share one id, which does no harm here because these functions are given plain lists
// and the messages checked below name clips by source label. Start and duration are plain tick
// counts, and the timebase keeps its default.
ClipDescriptor audio_clip(ClipSource source, std::int64_t start = 0, std::int64_t duration = 10) {
    ClipSpec spec;
    spec.start = start;
    spec.duration = duration;
    spec.play_audio = true;
    spec.source = std::move(source);
    return ClipDescriptor::from_spec(clip_id(1), std::move(spec));
}

// The track id and the track controls stay at their defaults. Tests that need controls add them
// afterwards.
Track track(std::int32_t index, std::vector<ClipDescriptor> clips, bool enabled = true) {
    Track t;
    t.index = index;
    t.enabled = enabled;
    t.clips = std::move(clips);
    return t;
}

// The label is the name under which a clip appears in error messages, so its form matters to the
// validation tests further down.
TEST(ClipSource, LabelsAndFileShape) {
    EXPECT_EQ(audio_clip(ClipSource::uri("/a.wav")).source_label(), "/a.wav");
    EXPECT_EQ(audio_clip(ClipSource::placeholder()).source_label(), "synthetic:placeholder");
    EXPECT_EQ(audio_clip(ClipSource::midi({})).source_label(), "midi:0 notes");
    EXPECT_EQ(audio_clip(ClipSource::live_notes()).source_label(), "live notes");

    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    // Text before a colon counts as a scheme only if it starts with a letter and goes on with
    // letters, digits, '+', '.' or '-'. So ':odd', 'a b:c' and '1x:y' pass as bare paths, while
    // 'c:x' is refused for its one-letter scheme. The file scheme matches in either case, and the
    // message repeats the scheme as it was written.
    const Case cases[] = {
        {"/a/b.wav", ""},
        {"rel.wav", ""},
        {":odd", ""},
        {"a b:c", ""},
        {"1x:y", ""},
        {"file:///a.wav", ""},
        {"FILE:rel.wav", ""},
        {"", "a Uri clip source is empty — nothing to open"},
        {"c:x",
         "a Uri clip source must be file-shaped (a bare path or a file: URI); got scheme 'c' in 'c:x'"},
        {"http://h/x.wav",
         "a Uri clip source must be file-shaped (a bare path or a file: URI); got scheme 'http' in "
         "'http://h/x.wav'"},
        {"S3+x.y-z:a",
         "a Uri clip source must be file-shaped (a bare path or a file: URI); got scheme 'S3+x.y-z' in "
         "'S3+x.y-z:a'"},
    };
    for (const Case& c : cases) {
        auto result = ClipSource::uri(c.text).validate_file_shaped();
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << c.text;
        } else {
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error().error_type(), ErrorType::InvalidArgument);
            EXPECT_EQ(result.error().message(), c.error);
        }
    }
    // A placeholder has no path, so the shape rule does not apply to it.
    EXPECT_TRUE(ClipSource::placeholder().validate_file_shaped().has_value());
}

// A source is turned into an absolute path, or refused when it names no local file.
TEST(ResolveSourcePath, SchemesAuthoritiesAndEmptyPaths) {
    // Relative sources are expected to resolve against the working directory, so the expected
    // paths are built from it at run time and the test does not depend on where it is started.
    const std::filesystem::path cwd = std::filesystem::current_path();
    struct Case {
        std::string text;
        std::string path;   // expected when accepted
        std::string error;  // expected when refused
    };
    const Case cases[] = {
        {"file:///a/b.wav", "/a/b.wav", ""},
        {"FILE:rel.wav", (cwd / "rel.wav").string(), ""},
        {"/x/%20y.wav", "/x/%20y.wav", ""},
        {"plain.wav", (cwd / "plain.wav").string(), ""},
        {"file://host/x", "",
         "the file: URI 'file://host/x' carries a non-empty authority, which names no local path — spell the "
         "file as "
         "file:///abs/path or a bare path"},
        {"file://", "",
         "cannot resolve source 'file://' to an absolute path: cannot make an empty path absolute"},
        {"file:", "",
         "cannot resolve source 'file:' to an absolute path: cannot make an empty path absolute"},
    };
    for (const Case& c : cases) {
        auto result = authoring::resolve_source_path(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(result.has_value()) << c.text;
            EXPECT_EQ(result->string(), c.path);
        } else {
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error().error_type(), ErrorType::InvalidArgument);
            EXPECT_EQ(result.error().message(), c.error);
        }
    }
}

// A channel statement has two forms. In a mask the place in the list is the input channel, while a
// split list names the input channel in each entry. The test converts both ways and then tries two
// masks that have no split list.
TEST(AudioChannelStatement, ConversionsFollowTheSplitListRules) {
    using P = ChannelPosition;
    // Input 0 goes to R, input 1 is off and input 2 goes to L, so the split list is {0, R}, {2,
    // L}. The position given for input 1 is dropped, since a split list holds active channels
    // only.
    auto mask = AudioChannelStatement::mask({{true, P::R}, {false, P::L}, {true, P::L}});
    auto list = mask.to_split_list();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->entries(), (std::vector<ChannelSplitEntry>{{0, P::R}, {2, P::L}}));
    EXPECT_EQ(mask.to_mask(), (std::vector<MaskEntry>{{true, P::R}, {false, P::L}, {true, P::L}}));

    auto split = AudioChannelStatement::split_list(*list);
    EXPECT_EQ(split.to_split_list(), list);
    // Input 1 is missing from the list but has to appear in the mask, or input 2 would slide into
    // its place. The gap is filled with an entry that is off and has position L, which equals the
    // original mask because that also had L there.
    EXPECT_EQ(split.to_mask(), (std::vector<MaskEntry>{{true, P::R}, {false, P::L}, {true, P::L}}));

    // With 33 entries the last index is 32, one past the highest channel that can be indexed, 31.
    std::vector<MaskEntry> wide(33);
    wide[32] = {true, P::L};
    auto out_of_range = AudioChannelStatement::mask(wide).to_split_list();
    ASSERT_FALSE(out_of_range.has_value());
    EXPECT_EQ(out_of_range.error().message(),
              "input channel index 32 is outside the 32 indexable channels (0–31)");

    // Two different inputs both go to C. A split list moves channels and does not add them, so
    // this is refused.
    auto summed = AudioChannelStatement::mask({{true, P::C}, {true, P::C}}).to_split_list();
    ASSERT_FALSE(summed.has_value());
    EXPECT_EQ(
        summed.error().message(),
        "output position C is paired twice; two channels onto one position is a sum — the mixer's job, never "
        "the split list's");
}

// Video counts when the track with index 0 has a clip that plays it from a source that can carry a
// picture. A placeholder qualifies and MIDI does not, even with `play_video` set.
TEST(TimelineActivation, VideoComesOnlyFromThePrimaryTrack) {
    ClipDescriptor video = audio_clip(ClipSource::uri("/v.mov"));
    video.play_video = true;
    ClipDescriptor midi_video = audio_clip(ClipSource::midi({}));
    midi_video.play_video = true;
    ClipDescriptor placeholder_video = audio_clip(ClipSource::placeholder());
    placeholder_video.play_video = true;

    EXPECT_TRUE(authoring::timeline_has_video({track(0, {video})}));
    // The primary track is found by its index and not by its place in the list, as it comes second
    // here.
    EXPECT_TRUE(authoring::timeline_has_video({track(-1, {}), track(0, {placeholder_video})}));
    // Video on another track does not count, even when the primary track has clips but no video.
    EXPECT_FALSE(
        authoring::timeline_has_video({track(0, {audio_clip(ClipSource::uri("/a"))}), track(-1, {video})}));
    EXPECT_FALSE(authoring::timeline_has_video({track(0, {midi_video})}));
    EXPECT_FALSE(authoring::timeline_has_video({track(1, {video})}));
    // Only the first track with index 0 counts.
    EXPECT_FALSE(authoring::timeline_has_video({track(0, {}), track(0, {video})}));
}

// Covers which medium sets the timeline's timebase and which declared formats are refused.
TEST(ResolveTimelineTimebase, ChoosesMediaAndRefusesUnusableFormats) {
    TimelineFormat format;
    format.audio = TimelineAudioFormat{};
    format.audio->sample_rate = 44100;
    format.video = TimelineVideoFormat{};
    format.video->timebase = Timebase{1, 25};

    // When both media are active video wins, so the result is the 1/25 frame timebase and not the
    // sample rate.
    auto video = authoring::resolve_timeline_timebase(true, true, format);
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->first, (Timebase{1, 25}));
    EXPECT_EQ(video->second, MediaType::Video);
    auto audio = authoring::resolve_timeline_timebase(false, true, format);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->first.ticks_per_second, 44100u);
    EXPECT_EQ(audio->second, MediaType::Audio);

    TimelineFormat zero_rate = format;
    zero_rate.audio->sample_rate = 0;
    TimelineFormat huge_rate = format;
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit value can hold. It is
    // refused, while the next lower value, in `max_rate`, is accepted.
    huge_rate.audio->sample_rate = 4'294'967'296;
    TimelineFormat max_rate = format;
    max_rate.audio->sample_rate = 4'294'967'295;
    TimelineFormat zero_frame = format;
    zero_frame.video->timebase = Timebase{0, 25};
    TimelineFormat negative_frame = format;
    negative_frame.video->timebase = Timebase{-1, 25};
    TimelineFormat no_blocks;

    struct Case {
        bool video;
        bool audio;
        std::optional<TimelineFormat> format;
        std::string error;
    };
    // A format without the needed block and no format at all lead to the same kind of message.
    // With neither medium active the call fails even though the format is complete.
    const Case cases[] = {
        {false, false, format, "timeline activates no media type — nothing to derive"},
        {true, false, no_blocks,
         "the timeline activates video but declares no format.video block — declare the render format; "
         "render "
         "targets are never inferred from a source"},
        {false, true, std::nullopt,
         "the timeline activates audio but declares no format.audio block — declare the render format; "
         "render "
         "targets are never inferred from a source"},
        {false, true, zero_rate,
         "the timeline declares sample rate 0 in its format.audio block — a sample rate must be positive"},
        {false, true, huge_rate,
         "the timeline declares sample rate 4294967296 in its format.audio block — a sample rate must be "
         "positive"},
        {true, false, zero_frame,
         "the timeline declares frame timebase 0/25 in its format.video block — both terms must be positive"},
        {true, false, negative_frame,
         "the timeline declares frame timebase -1/25 in its format.video block — both terms must be "
         "positive"},
    };
    for (const Case& c : cases) {
        auto result = authoring::resolve_timeline_timebase(c.video, c.audio, c.format);
        ASSERT_FALSE(result.has_value()) << c.error;
        EXPECT_EQ(result.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(result.error().message(), c.error);
    }
    // The largest accepted rate has to come back unchanged, which would reveal a narrowing or
    // signed conversion on the way.
    auto widest = authoring::resolve_timeline_timebase(false, true, max_rate);
    ASSERT_TRUE(widest.has_value());
    EXPECT_EQ(widest->first.ticks_per_second, 4'294'967'295u);
}

// The validator reports one problem at a time, and the rows follow its order: no clips, no active
// medium, then the checks on single clips.
TEST(ValidateAuthoringInputs, FirstProblemInOrder) {
    ClipDescriptor silent = audio_clip(ClipSource::uri("/a.wav"));
    silent.play_audio = false;
    // Built with the same `debug()` call that the message relies on, so the test does not fix how
    // a timestamp is printed. The 1/48000 timebase has to match the default that `audio_clip`
    // leaves in place.
    const std::string start_debug = Timestamp{-1.0, Timebase{1, 48000}}.debug();

    struct Case {
        std::vector<Track> tracks;
        std::string error;  // empty: accepted
    };
    // The limits are tested on both sides: start -1 is refused and 0 accepted, duration 0 is
    // refused and 1 accepted. The last row has a bad start and a bad duration on a disabled track
    // and still passes. Its clip therefore counts for the first two checks, which ask for a clip
    // and for an active medium, or one of those errors would appear.
    const Case cases[] = {
        {{track(0, {})}, "the timeline has no clips — nothing to realize"},
        {{track(0, {silent})},
         "the timeline activates no media type — no clip has play_video or play_audio enabled"},
        {{track(0, {audio_clip(ClipSource::uri("ftp:x"))})},
         "Clip 'ftp:x' on track 0: a Uri clip source must be file-shaped (a bare path or a file: URI); got "
         "scheme "
         "'ftp' in 'ftp:x'"},
        {{track(0, {audio_clip(ClipSource::uri("/a.wav"), -1)})},
         "Clip /a.wav on track 0 has an invalid start: " + start_debug},
        {{track(0, {audio_clip(ClipSource::uri("/a.wav"), 0)})}, ""},
        {{track(-2, {audio_clip(ClipSource::placeholder(), 0, 0)})},
         "Clip synthetic:placeholder on track -2 has an invalid duration: 0"},
        {{track(0, {audio_clip(ClipSource::placeholder(), 0, 1)})}, ""},
        // Disabled tracks are left out of the per-clip checks.
        {{track(0, {audio_clip(ClipSource::uri("/a.wav"), -1, 0)}, false)}, ""},
    };
    for (const Case& c : cases) {
        auto result = authoring::validate_authoring_inputs(c.tracks);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().message();
        } else {
            ASSERT_FALSE(result.has_value()) << c.error;
            EXPECT_EQ(result.error().error_type(), ErrorType::InvalidArgument);
            EXPECT_EQ(result.error().message(), c.error);
        }
    }
}

// Controls need audio to act on, at clip level as well as at track level. Both validators are
// tried with a clip that does not play audio, and then with the smallest change that makes the
// input acceptable.
TEST(ValidateControls, AudioControlsNeedAnAudioPath) {
    ClipDescriptor silent = audio_clip(ClipSource::uri("/a.wav"));
    silent.play_audio = false;
    silent.controls.push_back(
        ClipControlWrite{ClipControl::gain(), AuthoredValue::constant(ControlValue::of_float(1))});
    auto refused = authoring::validate_clip_controls({track(0, {silent})});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "Clip /a.wav has audio controls (filters / an \"audio\" clause) but does not play audio — "
              "there is no "
              "audio path to splice them into");
    // The same clip passes on a disabled track, so the clip check skips tracks that are switched
    // off.
    EXPECT_TRUE(authoring::validate_clip_controls({track(0, {silent}, false)}).has_value());

    Track controlled = track(-3, {silent});
    controlled.controls.push_back(
        TrackControlWrite{TrackControl::mute(), AuthoredValue::constant(ControlValue::of_bool(true))});
    auto track_refused = authoring::validate_track_audio_controls({controlled});
    ASSERT_FALSE(track_refused.has_value());
    EXPECT_EQ(track_refused.error().message(),
              "Track -3 has an audio clause but no clip plays audio — there is no mixer input to route its "
              "track-level controls to");
    // One clip that plays audio is enough for the track's own controls. The silent clip with its
    // gain write is still there, but judging it is left to the clip-level check.
    controlled.clips.push_back(audio_clip(ClipSource::placeholder()));
    EXPECT_TRUE(authoring::validate_track_audio_controls({controlled}).has_value());
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(ElementIds, TextFormAndIdentity) {
    TimelineId id;
    // Gives all 16 bytes different values, a0 to af, so that a swapped or dropped byte shows up in
    // the text. The bytes are grouped 4-2-2-2-6, and 32 hex digits with 4 hyphens make 36
    // characters.
    for (std::size_t i = 0; i < id.uuid.size(); ++i) id.uuid[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(id.text(), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    EXPECT_EQ(id.text().size(), 36u);
    element_ids::ClipId a;
    element_ids::ClipId b;
    // The two ids differ in the last byte alone, so equality, ordering and hashing must all take
    // that byte into account. The fixture ids in these tests depend on it, as they put their
    // number there.
    b.uuid[15] = 1;
    EXPECT_NE(a, b);
    EXPECT_LT(a, b);
    EXPECT_NE(std::hash<element_ids::ClipId>{}(a), std::hash<element_ids::ClipId>{}(b));
}

}  // namespace
}  // namespace kestrel
