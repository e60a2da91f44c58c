// The export job, headless: a scripted renderer (blocks, failures, a cancel it
// honours or ignores, a gate that holds it mid-way), the real writer in a
// temporary folder or a failing one, and the test clock driving the 80 ms poll.
// Every event the job emits is recorded in order.
#include "model/delivery/export_job.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/overloaded.hpp"
#include "base/testing/temp_folder.hpp"
#include "gui/core/app.hpp"
#include "media/audio_files.hpp"
#include "media/testing/sound_file.hpp"
#include "model/delivery/loudness.hpp"
#include "model/delivery/render_sinks.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora {
namespace {

using delivery::CancelFlag;
using delivery::ExportEvent;
using delivery::ExportFailure;
using delivery::PlannedRender;
using delivery::RenderError;
using delivery::RenderReport;
using delivery::RenderSink;
using delivery::RenderSpan;
using delivery::job::Export;
using namespace std::chrono_literals;

constexpr std::size_t kFrames = 1000;  // per scripted block, stereo

// A renderer that delivers `blocks` blocks of a 100 Hz sine at `level`, then
// answers `fails` when set. With a gate, it waits before each block until the
// test has allowed that many; it honours the cancel flag unless told not to.
class ScriptedRender final : public delivery::OfflineRender {
public:
    // Four blocks of 1000 frames match the default length in planned(), so an unchanged renderer
    // delivers what the plan says.
    std::size_t blocks = 4;
    float level = 0.5f;
    // The error is returned after the blocks have been delivered, not instead of them, so the job
    // already has audio in hand when it learns of the failure.
    std::optional<RenderError> fails;
    bool honours_cancel = true;
    bool gated = false;
    // Stereo at the session rate is the whole offer. Asking for 5.1 or 44100 Hz is therefore
    // enough to have a render refused.
    std::vector<routing::ChannelLayout> offered{routing::ChannelLayout::stereo()};
    delivery::RateSupport rate_support{delivery::RateSupport::SessionOnly{}};

    // Runs on the job's render thread while the test steers it through allow() and watches it
    // through the wait functions. The snapshot and the span are ignored: the length is blocks
    // times kFrames, whatever the plan asked for.
    std::expected<RenderReport, RenderError> render(std::shared_ptr<const playback::PlaybackSnapshot>,
                                                    const RenderSpan&, RenderSink& sink,
                                                    const CancelFlag& cancel) override {
        std::vector<float> block(kFrames * 2);
        std::uint64_t delivered = 0;
        for (std::size_t k = 0; k < blocks; ++k) {
            {
                // The lock covers just the wait. It has to be gone before finish(), which takes
                // the same mutex, and before the sink is called, so the test can use the gate
                // while a block is being written.
                std::unique_lock lock(mutex_);
                // Set before the gate is checked, so seeing k here means that blocks 0 to k - 1
                // have passed through the sink. With four blocks the highest value is 3.
                parked_ = k;
                changed_.notify_all();
                // A renderer that honours the flag also looks at it while it waits.
                while (gated && allowed_ <= k && !(honours_cancel && cancel.cancelled()))
                    changed_.wait_for(lock, 1ms);
            }
            // The wait may have ended because of the cancel and not because the gate opened, so
            // the flag decides before a block is made.
            if (honours_cancel && cancel.cancelled())
                return finish(std::unexpected(RenderError{RenderError::Cancelled{}}));
            for (std::size_t i = 0; i < kFrames; ++i) {
                // The frame number runs on across blocks: block 1 starts at n = 1000. Restarting
                // at 0 would make a jump in the sine at each block edge and disturb the peak and
                // loudness readings.
                const auto n = static_cast<double>(k * kFrames + i);
                const auto s = static_cast<float>(level * std::sin(2.0 * M_PI * 100.0 * n / 48000.0));
                block[2 * i] = s;
                block[2 * i + 1] = s;
            }
            delivered += kFrames;
            // A refusing sink ends the pass early, but the renderer still reports success unless
            // `fails` is set. The reason for a failed write has to come from the sink's side.
            if (!sink.accept(block, kFrames)) break;
        }
        if (fails) return finish(std::unexpected(*fails));
        return finish(RenderReport{{}, delivered, 0});
    }
    delivery::RateSupport rates() const override { return rate_support; }
    std::vector<routing::ChannelLayout> layouts() const override { return offered; }

    // Lets the render go on up to (not including) block `n`.
    void allow(std::size_t n) {
        // The number is a total and not an addition: allow(2) lets blocks 0 and 1 through and
        // holds the render before block 2, and allow(4) opens the gate for a default render.
        std::lock_guard lock(mutex_);
        allowed_ = n;
        changed_.notify_all();
    }
    // Waits until the render waits before block `k`.
    bool wait_parked(std::size_t k) {
        std::unique_lock lock(mutex_);
        // Tests for equality, so it suits a gated render that is going to stop at k; an ungated
        // one may pass k unseen. After five seconds it answers false, which fails the test instead
        // of hanging it.
        return changed_.wait_for(lock, 5s, [&] { return parked_ == k; });
    }
    // How many renders have returned, without waiting.
    std::size_t returned() {
        std::lock_guard lock(mutex_);
        return returned_;
    }
    // Waits until `n` renders have returned.
    bool wait_returned(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return returned_ >= n; });
    }

