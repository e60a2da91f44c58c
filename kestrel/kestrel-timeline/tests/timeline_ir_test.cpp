/*
 * Derives the timeline's intermediate form from hand-built track lists and checks three results:
 * the entries of each layer, the slices of each media lane, and the trunks that group clips
 * reading one file. The fixtures supply clips and tracks, and a small wrapper fixes the timebase.
 * The earlier tests compare exact values on small layouts; the last one draws random track lists
 * and checks rules that every successful derivation must keep. Each test builds its own tracks, so
 * no state passes between them.
 */
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"

#include <random>

#include <gtest/gtest.h>

#include "kestrel/kestrel-timeline/ir/change_set.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel {
namespace {

using test::clip;
using test::clip_id;
using test::kTicks;
using test::track;

KestrelResult<TimelineIr> derive(const std::vector<authoring::Track>& tracks,
                                 OverlapPolicy policy = OverlapPolicy::Error) {
    return TimelineIr::derive(tracks, policy, kTicks, false);
}

std::vector<std::pair<std::int64_t, std::int64_t>> bounds(const std::vector<Slice>& slices) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const Slice& s : slices) out.emplace_back(s.start, s.end);
    return out;
}

TEST(TimelineIr, OneClipAfterAGap) {
    // The clip lasts 5 ticks from tick 10, so the extent is 10 + 5 = 15, and the ten ticks before
    // it must appear as an explicit gap in the layer and as silence in the audio lane.
    auto ir = derive({track(0, {clip(1, "/a.wav", 5, 10)})});
    ASSERT_TRUE(ir.has_value()) << ir.error().message();
    EXPECT_EQ(ir->extent, 15);
    ASSERT_EQ(ir->layers.size(), 1u);
    ASSERT_EQ(ir->layers[0].elements.size(), 2u);
    EXPECT_EQ(ir->layers[0].elements[0], (LayerEntry{LayerEntry::Gap{0, 10}}));
    EXPECT_EQ(ir->layers[0].elements[1],
              (LayerEntry{LayerEntry::Clip{10, 5, clip_id(1), 0, 0, 10, false, true}}));
    EXPECT_FALSE(ir->slice_lanes.contains(MediaType::Video));
    const auto& audio = ir->slice_lanes.at(MediaType::Audio);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0], (Slice{{}, SpanKey::audio_silence(0), 0, 10}));
    EXPECT_EQ(audio[1], (Slice{{{SpanKey::of_clip(clip_id(1)), 0, 0, 0, 0}}, std::nullopt, 10, 15}));
}

TEST(TimelineIr, SlicesAcrossTracksAndGaps) {
    // Overlapping tracks: the middle slice has both members, the lower track index first.
    auto ir = derive({track(0, {clip(1, "/a", 10, 0)}), track(-1, {clip(2, "/b", 15, 5)})});
    ASSERT_TRUE(ir.has_value());
    const auto& lane = ir->slice_lanes.at(MediaType::Audio);
    EXPECT_EQ(bounds(lane), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 5}, {5, 10}, {10, 20}}));
    ASSERT_EQ(lane[1].members.size(), 2u);
    EXPECT_EQ(lane[1].members[0].track_index, -1);
    // source_offset is how far into the clip the slice begins. At slice start 5, clip 2 is just
    // starting (5 - 5 = 0), while clip 1 has already played 5 - 0 = 5 ticks.
    EXPECT_EQ(lane[1].members[0].source_offset, 0);
    EXPECT_EQ(lane[1].members[1].track_index, 0);
    EXPECT_EQ(lane[1].members[1].source_offset, 5);

    // Gaps in a lane are numbered in time order.
    auto gaps = derive({track(0, {clip(1, "/a", 10, 0), clip(2, "/b", 10, 20), clip(3, "/c", 10, 40)})});
    ASSERT_TRUE(gaps.has_value());
    const auto& g = gaps->slice_lanes.at(MediaType::Audio);
    // Clips at [0, 10), [20, 30) and [40, 50) leave holes at [10, 20) and [30, 40), which makes
    // five slices. The key counts fills, not slices, so the hole at index 3 is silence number 1.
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[1].fill, SpanKey::audio_silence(0));
    EXPECT_EQ(g[3].fill, SpanKey::audio_silence(1));
    EXPECT_EQ(SpanKey::audio_silence(0).debug(), "AudioSilence(0)");
    EXPECT_EQ(SpanKey::video_fill(3).debug(), "VideoFill(3)");
    EXPECT_EQ(SpanKey::of_clip(clip_id(1)).debug(), "Clip(c1000000-0000-0000-0000-000000000001)");
}

