// Matching a realized graph's trunks and slices against new ones: which old source continues which
// new trunk and how it is repaired, what is retired and which spans must be rebuilt; and the
// classification of a lane's slices.
#include "kestrel/kestrel-timeline/realize_graph/trunk_diff.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"
#include "kestrel/kestrel-timeline/tests/reconcile_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace {

using realize_graph::SliceDiff;

SliceMember member_of(std::uint32_t clip, std::int64_t offset = 0) {
    return SliceMember{SpanKey::of_clip(clip_id(clip)), 0, 0, offset, 0};
}

// The classification is tested on slices alone, so the realized parts of the locus stay empty.
SliceLocus locus_of(Slice slice) { return SliceLocus{std::move(slice), {}, {}, {}, nullptr}; }

// An old slice continues into a new one when start, members and fill agree. If the end agrees too
// it is Unchanged, if not it is Retimed; the entry's number is the old slice's index. Anything
// else is rebuilt, and old indexes that no entry names are retired.
TEST(SliceDiff, EachNewSliceIsKeptRetimedOrRebuilt) {
    const Slice a{{member_of(1)}, std::nullopt, 0, 100};
    const Slice b{{member_of(2)}, std::nullopt, 100, 200};
    const Slice fill{{}, SpanKey::audio_silence(0), 200, 300};
    const std::vector<SliceLocus> old{locus_of(a), locus_of(b), locus_of(fill)};
    struct Case {
        const char* what;
        std::vector<Slice> slices;
        std::vector<SliceDiff> entries;
        std::vector<std::size_t> retired;
    };
    const SliceDiff rebuild{};
    // In the end-moved case, slice 1 goes from [100, 200) to [100, 150): same start and member, so
    // it is Retimed, while the fill at index 2 has no successor and is retired. In the new-start
    // case the same member begins at 120 instead of 100, and that alone forces a rebuild.
    const std::vector<Case> cases{
        {"all equal",
         {a, b, fill},
         {{SliceDiff::Kind::Unchanged, 0}, {SliceDiff::Kind::Unchanged, 1}, {SliceDiff::Kind::Unchanged, 2}},
         {}},
        {"end moved",
         {a, Slice{{member_of(2)}, std::nullopt, 100, 150}},
         {{SliceDiff::Kind::Unchanged, 0}, {SliceDiff::Kind::Retimed, 1}},
         {2}},
        {"a member gained",
         {Slice{{member_of(1), member_of(3)}, std::nullopt, 0, 100}, b, fill},
         {rebuild, {SliceDiff::Kind::Unchanged, 1}, {SliceDiff::Kind::Unchanged, 2}},
         {0}},
        {"another offset", {Slice{{member_of(1, 10)}, std::nullopt, 0, 90}}, {rebuild}, {0, 1, 2}},
        {"a new start",
         {a, Slice{{member_of(2)}, std::nullopt, 120, 200}},
         {{SliceDiff::Kind::Unchanged, 0}, rebuild},
         {1, 2}},
        {"fill grown",
         {a, b, Slice{{}, SpanKey::audio_silence(0), 200, 400}},
         {{SliceDiff::Kind::Unchanged, 0}, {SliceDiff::Kind::Unchanged, 1}, {SliceDiff::Kind::Retimed, 2}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [entries, retired] = realize_graph::classify_slice_diff(old, c.slices);
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(retired, c.retired);
    }
}

std::filesystem::path media(int n) {
    // The process id keeps test processes running side by side from overwriting or deleting each
    // other's files; n tells the files of one process apart.
    return std::filesystem::temp_directory_path() /
           fmt::format("velmora_trunk_diff_{}_{}.mkv", ::getpid(), n);
}

// An audio-only clip of file n: timeline [at, at + length), reading from `in`.
ClipDescriptor file_clip(std::uint32_t id, int file, std::int64_t at, std::int64_t in, std::int64_t length) {
    // The argument order changes: clip() takes the length before the two positions. The difference
    // at - in decides which clips can share a trunk, so file_clip(2, 0, 1200, 1200, 2400) has
    // origin 0 and can join a clip that starts at 0 in both.
    return clip(id, media(file).string(), length, at, in);
}

// The clip with its two channels swapped by a mask.
ClipDescriptor swapped(ClipDescriptor clip) {
    clip.channels = AudioChannelStatement::mask(
        {MaskEntry{true, ChannelPosition::R}, MaskEntry{true, ChannelPosition::L}});
    return clip;
}

// The AudioChannelPositions the trunk source's first sound pin states, if any.
std::optional<Property> stream_positions(const TrunkLocus& locus) {
    auto pin = resolve_selected_stream_pin(locus.source, MediaType::Audio, 0, "trunk");
    // A pin that can't be resolved and a pin that states no positions both give std::nullopt; the
    // EXPECT tells them apart by failing the test in the first case.
    EXPECT_TRUE(pin) << pin.error().message();
    return pin ? (*pin)->query_property_value(PropertyId::AudioChannelPositions) : std::nullopt;
}

std::vector<std::string> keys_of(const realize_graph::SpanKeySet& set) {
    std::vector<std::string> keys;
    for (const SpanKey& key : set) keys.push_back(key.debug());
    // Sorted, so that comparing with clip_keys() doesn't depend on the order in which the set
    // yields its keys. Both sides sort the debug text, not the clip number.
    std::ranges::sort(keys);
    return keys;
}

std::vector<std::string> clip_keys(std::initializer_list<std::uint32_t> clips) {
    std::vector<std::string> keys;
    for (std::uint32_t n : clips) keys.push_back(SpanKey::of_clip(clip_id(n)).debug());
    std::ranges::sort(keys);
    return keys;
}

TEST(TrunkDiff, RealizedTrunksAreCarriedRepairedOrRetired) {
    for (int n : {0, 1}) ASSERT_TRUE(write_ramp_media(media(n), {2}, 9600));
    struct Case {
        const char* what;
        std::vector<authoring::Track> before;
        std::vector<authoring::Track> after;
        bool carried;  // the first new trunk continues the old source
        bool source_retired;
        std::vector<std::string> affected;
        std::vector<std::uint32_t> outputs_kept;             // member outputs that keep their pin
        std::vector<std::uint32_t> outputs_given_back = {};  // off the locus and off their splitter
        std::vector<std::uint32_t> rebuilt = {};             // spans the caller rebuilds anyway
        bool masks_restored = false;  // the stream pin reads as before the clip masked it
    };
    // A source can continue only if path and origin stay the same. The head trim goes from
    // timeline 0, file 0 to timeline 960, file 960: the origin is 0 both times, so the source is
    // kept. The move changes the timeline start alone, giving origin 960 - 0 = 960, and the source
    // is retired. A sound member joining or leaving a trunk that stays shared affects its own
    // span; when one member remains, that one is affected too, because it no longer reads through
    // a splitter.
    const std::vector<Case> cases{
        {"unchanged",
         {track(0, {file_clip(1, 0, 0, 0, 4800)})},
         {track(0, {file_clip(1, 0, 0, 0, 4800)})},
         true,
         false,
         {},
         {}},
        {"head trim of an audio-only clip",
         {track(0, {file_clip(1, 0, 0, 0, 4800)})},
         {track(0, {file_clip(1, 0, 960, 960, 3840)})},
         true,
         false,
         {},
         {}},
        {"clip moved",
         {track(0, {file_clip(1, 0, 0, 0, 4800)})},
         {track(0, {file_clip(1, 0, 960, 0, 4800)})},
         false,
         true,
         clip_keys({1}),
         {}},
        {"path changed",
         {track(0, {file_clip(1, 0, 0, 0, 4800)})},
         {track(0, {file_clip(1, 1, 0, 0, 4800)})},
         false,
         true,
         clip_keys({1}),
         {}},
        {"end trim in a shared trunk",
         {track(0, {file_clip(1, 0, 0, 0, 4800)}), track(1, {file_clip(2, 0, 1200, 1200, 2400)})},
         {track(0, {file_clip(1, 0, 0, 0, 4800)}), track(1, {file_clip(2, 0, 1200, 1200, 1200)})},
         true,
         false,
         {},
         {1, 2}},
        {"a clip joining ahead of the earliest",
         {track(0, {file_clip(1, 0, 2400, 2400, 2400)}), track(1, {file_clip(2, 0, 3600, 3600, 1200)})},
         {track(0, {file_clip(1, 0, 2400, 2400, 2400)}), track(1, {file_clip(2, 0, 3600, 3600, 1200)}),
          track(2, {file_clip(3, 0, 1200, 1200, 1200)})},
         true,
         false,
         clip_keys({3}),
         {1, 2}},
        {"a member leaving a trunk that stays shared",
         {track(0, {file_clip(1, 0, 0, 0, 4800)}), track(1, {file_clip(2, 0, 1200, 1200, 1200)}),
          track(2, {file_clip(3, 0, 2400, 2400, 1200)})},
         {track(0, {file_clip(1, 0, 0, 0, 4800)}), track(1, {file_clip(2, 0, 1200, 1200, 1200)})},
         true,
         false,
         clip_keys({3}),
         {1, 2},
         {3}},
        {"a trunk that stops being shared",
         {track(0, {file_clip(1, 0, 0, 0, 4800)}), track(1, {file_clip(2, 0, 1200, 1200, 2400)})},
         {track(0, {file_clip(1, 0, 0, 0, 4800)})},
         true,
         false,
         clip_keys({1, 2}),
         {},
         {1, 2}},
        {"rebuilt members of an unchanged shared trunk",
         {track(0, {file_clip(1, 0, 0, 0, 4800)}), track(1, {file_clip(2, 0, 1200, 1200, 1200)}),
          track(2, {file_clip(3, 0, 2400, 2400, 1200)})},
         {track(0, {file_clip(1, 0, 0, 0, 4800)}), track(1, {file_clip(2, 0, 1200, 1200, 1200)}),
          track(2, {file_clip(3, 0, 2400, 2400, 1200)})},
         true,
         false,
         clip_keys({2, 3}),
         {1},
         {2, 3},
         {2, 3}},
        {"a masked clip's trunk becoming shared",
         {track(0, {swapped(file_clip(1, 0, 0, 0, 4800))})},
         {track(0, {swapped(file_clip(1, 0, 0, 0, 4800))}), track(1, {file_clip(2, 0, 1200, 1200, 2400)})},
         true,
         false,
         clip_keys({1, 2}),
         {},
         {},
         {},
         true},
        {"the rebuilt span of a masked clip alone in its trunk",
         {track(0, {swapped(file_clip(1, 0, 0, 0, 4800))})},
         {track(0, {swapped(file_clip(1, 0, 0, 0, 4800))})},
         true,
         false,
         clip_keys({1}),
         {},
         {},
         {1},
         true},
        {"an untouched masked clip alone in its trunk",
         {track(0, {swapped(file_clip(1, 0, 0, 0, 4800))})},
         {track(0, {swapped(file_clip(1, 0, 0, 0, 4800))})},
         true,
         false,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto graph = realize_tracks(c.before, stereo_delivery());
        ASSERT_TRUE(graph) << graph.error().message();
        SurgeryMap old = graph->inner->take_surgery_map();
        ASSERT_FALSE(old.trunk_loci.empty());
        // Everything the checks need later is copied now, because diff_trunks() receives the loci
        // by move and old.trunk_loci can't be relied on afterwards.
        const Uuid source = old.trunk_loci.front().source->get_node_id();
        const auto outputs = old.trunk_loci.front().member_outputs;
        const auto splitters = old.trunk_loci.front().splitters;
        const auto pre_masks = old.trunk_loci.front().pre_masks;
        if (c.masks_restored) {
            // Without this precondition, the check for restored masks could pass on a clip whose
            // mask never reached the stream pin.
            ASSERT_TRUE(pre_masks.contains(0));  // the clip's mask is on the stream pin
        }
        const Derived after = derive(c.after, stereo_delivery());
        realize_graph::SpanKeySet rebuilt;
        // These spans stand for rebuilds decided outside the trunks, so the diff has to give back
        // their outputs even where the trunk itself is unchanged.
        for (std::uint32_t n : c.rebuilt) rebuilt.insert(SpanKey::of_clip(clip_id(n)));
        auto diff = realize_graph::diff_trunks(std::move(old.trunk_loci), after.ir.trunks, std::move(rebuilt),
                                               TracksContext{c.after, kTicks});
        ASSERT_TRUE(diff) << diff.error().message();
        // One slot per new trunk, in trunk order; an empty slot means that the trunk needs a new
        // source.
        ASSERT_EQ(diff->slots.size(), after.ir.trunks.size());
        EXPECT_EQ(diff->slots.front().has_value(), c.carried);
        if (c.carried) {
            EXPECT_EQ(diff->slots.front()->source->get_node_id(), source);
            // The carried locus must state the new trunk, not the old one, or a following diff
            // would match against members that are gone.
            EXPECT_EQ(diff->slots.front()->trunk, after.ir.trunks.front());
        }
        EXPECT_EQ(std::ranges::find(diff->retired, source) != diff->retired.end(), c.source_retired);
        EXPECT_EQ(keys_of(diff->affected), c.affected);
        for (std::uint32_t n : c.outputs_kept) {
            const TrunkLocus& carried = *diff->slots.front();
            ASSERT_TRUE(carried.member_outputs.contains(clip_id(n)));
            // An output is a stream and a pin of that stream's splitter. Equality with the copy
            // shows that the member still reads from the same pin, so its output survives the
            // diff.
            EXPECT_EQ(carried.member_outputs.at(clip_id(n)), outputs.at(clip_id(n)));
            const auto& [stream, pin] = carried.member_outputs.at(clip_id(n));
            const auto range = carried.splitters.at(stream)->query_output_range(pin);
            ASSERT_TRUE(range);
            // Re-ranged against the new anchor: the member's own place in the file.
            const TrunkMember* member = nullptr;
            for (const TrunkMember& m : carried.trunk.audio_members)
                if (m.clip_id == clip_id(n)) member = &m;
            ASSERT_NE(member, nullptr);
            // In the end-trim case clip 2 is anchored at 1200 in a trunk anchored at 0 and now
            // ends at 2400, so its range starts at 1200 and lasts 1200. The clips listed in
            // outputs_kept start at the same tick on the timeline and in the file, so end minus
            // anchor is their length.
            EXPECT_DOUBLE_EQ(range->start.samples,
                             static_cast<double>(member->anchor - carried.trunk.anchor));
            EXPECT_DOUBLE_EQ(range->duration.samples, static_cast<double>(member->end - member->anchor));
        }
        if (!c.carried) continue;
        const TrunkLocus& carried = *diff->slots.front();
        for (std::uint32_t n : c.outputs_given_back) {
            EXPECT_FALSE(carried.member_outputs.contains(clip_id(n))) << n;
            const auto& [stream, pin] = outputs.at(clip_id(n));
            // Looking at the locus isn't enough: the old splitter, reached through the copied map,
            // must have dropped the pin as well, or it would keep an output that no member owns.
            EXPECT_FALSE(splitters.at(stream)->query_output_split(pin)) << n;
        }
        // A trunk no longer shared reads its stream pins directly: its splitters are retired.
        if (!carried.trunk.is_shared()) {
            EXPECT_TRUE(carried.splitters.empty());
            EXPECT_TRUE(carried.member_outputs.empty());
        }
        // Checked in both directions: a splitter is in the retired list exactly when the carried
        // locus has none for its stream, so none is left without an owner and none still needed is
        // retired.
        for (const auto& [stream, splitter] : splitters) {
            const Uuid id = node_of(splitter->shared_self())->get_node_id();
            EXPECT_EQ(std::ranges::find(diff->retired, id) != diff->retired.end(),
                      !carried.splitters.contains(stream));
        }
        // A mask sits directly on the stream pin while one clip reads the trunk alone. Once a
        // second clip joins, the pin must read as before, or the first clip's swapped channels
        // would reach the other clip too. A rebuilt span likewise starts from the unmasked pin.
        if (c.masks_restored) {
            EXPECT_TRUE(carried.pre_masks.empty());
            // The saved value can itself be empty, meaning that the pin stated no positions before
            // the mask. Restoring must then leave the property unset instead of writing some
            // default.
            const std::optional<ChannelPositions>& before = pre_masks.at(0);
            EXPECT_EQ(stream_positions(carried),
                      before ? std::optional(Property::of<PropertyId::AudioChannelPositions>(*before))
                             : std::nullopt);
        } else {
            // Otherwise the saved state travels on with the source: an untouched masked clip still
            // has its mask on the pin, and undoing it later takes the old value.
            EXPECT_EQ(carried.pre_masks, pre_masks);
        }
    }
    for (int n : {0, 1}) std::filesystem::remove(media(n));
}

// A carried shared trunk re-ranges the outputs of the members whose place in the file moved and
// leaves the others' alone: each output is first given a range of its own, which only a re-range
// replaces.
TEST(TrunkDiff, OnlyTheOutputsOfMovedMembersAreReRanged) {
    ASSERT_TRUE(write_ramp_media(media(0), {2}, 9600));
    const std::vector<authoring::Track> tracks{track(0, {file_clip(1, 0, 0, 0, 4800)}),
                                               track(1, {file_clip(2, 0, 1200, 1200, 2400)})};
    const Timebase rate{1, 48000};
    // A range that no member here would get: starting at 7 and lasting 11. If it is still there
    // after the diff, the output wasn't re-ranged.
    const TimeRange marked{Timestamp{7, rate}, Timestamp{11, rate}};
    struct Case {
        const char* what;
        std::int64_t anchor_by;  // member 2's moves
        std::int64_t end_by;
    };
    // Member 2 begins with anchor 1200 and end 3600, in a trunk anchored at 0. Moving the anchor
    // by -480 gives a range starting at 720 with length 3600 - 720 = 2880; moving the end by -480
    // gives start 1200 and length 3120 - 1200 = 1920.
    const std::vector<Case> cases{
        {"a head grown under a piece that stays", -480, 0},
        {"an end trim", 0, -480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto graph = realize_tracks(tracks, stereo_delivery());
        ASSERT_TRUE(graph) << graph.error().message();
        SurgeryMap old = graph->inner->take_surgery_map();
        ASSERT_EQ(old.trunk_loci.size(), 1u);
        const TrunkLocus& locus = old.trunk_loci.front();
        const auto outputs = locus.member_outputs;
        const auto splitters = locus.splitters;
        ASSERT_EQ(outputs.size(), 2u);
        for (const auto& [clip, output] : outputs)
            ASSERT_TRUE(splitters.at(output.first)->set_output_range(output.second, marked));
        // The new trunk is a copy of the old one with a single member edited by hand, so nothing
        // but that member's place can cause a re-range.
        Trunk next = locus.trunk;
        ASSERT_EQ(next.audio_members.size(), 2u);
        TrunkMember& moved = next.audio_members[1];
        ASSERT_EQ(moved.clip_id, clip_id(2));
        moved.anchor += c.anchor_by;
        moved.end += c.end_by;

        auto diff =
            realize_graph::diff_trunks(std::move(old.trunk_loci), {next}, {}, TracksContext{tracks, kTicks});
        ASSERT_TRUE(diff) << diff.error().message();
        ASSERT_TRUE(diff->slots.front());
        // Same pins and no affected spans: a moved member is repaired in place, without a rebuild.
        EXPECT_EQ(diff->slots.front()->member_outputs, outputs);
        EXPECT_TRUE(diff->affected.empty());
        const auto range = [&](std::uint32_t n) {
            const auto& [stream, pin] = outputs.at(clip_id(n));
            return splitters.at(stream)->query_output_range(pin);
        };
        ASSERT_TRUE(range(1) && range(2));
        EXPECT_EQ(range(1)->start, marked.start);
        EXPECT_EQ(range(1)->duration, marked.duration);
        // The stream runs at the timeline's rate: the member's place in the file, unrounded.
        EXPECT_EQ(range(2)->start, (Timestamp{static_cast<double>(moved.anchor - next.anchor), rate}));
        EXPECT_EQ(range(2)->duration, (Timestamp{static_cast<double>(moved.end - moved.anchor), rate}));
    }
    std::filesystem::remove(media(0));
}

// Old loci over fake sources, for the matching alone: every trunk anchored at 0, so no repair moves a
// source's start.
TrunkLocus fake_locus(const Trunk& trunk) {
    // The locus has no outputs, splitters or saved masks, and its source is no FfmpegSource, so a
    // repair that has to move the start fails. The source's node id is what the tests follow to
    // see where a locus went.
    TrunkLocus locus;
    locus.trunk = trunk;
    locus.source = FakeNode::make(kMixerRoot);
    return locus;
}

TrunkMember audio_member(std::uint32_t clip, std::int64_t start, std::int64_t end) {
    return TrunkMember{clip_id(clip), 0, start, start, end};
}

// The values are the same as for a sound member; what makes it a picture member is the list of the
// trunk it is put into.
TrunkMember picture_member(std::uint32_t clip, std::int64_t start, std::int64_t end) {
    return TrunkMember{clip_id(clip), 0, start, start, end};
}

// A trunk of picture members alone.
Trunk picture(std::vector<TrunkMember> members) {
    Trunk trunk{"/a.wav", std::move(members), {}, 0, 0, 0, 0};
    // The range is taken from the first member's start and the last one's end, so the order of the
    // list matters to it.
    trunk.start = trunk.video_members.front().start;
    trunk.end = trunk.video_members.back().end;
    return trunk;
}

Trunk shared(std::vector<TrunkMember> members) {
    Trunk trunk{"/a.wav", {}, std::move(members), 0, 0, 0, 0};
    trunk.start = trunk.audio_members.front().start;
    trunk.end = trunk.audio_members.back().end;
    return trunk;
}

TEST(TrunkDiff, StrongerClaimsAreServedFirstAndDisplacedOnesMove) {
    const std::vector<authoring::Track> tracks{
        track(0, {clip(1, "/a.wav", 100, 0), clip(2, "/a.wav", 100, 100), clip(3, "/a.wav", 100, 200)})};
    const Trunk one_two = shared({audio_member(1, 0, 100), audio_member(2, 100, 200)});
    const Trunk three = shared({audio_member(3, 200, 300)});
    // New trunk 0 shares one clip with the old locus, new trunk 1 two: trunk 1 takes it.
    {
        std::vector<TrunkLocus> old{fake_locus(one_two)};
        const Uuid id = old.front().source->get_node_id();
        // The old locus holds clips 1 and 2. New trunk 0 has one of them and new trunk 1 has both,
        // so the claims weigh 1 and 2. Serving trunks in list order would give the source to trunk
        // 0 and force a new one on the trunk that keeps more.
        const std::vector<Trunk> next{shared({audio_member(1, 0, 100)}), one_two};
        auto diff = realize_graph::diff_trunks(std::move(old), next, {}, TracksContext{tracks, kTicks});
        ASSERT_TRUE(diff) << diff.error().message();
        EXPECT_FALSE(diff->slots[0]);
        ASSERT_TRUE(diff->slots[1]);
        EXPECT_EQ(diff->slots[1]->source->get_node_id(), id);
    }
    // Trunk 0 could take either old locus; trunk 1 only the first: trunk 0 moves to the second.
    {
        // This trunk shares clip 1 with the first old locus and clip 3 with the second; the other
        // new trunk shares clip 2 with the first alone. All claims weigh 1, so if this one kept
        // the first locus, the other would go without and the second source would be retired
        // needlessly.
        const Trunk wide = shared({audio_member(1, 0, 100), audio_member(3, 200, 300)});
        std::vector<TrunkLocus> old{fake_locus(shared({audio_member(1, 0, 100), audio_member(2, 100, 200)})),
                                    fake_locus(three)};
        const Uuid first = old[0].source->get_node_id();
        const Uuid second = old[1].source->get_node_id();
        const std::vector<Trunk> next{wide, shared({audio_member(2, 100, 200)})};
        auto diff = realize_graph::diff_trunks(std::move(old), next, {}, TracksContext{tracks, kTicks});
        ASSERT_TRUE(diff) << diff.error().message();
        ASSERT_TRUE(diff->slots[0] && diff->slots[1]);
        EXPECT_EQ(diff->slots[0]->source->get_node_id(), second);
        EXPECT_EQ(diff->slots[1]->source->get_node_id(), first);
    }
}

// Per case, the old locus each new trunk continues (none: it gets a new source), and the spans the
// diff marks for rebuilding; every old source nobody continues is retired.
TEST(TrunkDiff, LociGoToTrunksSharingTheirClipsAndChangedMembershipsAffectTheirSpans) {
    const std::vector<authoring::Track> tracks{
        track(0, {clip(1, "/a.wav", 100, 0), clip(2, "/a.wav", 200, 100), clip(3, "/a.wav", 100, 200)})};
    const TrunkMember one = audio_member(1, 100, 200);  // the shorter of two members starting together
    const TrunkMember two = audio_member(2, 100, 300);
    struct Case {
        const char* what;
        std::vector<Trunk> old;
        std::vector<Trunk> next;
        std::vector<std::optional<std::size_t>> continued;
        std::vector<std::string> affected;
    };
    // Sharing a file isn't enough: without a common clip the old source is retired and clip 1 is
    // marked. In the merge cases both old loci share one clip with the new trunk; clip 1 breaks
    // the tie, so old locus 1 continues in either list order. Sound and picture differ: a sound
    // member leaving a trunk that stays shared marks itself alone, while a joining picture member
    // marks the clip already there too.
    const std::vector<Case> cases{
        {"the same file with no clip in common",
         {shared({audio_member(1, 0, 100)})},
         {shared({audio_member(2, 0, 100)})},
         {std::nullopt},
         clip_keys({1})},
        // Two trunks merged: the one holding the new trunk's naming clip continues it, however the
        // members are listed.
        {"a tie on overlap, the naming clip listed last",
         {shared({two}), shared({one})},
         {shared({two, one})},
         {1},
         clip_keys({1, 2})},
        {"a tie on overlap, the naming clip listed first",
         {shared({two}), shared({one})},
         {shared({one, two})},
         {1},
         clip_keys({1, 2})},
        {"equal claims are served in trunk order",
         {shared({audio_member(1, 0, 100), audio_member(2, 100, 200)})},
         {shared({audio_member(1, 0, 100)}), shared({audio_member(2, 100, 200)})},
         {0, std::nullopt},
         clip_keys({1, 2})},
        {"a sound member without an output leaving a shared trunk",
         {shared({audio_member(1, 0, 100), audio_member(2, 100, 200), audio_member(3, 200, 300)})},
         {shared({audio_member(1, 0, 100), audio_member(2, 100, 200)})},
         {0},
         clip_keys({3})},
        {"a picture member joining",
         {picture({picture_member(1, 0, 100)})},
         {picture({picture_member(1, 0, 100), picture_member(2, 0, 100)})},
         {0},
         clip_keys({1, 2})},
        {"a picture locus nobody continues", {picture({picture_member(1, 0, 100)})}, {}, {}, clip_keys({1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TrunkLocus> old;
        std::vector<Uuid> sources;
        for (const Trunk& trunk : c.old) {
            old.push_back(fake_locus(trunk));
            // Records each old source's id at its old index before the loci are moved away, so a
            // slot can be traced back to the trunk it came from.
            sources.push_back(old.back().source->get_node_id());
        }
        auto diff = realize_graph::diff_trunks(std::move(old), c.next, {}, TracksContext{tracks, kTicks});
        ASSERT_TRUE(diff) << diff.error().message();
        std::vector<std::optional<std::size_t>> continued;
        for (const std::optional<TrunkLocus>& slot : diff->slots) {
            continued.emplace_back();
            if (slot)
                continued.back() = std::ranges::find(sources, slot->source->get_node_id()) - sources.begin();
        }
        EXPECT_EQ(continued, c.continued);
        EXPECT_EQ(keys_of(diff->affected), c.affected);
        // Retired and continued must split the old sources completely: each is in exactly one of
        // the two.
        for (std::size_t o = 0; o < sources.size(); ++o)
            EXPECT_EQ(std::ranges::find(diff->retired, sources[o]) != diff->retired.end(),
                      std::ranges::find(continued, std::optional(o)) == continued.end())
                << o;
    }
}

// The first error of a repair or of naming the carried source abandons the diff.
TEST(TrunkDiff, ARepairOrNameThatFailsFailsTheDiff) {
    const std::vector<authoring::Track> tracks{track(0, {clip(1, "/a.wav", 100, 0)})};
    Trunk moved = shared({audio_member(1, 0, 100)});
    // The member is unchanged and only the trunk's anchor goes from 0 to 50, so the source's start
    // has to move, which the fake source can't do.
    moved.anchor = 50;
    struct Case {
        const char* what;
        std::vector<authoring::Track> tracks;
        Trunk next;
        std::string message;
    };
    // The first case has a clip the tracks know and fails in the repair. The second leaves the
    // trunk as it was, so no start has to move, and fails when the member clip is looked up in an
    // empty track.
    const std::vector<Case> cases{
        {"a start the source cannot take", tracks, moved, "a trunk locus's source is not an FfmpegSource"},
        {"a member the tracks lack",
         {track(0, {})},
         shared({audio_member(1, 0, 100)}),
         "trunk /a.wav names member clips absent from the authoring state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TrunkLocus> old{fake_locus(shared({audio_member(1, 0, 100)}))};
        auto diff = realize_graph::diff_trunks(std::move(old), {c.next}, {}, TracksContext{c.tracks, kTicks});
        ASSERT_FALSE(diff);
        EXPECT_EQ(diff.error().error_type(), ErrorType::InternalError);
        EXPECT_EQ(diff.error().message(), c.message);
    }
}

}  // namespace
}  // namespace kestrel::test