private:
    // Both kinds of answer, an error or a report, go through here and are converted on return, so
    // no way out of render() can miss the count.
    template <class R>
    std::expected<RenderReport, RenderError> finish(R result) {
        std::lock_guard lock(mutex_);
        // Counted just before render() really returns. A test that sees the count may still be
        // ahead of what the job does next on that thread, such as removing a file.
        ++returned_;
        parked_ = SIZE_MAX;
        changed_.notify_all();
        return result;
    }
    // Guards the three counters below, which the render thread and the test share. The public
    // settings have no lock and are to be set while no render is running.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t allowed_ = 0;
    // SIZE_MAX means that no block is being waited for, both before the first render and after
    // each one.
    std::size_t parked_ = SIZE_MAX;
    std::size_t returned_ = 0;
};

// A writer whose files refuse their third block.
class FailingWriter final : public delivery::AudioWriter {
public:
    // Counts its own writes but reports its end to the writer, because the job owns the file and
    // the test can look at the writer alone. The pointer is plain, so the writer must outlive its
    // files.
    struct File final : delivery::OpenFile {
        FailingWriter* owner;
        int writes = 0;
        explicit File(FailingWriter* o) : owner(o) {}
        std::expected<void, WriteError> write(std::span<const float>, std::size_t) override {
            // Writes 1 and 2 succeed and write 3 reports a full disk. A fourth would succeed
            // again, so the job has to remember the first error and not rely on the last answer.
            if (++writes == 3) return std::unexpected(WriteError::of(WriteError::DiskFull));
            return {};
        }
        std::expected<FileName, WriteError> finish() override {
            ++owner->finished;
            return *FileName::create("never.wav");
        }
        void discard() override { ++owner->discarded; }
    };
    std::expected<std::unique_ptr<delivery::OpenFile>, WriteError> open(
        std::string_view, const delivery::ExportFormat&, delivery::OnCollision) const override {
        // open() is const in the interface while the counts change. The cast is valid because the
        // test creates the writer as a non-const object.
        return std::make_unique<File>(const_cast<FailingWriter*>(this));
    }
    std::vector<Container> containers() const override { return {Container::Wav}; }
    bool exists(std::string_view) const override { return false; }
    std::expected<void, WriteError> writable() const override { return {}; }
    int finished = 0;
    int discarded = 0;
};

// The real writer, whose files can hold their finish after the file is in place
// until the test releases them.
class HeldWriter final : public delivery::AudioWriter {
public:
    explicit HeldWriter(std::filesystem::path folder) : inner_(std::move(folder)) {}

    // Passes everything to a file of the real writer and adds a stop at the end of finish(). This
    // opens the short moment in which the file exists under its final name but the job has not
    // been told.
    struct File final : delivery::OpenFile {
        HeldWriter* owner;
        std::unique_ptr<delivery::OpenFile> inner;
        File(HeldWriter* o, std::unique_ptr<delivery::OpenFile> i) : owner(o), inner(std::move(i)) {}
        std::expected<void, WriteError> write(std::span<const float> s, std::size_t f) override {
            return inner->write(s, f);
        }
        std::expected<FileName, WriteError> finish() override {
            // The real finish comes before the signal, so wait_finished() returning true means the
            // file is in the folder.
            auto finished = inner->finish();
            std::unique_lock lock(owner->mutex_);
            owner->finished_ = true;
            owner->changed_.notify_all();
            // Waiting gives up the mutex, which lets release() take it. There is no time limit:
            // while `holds` is true the render thread stays here until the test calls release().
            owner->changed_.wait(lock, [&] { return !owner->holds || owner->released_; });
            return finished;
        }
        void discard() override { inner->discard(); }
    };
    std::expected<std::unique_ptr<delivery::OpenFile>, WriteError> open(
        std::string_view name, const delivery::ExportFormat& format,
        delivery::OnCollision on_collision) const override {
        // An error of the real writer goes through unchanged. Only an opened file is wrapped, and
        // the wrapper takes ownership of it.
        auto opened = inner_.open(name, format, on_collision);
        if (!opened) return std::unexpected(opened.error());
        return std::make_unique<File>(const_cast<HeldWriter*>(this), std::move(*opened));
    }
    std::vector<Container> containers() const override { return inner_.containers(); }
    bool exists(std::string_view name) const override { return inner_.exists(name); }
    std::expected<void, WriteError> writable() const override { return inner_.writable(); }

