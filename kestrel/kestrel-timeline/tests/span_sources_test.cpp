// Span sources built from hand-made tracks over real nodes: every source kind in its precedence,
// the names, the trunk's one shared file source, and the repair of masked stream pins.
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/log.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_plugins.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace {

using realize_graph::TrunkBuildState;

// The parse result is dereferenced unchecked, so the address has to be a literal that parses, such
// as "vst3.path". The value is wrapped as a constant, which means it holds for the whole clip
// rather than being automated.
ControlWrite set(std::string_view address, ControlValue value) {
    return ControlWrite{*ControlAddress::from_str(address), AuthoredValue::constant(std::move(value))};
}

authoring::Filter filter(std::string root, std::vector<ControlWrite> writes) {
    return authoring::Filter{{}, std::move(root), std::move(writes)};
}

// Appends `<root>.instrument` = true after the caller's writes, which is how these tests mark a
// filter as the clip's voice: marked("vst3") carries vst3.instrument. The address is formatted
// before root is moved into the filter; swapping the two statements would format a moved-from
// string.
authoring::Filter marked(std::string root, std::vector<ControlWrite> writes = {}) {
    writes.push_back(set(fmt::format("{}.instrument", root), ControlValue::of_bool(true)));
    return filter(std::move(root), std::move(writes));
}

// Starts from the ordinary clip fixture and replaces its source, so timing defaults stay those of
// clip(). A live clip carries no notes of its own; otherwise it holds one note from tick 0 to tick
// 4800.
ClipDescriptor note_clip(std::uint32_t n, std::vector<authoring::Filter> filters, bool live = false) {
    ClipDescriptor c = clip(n, "", 48000);
    c.source = live ? ClipSource::live_notes()
                    : ClipSource::midi(
                          {*MidiNote::create(Timestamp{0.0, kTicks}, Timestamp{4800.0, kTicks}, 60, 100)});
    c.filters = std::move(filters);
    return c;
}

// One realization's bookkeeping over the tracks and trunks it is given.
struct Realization {
    // Declaration order matters here: context and state are initialised from tracks and trunks,
    // and members are initialised in the order they are declared. Moving either above its input
    // would build it from a vector that does not exist yet.
    std::vector<authoring::Track> tracks;
    std::vector<Trunk> trunks;
    TracksContext context{tracks, kTicks};
    TrunkBuildState state = TrunkBuildState::with_carried(trunks, {});
    // Both containers outlive a single ensure call, so a test can ask for several spans and see
    // what was reused and what was added.
    SpanRecords records;
    std::vector<NamedNode> named;

    Realization(std::vector<authoring::Track> t, std::vector<Trunk> k = {})
        : tracks(std::move(t)), trunks(std::move(k)) {}

    // Runs one span through the code under test against the shared bookkeeping. Leaving `at` empty
    // models a span whose clip has no known place on the tracks, which the refusal tests rely on.
    KestrelResult<void> ensure(const SpanKey& key, std::int64_t slice_start = 0, std::int64_t offset = 0,
                               std::optional<ClipCoordinates> at = std::nullopt) {
        return realize_graph::ensure_span(records, named, key, slice_start, offset, at, context, state);
    }
    // Shorthand for clips whose slice start and offset do not matter to the test; both are zero.
    // Track and position are indices into the tracks given to the constructor, and they show up in
    // the node names.
    KestrelResult<void> ensure_clip(std::uint32_t n, std::size_t track, std::size_t position) {
        return ensure(SpanKey::of_clip(clip_id(n)), 0, 0, ClipCoordinates{track, position});
    }
    // A lookup that does not insert, so it belongs after a successful ensure for the same clip.
    const SpanSubgraph& record(std::uint32_t n) const { return records.at(SpanKey::of_clip(clip_id(n))); }
    // Keeps the order in which nodes were appended, so comparing the result checks creation order
    // as well as the names.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const NamedNode& node : named) out.push_back(node.name);
        return out;
    }
};

