// The export job: its queue and run on the UI thread, and the render body that a
// render thread runs for each queued render.
#include "model/delivery/export_job.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "base/thread_name.hpp"
#include "gui/core/app.hpp"
#include "gui/core/channel.hpp"
#include "model/delivery/audio_writer.hpp"
#include "model/delivery/loudness.hpp"
#include "model/delivery/render_sinks.hpp"
#include "model/playback/snapshot.hpp"

namespace velmora::delivery {

bool WritingSink::accept(std::span<const float> samples, std::size_t frames) {
    std::expected<void, WriteError> written;
    if (gain == 1.0f) {
        written = file.write(samples, frames);
    } else {
        scratch.clear();
        scratch.reserve(samples.size());
        for (const float s : samples) scratch.push_back(s * gain);
        written = file.write(scratch, frames);
    }
    if (!written) {
        error = std::move(written.error());
        return false;
    }
    return true;
}

namespace job {

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(80);

// The gain a normalizing render is written with, from its measuring pass.
float normalization_gain(const QueuedRender& queued, const LoudnessReading& reading) {
    const Normalization& normalize = queued.render.normalize;
    switch (normalize.kind) {
        case Normalization::Off: return 1.0f;
        case Normalization::ToPeak:
            if (!std::isfinite(reading.true_peak_dbtp)) return 1.0f;
            return std::pow(10.0f, (normalize.dbfs - reading.true_peak_dbtp) / 20.0f);
        case Normalization::ToTarget:
            if (!queued.spec || reading.integrated_lufs <= -70.0f) return 1.0f;
            return std::pow(10.0f, (queued.spec->target_lufs - reading.integrated_lufs) / 20.0f);
    }
    return 1.0f;
}

// The rate the render's audio comes at: the format's converted rate, else the
// snapshot's.
std::uint32_t render_rate(const PlannedRender& render, const playback::PlaybackSnapshot& snapshot) {
    return render.format.rate.kind == RateChoice::Convert ? render.format.rate.hz : snapshot.sample_rate;
}

// A refusal before anything is rendered: a layout or a rate the renderer does
// not deliver, which a meter would otherwise misread.
std::optional<ExportFailure> unsupported(const PlannedRender& render, const OfflineRender& renderer,
                                         const playback::PlaybackSnapshot& snapshot) {
    const auto layouts = renderer.layouts();
    if (std::ranges::find(layouts, render.format.layout) == layouts.end())
        return ExportFailure::message(
            fmt::format("this build can't render {}", render.format.layout.identifier()));
    const std::uint32_t wanted = render_rate(render, snapshot);
    if (!renderer.rates().can_write(snapshot.sample_rate, wanted))
        return ExportFailure::render(RenderError{RenderError::RateConversion{snapshot.sample_rate, wanted}});
    return std::nullopt;
}

struct DoneOnExit {
    std::atomic<bool>& done;
    ~DoneOnExit() { done.store(true, std::memory_order_release); }
};

}  // namespace

FinishedFile::FinishedFile(std::unique_ptr<OpenFile> file) : file_(std::move(file)) {}

FinishedFile::FinishedFile(FinishedFile&&) noexcept = default;

FinishedFile& FinishedFile::operator=(FinishedFile&& other) noexcept {
    if (this != &other) {
        if (file_) file_->discard();
        file_ = std::move(other.file_);
    }
    return *this;
}

FinishedFile::~FinishedFile() {
    if (file_) file_->discard();
}

void FinishedFile::keep() { file_.reset(); }

RenderThread::RenderThread(std::thread thread, CancelFlag cancel)
    : thread_(std::move(thread)), cancel_(std::move(cancel)) {}

RenderThread& RenderThread::operator=(RenderThread&& other) noexcept {
    if (this != &other) {
        stop();
        thread_ = std::move(other.thread_);
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

RenderThread::~RenderThread() { stop(); }

void RenderThread::join() {
    if (thread_.joinable()) thread_.join();
}

void RenderThread::stop() {
    if (!thread_.joinable()) return;
    cancel_.cancel();
    thread_.join();
}

float RunningRender::fraction() const {
    if (render.frames == 0) return 0.0f;
    return std::min(1.0f, static_cast<float>(rendered) / static_cast<float>(render.frames));
}

std::string ExportFailure::label() const {
    return std::visit(
        Overloaded{[](const RenderError& e) { return e.label(); },
                   [](const WriteError& e) { return e.label(); }, [](const Message& m) { return m.text; }},
        value);
}

bool ExportFailure::is_cancelled() const {
    const auto* error = std::get_if<RenderError>(&value);
    return error != nullptr && error->is_cancelled();
}

RenderResult render_body(const QueuedRender& queued, const std::shared_ptr<OfflineRender>& renderer,
                         const std::shared_ptr<const AudioWriter>& writer,
                         const std::shared_ptr<const playback::PlaybackSnapshot>& snapshot,
                         const CancelFlag& cancel, std::atomic<std::uint64_t>& counter,
                         std::atomic<bool>& done) {
    const DoneOnExit on_exit{done};
    const PlannedRender& render = queued.render;
    auto derived = narrow(snapshot, render);
    if (auto refused = unsupported(render, *renderer, *derived)) return std::unexpected(std::move(*refused));

    const std::uint32_t rate = render_rate(render, *derived);
    const RenderSpan span{render.start, render.end, render.tail};
    auto metered_pass = [&](std::shared_ptr<const playback::PlaybackSnapshot> played)
        -> std::expected<LoudnessReading, ExportFailure> {
        LoudnessMeter meter(rate, render.format.layout);
        CountingSink counting(meter, counter);
        auto rendered = renderer->render(std::move(played), span, counting, cancel);
        if (!rendered) return std::unexpected(ExportFailure::render(std::move(rendered.error())));
        return meter.reading();
    };

    float gain = 1.0f;
    if (render.normalize.kind != Normalization::Off) {
        auto measured = metered_pass(derived);
        if (!measured) return std::unexpected(std::move(measured.error()));
        counter.store(0, std::memory_order_relaxed);
        gain = normalization_gain(queued, *measured);
    }

    // A measurement renders once more even after a measuring pass, so its
    // progress runs from 0 to 1 on each pass.
    if (!writer || !queued.writes) {
        auto measured = metered_pass(std::move(derived));
        if (!measured) return std::unexpected(std::move(measured.error()));
        return Landed{std::nullopt, *measured, FinishedFile()};
    }

    auto opened = writer->open(render.file_name, render.format, render.on_collision);
    if (!opened) return std::unexpected(ExportFailure::write(std::move(opened.error())));
    OpenFile& file = **opened;
    WritingSink writing(file, gain);
    LoudnessMeter meter(rate, render.format.layout);
    CountingSink counting(meter, counter);
    SinkPair pair(writing, counting);
    auto rendered = renderer->render(std::move(derived), span, pair, cancel);
    if (!rendered) {
        file.discard();
        return std::unexpected(ExportFailure::render(std::move(rendered.error())));
    }
    if (writing.error) {
        file.discard();
        return std::unexpected(ExportFailure::write(std::move(*writing.error)));
    }
    // A cancel after the renderer's last look must not leave a finished file
    // that no event and no delivery record mention.
    if (cancel.cancelled()) {
        file.discard();
        return std::unexpected(ExportFailure::render(RenderError{RenderError::Cancelled{}}));
    }
    auto finished = file.finish();
    if (!finished) return std::unexpected(ExportFailure::write(std::move(finished.error())));
    // From here the result holds the file: a cancel that comes now drops the
    // result unrecorded, and that removes the file.
    return Landed{std::move(*finished), meter.reading(), FinishedFile(std::move(*opened))};
}

Export Export::create(std::shared_ptr<OfflineRender> renderer, std::shared_ptr<const AudioWriter> writer) {
    Export job;
    job.renderer = std::move(renderer);
    job.writer = std::move(writer);
    return job;
}

Export::~Export() { cancel_flag.cancel(); }

void Export::set_writer(std::shared_ptr<const AudioWriter> w, gui::Context<Export>& cx) {
    writer = std::move(w);
    cx.notify();
}

std::optional<RateSupport> Export::rates() const {
    if (!renderer) return std::nullopt;
    return renderer->rates();
}

std::vector<routing::ChannelLayout> Export::layouts() const {
    if (!renderer) return {};
    return renderer->layouts();
}

void Export::start(DeliveryPlan plan, std::shared_ptr<const playback::PlaybackSnapshot> snap,
                   const SpecOf& spec_of, gui::Context<Export>& cx) {
    if (!is_idle()) return;
    queue.clear();
    for (const PlannedRender& render : plan.renders) {
        if (!render.enabled) continue;
        queue.push_back(QueuedRender{render, spec_of ? spec_of(render.artifact) : std::nullopt, true});
    }
    if (queue.empty()) return;
    // Started goes first: a run that fails at once still reads Started, Failed, Finished.
    cx.emit(ExportEvent{ExportEvent::Started{std::move(plan)}});
    begin(std::move(snap), cx);
}

void Export::measure(PlannedRender render, std::optional<LoudnessSpec> spec,
                     std::shared_ptr<const playback::PlaybackSnapshot> snap, gui::Context<Export>& cx) {
    if (!is_idle()) return;
    queue.push_back(QueuedRender{std::move(render), std::move(spec), false});
    begin(std::move(snap), cx);
}

void Export::begin(std::shared_ptr<const playback::PlaybackSnapshot> snap, gui::Context<Export>& cx) {
    snapshot = std::move(snap);
    cancel_flag = CancelFlag();
    status.reset();
    outcome = RunOutcome{};
    pump(cx);
    cx.notify();
}

void Export::pump(gui::Context<Export>& cx) {
    if (queue.empty()) {
        finish(cx);
        return;
    }
    QueuedRender queued = std::move(queue.front());
    queue.pop_front();

    std::optional<ExportFailure> failure;
    if (!renderer || !snapshot)
        failure = ExportFailure::render(RenderError{RenderError::Unavailable{}});
    else if (queued.writes && !writer)
        failure = ExportFailure::write(WriteError::of(WriteError::NoWriter));
    if (failure) {
        status = failure->label();
        // Through a const render, as in landed(): one insertion compiled for both.
        outcome.failures.emplace_back(std::as_const(queued.render), *failure);
        cx.emit(ExportEvent{ExportEvent::Failed{queued.render, std::move(*failure)}});
        queue.clear();
        finish(cx);
        return;
    }

    current = RunningRender{queued.render, 0, queued.writes};
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto done = std::make_shared<std::atomic<bool>>(false);

    // The body runs on a thread of its own, so a render that waits never holds up
    // the UI's other background work; its result comes back over a channel that
    // the render task reads, and a dropped render task drops the result.
    auto [sender, receiver] = gui::channel<RenderResult>();
    render_thread = RenderThread(
        std::thread([queued, renderer = renderer, writer = writer, snapshot = snapshot, cancel = cancel_flag,
                     counter, done, sender = std::move(sender)]() mutable {
            set_current_thread_name("velmora-export");
            auto result = render_body(queued, renderer, writer, snapshot, cancel, *counter, *done);
            (void)sender.send(std::move(result));
        }),
        cancel_flag);
    render_task = cx.spawn_receiver(
        std::move(receiver),
        [queued = std::move(queued)](Export& job, RenderResult result, gui::Context<Export>& c) {
            job.landed(queued, std::move(result), c);
        });
    progress_task = cx.every(
        kPollPeriod, [counter, done](Export& job, gui::Context<Export>& c) { job.poll(counter, done, c); });
    cx.notify();
}

void Export::poll(const std::shared_ptr<const std::atomic<std::uint64_t>>& counter,
                  const std::shared_ptr<const std::atomic<bool>>& done, gui::Context<Export>& cx) {
    const std::uint64_t frames = counter->load(std::memory_order_relaxed);
    if (current) {
        current->rendered = frames;
        cx.notify();
    }
    if (!current || done->load(std::memory_order_acquire)) progress_task = gui::Task();
}

void Export::landed(const QueuedRender& queued, RenderResult result, gui::Context<Export>& cx) {
    // The body has answered; its thread only ends now, and the next render's
    // thread takes its place without cancelling the run.
    render_thread.join();
    current.reset();
    if (!result) {
        ExportFailure& failure = result.error();
        if (failure.is_cancelled()) {
            outcome.cancelled = true;
            queue.clear();
        } else {
            status = failure.label();
            outcome.failures.emplace_back(queued.render, failure);
            cx.emit(ExportEvent{ExportEvent::Failed{queued.render, std::move(failure)}});
        }
        pump(cx);
        return;
    }
    Landed& landed = *result;
    if (landed.reading) {
        std::erase_if(readings, [&](const auto& entry) { return entry.first == queued.render.artifact; });
        readings.emplace_back(queued.render.artifact, *landed.reading);
    }
    if (!landed.file_name) {
        if (landed.reading) cx.emit(ExportEvent{ExportEvent::Measured{queued.render, *landed.reading}});
    } else {
        landed.file.keep();
        WrittenFile file{queued.render, std::move(*landed.file_name), landed.reading};
        outcome.written.push_back(file);
        cx.emit(ExportEvent{ExportEvent::Wrote{std::move(file)}});
    }
    pump(cx);
}

void Export::finish(gui::Context<Export>& cx) {
    render_task = gui::Task();
    progress_task = gui::Task();
    snapshot.reset();
    current.reset();
    RunOutcome finished = std::exchange(outcome, RunOutcome{});
    if (!finished.empty()) {
        history.push_back(finished);
        cx.emit(ExportEvent{ExportEvent::Finished{std::move(finished)}});
    }
    cx.notify();
}

void Export::cancel(gui::Context<Export>& cx) {
    if (is_idle()) return;
    cancel_flag.cancel();
    queue.clear();
    render_task = gui::Task();
    progress_task = gui::Task();
    current.reset();
    outcome.cancelled = true;
    finish(cx);
}

}  // namespace job

}  // namespace velmora::delivery
