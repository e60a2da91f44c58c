// The export job: the model object that turns a delivery plan into files on disk
// and loudness readings, one render at a time on a render thread, with its queue,
// records and events.
//
// Export::create(renderer, writer)   idle; a fresh cancel flag; everything empty.
// start(plan, snapshot, spec_of)     queues the plan's enabled renders (each writes
//                                    a file) and emits Started; ignored unless idle,
//                                    and when nothing is enabled.
// measure(render, spec, snapshot)    one render into a meter only; ignored unless idle.
// cancel()                           sets the run's flag, drops the running render's
//                                    tasks and finishes the run at once.
// rates(), layouts()                 the renderer's; none and empty without one.
//
// A render checks, before anything is rendered, that the renderer delivers the
// format's layout ("this build can't render {}") and its rate (RateConversion);
// it looks at the cancel flag once more before finishing its file, and a
// cancelled render leaves no file behind: a finished file travels back held by
// its result, and a result that is dropped unrecorded (the run cancelled or the
// job gone meanwhile) removes its file.
//
// The job owns its render thread. Dropping the job, or assigning another job over
// it, sets the run's cancel flag and waits for the thread: for the rest of the
// renderer's current pass when the renderer does not look at the flag. A new run
// after a cancel waits likewise for the cancelled render to end.
//
// Progress: the render thread adds frames to a shared counter (relaxed); the UI
// polls it every 80 ms into `current->rendered`, until the body's done flag
// (release store, acquire load) is set or no render is current.
//
// Events, in order for a delivery of n files: Started, n x Wrote (or Failed in
// place of a failing one), Finished. A measurement that lands gives Measured
// alone; one that fails gives Failed, and one that fails or is cancelled ends its
// run with Finished and a history entry, like a delivery's run.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "gui/core/task.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/delivery/files.hpp"
#include "model/delivery/loudness_spec.hpp"
#include "model/delivery/offline_render.hpp"

namespace velmora::playback {
struct PlaybackSnapshot;
}  // namespace velmora::playback

namespace velmora::delivery {

class AudioWriter;
class OpenFile;

namespace job {

// A finished file no one has recorded yet. Dropped before `keep`, it removes the
// file again.
class FinishedFile {
public:
    FinishedFile() = default;
    explicit FinishedFile(std::unique_ptr<OpenFile> file);
    FinishedFile(FinishedFile&&) noexcept;
    FinishedFile& operator=(FinishedFile&& other) noexcept;
    ~FinishedFile();

    // The file is recorded: it stays.
    void keep();

private:
    std::unique_ptr<OpenFile> file_;
};

// The thread that runs one render body, with its run's cancel flag. Dropping it,
// or assigning over it, sets that flag and waits for the thread; `join` only waits.
class RenderThread {
public:
    RenderThread() = default;
    RenderThread(std::thread thread, CancelFlag cancel);
    RenderThread(RenderThread&&) noexcept = default;
    RenderThread& operator=(RenderThread&& other) noexcept;
    ~RenderThread();

    void join();

private:
    void stop();

    std::thread thread_;
    CancelFlag cancel_;
};

// One render waiting in the queue.
struct QueuedRender {
    PlannedRender render;
    std::optional<LoudnessSpec> spec;  // what a to-target normalization aims at
    bool writes = true;                // false for a measurement

    friend bool operator==(const QueuedRender&, const QueuedRender&) = default;
};

// The render in progress.
struct RunningRender {
    PlannedRender render;
    std::uint64_t rendered = 0;  // frames delivered, as last polled
    bool writes = true;

    // rendered / frames, capped at 1; 0 for a render planned with no frames.
    float fraction() const;
};

// What a finished render hands back: the finished file's name (none for a
// measurement) and the reading of the rendered audio, before any gain; the
// finished file itself, removed when this is dropped before it is recorded.
struct Landed {
    std::optional<FileName> file_name;
    std::optional<LoudnessReading> reading;
    FinishedFile file;
};

// Why one render failed.
struct ExportFailure {
    struct Message {
        std::string text;
        friend bool operator==(const Message&, const Message&) = default;
    };
    std::variant<RenderError, WriteError, Message> value;