// Identifies a node by the interface it answers to, since the tests hold it as a plain INode. The
// query goes through the node's shared self, and a null result means the interface is not
// supported.
template <class I>
bool answers(const std::shared_ptr<INode>& node) {
    return query_interface_from_shared<I>(node->shared_self()) != nullptr;
}

// Fill spans are keyed by kind and count, not by time. The name spells the key: a2 is audio
// silence with count 2, v0 a video fill with count 0.
TEST(SpanSources, FillsArePlaceholdersNamedByTheirCount) {
    Realization r({});
    ASSERT_TRUE(r.ensure(SpanKey::audio_silence(2), 960));
    ASSERT_TRUE(r.ensure(SpanKey::video_fill(0), 0));
    ASSERT_TRUE(r.ensure(SpanKey::audio_silence(2), 4800));  // met again: nothing new
    // Three calls give two names, because the third repeats the first key with another slice
    // start.
    EXPECT_EQ(r.names(), (std::vector<std::string>{"PlaceholderFill[a2]", "PlaceholderFill[v0]"}));
    const SpanSubgraph& fill = r.records.at(SpanKey::audio_silence(2));
    EXPECT_EQ(fill.locus.label, "PlaceholderFill");
    // The anchor is the slice start of the first meeting, 960. A value of 4800 would mean the
    // repeated call had overwritten the record.
    EXPECT_EQ(fill.anchor, 960);
    EXPECT_TRUE(fill.locus.owns_head);
    EXPECT_TRUE(answers<IPlaceholderSource>(fill.locus.head_nodes.first));
}

// Each clip is built to reach a different branch of the source choice. All of them own their head,
// since no trunk is given.
TEST(SpanSources, EachOwnSourceKindInItsPrecedence) {
    Vst3Home home;
    // Kept in a variable because the same string is written to vst3.path below and compared again
    // once the node has been built.
    const std::string bundle = home.bundle();
    ClipDescriptor placeholder = clip(3, "", 48000);
    placeholder.source = ClipSource::placeholder();
    ClipDescriptor sampler = note_clip(5, {marked("native_sampler")});
    ClipDescriptor vst3 = note_clip(6, {marked("vst3", {set("vst3.uid", ControlValue::of_text(kImpulsesUid)),
                                                        set("vst3.path", ControlValue::of_text(bundle))})});
    // Live on purpose: an audio unit accepts a live feed, while a native_sampler on a visible
    // track is refused for it in the next test.
    ClipDescriptor audio_unit = note_clip(7, {marked("audio_unit")}, true);
    ClipDescriptor synth =
        note_clip(8, {marked("native_synth", {set("native_synth.voices", ControlValue::of_integer(4))})});
    // On an enabled track this clip would be refused, so a placeholder here proves that the
    // track's hidden state is looked at before the instrument is.
    ClipDescriptor hidden = note_clip(9, {marked("native_sampler")}, true);  // a live sampler, but hidden
    Realization r({track(0, {note_clip(2, {}), placeholder, sampler, vst3, audio_unit, synth}), track(1, {}),
                   track(2, {hidden}, false)});
    // Installed before the loop so that it sees the warnings given during construction. The whole
    // message list is compared at the end, so an extra warning from another clip, the hidden
    // sampler included, fails the test.
    velmora::log::Capture capture("warn");
    // The brackets in a name hold the clip's position, followed by the track when that is not
    // track 0: position 1 on track 0 gives [1], position 0 on track 2 gives [0:2].
    struct Case {
        std::uint32_t clip;
        std::size_t track, position;
        const char* label;
        const char* name;
    };
    // Clip 2 has no filters and clip 8 names native_synth, yet both end as MidiSynthSource: the
    // built-in synth is also what a note clip gets when nothing is marked.
    const std::vector<Case> cases{
        {2, 0, 0, "MidiSynthSource", "MidiSynthSource[0]"},
        {3, 0, 1, "PlaceholderSource", "PlaceholderSource[1]"},
        {5, 0, 2, "SamplerSource", "SamplerSource[2]"},
        {6, 0, 3, "Vst3InstrumentSource", "Vst3InstrumentSource[3]"},
        {7, 0, 4, "AudioUnitInstrumentSource", "AudioUnitInstrumentSource[4]"},
        {8, 0, 5, "MidiSynthSource", "MidiSynthSource[5]"},
        {9, 2, 0, "PlaceholderSource", "PlaceholderSource[0:2]"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(r.ensure_clip(c.clip, c.track, c.position)) << c.name;
        const SpanSubgraph& record = r.record(c.clip);
        EXPECT_EQ(record.locus.label, c.label);
        // Reading the last entry works because each row names a clip not met before, so each call
        // appends its own node. A repeated clip in the table would break this.
        EXPECT_EQ(r.named.back().name, c.name);
        EXPECT_EQ(r.named.back().node, record.locus.head_nodes.first);
        EXPECT_TRUE(record.locus.owns_head);
        // The second head is for a clip whose picture and sound come from different sources; a
        // source of the clip's own fills just the first.
        EXPECT_FALSE(record.locus.head_nodes.second);
        EXPECT_TRUE(answers<ISource>(record.locus.head_nodes.first)) << c.name;
    }
    // The labels above are plain text, so the interfaces are queried too, to show that the node
    // behind a label is really of that kind.
    EXPECT_TRUE(answers<IMidiSynthSource>(r.record(2).locus.head_nodes.first));
    EXPECT_TRUE(answers<ISamplerSource>(r.record(5).locus.head_nodes.first));
    EXPECT_TRUE(answers<IAudioUnitInstrumentSource>(r.record(7).locus.head_nodes.first));
    EXPECT_TRUE(answers<IPlaceholderSource>(r.record(9).locus.head_nodes.first));
    // The plug-in instrument carries its filter's writes as control sets.
    auto controllable =
        query_interface_from_shared<IControllable>(r.record(6).locus.head_nodes.first->shared_self());
    ASSERT_TRUE(controllable);
    // Asked at time zero, where a constant write already applies, so the answer must be the
    // authored path itself.
    const auto path =
        controllable->query_control_value_at(*ControlAddress::from_str("vst3.path"), Timestamp{0.0, kTicks});
    ASSERT_TRUE(path);
    EXPECT_EQ(path->debug(), fmt::format("Text(\"{}\")", bundle));
    // The sampler without a path warns and stays silent.
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{
                  "Clip midi:1 notes: native_sampler names no 'path' — the clip renders silence "
                  "until a sample is assigned"});
}