TEST(TimelineIr, LayersFollowZOrderAndVideoOnlyFromThePrimaryTrack) {
    ClipDescriptor video = clip(1, "/v.mov", 10, 0);
    video.play_video = true;
    ClipDescriptor other_video = clip(2, "/w.mov", 20, 0);
    other_video.play_video = true;
    // The tracks arrive as 3, 0, -1. Layers come out sorted by track_index, and position remembers
    // where each track stood in the input, so the lowest layer has position 2.
    auto ir = derive({track(3, {other_video}), track(0, {video}), track(-1, {})});
    ASSERT_TRUE(ir.has_value());
    ASSERT_EQ(ir->layers.size(), 3u);
    EXPECT_EQ(ir->layers[0].track_index, -1);
    EXPECT_EQ(ir->layers[0].position, 2u);
    EXPECT_EQ(ir->layers[1].track_index, 0);
    EXPECT_EQ(ir->layers[1].position, 1u);
    EXPECT_EQ(ir->layers[2].track_index, 3);
    EXPECT_EQ(ir->layers[2].position, 0u);
    // A track without clips is one gap over the whole extent.
    EXPECT_EQ(ir->layers[0].elements, (std::vector<LayerEntry>{LayerEntry{LayerEntry::Gap{0, 20}}}));
    const auto& video_lane = ir->slice_lanes.at(MediaType::Video);
    // The primary track's picture ends at 10, but track 3 stretches the extent to 20. The rest of
    // the lane is a fill, even though track 3 has a picture of its own there.
    EXPECT_EQ(bounds(video_lane), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 10}, {10, 20}}));
    EXPECT_EQ(video_lane[0].members.size(), 1u);
    EXPECT_EQ(video_lane[1].fill, SpanKey::video_fill(0));

    // Video on another track only, or from a note source, makes no video lane.
    ClipDescriptor midi = clip(3, "", 10, 0);
    midi.source = ClipSource::midi({});
    midi.play_video = true;
    auto none = derive({track(0, {midi}), track(1, {other_video})});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->slice_lanes.contains(MediaType::Video));
}

TEST(TimelineIr, EqualityAndFailures) {
    const std::vector<authoring::Track> tracks{track(0, {clip(1, "/a", 10, 7)})};
    // 1/48000 and 2/96000 are the same rate written differently, so both derivations must land on
    // the same ticks.
    auto a = TimelineIr::derive(tracks, OverlapPolicy::Error, Timebase{1, 48000}, false);
    auto b = TimelineIr::derive(tracks, OverlapPolicy::Error, Timebase{2, 96000}, false);
    ASSERT_TRUE(a && b);
    // The time spent deriving varies from run to run, so it must not count in comparisons. The
    // later change to extent shows that equality still looks at the content.
    b->derive_elapsed += std::chrono::seconds(3);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->clone(), *a);
    b->extent += 1;
    EXPECT_NE(*a, *b);

    struct Case {
        std::vector<authoring::Track> tracks;
        std::string error;
    };
    // Whole messages are compared. In the last case /a covers [0, 10) and /b covers [5, 15), so
    // the reported overlap is their intersection, [5, 10).
    const Case cases[] = {
        {{track(0, {}), track(1, {})}, "timeline has no content — every track is empty"},
        {{track(1, {clip(1, "/a", 10)})}, "exactly one track must have index 0 (the primary track); found 0"},
        {{track(0, {clip(1, "/a", 10, 0), clip(2, "/b", 10, 5)})},
         "Track 0: clip /b overlaps clip /a on [5, 10) — set overlap_policy to Overwrite to trim the earlier "
         "clip"},
    };
    for (const Case& c : cases) {
        auto ir = derive(c.tracks);
        ASSERT_FALSE(ir.has_value()) << c.error;
        EXPECT_EQ(ir.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(ir.error().message(), c.error);
    }
}