    static ExportFailure render(RenderError error) { return {std::move(error)}; }
    static ExportFailure write(WriteError error) { return {std::move(error)}; }
    static ExportFailure message(std::string text) { return {Message{std::move(text)}}; }

    // The render error's label, the write error's label, or the text.
    std::string label() const;
    bool is_cancelled() const;
};

// One delivered file.
struct WrittenFile {
    PlannedRender render;
    FileName file_name;  // as the writer finished it (possibly suffixed)
    std::optional<LoudnessReading> reading;
};

// The result of one run of the queue.
struct RunOutcome {
    std::vector<WrittenFile> written;  // completion order
    std::vector<std::pair<PlannedRender, ExportFailure>> failures;
    bool cancelled = false;

    bool empty() const { return written.empty() && failures.empty() && !cancelled; }
};

// What the job emits to its subscribers.
struct ExportEvent {
    struct Started {
        DeliveryPlan plan;
    };
    struct Wrote {
        WrittenFile file;
    };
    struct Measured {
        PlannedRender render;
        LoudnessReading reading;
    };
    struct Failed {
        PlannedRender render;
        ExportFailure failure;
    };
    struct Finished {
        RunOutcome outcome;
    };
    std::variant<Started, Wrote, Measured, Failed, Finished> value;
};

using RenderResult = std::expected<Landed, ExportFailure>;
using SpecOf = std::function<std::optional<LoudnessSpec>(ArtifactId)>;

// The job of one window. Lives on the UI thread as an entity.
class Export {
public:
    static Export create(std::shared_ptr<OfflineRender> renderer, std::shared_ptr<const AudioWriter> writer);

    Export(Export&&) noexcept = default;
    Export& operator=(Export&&) noexcept = default;
    ~Export();

    void set_writer(std::shared_ptr<const AudioWriter> writer, gui::Context<Export>& cx);
    void start(DeliveryPlan plan, std::shared_ptr<const playback::PlaybackSnapshot> snapshot,
               const SpecOf& spec_of, gui::Context<Export>& cx);
    void measure(PlannedRender render, std::optional<LoudnessSpec> spec,
                 std::shared_ptr<const playback::PlaybackSnapshot> snapshot, gui::Context<Export>& cx);
    void cancel(gui::Context<Export>& cx);

    std::optional<RateSupport> rates() const;
    std::vector<routing::ChannelLayout> layouts() const;
    bool is_idle() const { return !current && queue.empty(); }

    std::optional<RunningRender> current;
    std::deque<QueuedRender> queue;
    std::vector<std::pair<ArtifactId, LoudnessReading>> readings;  // latest per artifact, newest last
    std::vector<RunOutcome> history;                               // oldest first
    RunOutcome outcome;
    gui::Task render_task;
    gui::Task progress_task;
    std::optional<std::string> status;  // the latest failure's label
    CancelFlag cancel_flag;
    std::shared_ptr<OfflineRender> renderer;
    std::shared_ptr<const AudioWriter> writer;
    std::shared_ptr<const playback::PlaybackSnapshot> snapshot;
    RenderThread render_thread;  // dropped before the tasks that await it

private:
    Export() = default;
    void begin(std::shared_ptr<const playback::PlaybackSnapshot> snapshot, gui::Context<Export>& cx);
    void pump(gui::Context<Export>& cx);
    void landed(const QueuedRender& queued, RenderResult result, gui::Context<Export>& cx);
    void finish(gui::Context<Export>& cx);
    void poll(const std::shared_ptr<const std::atomic<std::uint64_t>>& counter,
              const std::shared_ptr<const std::atomic<bool>>& done, gui::Context<Export>& cx);
};

// What a render thread runs for one queued render: render (a measuring pass
// first when it normalizes), feed the file and a meter, finish or discard the
// file. Sets `done` (release) before it answers.
RenderResult render_body(const QueuedRender& queued, const std::shared_ptr<OfflineRender>& renderer,
                         const std::shared_ptr<const AudioWriter>& writer,
                         const std::shared_ptr<const playback::PlaybackSnapshot>& snapshot,
                         const CancelFlag& cancel, std::atomic<std::uint64_t>& counter,
                         std::atomic<bool>& done);

}  // namespace job

using job::Export;
using job::ExportEvent;
using job::ExportFailure;

}  // namespace velmora::delivery