// Each row fails for a different reason, and both the error type and the full message are pinned.
// Authoring faults are InvalidArgument; a missing coordinate is InternalError, since it comes from
// the caller and not from the clip.
TEST(SpanSources, RefusedClipsNameTheirFault) {
    ClipDescriptor bad_synth =
        note_clip(4, {marked("native_synth", {set("native_synth.osc", ControlValue::of_integer(4))})});
    // The audio_mixer between the two instruments carries no instrument mark, so it must not be
    // counted: the message names native_synth and vst3, in chain order.
    Realization r({track(
        0, {note_clip(1, {marked("native_sampler")}, true),
            note_clip(2, {marked("native_synth"), filter("audio_mixer", {}), marked("vst3")}), bad_synth})});
    // A row without text of its own stands for the message that contains the clip's id, which is
    // formatted inside the loop.
    struct Case {
        std::uint32_t clip;
        std::optional<ClipCoordinates> at;
        ErrorType kind;
        const char* message;
    };
    // The last row uses clip 3, which is on no track, and passes no coordinates.
    const std::vector<Case> cases{
        {1, ClipCoordinates{0, 0}, ErrorType::InvalidArgument,
         "Clip live notes: native_sampler cannot consume a live feed"},
        {2, ClipCoordinates{0, 1}, ErrorType::InvalidArgument,
         "Clip midi:1 notes: the filter chain names two instruments — 'native_synth' and 'vst3'. A clip has "
         "exactly "
         "one voice"},
        {4, ClipCoordinates{0, 2}, ErrorType::InvalidArgument,
         "Clip midi:1 notes: native_synth 'osc' names waveform 4, which this build has no oscillator for"},
        {3, std::nullopt, ErrorType::InternalError, ""},
    };
    for (const Case& c : cases) {
        auto made = r.ensure(SpanKey::of_clip(clip_id(c.clip)), 0, 0, c.at);
        ASSERT_FALSE(made) << c.message;
        EXPECT_EQ(made.error().error_type(), c.kind);
        // The first character of the row's message picks the expectation: the literal when there
        // is text, otherwise the sentence built from the clip's id.
        EXPECT_EQ(
            made.error().message(),
            *c.message
                ? std::string(c.message)
                : fmt::format("clip span {} reached source construction without its authoring coordinates",
                              uuid_to_string(clip_id(c.clip).uuid)));
    }
    // Checked after all the refusals on one Realization: a failed span must leave no record
    // behind, or a later call would find it and take it as built.
    EXPECT_TRUE(r.records.empty());
}