    // Waits until a file is finished and in place.
    bool wait_finished() {
        std::unique_lock lock(mutex_);
        // The flag is not reset after a file, so a writer serves for one finish; the test makes a
        // new one for each case.
        return changed_.wait_for(lock, 5s, [&] { return finished_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Set it before the job starts. When false, finish() still signals but returns at once.
    bool holds = true;

private:
    FileWriter inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    bool released_ = false;
};

// A render that the scripted renderer can deliver and the job accepts as it is. Tests take one and
// spoil a single field.
PlannedRender planned(ArtifactId artifact, std::string file, std::uint64_t frames = 4 * kFrames) {
    PlannedRender r;
    r.artifact = artifact;
    r.artifact_name = fmt::format("A{}", artifact);
    r.file_name = std::move(file);
    // Float samples come back from the file bit for bit, so a test can compare them exactly,
    // without the rounding of an integer format.
    r.format.encoding = delivery::Encoding{delivery::Encoding::PcmFloat32, {}, {}};
    // The conversion target equals the snapshot's rate, so nothing needs converting and a renderer
    // tied to the session rate accepts it. Changing hz alone turns it into a real conversion.
    r.format.rate = delivery::RateChoice{delivery::RateChoice::Convert, 48000};
    r.end = Samples{frames};
    r.frames = frames;
    r.channels = 2;
    return r;
}

// Turns each event into a short text so a run can be compared as a list. The visitor has no
// catch-all, so a new kind of event stops the build here until it gets a text.
std::string describe(const ExportEvent& event) {
    return std::visit(
        Overloaded{
            [](const ExportEvent::Started& e) { return fmt::format("Started {}", e.plan.renders.size()); },
            [](const ExportEvent::Wrote& e) { return fmt::format("Wrote {}", e.file.file_name.text()); },
            [](const ExportEvent::Measured& e) { return fmt::format("Measured A{}", e.render.artifact); },
            [](const ExportEvent::Failed& e) {
                return fmt::format("Failed {}: {}", e.render.file_name, e.failure.label());
            },
            [](const ExportEvent::Finished& e) {
                return fmt::format("Finished written={} failed={} cancelled={}", e.outcome.written.size(),
                                   e.outcome.failures.size(), e.outcome.cancelled);
            }},
        event.value);
}

// Lists every name in the folder, so a partial file left under any other name is noticed too. A
// set makes the order in which the folder is read irrelevant.
std::set<std::string> entries(const std::filesystem::path& folder) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

// The interleaved samples of a 32-bit float WAV, read back by libsndfile.
std::vector<float> read_back(const std::filesystem::path& path) {
    return velmora::testing::read_sound_file(path).samples;
}

class ExportJob : public ::testing::Test {
protected:
    // The app takes the clock in its constructor, which works because clock_ is declared before
    // app_. The snapshot's rate matches the one in planned(), and the writer points at the folder
    // that the tests list.
    ExportJob() : app_(clock_) {
        snapshot_->sample_rate = 48000;
        writer_ = std::make_shared<FileWriter>(folder_.path());
    }

    gui::Entity<Export> make(std::shared_ptr<delivery::OfflineRender> renderer,
                             std::shared_ptr<const delivery::AudioWriter> writer) {
        auto job = app_.make<Export>([&](gui::Context<Export>&) { return Export::create(renderer, writer); });
        // The fixture holds one subscription, so making another job replaces the one before. The
        // recorded events stay; a test that makes several jobs clears them itself.
        subscription_ =
            app_.subscribe<ExportEvent>(job, [this](const gui::Entity<Export>&, const ExportEvent& e,
                                                    gui::App&) { events_.push_back(describe(e)); });
        return job;
    }
    // Leaving out spec_of means that no artifact has a loudness target. Without the snapshot the
    // job gets a null pointer, as one of the failure cases needs.
    void start(const gui::Entity<Export>& job, std::vector<PlannedRender> renders,
               delivery::job::SpecOf spec_of = {}, bool with_snapshot = true) {
        delivery::DeliveryPlan plan;
        plan.renders = std::move(renders);
        auto snapshot = with_snapshot ? snapshot_ : nullptr;
        job.update(app_, [&](Export& e, gui::Context<Export>& cx) { e.start(plan, snapshot, spec_of, cx); });
    }
    // Moves the clock in 80 ms steps until the job is idle.
    bool run_until_idle(const gui::Entity<Export>& job) {
        // Two clocks are at work. Rendering happens on a real thread, so the limit and the short
        // sleep use real time, while the job's poll follows the test clock and needs it moved by
        // hand.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        app_.run_until_idle();
        while (!job.read(app_).is_idle()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
            clock_->advance(80ms);
        }
        return true;
    }

    // Members are destroyed from the last to the first. The folder comes first so that it is still
    // there while the app and the writer go away.
    testing::TempFolder folder_{"velmora-export"};
    std::shared_ptr<gui::TestClock> clock_ = std::make_shared<gui::TestClock>();
    gui::App app_;
    std::shared_ptr<playback::PlaybackSnapshot> snapshot_ = std::make_shared<playback::PlaybackSnapshot>();
    std::shared_ptr<FileWriter> writer_;
    std::vector<std::string> events_;
    gui::Subscription subscription_;
};

TEST_F(ExportJob, ACleanRunWritesEachFileAndFilesTheOutcome) {
    auto renderer = std::make_shared<ScriptedRender>();
    auto job = make(renderer, writer_);
    std::filesystem::path taken = folder_.path() / "b.wav";
    // Occupies the planned name, so the second render has to end up under another one. The file
    // must survive, which the folder listing at the end confirms.
    std::ofstream(taken) << "there";
    auto b = planned(2, "b.wav");  // suffixed: the artifact's collision rule is kept to the finish
    b.on_collision = delivery::OnCollision::Suffix;
    start(job, {planned(1, "a.wav"), b});
    ASSERT_TRUE(run_until_idle(job));

    // The event carries the name the file really got, b-2.wav, and not the planned b.wav.
    EXPECT_EQ(events_, (std::vector<std::string>{"Started 2", "Wrote a.wav", "Wrote b-2.wav",
                                                 "Finished written=2 failed=0 cancelled=false"}));
    const Export& e = job.read(app_);
    EXPECT_FALSE(e.status);
    ASSERT_EQ(e.history.size(), 1u);
    EXPECT_EQ(e.history[0].written[1].file_name.text(), "b-2.wav");
    ASSERT_EQ(e.readings.size(), 2u);
    EXPECT_EQ(e.readings[1].first, 2u);
    EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"a.wav", "b.wav", "b-2.wav"}));
    // Four blocks of 1000 stereo frames are 8000 samples, so the file holds the complete render.
    EXPECT_EQ(read_back(folder_.path() / "a.wav").size(), 4 * kFrames * 2);
    // A finished job lets go of the snapshot and of both tasks, so nothing stays alive between
    // runs.
    EXPECT_FALSE(e.snapshot);
    EXPECT_FALSE(e.render_task.is_held());
    EXPECT_FALSE(e.progress_task.is_held());
}

