// The small values of a delivery plan: rate tokens, stamps, revision labels,
// size estimates and totals, settled collisions, and the narrowed snapshot.
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/delivery/delivery_plan.hpp"
#include "model/delivery/delivery_stamp.hpp"
#include "model/playback/snapshot.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::delivery {
namespace {

// The largest byte or sample count, used to check that sums stop there instead of wrapping round
// to a small number.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

PlannedRender named(std::string file_name, bool enabled = true) {
    PlannedRender r;
    r.file_name = std::move(file_name);
    r.enabled = enabled;
    return r;
}

// Appends " !" to a render marked as colliding, so one list of strings checks both names and
// marks.
std::vector<std::string> names(const std::vector<PlannedRender>& renders) {
    std::vector<std::string> out;
    for (const auto& r : renders) out.push_back(r.file_name + (r.collides ? " !" : ""));
    return out;
}

TEST(DeliveryPlanValues, RateTokensAndRevisionLabels) {
    // Whole thousands come before the k and the hundreds digit after it, cut off and not rounded:
    // 999 gives "0k9". The digit is left out only when the rate is an exact multiple of 1000, so
    // 22050 gives "22k0" but 8000 gives "8k". The largest 32-bit value leaves 295, hence the final
    // 2.
    const std::vector<std::pair<std::uint32_t, std::string>> cases{
        {48000, "48k"},   {44100, "44k1"}, {96000, "96k"}, {88200, "88k2"}, {22050, "22k0"},
        {192000, "192k"}, {8000, "8k"},    {999, "0k9"},   {0, "0k"},       {4294967295u, "4294967k2"},
    };
    for (const auto& [hz, token] : cases) EXPECT_EQ(rate_token(hz), token) << hz;
    // A default revision is the first one, so numbering starts at 1.
    EXPECT_EQ(RevisionId{}.label(), "v1");
    EXPECT_EQ(RevisionId{3}.label(), "v3");
}

TEST(DeliveryPlanValues, StampsFromAMomentAndTheEnvironment) {
    using namespace std::chrono;
    // The 900 milliseconds are dropped, not rounded up: the expected time ends in 06.
    const auto moment =
        sys_days{year{2025} / March / 7} + hours{4} + minutes{5} + seconds{6} + milliseconds{900};
    // With both names set, HOSTNAME wins. COMPUTERNAME is the second choice, and "this machine"
    // stands in when neither is found.
    const std::map<std::string, std::string> both{{"HOSTNAME", "studio"}, {"COMPUTERNAME", "WINBOX"}};
    const std::map<std::string, std::string> windows{{"COMPUTERNAME", "WINBOX"}};
    const std::map<std::string, std::string> none;
    const auto reader = [](const std::map<std::string, std::string>& env) {
        // The returned reader refers to the map without copying it, so the maps above are named
        // locals that outlive each call.
        return [&env](std::string_view name) -> std::optional<std::string> {
            const auto found = env.find(std::string(name));
            if (found == env.end()) return std::nullopt;
            return found->second;
        };
    };
    const DeliveryStamp stamp = stamp_at(moment, reader(both));
    EXPECT_EQ(stamp, (DeliveryStamp{"20250307", "2025-03-07T04:05:06Z", "studio"}));
    EXPECT_EQ(stamp_at(moment, reader(windows)).machine, "WINBOX");
    EXPECT_EQ(stamp_at(moment, reader(none)).machine, "this machine");
    EXPECT_EQ(
        stamp_at(sys_days{year{1999} / December / 31} + hours{23} + minutes{59} + seconds{59}, reader(none))
            .at,
        "1999-12-31T23:59:59Z");
    // A clock set before the epoch stamps the epoch, not the day before it.
    const DeliveryStamp early = stamp_at(sys_days{year{1969} / December / 31} + hours{23}, reader(none));
    EXPECT_EQ(early.date, "19700101");
    EXPECT_EQ(early.at, "1970-01-01T00:00:00Z");

    EXPECT_EQ(DeliveryStamp::unstamped(), (DeliveryStamp{"00000000", "\u2014", "\u2014"}));
}

TEST(DeliveryPlanValues, SizeEstimates) {
    ExportFormat wav;  // 24-bit stereo wav
    // Frames times channels times bytes per sample, plus a header: 48000 * 2 * 3 = 288000, and 44
    // for wav makes 288044. The aiff case below differs only in its header of 54 bytes.
    EXPECT_EQ(estimated_bytes(wav, 48000, 2), 288044u);
    ExportFormat aiff = wav;
    aiff.container = Container::Aiff;
    EXPECT_EQ(estimated_bytes(aiff, 48000, 2), 288054u);
    ExportFormat caf_float = wav;
    caf_float.container = Container::Caf;
    caf_float.encoding = Encoding{Encoding::PcmFloat32, BitDepth::TwentyFour, Dither::Tpdf};
    // Float samples take 4 bytes even though the depth field says 24 bits.
    EXPECT_EQ(estimated_bytes(caf_float, 10, 6), 10u * 6 * 4 + 68);
    ExportFormat sixteen = wav;
    sixteen.encoding.depth = BitDepth::Sixteen;
    EXPECT_EQ(estimated_bytes(sixteen, 100, 1), 244u);
    ExportFormat flac_coding = wav;
    flac_coding.encoding = Encoding{Encoding::Flac, BitDepth::Sixteen, Dither::None};
    // Compressed size depends on the audio, so there is no estimate. Either a FLAC coding or a
    // FLAC container is enough to give none, as the two cases show.
    EXPECT_EQ(estimated_bytes(flac_coding, 48000, 2), std::nullopt);
    ExportFormat flac_container = wav;
    flac_container.container = Container::Flac;
    EXPECT_EQ(estimated_bytes(flac_container, 48000, 2), std::nullopt);
    EXPECT_EQ(estimated_bytes(wav, kMax, 2), kMax);
    // kMax / 6 * 6 is kMax - 3, which still fits, so here it is adding 44 that would overflow. The
    // line above overflows in the multiplication instead.
    EXPECT_EQ(estimated_bytes(wav, kMax / 6, 2), kMax);  // the header's addition saturates too
}

TEST(DeliveryPlanValues, FileCountAndBytesLookAtEnabledRendersOnly) {
    DeliveryPlan plan;
    EXPECT_EQ(plan.file_count(), 0u);
    EXPECT_EQ(plan.bytes(), 0u);

    PlannedRender a = named("a.wav");
    a.estimated_bytes = 100;
    PlannedRender flac_off = named("b.flac", false);
    PlannedRender big = named("c.wav");
    // Adding the 100 bytes of the first render passes the maximum by 50, so the total stays at
    // kMax.
    big.estimated_bytes = kMax - 50;
    plan.renders = {a, flac_off};
    EXPECT_EQ(plan.file_count(), 1u);
    EXPECT_EQ(plan.bytes(), 100u);  // the disabled FLAC render does not count
    plan.renders = {a, flac_off, big};
    EXPECT_EQ(plan.bytes(), kMax);
    // One enabled render without an estimate makes the whole total unknown, even when the others
    // already reach the maximum.
    flac_off.enabled = true;
    plan.renders = {a, flac_off, big};
    EXPECT_EQ(plan.file_count(), 3u);
    EXPECT_EQ(plan.bytes(), std::nullopt);
    flac_off.enabled = false;
    // With no enabled render left the total is a known zero, not an unknown size.
    plan.renders = {flac_off};
    EXPECT_EQ(plan.file_count(), 0u);
    EXPECT_EQ(plan.bytes(), 0u);
}

TEST(DeliveryPlanValues, SettlingCollisions) {
    struct Case {
        const char* what;
        std::vector<PlannedRender> renders;
        // One flag for each render, matched by position. A list that is too short counts as false
        // for the rest, as the last case checks.
        std::vector<bool> suffix;
        std::vector<std::string> settled;  // " !" marks a collision
    };
    // Enabled renders claim their names first, in order, and disabled ones follow. In the a.wav
    // case the two enabled renders get a.wav and a-2.wav, and the disabled one, though listed
    // first, ends up with a-3.wav. A suffix is tried from 2 upwards until the name is free, and
    // the resulting name is then taken for later renders: a fourth file asking for mix-2.wav
    // becomes mix-2-2.wav.
    const Case cases[]{
        {"suffixes count up, and a suffixed name is itself taken",
         {named("mix.wav"), named("mix.wav"), named("mix.wav"), named("mix-2.wav")},
         {true, true, true, true},
         {"mix.wav", "mix-2.wav", "mix-3.wav", "mix-2-2.wav"}},
        {"the suffix goes before the last extension, or at the end",
         {named("mix.final.wav"), named("mix.final.wav"), named("readme"), named("readme")},
         {true, true, true, true},
         {"mix.final.wav", "mix.final-2.wav", "readme", "readme-2"}},
        {"refuse and overwrite mark and keep the name",
         {named("mix.wav"), named("mix.wav"), named("mix.wav"), named("mix-2.wav")},
         {false, false, true, false},
         {"mix.wav", "mix.wav !", "mix-2.wav", "mix-2.wav !"}},
        {"names differ by case",
         {named("Mix.wav"), named("mix.wav")},
         {false, false},
         {"Mix.wav", "mix.wav"}},
        {"a disabled render before an enabled refuse one leaves it alone",
         {named("mix.wav", false), named("mix.wav")},
         {true, false},
         {"mix-2.wav", "mix.wav"}},
        {"a disabled refuse render is marked instead",
         {named("mix.wav", false), named("mix.wav")},
         {false, false},
         {"mix.wav !", "mix.wav"}},
        {"enabled renders never take a suffix for a disabled one",
         {named("a.wav", false), named("a.wav"), named("a.wav")},
         {true, true, true},
         {"a-3.wav", "a.wav", "a-2.wav"}},
        {"missing flags do not suffix", {named("x"), named("x")}, {}, {"x", "x !"}},
    };
    for (const Case& c : cases) {
        // Settling renames and marks the renders in place, so it works on a copy of the constant
        // case.
        std::vector<PlannedRender> renders = c.renders;
        settle_collisions(renders, c.suffix);
        EXPECT_EQ(names(renders), c.settled) << c.what;
    }
}

// A clip with a live source; a test that needs another kind replaces the source afterwards.
playback::PlaybackClip placed(ClipId id, std::uint64_t start, std::uint64_t length) {
    return playback::PlaybackClip{
        id, start, length, 0, playback::PlaybackSource{playback::PlaybackSource::Live{}}, {}};
}

playback::PlaybackTrack snapshot_track(TrackId id, TrackRole role,
                                       std::vector<playback::PlaybackClip> clips) {
    playback::PlaybackTrack t;
    t.id = id;
    t.role = role;
    t.clips = std::move(clips);
    playback::PlaybackDevice device;
    // Ten times the track id keeps device ids distinct between tracks. The list and the flag below
    // are separate fields and have to be set together.
    device.device = id * 10;
    device.name = "Comp";
    t.devices = {device};
    t.has_devices = true;
    return t;
}

std::vector<TrackId> track_ids(const playback::PlaybackSnapshot& s) {
    std::vector<TrackId> out;
    for (const auto& t : s.tracks) out.push_back(t.id);
    return out;
}

TEST(DeliveryPlanValues, NarrowKeepsWhatTheRenderPlays) {
    auto built = std::make_shared<playback::PlaybackSnapshot>();
    playback::PlaybackClip events = placed(5, 0, 100000);
    events.source.value = playback::PlaybackSource::Events{};  // its lists stay shared
    built->tracks = {
        snapshot_track(1, TrackRole::Lane, {events, placed(6, 48000, 10), placed(7, 60000, 10)}),
        snapshot_track(2, TrackRole::Lane, {placed(8, 10, 20)}),
        snapshot_track(3, TrackRole::Bus, {}),
        snapshot_track(9, TrackRole::Master, {}),
    };
    const std::shared_ptr<const playback::PlaybackSnapshot> given = built;
    // A copy by value, compared again after each call to show that narrowing leaves the shared
    // snapshot unchanged.
    const playback::PlaybackSnapshot before = *given;

    PlannedRender stem;
    // Listed out of order, with an id that no track has. The result follows the snapshot's order,
    // skips 42, and keeps master track 9 although it is not listed: 1, 3, 9.
    stem.tracks = {3, 1, 42};
    stem.start = Samples{20000};
    // The end is exclusive: the clip starting at exactly 48000 goes, as does the one at 60000. The
    // clip from 0 to 100000 is cut to 48000, and the render's start of 20000 does not trim its
    // front.
    stem.end = Samples{48000};
    stem.tail = Tail{Tail::Fixed, Samples{4800}, 0.0f, {}, {}};
    stem.master_chain = MasterChain::Bypass;
    const auto narrowed = narrow(given, stem);
    ASSERT_TRUE(narrowed);
    EXPECT_NE(narrowed.get(), given.get());
    EXPECT_EQ(*given, before);
    EXPECT_EQ(track_ids(*narrowed), (std::vector<TrackId>{1, 3, 9}));
    const auto& lane = narrowed->tracks[0];
    ASSERT_EQ(lane.clips.size(), 1u);  // clips at or after the end are dropped
    EXPECT_EQ(lane.clips[0].length, 48000u);
    const auto& kept = std::get<playback::PlaybackSource::Events>(lane.clips[0].source.value);
    const auto& original = std::get<playback::PlaybackSource::Events>(given->tracks[0].clips[0].source.value);
    EXPECT_EQ(kept.notes.get(), original.notes.get());  // shared, not copied
    // Bypassing the chain empties the master's device list and clears the flag with it, so the two
    // stay in agreement.
    EXPECT_TRUE(narrowed->tracks[2].devices.empty());
    EXPECT_FALSE(narrowed->tracks[2].has_devices);
    EXPECT_EQ(narrowed->tracks[1].devices.size(), 1u);  // only the master's chain goes
    // The end plus the fixed tail: 48000 + 4800 = 52800.
    EXPECT_EQ(narrowed->length, 52800u);

    // No tracks are listed here, which means the whole snapshot and not an empty one.
    PlannedRender mix;
    mix.end = Samples{kMax};
    mix.tail = Tail{Tail::UntilQuiet, {}, -60.0f, Samples{1}, Samples{10}};
    const auto whole = narrow(given, mix);
    EXPECT_EQ(track_ids(*whole), (std::vector<TrackId>{1, 2, 3, 9}));
    EXPECT_EQ(whole->tracks[3].devices.size(), 1u);  // printed
    // With an end this far out no clip is dropped or shortened, so the lists compare equal.
    EXPECT_EQ(whole->tracks[0].clips, given->tracks[0].clips);
    // An until-quiet tail adds its cap of 10 samples, and the sum stops at the maximum instead of
    // wrapping to 9.
    EXPECT_EQ(whole->length, kMax);
    EXPECT_EQ(*given, before);
}

}  // namespace
}  // namespace velmora::delivery