// A stereo file, and the trunks read from it.
class TrunkSources : public ::testing::Test {
protected:
    // Written once for the whole suite, as the tests just read it. The list gives the channel
    // count of each audio stream, here a single stream of two channels.
    static void SetUpTestSuite() { ASSERT_TRUE(write_ramp_media(path(), {2}, 4800)); }
    static void TearDownTestSuite() { std::filesystem::remove(path()); }
    // The process id keeps test processes running at the same time from overwriting or removing
    // each other's file. Setup, tests and teardown all rebuild the path here, so it must come out
    // the same on each call.
    static std::filesystem::path path() {
        return std::filesystem::temp_directory_path() /
               (std::string("velmora_span_trunk_") + std::to_string(::getpid()) + ".mkv");
    }

    // Puts the member on stream 0 and passes its start for both position fields, so member(1, 960,
    // 1920) covers ticks 960 to 1920.
    static TrunkMember member(std::uint32_t n, std::int64_t start, std::int64_t end) {
        return TrunkMember{clip_id(n), 0, start, start, end};
    }
    // Origin and anchor are fixed at zero, so member times can be read directly as times within
    // the trunk.
    static Trunk trunk(std::vector<TrunkMember> video, std::vector<TrunkMember> audio) {
        Trunk t;
        t.path = path().string();
        t.video_members = std::move(video);
        t.audio_members = std::move(audio);
        t.origin = 0;
        t.anchor = 0;
        return t;
    }
};

// The shared source takes its name from clip 2, position 0 on track 1, hence [0:1]. Clip 1 comes
// first in the tracks, in the member list and in the calls, so a name taken from any of those
// orders would read [0] and fail.
TEST_F(TrunkSources, ClipsOfOneFileShareOneSourceNamedAfterTheEarliest) {
    // Clip 2 starts first on track 1; clip 1 on track 0 plays later.
    Realization r(
        {track(0, {clip(1, path().string(), 960, 960)}), track(1, {clip(2, path().string(), 960, 0)})},
        {trunk({}, {member(1, 960, 1920), member(2, 0, 960)})});
    // Installed ahead of the calls it has to count.
    PassMeter meter = PassMeter::install();
    ASSERT_TRUE(r.ensure(SpanKey::of_clip(clip_id(1)), 960, 0, ClipCoordinates{0, 0}));
    ASSERT_TRUE(r.ensure(SpanKey::of_clip(clip_id(2)), 0, 0, ClipCoordinates{1, 0}));
    // The second clip must find the source in the trunk's slot rather than open the file again.
    EXPECT_EQ(meter.counts()->source_opens, 1u);
    EXPECT_EQ(r.names(), std::vector<std::string>{"FfmpegSource[0:1]"});
    const std::shared_ptr<INode> source = r.named.front().node;
    EXPECT_TRUE(answers<IFfmpegSource>(source));
    for (std::uint32_t n : {1u, 2u}) {
        EXPECT_EQ(r.record(n).locus.head_nodes.first, source);
        EXPECT_FALSE(r.record(n).locus.head_nodes.second);
        // The head belongs to the trunk, which other clips also read, so no single clip's record
        // may claim it.
        EXPECT_FALSE(r.record(n).locus.owns_head);
        EXPECT_EQ(r.record(n).locus.label, "FfmpegSource");
    }
    // Sharing a source does not share the anchor: each record keeps the slice start of its own
    // clip.
    EXPECT_EQ(r.record(1).anchor, 960);
    // Consumes the state, so no further span may be ensured on this Realization afterwards.
    const std::vector<TrunkLocus> loci = std::move(r.state).into_loci();
    ASSERT_EQ(loci.size(), 1u);
    EXPECT_EQ(loci[0].name, "FfmpegSource[0:1]");
    EXPECT_EQ(loci[0].source, source);
    // Building sources fills just the source and its name; these three stay empty until splitter
    // outputs or masks are made.
    EXPECT_TRUE(loci[0].splitters.empty() && loci[0].member_outputs.empty() && loci[0].pre_masks.empty());
}

