/*
 * Drives the transport's recording through a rig and checks the takes it emits. A test puts a
 * record plan on the session, toggles recording, then feeds engine positions, live events or audio
 * input events and reads back the emitted events, previews and errors. Notes, controllers and take
 * lengths are measured from the position where recording began, while an audio take carries that
 * position itself as its start. A MIDI take is emitted when the recording ends; audio takes are
 * emitted together once the last take of their pass has ended, so a pass can end its recording or
 * outlive it. The last test builds an audio preview directly and checks how it is reduced to
 * columns.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/transport_rig.hpp"

namespace velmora {
namespace {

using playback::EnginePhase;
using routing::AudioCaptureFailed;
using routing::AudioInputPreview;
using routing::CapturedAudio;
using testing::TransportRig;
using transport::TakeNote;
using transport::Transport;
using transport::TransportEvent;

// The key, not the pitch, pairs this event with its note_off, which carries no pitch at all. The
// two can differ: the edge cases play semitone 64 under key 7.
live::LiveInputEvent note_on(std::uint32_t key, std::uint8_t semitone, std::uint16_t velocity = 40000) {
    live::LiveNoteOn on;
    on.note = key;
    on.pitch.semitone = semitone;
    on.velocity = Level{velocity};
    on.source = 1;
    return {live::LiveEvent{on}};
}

// The default release is nonzero, so a recorded release of 0 tells a note closed by the stop from
// one closed by this event.
live::LiveInputEvent note_off(std::uint32_t key, std::uint16_t release = 9000) {
    live::LiveNoteOff off;
    off.note = key;
    off.release = Level{release};
    off.source = 1;
    return {live::LiveEvent{off}};
}

// 0xB0 is the MIDI control change status for the first channel, followed by the controller number
// and its 7-bit value.
live::LiveInputEvent controller(std::uint8_t number, std::uint8_t value) {
    live::LiveOther other;
    other.bytes = {0xB0, number, value};
    other.size = 3;
    other.source = 1;
    return {live::LiveEvent{other}};
}

// The result of from_list is dereferenced unchecked, so the channel must be one it accepts; the
// tests use 0 and 1.
routing::InputEndpoint endpoint(std::uint16_t channel) {
    return routing::InputEndpoint{routing::InputDeviceRef::default_device(),
                                  *routing::InputChannels::from_list({channel})};
}

// Name, path and format are the same for every take, so expectations tell takes apart by their
// take number alone.
CapturedAudio captured(std::uint64_t take, std::uint64_t frames) {
    return CapturedAudio{routing::ChannelLayout::mono(), "take", "/takes/take.wav", take, frames, 48000, 24};
}

struct RecordingRig : TransportRig {
    RecordingRig() { audio->set_recording_directory("/takes"); }

    // Reports with the transport's current snapshot revision, because a state of an older snapshot
    // would be ignored together with its position.
    void at(std::uint64_t position) { report(EnginePhase::Playing, position, t().snapshot_revision()); }
    void toggle_record() {
        act([](Transport& tr, Transport::Cx& cx) { tr.toggle_record(cx); });
    }
    // Hands the event straight to the transport. It is placed at the last reported position, so
    // call at() first to choose where it lands.
    void live(const live::LiveInputEvent& e) {
        act([&](Transport& tr, Transport::Cx& cx) { tr.on_live_event(e, cx); });
    }
    void stop() {
        act([](Transport& tr, Transport::Cx& cx) { tr.stop(cx); });
    }
    // Emitting alone is not enough: the app must run until idle before the transport's reaction
    // can be checked.
    void audio_event(routing::AudioInputEvent e) {
        audio->emit(std::move(e));
        app.run_until_idle();
    }
    // Copies the MIDI takes out of the emitted events in order, passing over events of other
    // kinds.
    std::vector<TransportEvent::Take> takes() const {
        std::vector<TransportEvent::Take> out;
        for (const auto& e : emitted)
            if (const auto* take = e.as<TransportEvent::Take>()) out.push_back(*take);
        return out;
    }
    // One inner vector per AudioTakes event, so the outer size counts passes and the inner size
    // counts takes with files.
    std::vector<std::vector<routing::AudioTake>> audio_takes() const {
        std::vector<std::vector<routing::AudioTake>> out;
        for (const auto& e : emitted)
            if (const auto* takes = e.as<TransportEvent::AudioTakes>()) out.push_back(takes->takes);
        return out;
    }
};

TEST(TransportRecordingTest, MidiTakeThroughTheLiveInput) {
    RecordingRig rig;
    rig.session->plan = RecordPlan{TrackId{5}, {}};
    rig.at(1000);
    // Leaves the engine stopped at 1000, so the recording has to start playback itself and its
    // origin is 1000.
    rig.report(EnginePhase::Stopped, 1000, 0);
    rig.backend->clear_log();
    rig.toggle_record();
    EXPECT_TRUE(rig.t().recording());
    EXPECT_EQ(rig.backend->log(), std::vector<std::string>{"Play"})
        << "recording from a stop starts playback";

    rig.at(1500);
    // Running until idle before the next position report matters: handled later, the note would
    // start at 2000 instead of 1500.
    rig.midi->play(note_on(60, 60).event);  // through the live input entity
    rig.app.run_until_idle();
    rig.at(2000);
    rig.live(controller(1, 127));
    rig.live(note_off(60, 9000));
    rig.live(note_off(61));  // never held: ignored
    const auto preview = rig.t().event_recording_preview();
    ASSERT_TRUE(preview.has_value());
    // 2000 - 1000, the distance from the start of the recording to the last reported position.
    EXPECT_EQ(preview->elapsed, 1000u);
    ASSERT_EQ(preview->notes.size(), 1u);

    rig.at(2600);
    rig.toggle_record();
    EXPECT_FALSE(rig.t().recording());
    EXPECT_FALSE(rig.t().event_recording_preview().has_value());
    const auto takes = rig.takes();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].start, 1000u);
    // 2600 - 1000: the take runs to the position of the second toggle, well past the end of its
    // only note at 1000.
    EXPECT_EQ(takes[0].length, 1600u);
    ASSERT_EQ(takes[0].notes.size(), 1u);
    // Start is 1500 - 1000 = 500 and length is 2000 - 1500 = 500; velocity and release arrive
    // unchanged.
    EXPECT_EQ(takes[0].notes[0], (TakeNote{500, 500, 0, 60, 40000, 9000, 0}));
    ASSERT_EQ(takes[0].controls.size(), 1u);
    EXPECT_EQ(takes[0].controls[0].at, 1000u);
    // The 7-bit controller value is widened to 16 bits, so the top value 127 becomes 65535.
    EXPECT_EQ(takes[0].controls[0].value, 65535u);
}

// Each block has its own rig, so no take or position carries over. A failing ASSERT leaves the
// whole test, and the blocks after it do not run.
TEST(TransportRecordingTest, LiveTakeEdgeCases) {
    {  // Two note-ons of one key: two notes, the first ending where the second begins.
        RecordingRig rig;
        rig.session->plan = RecordPlan{TrackId{5}, {}};
        rig.at(0);
        rig.toggle_record();
        rig.at(100);
        rig.live(note_on(7, 64));
        rig.at(300);
        rig.live(note_on(7, 64));
        rig.at(400);
        rig.stop();
        const auto takes = rig.takes();
        ASSERT_EQ(takes.size(), 1u);
        ASSERT_EQ(takes[0].notes.size(), 2u);
        EXPECT_EQ(takes[0].notes[0].start, 100u);
        EXPECT_EQ(takes[0].notes[0].length, 200u);
        EXPECT_EQ(takes[0].notes[1].start, 300u);
        EXPECT_EQ(takes[0].notes[1].length, 100u) << "held at stop: closed at the stop position";
        EXPECT_EQ(takes[0].notes[1].release, 0u);
        EXPECT_EQ(rig.halts(), 1u);
    }
    {  // A note of zero duration gets length 1.
        RecordingRig rig;
        rig.session->plan = RecordPlan{TrackId{5}, {}};
        rig.at(50);
        rig.toggle_record();
        rig.live(note_on(1, 60));
        rig.live(note_off(1));
        rig.toggle_record();
        ASSERT_EQ(rig.takes().size(), 1u);
        EXPECT_EQ(rig.takes()[0].notes[0].length, 1u);
        // No time passed between the two toggles, but the note occupies 0 to 1, so the take must
        // be 1 long to contain it.
        EXPECT_EQ(rig.takes()[0].length, 1u) << "raised to the end of the latest note";
    }
    {  // Only controller events and no time elapsed: nothing is emitted.
        RecordingRig rig;
        rig.session->plan = RecordPlan{TrackId{5}, {}};
        rig.at(50);
        rig.toggle_record();
        // Without a note there is nothing to raise the length above 0, unlike the block before.
        rig.live(controller(7, 10));
        rig.toggle_record();
        EXPECT_TRUE(rig.takes().empty());
    }
    {  // A note that ends after the stop position gives the take its end.
        RecordingRig rig;
        rig.session->plan = RecordPlan{TrackId{5}, {}};
        rig.at(1000);
        rig.toggle_record();
        rig.at(3000);
        rig.live(note_on(2, 62));
        rig.at(1500);  // the loop jumped back
        rig.stop();
        ASSERT_EQ(rig.takes().size(), 1u);
        EXPECT_EQ(rig.takes()[0].notes[0].start, 2000u);
        // The note starts at 3000 - 1000 = 2000. The stop at 1500 lies before that, so the note
        // gets the minimum length 1 and ends at 2001, beyond the 500 elapsed.
        EXPECT_EQ(rig.takes()[0].length, 2001u);
    }
}

TEST(TransportRecordingTest, RefusalsAndAudioUnavailable) {
    RecordingRig rig;
    // No plan has been set yet, so there is neither a MIDI target nor an audio lane to record.
    rig.toggle_record();
    EXPECT_FALSE(rig.t().recording());
    EXPECT_EQ(rig.t().record_error(), "arm a track to record");

    rig.audio->set_available(false);
    // Without a MIDI target, audio is all there is to record, so losing it refuses the whole
    // recording. The message counts lanes, not distinct inputs: channel 0 appears twice and still
    // makes 3.
    rig.session->plan = RecordPlan{std::nullopt, {{endpoint(0), 1}, {endpoint(1), 2}, {endpoint(0), 3}}};
    rig.toggle_record();
    EXPECT_FALSE(rig.t().recording());
    EXPECT_EQ(rig.t().record_error(), "this build cannot record audio \u00b7 3 lanes skipped");
    EXPECT_EQ(rig.t().status_text(),
              "RECORD ERROR \u00b7 this build cannot record audio \u00b7 3 lanes skipped");

    // With a MIDI target the recording goes on with MIDI alone.
    rig.session->plan = RecordPlan{TrackId{9}, {{endpoint(0), 1}}};
    rig.toggle_record();
    EXPECT_TRUE(rig.t().recording());
    // The error stays visible although recording runs, since the lane was dropped.
    EXPECT_EQ(rig.t().record_error(), "this build cannot record audio \u00b7 1 lane skipped");
    EXPECT_TRUE(rig.audio->start_calls().empty());
    EXPECT_FALSE(rig.t().capture_running());
    ASSERT_TRUE(rig.t().live_take().has_value());
    EXPECT_EQ(rig.t().live_take()->target, TrackId{9});
}

// Follows one pass of three lanes in which take 1 is filed early, take 2 fails and take 3 ends
// with the stop.
TEST(TransportRecordingTest, ThreeTakeAudioPassEmitsOnceWithTheFiledTakes) {
    RecordingRig rig;
    rig.session->plan = RecordPlan{std::nullopt, {{endpoint(0), 1}, {endpoint(1), 2}, {endpoint(0), 3}}};
    rig.at(4800);
    rig.toggle_record();
    ASSERT_EQ(rig.audio->start_calls().size(), 1u);
    const auto& requests = rig.audio->start_calls()[0];
    ASSERT_EQ(requests.size(), 3u);
    // Takes are numbered from 1 in the order of the plan's lanes, and later events refer to them
    // by that number.
    EXPECT_EQ(requests[0].take, 1u);
    EXPECT_EQ(requests[2].take, 3u);
    EXPECT_EQ(requests[0].sample_rate, 48000u);
    EXPECT_TRUE(rig.t().capture_running());

    // Previews: a lower frame count than the last applied is dropped.
    routing::CaptureSummary loud{-1.0f, 1.0f, 0.5f, true};
    rig.audio_event(AudioInputPreview{2, 512, {loud, loud}});
    // The frame count only grows within a take, so 256 after 512 is out of date; applying it would
    // shrink the preview to one summary.
    rig.audio_event(AudioInputPreview{2, 256, {loud}});
    const auto* preview = rig.t().audio_recording_preview(2);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->frames, 512u);
    EXPECT_EQ(preview->summaries.size(), 2u);
    EXPECT_EQ(preview->start, 4800u);

    // Two takes end before the stop: one with a file, one failed (shown, since it
    // belongs to the running capture).
    rig.audio_event(captured(1, 48000));
    rig.audio_event(AudioCaptureFailed{"the disk is full", 2});
    EXPECT_EQ(rig.t().record_error(), "the disk is full");
    EXPECT_TRUE(rig.audio_takes().empty()) << "the pass waits for its last take";
    // The stop reports every take it started; those already ended are ignored.
    rig.audio->set_frames_on_stop(24000);
    rig.at(9600);
    rig.toggle_record();
    EXPECT_EQ(rig.audio->stop_calls(), 1);
    EXPECT_FALSE(rig.t().recording());
    const auto passes = rig.audio_takes();
    ASSERT_EQ(passes.size(), 1u);
    // Take 2 failed and has no file, so it is left out while takes 1 and 3 keep their lane order
    // and tracks.
    ASSERT_EQ(passes[0].size(), 2u);
    EXPECT_EQ(passes[0][0].take, 1u);
    EXPECT_EQ(passes[0][0].track, TrackId{1});
    // The position where recording began, not where the take ended or the stop came.
    EXPECT_EQ(passes[0][0].start, 4800u);
    EXPECT_EQ(passes[0][1].take, 3u);
    EXPECT_EQ(passes[0][1].track, TrackId{3});
    // Nothing of the pass may remain once it has been handed over.
    EXPECT_TRUE(rig.t().audio_passes().empty());
    EXPECT_TRUE(rig.t().capture_takes().empty());
}

// With no MIDI take to keep it open, the recording ends as soon as its last audio take does,
// without a second toggle.
TEST(TransportRecordingTest, PassSettlingByItselfEndsARecordingWithoutMidi) {
    RecordingRig rig;
    rig.session->plan = RecordPlan{std::nullopt, {{endpoint(0), 1}}};
    rig.toggle_record();
    rig.audio_event(captured(1, 100));
    EXPECT_FALSE(rig.t().recording());
    EXPECT_FALSE(rig.t().capture_running());
    EXPECT_EQ(rig.audio_takes().size(), 1u);
}

// A failed audio start cancels the MIDI side too, although track 4 could have recorded alone. That
// differs from an unavailable input, which only skips the lanes.
TEST(TransportRecordingTest, FailedStartStartsNothing) {
    RecordingRig rig;
    rig.session->plan = RecordPlan{TrackId{4}, {{endpoint(0), 1}}};
    rig.audio->fail_next_start("the input device is busy");
    rig.toggle_record();
    EXPECT_FALSE(rig.t().recording());
    EXPECT_FALSE(rig.t().live_take().has_value()) << "no MIDI take either";
    EXPECT_EQ(rig.t().record_error(), "the input device is busy");
    EXPECT_TRUE(rig.t().capture_takes().empty());
    // Only the snapshot from creation is there: no Play was sent for a recording that did not
    // start.
    EXPECT_EQ(rig.backend->log(), std::vector<std::string>{"Snapshot 0"});
}

TEST(TransportRecordingTest, FailedStopHandsOverTheTakesThatHaveFiles) {
    RecordingRig rig;
    rig.session->plan = RecordPlan{std::nullopt, {{endpoint(0), 1}, {endpoint(1), 2}, {endpoint(0), 3}}};
    rig.at(100);
    rig.toggle_record();
    rig.audio_event(captured(1, 4800));  // ended early with a file
    rig.audio->fail_next_stop("the capture thread stopped answering");
    // After a failed stop, takes 2 and 3 cannot be waited for. The pass is closed at once with
    // take 1, and their previews are dropped.
    rig.stop();
    EXPECT_EQ(rig.t().record_error(), "the capture thread stopped answering");
    EXPECT_TRUE(rig.t().audio_passes().empty());
    EXPECT_TRUE(rig.t().capture_takes().empty());
    EXPECT_EQ(rig.t().audio_recording_preview(2), nullptr);
    const auto passes = rig.audio_takes();
    ASSERT_EQ(passes.size(), 1u) << "the file already on disk is not lost";
    ASSERT_EQ(passes[0].size(), 1u);
    EXPECT_EQ(passes[0][0].take, 1u);
    // Late events of the abandoned takes change nothing.
    rig.audio_event(captured(2, 4800));
    EXPECT_EQ(rig.audio_takes().size(), 1u);
}

TEST(TransportRecordingTest, AnOlderPassFailingDuringANewRecordingIsNotShown) {
    RecordingRig rig;
    rig.session->plan = RecordPlan{std::nullopt, {{endpoint(0), 1}}};
    rig.toggle_record();
    // The first recording ends and a second starts before the first take reports.
    rig.act([](Transport& tr, Transport::Cx& cx) {
        tr.finish_take(cx);
        tr.toggle_record(cx);
        tr.on_audio_input_event(AudioCaptureFailed{"old take failed", 1}, cx);
    });
    EXPECT_TRUE(rig.t().recording());
    // Take 1 belongs to the finished recording, so its failure must not appear as an error of the
    // new one.
    EXPECT_EQ(rig.t().record_error(), std::nullopt);
    // Take numbers go on counting across recordings, so the second recording's only take is 2.
    rig.audio_event(AudioCaptureFailed{"new take failed", 2});
    EXPECT_EQ(rig.t().record_error(), "new take failed");
    EXPECT_FALSE(rig.t().recording()) << "its pass settled and there is no MIDI take";
}

TEST(TransportRecordingTest, EnvelopeColumns) {
    transport::AudioRecordingPreview p;
    p.sample_rate = 48000;
    for (int i = 0; i < 1000; ++i) {
        // The maximum rises with the index, so a column's max reveals the last summary it covers;
        // only summary 15 is clipped.
        p.summaries.push_back({-0.5f, static_cast<float>(i) / 1000.0f, 0.5f, i == 15});
    }
    // The range holds 1000 summaries of 256 frames, so each of the 100 columns merges 10: column 0
    // takes 0 to 9, column 1 takes 10 to 19 and with them the clipped one.
    const auto columns = p.envelope(0, 1000 * 256, 100, 48000);
    ASSERT_EQ(columns.size(), 100u);
    EXPECT_FLOAT_EQ(columns[0].max, 0.009f);
    EXPECT_FLOAT_EQ(columns[99].max, 0.999f);
    EXPECT_FLOAT_EQ(columns[0].rms, 0.5f);
    EXPECT_FALSE(columns[0].clipped);
    EXPECT_TRUE(columns[1].clipped);
    EXPECT_TRUE(p.envelope(10, 10, 100, 48000).empty());
    EXPECT_TRUE(p.envelope(0, 100, 0, 48000).empty());
    EXPECT_EQ(p.envelope(0, 1000 * 256, 5000, 48000).size(), 1000u) << "never more columns than summaries";
    // 512 timeline samples at 96000 last as long as 256 frames at 48000, which is a single
    // summary.
    EXPECT_EQ(p.envelope(0, 256 * 2, 10, 96000).size(), 1u) << "timeline at twice the take's rate";
    // A timeline rate of 0 gives an empty index range.
    EXPECT_TRUE(p.envelope(0, 1000, 10, 0).empty());
    transport::AudioRecordingPreview empty;
    EXPECT_TRUE(empty.envelope(0, 1000, 10, 48000).empty());
}

}  // namespace
}  // namespace velmora
