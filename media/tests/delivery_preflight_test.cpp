// Pre-flight of generated deliveries with the real writer on a temporary folder:
// every check's findings, their fixes and places, and the order of the list.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/testing/temp_folder.hpp"
#include "media/audio_files.hpp"
#include "media/testing/unprivileged.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/session/delivery_host.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora {
namespace {

using delivery::ArtifactSource;
using delivery::ExportArtifact;
using delivery::Finding;
using delivery::FindingLevel;
using testing::SessionBuilder;

// VOX (asset 1) and GTR (asset 2) go to the bus SUB; KEYS (asset 3) goes out
// directly. Clips end at 144000; the session is three minutes at 48000 Hz.
Session base_session() {
    // Clips are given as id, start, length and asset. The second VOX clip ends at 120000 and the
    // GTR clip at 48000 + 96000 = 144000, which is the end of the content. The starts 0 and 48000
    // come back as places in the offline media case.
    return SessionBuilder()
        .lane(2, "VOX")
        .output(2, 1)
        .clip(2, testing::audio_clip(20, 0, 96000, 1))
        .clip(2, testing::audio_clip(21, 100000, 20000, 1))
        .lane(3, "GTR")
        .output(3, 1)
        .clip(3, testing::audio_clip(30, 48000, 96000, 2))
        .lane(4, "KEYS")
        .clip(4, testing::audio_clip(40, 0, 48000, 3))
        .bus(1, "SUB")
        .master(9)
        .with([](Session& s) {
            // The cases rely on one record per asset, marked Online. Erasing a record or changing
            // its state is how a case makes media missing.
            for (AssetId a : {AssetId{1}, AssetId{2}, AssetId{3}})
                s.assets[a] = AssetRecord{fmt::format("/media/{}.wav", a), AssetState::Online};
        })
        .build();
}

// Artifact 1 takes the default source, which the master chain case below counts as printing the
// master chain. Its range follows the content, so it is neither empty nor zero-length until a case
// marks another one.
ExportArtifact mix() {
    auto a = ExportArtifact::create(1, "Mix", ArtifactSource{});
    a.range.span = {delivery::RangeSpan::Content, {}, {}};
    return a;
}
// The pattern gives one name per track, such as Stems_VOX.wav. The collision rule is left at its
// default, which the cases below show to be the suffix rule; those that need another rule set it
// on their copy.
ExportArtifact stems(ArtifactId id = 2) {
    auto a = ExportArtifact::create(id, "Stems", ArtifactSource{ArtifactSource::Each, 0, {}, {}});
    a.naming.pattern = "{artifact}_{track}";
    return a;
}

// Flattens a finding to one string so a whole list can be compared at once: level, text, fix in
// brackets, artifact after @, then the place. Optional parts are tested for presence, not value,
// so a finding at sample 0 still prints "at 0".
std::string line(const Finding& f) {
    std::string out = fmt::format("{} {}",
                                  f.level == FindingLevel::Block  ? "Block"
                                  : f.level == FindingLevel::Warn ? "Warn"
                                                                  : "Pass",
                                  f.text);
    // The number after the label is a track id for an unmute and an artifact id for the other
    // fixes. Clearing solo concerns no single artifact and prints 0.
    if (f.fix)
        out += fmt::format(" [{} {}]", f.fix->label(),
                           f.fix->kind == delivery::DeliveryFix::Unmute ? f.fix->track : f.fix->artifact);
    if (f.artifact) out += fmt::format(" @{}", *f.artifact);
    if (f.at) out += fmt::format(" at {}", f.at->value);
    return out;
}

// One complete delivery set-up that passes every check: a single mix, a stereo renderer tied to
// the session rate and a real writer. A case breaks one thing and expects just the findings that
// follow. The folder is declared first, so it is destroyed after the host that holds the writer.
struct Rig {
    testing::TempFolder folder{"velmora-preflight"};
    Session session = base_session();
    delivery::Delivery set;
    DeliveryHost host;