// Clip 1 is a video member of the first trunk and an audio member of the second, so it needs two
// heads. Clip 2 is in both lists of the third trunk, so one source serves it.
TEST_F(TrunkSources, PictureAndSoundFromTwoTrunksKeepBothSources) {
    ClipDescriptor both = clip(1, path().string(), 960);
    both.play_video = true;
    ClipDescriptor one = clip(2, path().string(), 960, 960);
    Realization r({track(0, {both, one})}, {trunk({member(1, 0, 960)}, {}), trunk({}, {member(1, 0, 960)}),
                                            trunk({member(2, 960, 1920)}, {member(2, 960, 1920)})});
    ASSERT_TRUE(r.ensure_clip(1, 0, 0));
    ASSERT_TRUE(r.ensure_clip(2, 0, 1));
    // The picture's trunk first, then the sound's; the audio-only trunk of a picture clip says so.
    EXPECT_EQ(r.names(),
              (std::vector<std::string>{"FfmpegSource[0]", "FfmpegSource(audio)[0]", "FfmpegSource[1]"}));
    // The order within the pair carries meaning: picture first, sound second.
    EXPECT_EQ(r.record(1).locus.head_nodes.first, r.named[0].node);
    EXPECT_EQ(r.record(1).locus.head_nodes.second, r.named[1].node);
    EXPECT_EQ(r.record(2).locus.head_nodes.first, r.named[2].node);
    EXPECT_FALSE(r.record(2).locus.head_nodes.second);  // one trunk for both
}

// Covers two mismatches between trunks and tracks: clip 1 is on a track but in no trunk, and clip
// 7 is in a trunk but on no track.
TEST_F(TrunkSources, FileClipsOutsideTrunksOpenTheirOwnAndMissingMembersAreRefused) {
    ClipDescriptor own = clip(1, path().string(), 960, 0, 480);
    Realization r({track(0, {own})}, {trunk({}, {member(7, 0, 960)})});
    PassMeter meter = PassMeter::install();
    ASSERT_TRUE(r.ensure_clip(1, 0, 0));
    EXPECT_EQ(r.names(), std::vector<std::string>{"FfmpegSource[0]"});
    // With no trunk to hold the source, the clip's own record owns it.
    EXPECT_TRUE(r.record(1).locus.owns_head);
    EXPECT_EQ(meter.counts()->source_opens, 1u);
    // Like clip 3 in the refusal table this span has no coordinates, yet the error is about the
    // trunk, which shows that trunk membership is consulted before the coordinates are.
    auto absent = r.ensure(SpanKey::of_clip(clip_id(7)), 0, 0, std::nullopt);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().error_type(), ErrorType::InternalError);
    EXPECT_EQ(absent.error().message(),
              fmt::format("trunk {} names member clips absent from the authoring state", path().string()));
}