// Separates two kinds of failure. A missing renderer, snapshot or writer would stop every render,
// so the run ends after the first; an error from a single render is recorded against that render.
TEST_F(ExportJob, FailuresAreRecordedAndTheRunGoesOnOrStops) {
    struct Case {
        const char* name;
        bool renderer;
        bool snapshot;
        bool writer;
        std::vector<std::string> events;
        std::string status;
    };
    // Two renders are planned in each case and one failure is expected: b.wav is not tried and
    // gets no event. A missing snapshot reads the same as a missing renderer.
    const std::vector<Case> cases{
        {"no renderer",
         false,
         true,
         true,
         {"Started 2", "Failed a.wav: this build can't render audio",
          "Finished written=0 failed=1 cancelled=false"},
         "this build can't render audio"},
        {"no snapshot",
         true,
         false,
         true,
         {"Started 2", "Failed a.wav: this build can't render audio",
          "Finished written=0 failed=1 cancelled=false"},
         "this build can't render audio"},
        {"no writer",
         true,
         true,
         false,
         {"Started 2", "Failed a.wav: this build can't write audio files",
          "Finished written=0 failed=1 cancelled=false"},
         "this build can't write audio files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        auto job =
            make(c.renderer ? std::make_shared<ScriptedRender>() : nullptr, c.writer ? writer_ : nullptr);
        start(job, {planned(1, "a.wav"), planned(2, "b.wav")}, {}, c.snapshot);
        ASSERT_TRUE(run_until_idle(job));
        EXPECT_EQ(events_, c.events);
        EXPECT_EQ(job.read(app_).status, c.status);
        EXPECT_EQ(job.read(app_).history.size(), 1u);
        // What the job offers depends on the renderer alone, so a missing snapshot or writer
        // leaves the rates and layouts available.
        EXPECT_EQ(job.read(app_).rates().has_value(), c.renderer);
        EXPECT_EQ(job.read(app_).layouts().empty(), !c.renderer);
    }

    // A renderer error fails its render only; the next one runs.
    events_.clear();
    auto renderer = std::make_shared<ScriptedRender>();
    // The renderer fails after handing over its four blocks. The empty folder at the end shows
    // that audio already delivered leaves no file behind.
    renderer->fails = RenderError{RenderError::Other{"the engine stalled"}};
    auto job = make(renderer, writer_);
    start(job, {planned(1, "a.wav")});
    ASSERT_TRUE(run_until_idle(job));
    EXPECT_EQ(events_, (std::vector<std::string>{"Started 1", "Failed a.wav: the engine stalled",
                                                 "Finished written=0 failed=1 cancelled=false"}));
    EXPECT_EQ(job.read(app_).status, "the engine stalled");
    EXPECT_TRUE(entries(folder_.path()).empty());
}

// The renderer itself reports success here, so the message has to come from the writer. The file
// is discarded once and not finished.
TEST_F(ExportJob, AWriterFailingOnTheThirdBlockDiscardsTheFileAndTheNextRenderRuns) {
    auto failing = std::make_shared<FailingWriter>();
    auto renderer = std::make_shared<ScriptedRender>();
    auto job = make(renderer, failing);
    start(job, {planned(1, "a.wav")});
    ASSERT_TRUE(run_until_idle(job));
    EXPECT_EQ(events_, (std::vector<std::string>{"Started 1", "Failed a.wav: the disk is full",
                                                 "Finished written=0 failed=1 cancelled=false"}));
    EXPECT_EQ(failing->discarded, 1);
    EXPECT_EQ(failing->finished, 0);

    // The same failure in the first of two renders into the real folder: the second is written.
    events_.clear();
    auto both = make(renderer, writer_);
    // The slash points into a folder that doesn't exist, so this render has no file to write to,
    // while the second one has a usable name.
    auto bad = planned(1, "bad/name.wav");
    start(both, {bad, planned(2, "b.wav")});
    ASSERT_TRUE(run_until_idle(both));
    ASSERT_EQ(events_.size(), 4u);
    // Checks that the text begins with the prefix. The reason after it is left open, so the test
    // doesn't depend on the writer's wording.
    EXPECT_EQ(events_[1].rfind("Failed bad/name.wav: ", 0), 0u) << events_[1];
    EXPECT_EQ(events_[2], "Wrote b.wav");
    EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"b.wav"}));
}