    Rig() {
        set.artifacts.push_back(mix());
        host.layouts = {routing::ChannelLayout::stereo()};
        host.rates = delivery::RateSupport{delivery::RateSupport::SessionOnly{}};
        host.writer = std::make_shared<FileWriter>(folder.path());
    }
    // The plan is built here and not in the constructor, so whatever a case changed in the session
    // or the set is part of it.
    std::vector<std::string> lines() const {
        const auto plan = session.delivery_plan(set, delivery::DeliveryStamp::unstamped());
        std::vector<std::string> out;
        for (const auto& f : session.preflight(set, plan, host)) out.push_back(line(f));
        return out;
    }
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // pre-flight looks for its name.
    void touch(const std::string& name) const { std::ofstream(folder.path() / name) << "x"; }
};

using Lines = std::vector<std::string>;

// Each case compares the whole list, so an extra finding, a missing one or a changed order fails
// it.
TEST(Preflight, EachCheckGivesItsFindings) {
    // The expected texts fix the numbers of this preset: -20.0 LUFS is +3.0 off, so the target is
    // -23, and a peak of 0.0 is over by 1.0, so the ceiling is -1.
    const delivery::LoudnessSpec r128 = delivery::LoudnessSpec::presets()[0];
    const auto measured = [](float lufs, float peak) {
        return delivery::LoudnessReading{lufs, lufs, 5.0f, peak, 0};
    };
    struct Case {
        const char* name;
        std::function<void(Rig&)> setup;
        Lines expected;
    };
    const std::vector<Case> cases{
        {"a clean mix", [](Rig&) {}, {"Pass everything checks out"}},
        {"no folder chosen", [](Rig& r) { r.host.writer = nullptr; }, {"Block no delivery folder chosen"}},
        {"a build that writes no audio",
         [](Rig& r) {
             // The writer is missing here as well, yet the list has one line: the lack of audio
             // writing replaces the complaint about the folder.
             r.host.writer = nullptr;
             r.host.writes_audio = false;
         },
         {"Block this build can't write audio files"}},
        {"a conversion the renderer offers",
         [](Rig& r) {
             // The host offers 44100, so the conversion is a warning. The next case asks for the
             // same rate from a host limited to the session rate, and it blocks.
             r.set.artifacts[0].format.rate = {delivery::RateChoice::Convert, 44100};
             r.host.rates = delivery::RateSupport{delivery::RateSupport::Rates{{44100}}};
         },
         {"Warn Mix converts 48.0 kHz to 44.1 kHz @1"}},
        {"a conversion to the session rate only",
         [](Rig& r) {
             r.set.artifacts[0].format.rate = {delivery::RateChoice::Convert, 44100};
         },
         {"Block Mix converts 48.0 kHz to 44.1 kHz \u2014 and this build can't @1"}},
        {"5.1 from a stereo renderer",
         [](Rig& r) { r.set.artifacts[0].format.layout = routing::ChannelLayout::surround51(); },
         {"Block this build can't render 5.1 @1"}},
        {"5.1 without a renderer",
         [](Rig& r) {
             r.set.artifacts[0].format.layout = routing::ChannelLayout::surround51();
             // With no layouts and no rates there is no renderer at all. One general finding
             // without an artifact then stands in for the one about 5.1.
             r.host.layouts.clear();
             r.host.rates.reset();
         },
         {"Block this build can't render audio"}},
        {"a container the writer lacks",
         [](Rig& r) { r.set.artifacts[0].format.container = Container::Caf; },
         {"Block this build can't write caf @1"}},
        {"a zero-length range",
         [](Rig& r) {
             // Start and end are equal, which is reported apart from a range that has length but
             // holds no clip.
             r.set.artifacts[0].range.span = {delivery::RangeSpan::Marked, Samples{5000}, Samples{5000}};
         },
         {"Warn Mix's range has zero length [use content 1] @1"}},
        {"a range over silence",
         [](Rig& r) {
             // The range starts after the last clip ends at 144000 but well inside the three
             // minutes, so it is silent rather than out of the session. The place is the start of
             // the range.
             r.set.artifacts[0].range.span = {delivery::RangeSpan::Marked, Samples{500000}, Samples{600000}};
         },
         {"Warn Mix's range is empty [use content 1] @1 at 500000"}},
        {"offline and unlisted media",
         [](Rig& r) {
             // A clip whose asset has no record counts as offline. VOX uses asset 1 at 0 and at
             // 100000, but one finding is expected, at the first clip.
             r.session.assets.erase(1);
             r.session.assets[2].state = AssetState::NeedsRelink;
         },
         {"Block a file inside Mix's range is offline @1 at 0",
          "Block a file inside Mix's range needs relinking @1 at 48000",
          "Warn this file isn't where the session left it"}},
        {"normalization predicted under the ceiling",
         [&](Rig& r) {
             r.set.loudness = r128;
             r.set.artifacts[0].normalize = {delivery::Normalization::ToTarget, 0.0f};
             // Going from -20 to -23 is a gain of -3 dB, which takes the peak from -2 to -5, under
             // the ceiling of -1. The warning still speaks of the level as measured.
             r.host.measured = {{1, measured(-20.0f, -2.0f)}};
         },
         {"Warn -20.0 LUFS is +3.0 LU off EBU R128 @1"}},
        {"normalization predicted over the ceiling",
         [&](Rig& r) {
             r.set.artifacts[0].loudness = r128;
             r.set.artifacts[0].normalize = {delivery::Normalization::ToTarget, 0.0f};
             // The gain is +7 dB, so the peak would go from -3 to +4.0 and blocks. The target is
             // set on the artifact here and on the whole set in the neighbouring cases; both must
             // be honoured.
             r.host.measured = {{1, measured(-30.0f, -3.0f)}};
         },
         {"Block normalizing Mix to EBU R128 would put true peak at +4.0 dBTP @1",
          "Warn -30.0 LUFS is -7.0 LU off EBU R128 @1"}},
        {"normalization predicted exactly at the ceiling",
         [&](Rig& r) {
             r.set.loudness = r128;
             r.set.artifacts[0].normalize = {delivery::Normalization::ToTarget, 0.0f};
             // The gain is -1 dB, so the peak lands on -1.0 exactly. Reaching the ceiling is
             // allowed, hence no block, while the measured peak of 0.0 is still reported.
             r.host.measured = {{1, measured(-22.0f, 0.0f)}};
         },
         {"Warn true peak is +0.0 dBTP, over EBU R128 by 1.0 @1",
          "Warn -22.0 LUFS is +1.0 LU off EBU R128 @1"}},
        {"a met target",
         [&](Rig& r) {
             r.set.loudness = r128;
             // The reading of artifact 2 comes first although the set has no such artifact, so
             // readings have to be matched by id and not by position.
             r.host.measured = {{2, measured(-30.0f, -3.0f)}, {1, measured(-23.0f, -3.0f)}};
         },
         {"Pass Mix meets EBU R128 @1", "Pass everything checks out"}},
        {"one refused file already there",
         [](Rig& r) {
             r.set.artifacts[0].naming = {"mix", delivery::OnCollision::Refuse};
             r.touch("mix.wav");
         },
         {"Block Mix's file is already there [suffix 1]"}},
        {"two of three files to overwrite",
         [](Rig& r) {
             auto s = stems();
             s.naming.on_collision = delivery::OnCollision::Overwrite;
             r.set.artifacts = {s};
             // Stems_GTR.wav stays free, so the count in the finding is of taken names, not of
             // planned files.
             r.touch("Stems_VOX.wav");
             r.touch("Stems_KEYS.wav");
         },
         {"Warn 2 of Stems's files are already there \u2014 they'll be replaced"}},
        {"three files that get a suffix",
         [](Rig& r) {
             r.set.artifacts = {stems()};
             for (const char* n : {"Stems_VOX.wav", "Stems_GTR.wav", "Stems_KEYS.wav"}) r.touch(n);
         },
         {"Warn 3 of Stems's files are already there \u2014 these get a suffix"}},
        {"two files of one artifact named alike",
         [](Rig& r) {
             auto s = stems();
             s.naming.on_collision = delivery::OnCollision::Refuse;
             r.set.artifacts = {s};
             // Renaming GTR gives tracks 2 and 3 the same file name with an empty folder. Under
             // Refuse that blocks; the next case shows the suffix rule settling it without a
             // finding.
             r.session.tracks.at(3).name = "VOX";
         },
         {"Block Stems would write more than one file called Stems_VOX.wav [suffix 2]"}},
        {"two files named alike under suffix",
         [](Rig& r) {
             r.set.artifacts = {stems()};
             r.session.tracks.at(3).name = "VOX";
         },
         {"Pass everything checks out"}},
        {"one pattern for every track",
         [](Rig& r) {
             auto s = stems();
             s.naming.pattern = "stem";
             r.set.artifacts = {s};
         },
         {"Warn Stems's pattern has no {track}, so each file adds its track's name"}},
        {"overlapping stems",
         [](Rig& r) {
             // Bus 1 carries VOX and GTR, and the first group names VOX again. The last group
             // covers KEYS, which keeps the warning about an uncovered track out of the list.
             r.set.artifacts = {
                 ExportArtifact::create(5, "Sub", ArtifactSource{ArtifactSource::Bus, 1, {}, {}}),
                 ExportArtifact::create(6, "Pair", ArtifactSource{ArtifactSource::Group, 0, {2}, {}}),
                 ExportArtifact::create(7, "Keys", ArtifactSource{ArtifactSource::Group, 0, {4}, {}})};
         },
         {"Block VOX is in 2 stems, so the sum is louder than the mix @5"}},
        {"an uncovered track, a send and a launcher clip",
         [](Rig& r) {
             // Once a stem exists, every track is expected in one. KEYS goes out directly and not
             // through bus 1, so it is left over.
             r.set.artifacts.push_back(
                 ExportArtifact::create(5, "Sub", ArtifactSource{ArtifactSource::Bus, 1, {}, {}}));
             r.session.tracks.at(2).sends.push_back(
                 routing::TrackSend{1, -6.0f, routing::SendTap::Post, true});
             r.session.tracks.at(4).slots.push_back(testing::audio_clip(41, 0, 100, 3));
         },
         {"Warn KEYS isn't in any stem", "Warn sends don't render yet, so these stems won't sum to the mix",
          "Warn launcher clips won't be in the render"}},
        {"solo engaged with stems",
         [](Rig& r) {
             r.set.artifacts = {stems()};
             // Soloing VOX silences GTR and KEYS. Each gets its own warning with its track id,
             // beside the one block for the solo itself.
             r.session.tracks.at(2).solo = true;
         },
         {"Block solo is engaged, so stems outside it will be silent [clear solo 0]",
          "Warn GTR is in a stem but can't be heard [unmute 3]",
          "Warn KEYS is in a stem but can't be heard [unmute 4]"}},
        {"three artifacts printing the master chain",
         [](Rig& r) {
             r.set.artifacts.push_back(ExportArtifact::create(2, "Mix B", ArtifactSource{}));
             r.set.artifacts.push_back(ExportArtifact::create(3, "Mix C", ArtifactSource{}));
             // back() is Mix C only until the next push, so the order of these lines matters. The
             // disabled mix is skipped, and the first enabled one keeps the chain, which leaves 2
             // and 4 to be bypassed.
             r.set.artifacts.back().enabled = false;
             r.set.artifacts.push_back(ExportArtifact::create(4, "Mix D", ArtifactSource{}));
         },
         {"Block more than one artifact prints the master chain [bypass 2] @2",
          "Block more than one artifact prints the master chain [bypass 4] @4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps touched files and session edits from reaching the next
        // one.
        Rig rig;
        c.setup(rig);
        EXPECT_EQ(rig.lines(), c.expected);
    }
}

// Mixes several checks so both sort keys show: the two blocks keep the order of their checks, then
// come the warning and the pass. The line saying that everything checks out is absent because
// other levels are present.
TEST(Preflight, TheListIsOrderedByLevelThenByCheck) {
    Rig rig;
    rig.set.loudness = delivery::LoudnessSpec::presets()[0];
    rig.set.artifacts.push_back(
        ExportArtifact::create(5, "Sub", ArtifactSource{ArtifactSource::Bus, 1, {}, {}}));
    rig.set.artifacts[1].format.container = Container::Flac;
    rig.host.measured = {{1, delivery::LoudnessReading{-23.0f, -23.0f, 5.0f, -3.0f, 0}}};
    rig.host.rates.reset();
    rig.host.layouts.clear();
    EXPECT_EQ(rig.lines(),
              (Lines{"Block this build can't write flac @5", "Block this build can't render audio",
                     "Warn KEYS isn't in any stem", "Pass Mix meets EBU R128 @1"}));
}

TEST(Preflight, AReadOnlyFolderBlocks) {
    Rig rig;
    // The permissions are changed on a subfolder, which leaves the temporary folder itself
    // writable for its cleanup.
    const auto folder = rig.folder.path() / "out";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                    std::filesystem::perms::group_read | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    rig.host.writer = std::make_shared<FileWriter>(folder);
    // A privileged user can write despite the permission bits, so the check runs without
    // privileges. The comparison comes back as a number, 0 for a match.
    const int failed = testing::as_unprivileged(
        [&] { return rig.lines() == Lines{"Block the delivery folder is read-only"} ? 0 : 1; });
    // A mismatch must not end the test here, because the next line gives the owner full rights
    // back before the rig goes away.
    EXPECT_EQ(failed, 0);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace velmora