// Walks through the three states of pre_masks for one stream: no entry, an entry with positions,
// and an entry saying there were none.
TEST_F(TrunkSources, RestoringPreMasksPutsTheRecordedPositionsBack) {
    Realization r({track(0, {clip(1, path().string(), 960)})}, {trunk({}, {member(1, 0, 960)})});
    ASSERT_TRUE(r.ensure_clip(1, 0, 0));
    // Held by value because the test edits pre_masks directly, standing in for the code that would
    // record them.
    TrunkLocus locus = std::move(r.state).into_loci().front();
    auto pin = resolve_selected_stream_pin(locus.source, MediaType::Audio, 0, "a");
    ASSERT_TRUE(pin);
    // Kept as an optional, so the comparison below also holds if the pin states no positions.
    const std::optional<Property> original = (*pin)->query_property_value(PropertyId::AudioChannelPositions);

    ASSERT_TRUE(realize_graph::restore_pre_masks(locus));  // nothing recorded: nothing changes
    EXPECT_EQ((*pin)->query_property_value(PropertyId::AudioChannelPositions), original);

    const ChannelPositions masked = dense_positions({ChannelPosition::C});
    const ChannelPositions recorded = dense_positions({ChannelPosition::L, ChannelPosition::R});
    // Puts a mask on the pin by hand, so the restore has something visible to undo: centre goes
    // in, left and right must come back.
    ASSERT_TRUE((*pin)->set_property_value(Property::of<PropertyId::AudioChannelPositions>(masked)));
    // The key is the stream index, the same 0 used to resolve the pin above.
    locus.pre_masks[0] = recorded;
    ASSERT_TRUE(realize_graph::restore_pre_masks(locus));
    EXPECT_EQ((*pin)->query_property_value(PropertyId::AudioChannelPositions),
              Property::of<PropertyId::AudioChannelPositions>(recorded));
    // Restoring uses up the entries, so a second restore would not write old positions over a
    // newer mask.
    EXPECT_TRUE(locus.pre_masks.empty());

    // An empty entry is different from no entry: it records that the pin had no positions before
    // masking, so restoring has to clear the property instead of leaving it as it is.
    locus.pre_masks[0] = std::nullopt;
    ASSERT_TRUE(realize_graph::restore_pre_masks(locus));
    EXPECT_EQ((*pin)->query_property_value(PropertyId::AudioChannelPositions), std::nullopt);
}

// The mock is a working audio source, so what gets it refused is its kind and nothing about its
// format.
TEST(SpanSources, TrunkStartOffsetNeedsAFileSource) {
    MockSource other(audio_source_format(dense_positions({ChannelPosition::C})));
    auto refused = realize_graph::set_trunk_start_offset(other.node, 0, 480, kTicks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "a trunk locus's source is not an FfmpegSource");
}

// A file clip on an enabled track that no trunk lists: a checked process stops, naming the stale
// partition; an unchecked one opens the clip's own file.
class CheckedRealizationDeathTest : public TrunkSources {};

// googletest runs suites whose names end in DeathTest ahead of the others. The inherited suite
// setup runs again for this suite, so it writes and removes a media file of its own.
TEST_F(CheckedRealizationDeathTest, AnEnabledFileClipOutsideEveryTrunk) {
    // Shared by both branches. In an unchecked build the result says whether the clip got an owned
    // source; in a checked build the call is expected not to return.
    auto stray = [] {
        Realization r({track(0, {clip(1, path().string(), 960, 0)})});
        auto built = r.ensure_clip(1, 0, 0);
        return built && r.names() == std::vector<std::string>{"FfmpegSource[0]"} &&
               r.record(1).locus.owns_head;
    };
    if (!is_checked_build()) {
        EXPECT_TRUE(stray());
        return;
    }
    // The statement runs in a child process, so the abort does not end the test run. The text is
    // matched as a regular expression against the child's error output.
    EXPECT_DEATH(
        (void)stray(),
        fmt::format("clip span {} is an enabled real-file clip with no trunk membership — the recorded "
                    "partition is stale against the authoring state",
                    uuid_to_string(clip_id(1).uuid)));
}

}  // namespace
}  // namespace kestrel::test
