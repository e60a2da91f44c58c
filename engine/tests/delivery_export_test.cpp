// A delivery end to end: a built session checked, planned and delivered through the
// engine's offline render, the delivered-audio writer and the loudness meter, each
// file read back and measured again by outside libraries, and recorded in the session.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <ebur128.h>
#include <gtest/gtest.h>

#include "base/overloaded.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/offline_render.hpp"
#include "gui/core/app.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "media/audio_files.hpp"
#include "media/testing/sound_file.hpp"
#include "model/delivery/export_job.hpp"
#include "model/session/delivery_host.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using delivery::ExportEvent;
using delivery::job::Export;

// Three seconds, 144000 frames per channel. Integrated loudness is gated over 400 ms blocks, so
// the tone has to last well beyond one block to give a steady reading.
constexpr std::size_t kToneFrames = 3 * 48000;

// Two channels of a 997 Hz tone at half scale, as 16-bit PCM reads it back.
std::vector<float> tone() {
    // Samples are interleaved: frame i occupies places 2i and 2i + 1, so the vector holds 288000
    // values.
    std::vector<float> out(2 * kToneFrames);
    for (std::size_t i = 0; i < kToneFrames; ++i) {
        const auto s = kestrel::testing::quantize_s16(
            static_cast<float>(0.5 * std::sin(2 * M_PI * 997.0 * static_cast<double>(i) / 48000.0)));
        out[2 * i] = s;
        out[2 * i + 1] = s;
    }
    return out;
}

// The defaults stand for a file that could not be read. The zero frame count then fails the
// comparison in the test, which the loudness of 0.0 alone might not.
struct ReadBack {
    std::int64_t frames = 0;
    double integrated = 0.0;
};

// The file's frame count from libsndfile and its integrated loudness from libebur128.
ReadBack read_back(const std::filesystem::path& path) {
    const velmora::testing::SoundFile file = velmora::testing::read_sound_file(path);
    // Leaves before the meter is created, as libebur128 cannot be set up for zero channels.
    if (file.channels == 0) return {};
    ebur128_state* meter = ebur128_init(static_cast<unsigned>(file.channels),
                                        static_cast<unsigned long>(file.sample_rate), EBUR128_MODE_I);
    // The count is in frames, not samples: for three seconds of stereo it is 144000, not 288000.
    ebur128_add_frames_float(meter, file.samples.data(), static_cast<std::size_t>(file.frames));
    ReadBack out{file.frames, 0.0};
    ebur128_loudness_global(meter, &out.integrated);
    // Frees the state and takes the pointer's address so that it can null it. The reading has to
    // be taken before this.
    ebur128_destroy(&meter);
    return out;
}