// One render asks for a layout and the other for a rate outside the offer. Each gets its own
// failure and the run goes on to the next, unlike a missing renderer, which ends it.
TEST_F(ExportJob, RendersTheRendererCannotDeliverFailBeforeRendering) {
    auto renderer = std::make_shared<ScriptedRender>();
    auto job = make(renderer, writer_);
    auto surround = planned(1, "a.wav");
    surround.format.layout = routing::ChannelLayout::surround51();
    auto converted = planned(2, "b.wav");
    converted.format.rate.hz = 44100;
    start(job, {surround, converted});
    ASSERT_TRUE(run_until_idle(job));
    EXPECT_EQ(events_,
              (std::vector<std::string>{"Started 2", "Failed a.wav: this build can't render 5.1",
                                        "Failed b.wav: this build can't convert 48.0 kHz to 44.1 kHz",
                                        "Finished written=0 failed=2 cancelled=false"}));
    EXPECT_TRUE(renderer->wait_returned(0));
    EXPECT_TRUE(entries(folder_.path()).empty());

    // A measurement is refused alike, instead of metering stereo as 5.1.
    events_.clear();
    // A refused measurement emits Failed and Finished but no Started, while one that works emits
    // just Measured. No reading may be stored for it.
    job.update(
        app_, [&](Export& e, gui::Context<Export>& cx) { e.measure(surround, std::nullopt, snapshot_, cx); });
    ASSERT_TRUE(run_until_idle(job));
    EXPECT_EQ(events_, (std::vector<std::string>{"Failed a.wav: this build can't render 5.1",
                                                 "Finished written=0 failed=1 cancelled=false"}));
    EXPECT_TRUE(job.read(app_).readings.empty());
}

// Renders the scripted audio once more outside the job and compares it with the file. This works
// because the renderer gives the same samples on each pass at the same level.
TEST_F(ExportJob, NormalizationScalesEveryWrittenSampleAndReportsTheUnscaledReading) {
    // The reading the job's meter takes of the scripted audio.
    auto renderer = std::make_shared<ScriptedRender>();
    renderer->blocks = 30;  // 625 ms: past the first 400 ms gating block
    // A peak of -7 dB is an amplitude of about 0.447. Raising it to -1 dB takes 6 dB, a factor of
    // about 1.995.
    renderer->level = std::pow(10.0f, -7.0f / 20.0f);
    // The meter is itself a render sink, so the renderer can feed it directly with no file and no
    // job.
    delivery::LoudnessMeter meter(48000, routing::ChannelLayout::stereo());
    (void)renderer->render(snapshot_, {}, meter, CancelFlag());
    const delivery::LoudnessReading reading = meter.reading();
    ASSERT_NEAR(reading.true_peak_dbtp, -7.0f, 0.01f);
    // The target case needs a usable loudness. At or below -70 LUFS no gain would be applied, as
    // the last case shows.
    ASSERT_GT(reading.integrated_lufs, -70.0f);

    struct Case {
        const char* name;
        delivery::Normalization normalize;
        std::optional<delivery::LoudnessSpec> spec;
        float level;
        float gain;  // what every sample is multiplied by
    };
    const float up6 = std::pow(10.0f, 6.0f / 20.0f);
    // The target is put 6 dB above the measured loudness, so both normalizing cases arrive at the
    // same gain. The peak then comes to about -7 + 6 = -1 dBTP, right at this spec's ceiling.
    const delivery::LoudnessSpec six_up{"six up", reading.integrated_lufs + 6.0f, -1.0f, std::nullopt};
    // The last two cases expect a gain of exactly 1: without a spec there is no target to reach,
    // and at a level of 1e-5, about -100 dB, the audio is too quiet to be measured.
    const std::vector<Case> cases{
        {"to peak",
         {delivery::Normalization::ToPeak, -1.0f},
         std::nullopt,
         renderer->level,
         std::pow(10.0f, (-1.0f - reading.true_peak_dbtp) / 20.0f)},
        {"to target",
         {delivery::Normalization::ToTarget, 0.0f},
         six_up,
         renderer->level,
         std::pow(10.0f, (six_up.target_lufs - reading.integrated_lufs) / 20.0f)},
        {"to target, no spec",
         {delivery::Normalization::ToTarget, 0.0f},
         std::nullopt,
         renderer->level,
         1.0f},
        {"to target, under -70 LUFS", {delivery::Normalization::ToTarget, 0.0f}, six_up, 1e-5f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer->level = c.level;
        events_.clear();
        auto job = make(renderer, writer_);
        // The plan keeps its default of 4000 frames although 30000 arrive. The size check below
        // shows that the job writes what is delivered and doesn't cut it to the plan.
        auto r = planned(1, fmt::format("{}.wav", c.name));
        r.normalize = c.normalize;
        start(job, {r}, [&](ArtifactId) { return c.spec; });
        ASSERT_TRUE(run_until_idle(job));
        ASSERT_EQ(events_.size(), 3u) << events_[1];
        if (c.gain != 1.0f) {
            EXPECT_NEAR(c.gain, up6, 0.01f);  // 10^(6/20): six dB up
        }

        delivery::LoudnessMeter plain(48000, routing::ChannelLayout::stereo());
        std::vector<float> expected;
        // Keeps the samples and passes them on, so one pass gives both the expected audio and its
        // reading.
        struct Keep final : RenderSink {
            std::vector<float>& out;
            RenderSink& meter;
            Keep(std::vector<float>& o, RenderSink& m) : out(o), meter(m) {}
            bool accept(std::span<const float> s, std::size_t f) override {
                out.insert(out.end(), s.begin(), s.end());
                return meter.accept(s, f);
            }
        } keep(expected, plain);
        (void)renderer->render(snapshot_, {}, keep, CancelFlag());
        const auto written = read_back(folder_.path() / r.file_name);
        ASSERT_EQ(written.size(), expected.size());
        // The comparison is exact, not approximate: the job must arrive at the very same float
        // gain and multiply each sample once.
        for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], expected[i] * c.gain) << i;
        ASSERT_EQ(job.read(app_).readings.size(), 1u);
        // The reading describes the audio before the gain. For the peak case it says about -7 dBTP
        // although the file peaks near -1.
        EXPECT_EQ(job.read(app_).readings[0].second, plain.reading());
    }
}