TEST(Trunks, GroupingRules) {
    // An audio-and-video clip: one trunk with both members, not shared.
    ClipDescriptor av = clip(1, "/f.mov", 10, 0);
    av.play_video = true;
    av.audio_stream = 2;
    auto one = derive({track(0, {av})});
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->trunks.size(), 1u);
    EXPECT_EQ(one->trunks[0].video_members, (std::vector<TrunkMember>{{clip_id(1), 0, 0, 0, 10}}));
    EXPECT_EQ(one->trunks[0].audio_members, (std::vector<TrunkMember>{{clip_id(1), 2, 0, 0, 10}}));
    EXPECT_FALSE(one->trunks[0].is_shared());

    // Back to back, continuing the file: one trunk, two members, shared.
    auto run = derive({track(0, {clip(1, "/f.wav", 10, 0, 100), clip(2, "/f.wav", 10, 10, 110)})});
    ASSERT_TRUE(run.has_value());
    ASSERT_EQ(run->trunks.size(), 1u);
    EXPECT_EQ(run->trunks[0].audio_members.size(), 2u);
    // The origin is a clip's timeline start minus its place in the file: 0 - 100 and 10 - 110 both
    // give -100. Equal origins mean that one continuous read of the file can serve both clips.
    EXPECT_EQ(run->trunks[0].origin, -100);
    EXPECT_EQ(run->trunks[0].start, 0);
    EXPECT_EQ(run->trunks[0].end, 20);
    EXPECT_TRUE(run->trunks[0].is_shared());

    // One tick apart with the same origin: two runs.
    auto apart = derive({track(0, {clip(1, "/f.wav", 10, 0, 100), clip(2, "/f.wav", 10, 11, 111)})});
    ASSERT_TRUE(apart.has_value());
    ASSERT_EQ(apart->trunks.size(), 2u);
    EXPECT_EQ(apart->trunks[0].start, 0);
    EXPECT_EQ(apart->trunks[1].start, 11);

    // Different origins never share, even overlapping in time.
    auto origins =
        derive({track(0, {clip(1, "/f.wav", 10, 0, 0)}), track(-1, {clip(2, "/f.wav", 10, 5, 0)})});
    ASSERT_TRUE(origins.has_value());
    EXPECT_EQ(origins->trunks.size(), 2u);

    // Disabled tracks and non-file sources make no trunk.
    ClipDescriptor placeholder = clip(3, "", 10, 0);
    placeholder.source = ClipSource::placeholder();
    auto skipped = derive({track(0, {placeholder}), track(-1, {clip(4, "/f.wav", 10, 0)}, false)});
    ASSERT_TRUE(skipped.has_value());
    EXPECT_TRUE(skipped->trunks.empty());
}

TEST(Trunks, VideoSubgroupsAndTheCombinedCase) {
    // Same range and anchor, different video streams: one subgroup.
    ClipDescriptor v1 = clip(1, "/f.mov", 10, 0);
    v1.play_video = true;
    v1.play_audio = false;
    ClipDescriptor v2 = v1;
    v2.id = clip_id(2);
    v2.video_stream = 1;
    ClipDescriptor v3 = v1;
    v3.id = clip_id(3);
    // Trunk candidates come from every enabled track, so the clips sit on separate tracks.
    auto shared = derive({track(0, {v1}), track(1, {v2})});
    ASSERT_TRUE(shared.has_value());
    ASSERT_EQ(shared->trunks.size(), 1u);
    EXPECT_EQ(shared->trunks[0].video_members.size(), 2u);
    // v3 repeats v1's range, anchor and stream. Members of one subgroup need distinct video
    // streams, so this pair gets two trunks where v1 and v2 got one.
    auto split = derive({track(0, {v1}), track(1, {v3})});
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->trunks.size(), 2u);

    // Audio starting before the only video subgroup: a video-only trunk and separate audio trunks.
    ClipDescriptor video = clip(1, "/f.mov", 10, 10, 10);
    video.play_video = true;
    video.play_audio = false;
    ClipDescriptor early_audio = clip(2, "/f.mov", 10, 5, 5);
    // Both clips have origin 0 and overlap on [10, 15), so the sound's early start at 5 is what
    // parts them. The sound, starting first, is trunk 0.
    auto parted = derive({track(0, {video}), track(-1, {early_audio})});
    ASSERT_TRUE(parted.has_value());
    ASSERT_EQ(parted->trunks.size(), 2u);
    EXPECT_TRUE(parted->trunks[0].video_members.empty());
    EXPECT_EQ(parted->trunks[0].audio_members.size(), 1u);
    EXPECT_EQ(parted->trunks[1].video_members.size(), 1u);
    EXPECT_TRUE(parted->trunks[1].audio_members.empty());

    // Audio inside the video member: one trunk carrying both.
    ClipDescriptor inner_audio = clip(2, "/f.mov", 5, 12, 12);
    auto combined = derive({track(0, {video}), track(-1, {inner_audio})});
    ASSERT_TRUE(combined.has_value());
    ASSERT_EQ(combined->trunks.size(), 1u);
    EXPECT_EQ(combined->trunks[0].audio_members.size(), 1u);
    EXPECT_EQ(combined->trunks[0].video_members.size(), 1u);
}

TEST(Trunks, AnOverwrittenClipIsOneCandidate) {
    auto ir =
        derive({track(0, {clip(1, "/f.wav", 100, 0), clip(2, "/g.wav", 20, 40)})}, OverlapPolicy::Overwrite);
    ASSERT_TRUE(ir.has_value());
    ASSERT_EQ(ir->trunks.size(), 2u);
    const Trunk& f = ir->trunks[0];
    EXPECT_EQ(f.path, "/f.wav");
    // Clip 2 covers [40, 60) and cuts clip 1 in two on the track, yet the trunk lists clip 1 once
    // with its full range, 0 to 100, so both remaining pieces belong to one member.
    EXPECT_EQ(f.audio_members, (std::vector<TrunkMember>{{clip_id(1), 0, 0, 0, 100}}));
}