TEST(DeliveryExport, ABuiltSessionIsCheckedDeliveredMeasuredAndRecorded) {
    // Both folders are declared before the app, the renderer and the writer, so they are destroyed
    // after everything that reads or writes in them.
    velmora::testing::TempFolder media_folder("velmora-delivery-media");
    velmora::testing::TempFolder out_folder("velmora-delivery-out");
    const auto tone_path = media_folder.path() / "tone.wav";
    ASSERT_TRUE(kestrel::testing::write_test_audio(
        tone_path, {"wav", kestrel::testing::TestAudioCodec::PcmS16, 48000, 2}, tone()));

    // A lane of the tone routed to a bus; a mix artifact and a bus stem, normalization off.
    Session built =
        velmora::testing::SessionBuilder()
            .bus(5, "BUS")
            .lane(1, "TONE")
            .output(1, 5)
            .clip(1, velmora::testing::audio_clip(10, 0, kToneFrames, 1))
            .with([&](Session& s) {
                s.name = "Tone";
                // The session is exactly as long as the tone, so no silent tail is added to what
                // is rendered and measured.
                s.length = Samples{kToneFrames};
                s.assets[1] = AssetRecord{tone_path.string(), AssetState::Online};
                // The second artifact takes its source from id 5, the bus to which the tone's lane
                // is routed, so both files should contain the tone.
                s.delivery.artifacts = {
                    delivery::ExportArtifact::create(1, "Mix", delivery::ArtifactSource{}),
                    delivery::ExportArtifact::create(
                        2, "Bus", delivery::ArtifactSource{delivery::ArtifactSource::Bus, 5, {}, {}})};
            })
            .build();

    // The app runs on a clock that moves only when the test advances it, as the wait loop below
    // does.
    auto clock = std::make_shared<gui::TestClock>();
    gui::App app(clock);
    auto session = app.insert(std::move(built));
    auto renderer = std::make_shared<KestrelOfflineRender>();
    // The same writer goes to the export job and to the preflight host, so the check is made
    // against the object that will write the files.
    auto writer = std::make_shared<FileWriter>(out_folder.path());
    auto job = app.make<Export>([&](gui::Context<Export>&) { return Export::create(renderer, writer); });

    const Session& s = session.read(app);
    // A fixed stamp keeps the plan and the records independent of the time and machine of the run.
    const delivery::DeliveryStamp stamp{"20261218", "2026-12-18T08:00:00Z", "this machine"};
    const auto plan = s.delivery_plan(s.delivery, stamp);
    DeliveryHost host;
    // Layouts and rates are asked of the job itself, so preflight judges the plan by what this
    // renderer offers.
    host.layouts = job.read(app).layouts();
    host.rates = job.read(app).rates();
    host.writer = writer;
    const auto findings = s.preflight(s.delivery, plan, host);
    ASSERT_EQ(findings.size(), 1u) << findings[0].text;
    // A plan without problems still yields one finding, this all-clear text, so an empty list is
    // not the sign of success.
    EXPECT_EQ(findings[0].text, "everything checks out");

    // Every written file is recorded in the session as soon as it is written.
    std::vector<std::string> events;
    std::vector<delivery::job::WrittenFile> written;
    auto recording = app.subscribe<ExportEvent>(job, [&](const gui::Entity<Export>&, const ExportEvent& e,
                                                         gui::App& a) {
        // Events are kept as plain words to compare the whole sequence at once. A failure also
        // carries its label, so the mismatch printed by the test shows the reason.
        events.push_back(
            std::visit(Overloaded{[](const ExportEvent::Started&) { return std::string("Started"); },
                                  [](const ExportEvent::Wrote&) { return std::string("Wrote"); },
                                  [](const ExportEvent::Measured&) { return std::string("Measured"); },
                                  [](const ExportEvent::Failed& f) { return "Failed " + f.failure.label(); },
                                  [](const ExportEvent::Finished&) { return std::string("Finished"); }},
                       e.value));
        // Of the five kinds only Wrote carries a finished file; the others are logged and go no
        // further.
        const auto* wrote = std::get_if<ExportEvent::Wrote>(&e.value);
        if (wrote == nullptr) return;
        written.push_back(wrote->file);
        session.update(a, [&](Session& target, gui::Context<Session>& cx) {
            // The render carries just the artifact's id and name, so the range for the record is
            // looked up in the session. The id is found because the plan was made from this
            // session's own delivery.
            const delivery::ExportArtifact* artifact = target.delivery.artifact(wrote->file.render.artifact);
            target.record_delivery(
                delivery::DeliveryRecord{stamp, wrote->file.render.artifact_name,
                                         wrote->file.file_name.text(), wrote->file.render.format,
                                         artifact->range.span, target.revision().value, wrote->file.reading},
                0, cx);
        });
    });
    // Taken once, before the export starts, so the records added to the session while it runs
    // cannot change what is rendered.
    auto snapshot = std::make_shared<const playback::PlaybackSnapshot>(s.playback_snapshot());
    job.update(app, [&](Export& e, gui::Context<Export>& cx) { e.start(plan, snapshot, {}, cx); });

    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // The 120 seconds are real time and keep a stuck export from hanging the run. If they pass,
    // the event comparison below fails.
    while (!job.read(app).is_idle() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        // Two clocks move in each turn: the sleep gives other threads real time, and this step
        // moves the app's test clock, 80 ms for every 5 ms slept.
        clock->advance(80ms);
    }
    // The exact sequence: one Wrote for each of the two artifacts, with no Measured and no Failed
    // in between.
    ASSERT_EQ(events, (std::vector<std::string>{"Started", "Wrote", "Wrote", "Finished"}));

    ASSERT_EQ(written.size(), 2u);
    std::vector<std::string> expected_ledger;
    for (const auto& file : written) {
        SCOPED_TRACE(file.file_name.text());
        const ReadBack back = read_back(out_folder.path() / file.file_name.text());
        EXPECT_EQ(back.frames, static_cast<std::int64_t>(file.render.frames));
        // Stops here if the job took no reading, since the next line looks inside it.
        ASSERT_TRUE(file.reading);
        EXPECT_NEAR(file.reading->integrated_lufs, back.integrated, 0.1);
        // A half scale tone near 1 kHz in both channels reads about -6 LUFS at unity gain, so this
        // limit leaves some 6 LU of room and still rules out silence.
        EXPECT_GT(back.integrated, -12.0);  // the tone is there, not silence
        expected_ledger.push_back(file.render.artifact_name + " \u00b7 " + file.file_name.text());
    }
    std::vector<std::string> ledger;
    for (const auto& entry : session.read(app).ledger)
        if (entry.kind == LedgerKind::Delivery) ledger.push_back(entry.text);
    // Both lists are sorted, so the test does not depend on the order in which entries were added.
    std::ranges::sort(ledger);
    std::ranges::sort(expected_ledger);
    EXPECT_EQ(ledger, expected_ledger);
    // Each delivery is recorded twice, as a ledger line and as an entry in deliveries, and both
    // must be there.
    EXPECT_EQ(session.read(app).deliveries.size(), 2u);
}

}  // namespace
}  // namespace velmora::engine