// Artifact 1 is measured twice with artifact 2 in between. The second reading replaces the first
// and goes to the end of the list, so the order becomes 2, 1.
TEST_F(ExportJob, MeasuringKeepsOneReadingPerArtifactAndEmitsMeasuredAlone) {
    auto renderer = std::make_shared<ScriptedRender>();
    auto job = make(renderer, nullptr);  // no writer: measuring still works
    auto measure = [&](ArtifactId artifact) {
        job.update(app_, [&](Export& e, gui::Context<Export>& cx) {
            e.measure(planned(artifact, "m.wav"), std::nullopt, snapshot_, cx);
        });
        return run_until_idle(job);
    };
    ASSERT_TRUE(measure(1));
    ASSERT_TRUE(measure(2));
    ASSERT_TRUE(measure(1));
    EXPECT_EQ(events_, (std::vector<std::string>{"Measured A1", "Measured A2", "Measured A1"}));
    const Export& e = job.read(app_);
    ASSERT_EQ(e.readings.size(), 2u);
    EXPECT_EQ(e.readings[0].first, 2u);
    EXPECT_EQ(e.readings[1].first, 1u);
    // Measuring is not a delivery, so it adds nothing to the history and no status, and it writes
    // no file.
    EXPECT_TRUE(e.history.empty());
    EXPECT_FALSE(e.status);
    EXPECT_TRUE(entries(folder_.path()).empty());
}

TEST(RenderSinks, ThePairFeedsBothSinksAndTheWriterCopiesOnlyUnderAGain) {
    struct Refusing final : RenderSink {
        std::size_t frames = 0;
        bool answer = true;
        bool accept(std::span<const float>, std::size_t f) override {
            frames += f;
            return answer;
        }
    };
    struct Kept final : delivery::OpenFile {
        std::vector<float> samples;
        std::expected<void, WriteError> write(std::span<const float> s, std::size_t) override {
            samples.insert(samples.end(), s.begin(), s.end());
            return {};
        }
        std::expected<FileName, WriteError> finish() override { return *FileName::create("k.wav"); }
        void discard() override {}
    };
    // Two stereo frames. The values are powers of two, so doubling them is exact and the samples
    // can be compared for equality.
    const std::vector<float> block{0.25f, -0.5f, 0.125f, 1.0f};
    Refusing first;
    Refusing second;
    first.answer = false;
    std::atomic<std::uint64_t> counter{0};
    // The counter wraps the second sink, so one call shows both that the second is fed after a
    // refusal and that its frames are counted.
    delivery::CountingSink counting(second, counter);
    delivery::SinkPair pair(first, counting);
    EXPECT_FALSE(pair.accept(block, 2));  // the first refuses, the second is still fed
    EXPECT_EQ(second.frames, 2u);
    EXPECT_EQ(counter.load(), 2u);

    Kept file;
    // At a gain of 1 the block goes to the file as it is, and the scratch buffer stays empty.
    delivery::WritingSink unity(file, 1.0f);
    EXPECT_TRUE(unity.accept(block, 2));
    EXPECT_TRUE(unity.scratch.empty());
    // Writes to the same file as before, so its samples are the plain block followed by the
    // doubled one. The last value becomes 2.0: going over full scale is not clipped.
    delivery::WritingSink doubled(file, 2.0f);
    EXPECT_TRUE(doubled.accept(block, 2));
    EXPECT_EQ(file.samples, (std::vector<float>{0.25f, -0.5f, 0.125f, 1.0f, 0.5f, -1.0f, 0.25f, 2.0f}));
}

