// Timeline documents of translated snapshots, compared byte for byte with the files in golden/.
// A missing file is written and the test fails, so a new document is reviewed once by hand.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "base/build_paths.hpp"
#include "engine/tests/snapshot_builders.hpp"
#include "engine/translate/translate.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_document.hpp"

namespace velmora::engine {
namespace timeline_golden_test {
namespace {

using namespace test;
using automation::ParamRef;

std::filesystem::path golden_dir() { return VELMORA_ENGINE_GOLDEN_DIR; }

// Binary mode keeps line ends as stored, which a byte comparison needs. A file that can't be
// opened gives an empty text, so the comparison fails instead of the read.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixtures' media clips use asset 3. Without an online record here a clip would not be
// supported and would drop out of the document.
playback::PlaybackSnapshot with_assets(std::vector<playback::PlaybackTrack> tracks) {
    auto s = snapshot_of(std::move(tracks));
    s.assets[3] = AssetRecord{"/media/interview.wav", AssetState::Online};
    s.assets[4] = AssetRecord{"/samples/kick.wav", AssetState::Online};
    return s;
}

// The first clip starts at sample 4800, a tenth of a second in, and reads its file from 48000, one
// second in. It ends at 100800, before the second begins at 144000, so the two don't overlap.
playback::PlaybackSnapshot media_with_offset_and_pan() {
    auto stereo = media_clip(10, 3, 4800, 96000);
    std::get<playback::PlaybackSource::Media>(stereo.source.value).segment.offset = 48000;
    playback::PlaybackTrack t = track(1, {stereo, media_clip(11, 3, 144000, 48000)});
    t.pan = -0.5f;
    t.volume_db = -6.0f;
    // fold is a field of its own that nothing here derives from volume_db, so the fixture sets
    // both to the same level.
    t.fold.volume_db = -6.0f;
    auto s = with_assets({t});
    s.master_volume = -1.5f;
    return s;
}

// One file channel at the centre and a swapped pair, on a panned track.
playback::PlaybackSnapshot media_channels_and_pan() {
    playback::PlaybackTrack t =
        track(1, {taking(media_clip(10, 3, 0, 48000), {1}), taking(media_clip(11, 3, 48000, 48000), {1, 0})});
    t.pan = 0.25f;
    return with_assets({t});
}

playback::PlaybackSnapshot vst3_instrument() {
    const auto instrument_track = [](TrackId id, ClipId clip, playback::PlaybackDevice device) {
        // Two notes, the first at full velocity and the second at about half, on a different
        // voice; the second ends at 36000, inside the clip's 48000.
        playback::PlaybackTrack t = track(
            id, {events_clip(clip, 0, 48000, {note(0, 12000, 60, 65535), note(24000, 12000, 67, 32768, 1)})});
        t.input_domain = devices::Domain::Events;
        t.devices = {std::move(device)};
        return t;
    };
    playback::HostedSettings hosted = vst3_settings(0x40);
    hosted.path = "/usr/lib/vst3/Strings.vst3";
    hosted.params = {{0, 1.0}, {3, 0.5}};
    hosted.state = std::make_shared<const plugins::PluginState>(
        plugins::PluginState{plugins::Vst3State{{'s', 't', 'a', 't', 'e'}, {}}});
    // The built-in synthesizer and sampler take integer controls, which a timeline document cannot
    // hold; their controls are checked where they are authored.
    return with_assets({instrument_track(3, 30, hosted_instrument(23, hosted))});
}

playback::PlaybackSnapshot bus_effects() {
    playback::PlaybackTrack source = track(1, {media_clip(10, 3, 0, 48000)});
    source.output = routing::TrackOutput::track(5);
    source.devices = {hosted_effect(11, vst3_settings(0x10))};
    // The bus has no clips, so it gets no track of its own in the timeline: its active effect goes
    // on the clips of the track routed to it, and the bypassed one is left out.
    playback::PlaybackTrack bus = track(5);
    bus.role = TrackRole::Bus;
    bus.devices = {hosted_effect(51, vst3_settings(0x50)), hosted_effect(52, vst3_settings(0x60), true)};
    return with_assets({source, bus});
}

playback::PlaybackSnapshot automation() {
    playback::PlaybackTrack ramp = track(1, {media_clip(10, 3, 0, 48000)});
    ramp.automation = {
        lane(ParamRef::Kind::TrackVolume, {point(0, -12.0f, Shape::Linear), point(32, 0.0f, Shape::Hold)})};
    // This lane belongs to the clip and not to the track, so the clip after it has none.
    playback::PlaybackClip panned = media_clip(20, 3, 0, 48000);
    panned.automation = {
        lane(ParamRef::Kind::TrackPan, {point(0, -1.0f, Shape::Hold), point(24000, 1.0f, Shape::Hold)})};
    auto s = with_assets({ramp, track(2, {panned, media_clip(21, 3, 48000, 48000)})});
    // Cuts the length from 480000 to 64 samples. The volume lane's last point at 32 still lies
    // inside, the pan lane's at 24000 lies beyond.
    s.length = 64;
    return s;
}

TEST(TimelineGolden, TranslatedSnapshotsMatchTheirDocuments) {
    const std::pair<const char*, std::function<playback::PlaybackSnapshot()>> fixtures[] = {
        {"media_pan.json", media_with_offset_and_pan},
        {"media_channels.json", media_channels_and_pan},
        {"vst3_instrument.json", vst3_instrument},
        {"bus_effects.json", bus_effects},
        {"automation.json", automation},
    };
    for (const auto& [name, make] : fixtures) {
        SCOPED_TRACE(name);
        std::vector<AdapterDiagnostic> warnings;
        auto timeline = build_timeline_reporting(make(), warnings);
        ASSERT_TRUE(timeline) << timeline.error().display();
        auto document = kestrel::TimelineDocument::from_timeline(*timeline);
        ASSERT_TRUE(document) << document.error().message();
        const std::string text = document->to_json(true);
        const std::filesystem::path path = golden_dir() / name;
        // A missing file fails without leaving the loop, so one run can write several new
        // documents. The two assertions above do end the test.
        if (!std::filesystem::exists(path)) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << text;
            ADD_FAILURE() << "wrote the missing golden document " << path << "; review it";
            continue;
        }
        EXPECT_EQ(text, read_text(path));
    }
}

}  // namespace
}  // namespace timeline_golden_test
}  // namespace velmora::engine