// Generated track lists: every derived form keeps the form's invariants.
TEST(TimelineIr, GeneratedTrackListsKeepTheInvariants) {
    // The fixed seed repeats the draws within one build, but the standard leaves the
    // distribution's algorithm and the evaluation order of function arguments open. The checks
    // must therefore hold for any input, not for what a given round happens to contain.
    std::mt19937 random(1234);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const Timebase timebases[] = {{1, 48000}, {1, 44100}, {1, 1000}, {1, 96000}};
    int derived = 0;
    for (int round = 0; round < 300; ++round) {
        const int track_count = pick(1, 4);
        std::vector<authoring::Track> tracks;
        std::uint32_t next_clip = 1;
        for (int t = 0; t < track_count; ++t) {
            std::vector<ClipDescriptor> clips;
            const int clip_count = pick(0, 4);
            for (int c = 0; c < clip_count; ++c) {
                ClipDescriptor d = clip(next_clip++, pick(0, 1) ? "/f.wav" : "/g.mov", pick(1, 500),
                                        std::nullopt, pick(0, 300));
                d.timebase = timebases[pick(0, 3)];
                if (pick(0, 1))
                    d.offset = Timestamp{static_cast<double>(pick(0, 2000)), timebases[pick(0, 3)]};
                d.play_video = pick(0, 1) == 1;
                d.play_audio = pick(0, 3) != 0;
                switch (pick(0, 5)) {
                    case 0: d.source = ClipSource::placeholder(); break;
                    case 1: d.source = ClipSource::midi({}); break;
                    default: break;
                }
                clips.push_back(std::move(d));
            }
            // Indexes run 0, -1, -2, -3: exactly one primary track, which derive() requires, and
            // no duplicates, which the strict ordering check on layers relies on. They are passed
            // in descending order, so the layers have to be sorted.
            tracks.push_back(track(t == 0 ? 0 : -t, std::move(clips), pick(0, 4) != 0));
        }
        const OverlapPolicy policy = pick(0, 1) ? OverlapPolicy::Overwrite : OverlapPolicy::Error;
        auto ir = TimelineIr::derive(tracks, policy, kTicks, false);
        if (!ir) continue;  // overlaps under Error, empty timelines, sub-tick clips
        SCOPED_TRACE(::testing::Message() << "round " << round);
        ASSERT_GE(ir->extent, 1);
        for (std::size_t i = 1; i < ir->layers.size(); ++i)
            EXPECT_LT(ir->layers[i - 1].track_index, ir->layers[i].track_index);
        for (const Layer& layer : ir->layers) {
            // Holds the end of the previous entry. When each start equals it and the last end
            // equals the extent, the layer has no hole, overlap or missing tail.
            std::int64_t at = 0;
            for (const LayerEntry& e : layer.elements) {
                EXPECT_EQ(e.start(), at);
                EXPECT_GE(e.duration(), 1);
                at = e.start() + e.duration();
            }
            EXPECT_EQ(at, ir->extent);
        }
        for (const auto& [media, lane] : ir->slice_lanes) {
            std::int64_t at = 0;
            for (const Slice& s : lane) {
                EXPECT_EQ(s.start, at);
                EXPECT_LT(s.start, s.end);
                // Exactly one of the two must be there: a fill for a silent or blank slice,
                // members otherwise.
                EXPECT_EQ(s.fill.has_value(), s.members.empty());
                for (std::size_t m = 0; m < s.members.size(); ++m) {
                    EXPECT_GE(s.members[m].source_offset, 0);
                    if (m > 0) {
                        EXPECT_LE(s.members[m - 1].track_index, s.members[m].track_index);
                    }
                }
                at = s.end;
            }
            EXPECT_EQ(at, ir->extent);
        }
        for (const Trunk& trunk : ir->trunks)
            EXPECT_FALSE(trunk.video_members.empty() && trunk.audio_members.empty());
        // The second derivation must equal the first and produce no span edits, so that an
        // unchanged timeline doesn't look edited.
        auto again = TimelineIr::derive(tracks, policy, kTicks, false);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *ir);
        ChangeSet diff;
        diff.record_ir_diff(*ir, *again);
        EXPECT_TRUE(diff.span_edits().empty());
        ++derived;
    }
    // Failed rounds are skipped above, so this floor keeps the test from passing with hardly
    // anything checked: more than 100 of the 300 rounds must get through.
    EXPECT_GT(derived, 100);
}

}  // namespace
}  // namespace kestrel