TEST_F(ExportJob, BusyAndEmptyRequestsAreIgnored) {
    auto renderer = std::make_shared<ScriptedRender>();
    // The gate keeps the first render in progress while the other requests arrive. Without it the
    // job could be idle again by then and accept them.
    renderer->gated = true;
    auto job = make(renderer, writer_);
    auto off = planned(9, "off.wav");
    // A plan whose renders are all disabled counts as empty, so there is not even a Started event.
    off.enabled = false;
    start(job, {off});  // nothing enabled: nothing happens
    job.update(app_, [&](Export& e, gui::Context<Export>& cx) { e.cancel(cx); });  // idle: nothing
    EXPECT_TRUE(job.read(app_).is_idle());
    EXPECT_TRUE(events_.empty());

    start(job, {planned(1, "a.wav")});
    ASSERT_TRUE(renderer->wait_parked(0));
    start(job, {planned(2, "b.wav")});
    job.update(app_, [&](Export& e, gui::Context<Export>& cx) {
        e.measure(planned(3, "c.wav"), {}, snapshot_, cx);
    });
    // A request made while the job is busy is dropped and not queued for later. The current render
    // must be the one that was there before.
    EXPECT_TRUE(job.read(app_).queue.empty());
    EXPECT_EQ(job.read(app_).current->render.artifact, 1u);
    renderer->allow(4);
    ASSERT_TRUE(run_until_idle(job));
    EXPECT_EQ(events_, (std::vector<std::string>{"Started 1", "Wrote a.wav",
                                                 "Finished written=1 failed=0 cancelled=false"}));
}

// The gate and the test clock make progress exact: the render stands still at a known block while
// a single poll is triggered.
TEST_F(ExportJob, ProgressFollowsTheCounterAtEachPollAndStaysAtMostOne) {
    auto renderer = std::make_shared<ScriptedRender>();
    renderer->gated = true;
    auto job = make(renderer, writer_);
    std::vector<std::pair<std::uint64_t, float>> seen;
    // The job notifies its observers at other times too, and then it may have no current render,
    // so those calls are passed over.
    auto watch = app_.observe(job, [&](const gui::Entity<Export>& e, gui::App& app) {
        if (const auto& current = e.read(app).current)
            seen.emplace_back(current->rendered, current->fraction());
    });
    start(job, {planned(1, "a.wav", 3 * kFrames)});  // fewer frames planned than arrive
    for (std::size_t k = 1; k <= 3; ++k) {
        renderer->allow(k);
        // The wait comes before the clock moves. Once the render stands before block k, the
        // counter holds exactly k * 1000 and can't change during the poll.
        ASSERT_TRUE(renderer->wait_parked(k));
        // Drops what was noted before this step, so the size check counts the notifications of one
        // poll alone.
        seen.clear();
        clock_->advance(80ms);
        ASSERT_EQ(seen.size(), 1u) << k;
        EXPECT_EQ(seen[0].first, k * kFrames);
        EXPECT_FLOAT_EQ(seen[0].second, std::min(1.0f, static_cast<float>(k) / 3.0f));
    }
    renderer->allow(4);
    ASSERT_TRUE(run_until_idle(job));
    EXPECT_EQ(events_.back(), "Finished written=1 failed=0 cancelled=false");

    // The limits are checked directly on the struct. With no planned frames the fraction is 0
    // instead of a division by zero, and 500 of 400 frames gives 1 instead of 1.25.
    delivery::job::RunningRender running{planned(1, "x.wav", 0), 500, true};
    EXPECT_EQ(running.fraction(), 0.0f);
    running.render.frames = 400;
    EXPECT_EQ(running.fraction(), 1.0f);
}

