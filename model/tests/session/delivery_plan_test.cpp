// Plans of generated sessions: the renders of every source and span, their
// tracks, ranges, names, marks, counts and sizes, the coverage beside them, the
// session's revision, and a snapshot narrowed to one planned render.
#include "model/delivery/delivery_plan.hpp"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "model/playback/snapshot.hpp"
#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora {
namespace {

using delivery::ArtifactSource;
using delivery::ExportArtifact;
using delivery::TrackFilter;
using testing::SessionBuilder;

// The largest sample position, used to push the plan's sums past the top of the range.
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// DRUMS (bus) takes KICK and SNARE; VOX goes through VOXFOLD (a bus) and sends,
// switched off, to FX; KEYS goes straight out. Clips end at 144000; a marker
// lies past them at 480000. Three minutes long at 48000 Hz.
Session plan_session() {
    // VOX names bus 7 as its output before that bus is added further down the chain, so the order
    // of these calls gives the track order, not the routing order.
    return SessionBuilder()
        .bus(1, "DRUMS")
        .lane(2, "KICK")
        .output(2, 1)
        .clip(2, testing::audio_clip(20, 0, 96000))
        .lane(3, "SNARE")
        .output(3, 1)
        .clip(3, testing::audio_clip(30, 48000, 96000))
        .lane(4, "KEYS")
        .bus(5, "FX")
        .lane(6, "VOX")
        .output(6, 7)
        .send(6, 5)
        .edit(6, [](Track& t) { t.sends.back().enabled = false; })
        .bus(7, "VOXFOLD")
        .master(9)
        .with([](Session& s) {
            // The marker lies past the last clip and therefore sets where the content ends: a
            // Content span runs to 480000, not to 144000.
            s.ledger.push_back(LedgerEntry{480000, LedgerKind::Marker, "you", "end"});
        })
        .build();
}

// Starts from the default settings, so a test spells out just the fields it is about.
ExportArtifact artifact(ArtifactId id, std::string name, ArtifactSource source) {
    return ExportArtifact::create(id, std::move(name), std::move(source));
}
// One render per track that passes the filter. The default filter lets the lanes through and
// leaves out the buses and the master, as the four stems below show.
ArtifactSource each(TrackFilter filter = {}) {
    return ArtifactSource{ArtifactSource::Each, 0, {}, std::move(filter)};
}
// One render for the bus together with the tracks that feed it; bus 1 gives tracks 1, 2 and 3.
ArtifactSource bus(TrackId id) { return ArtifactSource{ArtifactSource::Bus, id, {}, {}}; }
// One render for the members together with the buses they pass through; member 6 gives tracks 6
// and 7.
ArtifactSource group(std::vector<TrackId> members) {
    return ArtifactSource{ArtifactSource::Group, 0, std::move(members), {}};
}

// One line per render: name, file, track, tracks, range, frames, channels, size
// and marks.
std::vector<std::string> lines(const delivery::DeliveryPlan& plan) {
    // Turning renders into text lets one comparison cover the whole plan and shows a readable
    // difference when it fails. A missing track or size prints as "-", a disabled render as "off"
    // and a name clash as "!".
    std::vector<std::string> out;
    for (const auto& r : plan.renders)
        out.push_back(fmt::format("{}#{} {} t={} [{}] {}-{} f={} ch={} b={}{}{}", r.artifact_name, r.artifact,
                                  r.file_name, r.track ? fmt::format("{}", *r.track) : "-",
                                  fmt::join(r.tracks, ","), r.start.value, r.end.value, r.frames, r.channels,
                                  r.estimated_bytes ? fmt::format("{}", *r.estimated_bytes) : "-",
                                  r.enabled ? "" : " off", r.collides ? " !" : ""));
    return out;
}

TEST(SessionDeliveryPlan, PlansEverySourceAndSpan) {
    const Session s = plan_session();
    delivery::Delivery set;
    // The default source takes the whole session, 180 s x 48000 = 8640000 frames. At 2 channels of
    // 3 bytes plus a 44-byte header that makes 51840044 bytes.
    set.artifacts.push_back(artifact(1, "Master", ArtifactSource{}));

    ExportArtifact stems = artifact(2, "Stems", each());
    // Content ends at 480000 and the handle of 48000 moves that to 528000, while the start stays
    // at 0 because it cannot go below. The fixed tail is added to the frames and not to the range:
    // 528000 + 48000 = 576000.
    stems.range = {
        {delivery::RangeSpan::Content, {}, {}}, Samples{48000}, {delivery::Tail::Fixed, Samples{48000}}};
    set.artifacts.push_back(stems);

    ExportArtifact drums = artifact(3, "Drums", bus(1));
    drums.enabled = false;
    // An end that lies before the start is raised to the start and not swapped with it. The empty
    // span at 96000 then gets 24000 on both sides, giving 72000 to 120000.
    drums.range.span = {delivery::RangeSpan::Marked, Samples{96000}, Samples{48000}};  // end before start
    drums.range.handles = Samples{24000};
    set.artifacts.push_back(drums);

    ExportArtifact vox = artifact(4, "Vox", group({6}));
    vox.format.container = delivery::Container::Aiff;
    // Float samples take 4 bytes whatever the bit depth says: 107000 frames x 6 channels x 4 bytes
    // + 54 = 2568054, and the name reads "32f" although the depth is set to 24.
    vox.format.encoding = {delivery::Encoding::PcmFloat32, delivery::BitDepth::TwentyFour,
                           delivery::Dither::Tpdf};
    vox.format.layout = routing::ChannelLayout::surround51();
    vox.format.rate = {delivery::RateChoice::Convert, 44100};
    vox.range.span = {delivery::RangeSpan::Marked, Samples{10000}, Samples{58000}};
    // The handle is longer than the lead-in, so the start stops at 0 instead of wrapping below it,
    // and the end moves from 58000 to 106000.
    vox.range.handles = Samples{48000};
    // How long the sound takes to fade is not known when planning, so the plan counts the longest
    // tail allowed: 106000 + 1000 = 107000 frames.
    vox.range.tail = {delivery::Tail::UntilQuiet, {}, -60.0f, Samples{100}, Samples{1000}};
    vox.naming.pattern = "{artifact} {layout} {rate} {depth} {n}";
    set.artifacts.push_back(vox);

    // The role filter picks DRUMS, FX and VOXFOLD; the master is not counted as a bus. The size of
    // one render is 100 frames x 1 channel x 2 bytes + 68 = 268.
    ExportArtifact buses = artifact(5, "Buses", each(TrackFilter{TrackFilter::Role, TrackRole::Bus, {}}));
    buses.format.container = delivery::Container::Caf;
    buses.format.encoding = {delivery::Encoding::PcmInt, delivery::BitDepth::Sixteen, delivery::Dither::None};
    buses.format.layout = routing::ChannelLayout::mono();
    buses.range.span = {delivery::RangeSpan::Marked, Samples{0}, Samples{100}};
    buses.naming.pattern = "{track}";
    set.artifacts.push_back(buses);

    // The filter names a track that does not exist, so this artifact adds no render at all, not
    // even an empty one.
    set.artifacts.push_back(artifact(6, "None", each(TrackFilter{TrackFilter::Only, TrackRole::Lane, {99}})));
    // The result follows the session's track order and not the order of this list, so 2 comes
    // before 6. The unknown 99 is skipped and takes no number: the files are Picked-1 and
    // Picked-2.
    ExportArtifact picked =
        artifact(7, "Picked", each(TrackFilter{TrackFilter::Only, TrackRole::Lane, {6, 99, 2}}));
    picked.range.span = {delivery::RangeSpan::Marked, Samples{0}, Samples{10}};
    picked.naming.pattern = "{artifact}-{n}";
    set.artifacts.push_back(picked);

    const delivery::DeliveryPlan plan = s.delivery_plan(set, delivery::DeliveryStamp::unstamped());
    EXPECT_EQ(lines(plan),
              (std::vector<std::string>{
                  "Master#1 Song_Master_48k_24.wav t=- [] 0-8640000 f=8640000 ch=2 b=51840044",
                  "Stems#2 Song_Stems_48k_24_KICK.wav t=2 [2] 0-528000 f=576000 ch=2 b=3456044",
                  "Stems#2 Song_Stems_48k_24_SNARE.wav t=3 [3] 0-528000 f=576000 ch=2 b=3456044",
                  "Stems#2 Song_Stems_48k_24_KEYS.wav t=4 [4] 0-528000 f=576000 ch=2 b=3456044",
                  "Stems#2 Song_Stems_48k_24_VOX.wav t=6 [6] 0-528000 f=576000 ch=2 b=3456044",
                  "Drums#3 Song_Drums_48k_24.wav t=- [1,2,3] 72000-120000 f=48000 ch=2 b=288044 off",
                  "Vox#4 Vox 5.1 44k1 32f 1.aif t=- [6,7] 0-106000 f=107000 ch=6 b=2568054",
                  "Buses#5 DRUMS.caf t=1 [1] 0-100 f=100 ch=1 b=268",
                  "Buses#5 FX.caf t=5 [5] 0-100 f=100 ch=1 b=268",
                  "Buses#5 VOXFOLD.caf t=7 [7] 0-100 f=100 ch=1 b=268",
                  "Picked#7 Picked-1.wav t=2 [2] 0-10 f=10 ch=2 b=104",
                  "Picked#7 Picked-2.wav t=6 [6] 0-10 f=10 ch=2 b=104",
              }));
    // Twelve renders are listed and the disabled Drums is not counted.
    EXPECT_EQ(plan.file_count(), 11u);  // the disabled bus and the empty filter add nothing
    // The 288044 bytes of Drums are left out, although its own line still shows that size.
    std::uint64_t enabled_bytes = 51840044 + 4 * 3456044 + 2568054 + 3 * 268 + 2 * 104;
    EXPECT_EQ(plan.bytes(), enabled_bytes);

    // Copies of the artifact's settings, and the rate resolved.
    const auto& stem = plan.renders[1];
    // The render carries a definite rate, here the session's 48000, so whoever uses it does not
    // have to look up the session again.
    EXPECT_EQ(stem.format.rate, (delivery::RateChoice{delivery::RateChoice::Convert, 48000}));
    EXPECT_EQ(stem.tail, stems.range.tail);
    // Stems leave the master chain out, while the render of the whole session prints through it.
    EXPECT_EQ(stem.master_chain, delivery::MasterChain::Bypass);
    EXPECT_EQ(plan.renders[0].master_chain, delivery::MasterChain::Print);
    // Index 6 follows one Master, four Stems and one Drums render.
    const auto& vox_render = plan.renders[6];
    EXPECT_EQ(vox_render.format.rate, (delivery::RateChoice{delivery::RateChoice::Convert, 44100}));
    EXPECT_EQ(vox_render.format.layout, routing::ChannelLayout::surround51());
    EXPECT_EQ(vox_render.normalize, vox.normalize);

    // A FLAC render leaves the plan without a size while it is enabled.
    set.artifacts[0].format.encoding = {delivery::Encoding::Flac, delivery::BitDepth::Sixteen,
                                        delivery::Dither::None};
    // The size of compressed audio depends on its content and cannot be worked out from the frame
    // count. One unknown size makes the total unknown, so that it is never too low without notice.
    EXPECT_EQ(s.delivery_plan(set, delivery::DeliveryStamp::unstamped()).bytes(), std::nullopt);
    set.artifacts[0].enabled = false;
    const auto without_mix = s.delivery_plan(set, delivery::DeliveryStamp::unstamped());
    // With the FLAC render off, the total is known again and lacks just the Master's share. The
    // render stays in the plan at index 0, still without a size.
    EXPECT_EQ(without_mix.bytes(), enabled_bytes - 51840044);
    EXPECT_EQ(without_mix.file_count(), 10u);
    EXPECT_FALSE(without_mix.renders[0].estimated_bytes);
}

TEST(SessionDeliveryPlan, NamesTakeTheStampRevisionAndTimecode) {
    Session s = plan_session();
    s.tc_start = Samples{3600ull * 48000};  // 01:00:00:00
    for (LedgerKind kind : {LedgerKind::Revision, LedgerKind::Comment, LedgerKind::Revision,
                            LedgerKind::Delivery, LedgerKind::Conform})
        s.ledger.push_back(LedgerEntry{0, kind, "you", "x"});
    // The number is one more than the count of Revision entries: two of them give 3. The comment,
    // delivery, conform and marker entries do not count, and an empty ledger gives v1.
    EXPECT_EQ(s.revision(), delivery::RevisionId{3});
    EXPECT_EQ(s.revision().label(), "v3");
    EXPECT_EQ(SessionBuilder().build().revision().label(), "v1");

    delivery::Delivery set;
    ExportArtifact mix = artifact(1, "Mix", ArtifactSource{});
    // The span runs from 1 s to 2.5 s. Added to the one-hour start this gives 01:00:01:00 and
    // 01:00:02:15, half a second being 15 frames. In file names the colons become dashes.
    mix.range.span = {delivery::RangeSpan::Marked, Samples{48000}, Samples{96000 + 24000}};
    mix.naming.pattern = "{tc_in}";
    set.artifacts.push_back(mix);
    // The list already holds its own copy of the first artifact, so the same object can be changed
    // and added again.
    mix.id = 2;
    mix.naming.pattern = "{project} {date} {revision} {tc_out}";
    set.artifacts.push_back(mix);

    const auto stamped =
        s.delivery_plan(set, delivery::DeliveryStamp{"20250307", "2025-03-07T04:05:06Z", "studio"});
    EXPECT_EQ(stamped.renders[0].file_name, "01-00-01-00.wav");
    EXPECT_EQ(stamped.renders[1].file_name, "Song 20250307 v3 01-00-02-15.wav");
    // Without a stamp the date field is filled with zeros and keeps its width of eight, while the
    // revision and timecode still come from the session.
    EXPECT_EQ(s.delivery_plan(set, delivery::DeliveryStamp::unstamped()).renders[1].file_name,
              "Song 00000000 v3 01-00-02-15.wav");
}

TEST(SessionDeliveryPlan, ArithmeticSaturates) {
    const Session s = plan_session();
    delivery::Delivery set;
    ExportArtifact capped = artifact(1, "Long", ArtifactSource{});
    // The longest tail is the top value itself, so adding the session's 8640000 frames would
    // overflow. Unsigned numbers would wrap round to a small count; the plan stays at the top
    // instead.
    capped.range.tail = {delivery::Tail::UntilQuiet, {}, -60.0f, Samples{1}, Samples{kTop}};
    set.artifacts.push_back(capped);
    ExportArtifact far = artifact(2, "Far", ArtifactSource{});
    far.range.span = {delivery::RangeSpan::Marked, Samples{kTop - 10}, Samples{kTop}};
    far.range.handles = Samples{100};
    set.artifacts.push_back(far);

    const auto plan = s.delivery_plan(set, delivery::DeliveryStamp::unstamped());
    EXPECT_EQ(plan.renders[0].frames, kTop);
    EXPECT_EQ(plan.renders[0].estimated_bytes, kTop);
    // The total stays at the top as well, although the second render still adds its own bytes to
    // it.
    EXPECT_EQ(plan.bytes(), kTop);
    // The start moves back by the handle, 10 + 100 = 110 below the top. The end has no room left
    // and stays there, which leaves 110 frames.
    EXPECT_EQ(plan.renders[1].start.value, kTop - 110);
    EXPECT_EQ(plan.renders[1].end.value, kTop);
    EXPECT_EQ(plan.renders[1].frames, 110u);
}

TEST(SessionDeliveryPlan, CollisionsAreSettledEnabledRendersFirst) {
    const Session s = plan_session();
    delivery::Delivery set;
    // The pattern is the bare artifact name, and the name is the same for all, so the renders
    // compete for "mix.wav".
    const auto named = [](ArtifactId id, bool enabled, delivery::OnCollision policy) {
        ExportArtifact a = artifact(id, "mix", ArtifactSource{});
        a.enabled = enabled;
        a.naming = {"{artifact}", policy};
        return a;
    };
    // The disabled artifact comes first in the list, yet the enabled one gets the plain name. The
    // disabled one takes what is left and becomes "mix-2.wav" through its suffix policy.
    set.artifacts = {named(1, false, delivery::OnCollision::Suffix),
                     named(2, true, delivery::OnCollision::Refuse)};
    auto plan = s.delivery_plan(set, delivery::DeliveryStamp::unstamped());
    EXPECT_EQ(plan.renders[0].file_name, "mix-2.wav");
    EXPECT_FALSE(plan.renders[0].collides);
    EXPECT_EQ(plan.renders[1].file_name, "mix.wav");
    EXPECT_FALSE(plan.renders[1].collides);
    EXPECT_EQ(plan.renders[1].on_collision,
              delivery::OnCollision::Refuse);  // the policy travels with the render

    // The first enabled render takes "mix.wav" and is not marked. Refuse keeps the same name and
    // is marked as a clash, Suffix moves on to "mix-2.wav", and the disabled one is settled last
    // and clashes too.
    set.artifacts = {
        named(1, true, delivery::OnCollision::Overwrite), named(2, true, delivery::OnCollision::Refuse),
        named(3, true, delivery::OnCollision::Suffix), named(4, false, delivery::OnCollision::Refuse)};
    plan = s.delivery_plan(set, delivery::DeliveryStamp::unstamped());
    std::vector<std::string> marks;
    for (const auto& r : plan.renders)
        marks.push_back(
            fmt::format("{}{} {}", r.file_name, r.collides ? " !" : "", static_cast<int>(r.on_collision)));
    // The digit after the name is the policy's numeric value: 0 for Refuse, 1 for Suffix, 2 for
    // Overwrite.
    EXPECT_EQ(marks, (std::vector<std::string>{"mix.wav 2", "mix.wav ! 0", "mix-2.wav 1", "mix.wav ! 0"}));
}

TEST(SessionDeliveryPlan, CoverageComesWithThePlan) {
    Session s = plan_session();
    delivery::Delivery set;
    set.artifacts.push_back(artifact(1, "Master", ArtifactSource{}));
    // A render of the whole session alone reports nothing as uncovered. Coverage starts to matter
    // once an artifact takes a part of the session, as Kick does next.
    EXPECT_EQ(s.delivery_plan(set, delivery::DeliveryStamp::unstamped()).coverage, delivery::Coverage{});

    set.artifacts.push_back(artifact(3, "Kick", group({2})));
    EXPECT_EQ(s.delivery_plan(set, delivery::DeliveryStamp::unstamped()).coverage.uncovered,
              (std::vector<TrackId>{3, 4, 6}));

    // Drums covers KICK and SNARE, so lane 2 now belongs to both artifacts 2 and 3, which is the
    // one overlap expected below.
    set.artifacts.insert(set.artifacts.begin() + 1, artifact(2, "Drums", bus(1)));
    ExportArtifact off = artifact(4, "Off", each());
    // It would cover the four lanes, but a disabled artifact does not count, so KEYS and VOX
    // remain uncovered.
    off.enabled = false;
    set.artifacts.push_back(off);
    // SNARE is covered by Drums but muted, so its render would contain no sound from it; that is
    // what the silent list reports.
    s.track_mut(3)->muted = true;
    auto plan = s.delivery_plan(set, delivery::DeliveryStamp::unstamped());
    EXPECT_EQ(plan.coverage, s.coverage(set));
    EXPECT_EQ(plan.coverage.uncovered, (std::vector<TrackId>{4, 6}));
    ASSERT_EQ(plan.coverage.overlaps.size(), 1u);
    EXPECT_EQ(plan.coverage.overlaps[0], (std::pair<TrackId, std::vector<ArtifactId>>{2, {2, 3}}));
    EXPECT_EQ(plan.coverage.silent, (std::vector<TrackId>{3}));

    s.track_mut(4)->solo = true;  // KEYS soloed: every covered lane is outside the solo
    // VOX is outside the solo as well but is not listed, since no enabled artifact covers it.
    EXPECT_EQ(s.delivery_plan(set, delivery::DeliveryStamp::unstamped()).coverage.silent,
              (std::vector<TrackId>{2, 3}));

    // VOX reaches FX only through a send that is switched off; it still feeds the bus.
    set.artifacts.push_back(artifact(5, "Fx", bus(5)));
    plan = s.delivery_plan(set, delivery::DeliveryStamp::unstamped());
    EXPECT_EQ(plan.renders.back().tracks, (std::vector<TrackId>{5, 6}));
    // Covering FX brings VOX in through the send, so KEYS alone is left over.
    EXPECT_EQ(plan.coverage.uncovered, (std::vector<TrackId>{4}));
}

TEST(SessionDeliveryPlan, NarrowedSnapshotPlaysOneRender) {
    const Session s = plan_session();
    delivery::Delivery set;
    ExportArtifact drums = artifact(1, "Drums", bus(1));
    drums.range.span = {delivery::RangeSpan::Marked, Samples{0}, Samples{48000}};
    set.artifacts.push_back(drums);
    const auto plan = s.delivery_plan(set, delivery::DeliveryStamp::unstamped());
    ASSERT_EQ(plan.renders.size(), 1u);

    const auto snapshot = std::make_shared<const playback::PlaybackSnapshot>(s.playback_snapshot());
    // A separate copy, to show at the end that narrowing builds a new snapshot and leaves the
    // shared one unchanged.
    const playback::PlaybackSnapshot before = *snapshot;
    const auto narrowed = delivery::narrow(snapshot, plan.renders[0]);
    std::vector<TrackId> ids;
    for (const auto& t : narrowed->tracks) ids.push_back(t.id);
    // The drum bus and its two lanes stay, and the master is kept although the render does not
    // list it.
    EXPECT_EQ(ids, (std::vector<TrackId>{1, 2, 3, 9}));
    EXPECT_EQ(narrowed->tracks[1].clips.size(), 1u);
    // KICK's clip runs from 0 to 96000 and is cut at the end of the render's range.
    EXPECT_EQ(narrowed->tracks[1].clips[0].length, 48000u);
    EXPECT_TRUE(narrowed->tracks[2].clips.empty());  // SNARE's clip starts at the end
    EXPECT_EQ(narrowed->length, 48000u);
    EXPECT_EQ(*snapshot, before);
}

}  // namespace
}  // namespace velmora