// The job must answer a cancel without waiting for its renderer. The second case covers a renderer
// that goes on to the end of its pass, whose late result must change nothing.
TEST_F(ExportJob, ACancelFinishesTheRunAtOnceAndLeavesNoFile) {
    struct Case {
        const char* name;
        bool honours;  // false: the renderer never looks again, and finishes its pass
    };
    for (const Case c : {Case{"honoured", true}, Case{"after the renderer's last look", false}}) {
        SCOPED_TRACE(c.name);
        events_.clear();
        auto renderer = std::make_shared<ScriptedRender>();
        renderer->gated = true;
        renderer->honours_cancel = c.honours;
        auto job = make(renderer, writer_);
        // With two renders planned, the single Finished event also shows that the second one isn't
        // started after the cancel.
        start(job, {planned(1, "a.wav"), planned(2, "b.wav")});
        renderer->allow(2);
        // Two of the four blocks have gone to the writer at this point, so there is unfinished
        // output to clear away.
        ASSERT_TRUE(renderer->wait_parked(2));
        job.update(app_, [&](Export& e, gui::Context<Export>& cx) { e.cancel(cx); });
        app_.run_until_idle();
        // The run is already over although the gate hasn't been opened. In the second case the
        // renderer is still held before block 2.
        EXPECT_EQ(events_,
                  (std::vector<std::string>{"Started 2", "Finished written=0 failed=0 cancelled=true"}));
        EXPECT_TRUE(job.read(app_).is_idle());
        EXPECT_EQ(job.read(app_).history.back().cancelled, true);

        renderer->allow(4);
        ASSERT_TRUE(renderer->wait_returned(1));
        // Gives the render thread real time to hand in its late result, then moves the clock past
        // several polls. The event count must stay at two.
        std::this_thread::sleep_for(20ms);
        clock_->advance(400ms);
        EXPECT_EQ(events_.size(), 2u);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The file is removed on another thread after the render has returned, so the folder is
        // watched for a while instead of being looked at once.
        while (!entries(folder_.path()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(entries(folder_.path()).empty());
    }
}

TEST_F(ExportJob, ADroppedJobCancelsItsRenderAndTheResultReachesNobody) {
    auto renderer = std::make_shared<ScriptedRender>();
    renderer->gated = true;
    // The optional lets the test give up its handle in the middle of the run, which a plain local
    // could not do.
    std::optional<gui::Entity<Export>> job = make(renderer, writer_);
    start(*job, {planned(1, "a.wav")});
    renderer->allow(1);
    ASSERT_TRUE(renderer->wait_parked(1));
    job.reset();
    app_.run_until_idle();
    renderer->allow(4);
    ASSERT_TRUE(renderer->wait_returned(1));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!entries(folder_.path()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(entries(folder_.path()).empty());
    clock_->advance(400ms);
    // Unlike a cancel, dropping the job emits no Finished: nobody is left to send it.
    EXPECT_EQ(events_, (std::vector<std::string>{"Started 1"}));
}

// Here the cancel comes too late to stop the file. It is complete and under its final name, yet a
// cancelled run must not leave it behind.
TEST_F(ExportJob, AFileFinishedAsTheRunIsCancelledIsRemoved) {
    struct Case {
        const char* name;
        bool holds;  // true: cancelled while the finished file's finish still runs
    };
    for (const Case c : {Case{"while the file finishes", true}, Case{"after the body answered", false}}) {
        SCOPED_TRACE(c.name);
        events_.clear();
        auto held = std::make_shared<HeldWriter>(folder_.path());
        held->holds = c.holds;
        std::optional<gui::Entity<Export>> job = make(std::make_shared<ScriptedRender>(), held);
        start(*job, {planned(1, "a.wav")});
        ASSERT_TRUE(held->wait_finished());
        ASSERT_EQ(entries(folder_.path()), (std::set<std::string>{"a.wav"}));  // past the last look
        // Without the hold, finish() returns and the thread hands in its answer during this sleep.
        // The app isn't run meanwhile, so the job hasn't taken the result when the cancel arrives.
        if (!c.holds) std::this_thread::sleep_for(20ms);
        job->update(app_, [&](Export& e, gui::Context<Export>& cx) { e.cancel(cx); });
        // Must follow the cancel: released earlier, the held case could complete as an ordinary
        // run.
        held->release();
        app_.run_until_idle();
        job.reset();
        app_.run_until_idle();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!entries(folder_.path()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(entries(folder_.path()).empty());
        // Both moments give the same outcome. The file isn't counted as written, because it was
        // removed.
        EXPECT_EQ(events_,
                  (std::vector<std::string>{"Started 1", "Finished written=0 failed=0 cancelled=true"}));
    }
}

// After the job is dropped or replaced, its render thread must have ended, so it can't go on using
// things that are about to disappear.
TEST_F(ExportJob, DroppingOrReplacingTheJobWaitsForItsRenderThread) {
    struct Case {
        const char* name;
        bool honours;
        bool replace;  // another job assigned over it, rather than the job dropped
    };
    for (const Case c : {Case{"dropped", true, false}, Case{"replaced", true, true},
                         Case{"dropped, the renderer ignoring the flag", false, false}}) {
        SCOPED_TRACE(c.name);
        events_.clear();
        auto renderer = std::make_shared<ScriptedRender>();
        renderer->gated = true;
        renderer->honours_cancel = c.honours;
        std::optional<gui::Entity<Export>> job = make(renderer, writer_);
        start(*job, {planned(1, "a.wav")});
        renderer->allow(1);
        ASSERT_TRUE(renderer->wait_parked(1));
        // A renderer that never looks at the flag ends its pass only when the gate opens.
        std::thread opener([&] {
            // Dropping the job blocks the test's own thread, so a renderer that ignores the flag
            // needs another thread to open its gate. The delay makes it likely that the drop is
            // already waiting by then.
            if (c.honours) return;
            std::this_thread::sleep_for(50ms);
            renderer->allow(4);
        });
        if (c.replace) {
            // Assigning a new job over the running one takes a different path from destroying it,
            // and it has to end the old render thread just the same.
            job->update(app_,
                        [&](Export& e, gui::Context<Export>&) { e = Export::create(nullptr, nullptr); });
        } else {
            job.reset();
        }
        // These two checks don't wait or poll, on purpose: the render must have returned and its
        // file must be gone as soon as the drop or the assignment is done.
        EXPECT_EQ(renderer->returned(), 1u);
        EXPECT_TRUE(entries(folder_.path()).empty());
        opener.join();
        renderer->allow(4);
        app_.run_until_idle();
        clock_->advance(400ms);
        // Neither way of ending the job reports an outcome, even after the app and the clock have
        // moved on.
        EXPECT_EQ(events_, (std::vector<std::string>{"Started 1"}));
    }
}

}  // namespace
}  // namespace velmora
