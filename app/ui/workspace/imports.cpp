// Files coming into a project window. Media chosen in the import prompt are probed one after
// another on background tasks and land in the session's media; files dragged in from other
// programs become arrivals, read one after another while they are still over the window,
// and are placed by the drop. Results reach the window on the UI thread only, and only while
// both the window and its Workspace are still there.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/workspace/arrivals.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "gui/core/platform.hpp"
#include "model/editing/editor.hpp"
#include "model/import/media_probe.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

constexpr std::string_view kImportsTarget = "velmora::ui::workspace::lifecycle";

using Weak = gui::WeakEntity<Workspace>;
using ProbeResult = std::expected<import::MediaProfile, import::MediaError>;

ProbeResult probe_file(const import::MediaProbe* probe, const std::string& path_text) {
    if (probe == nullptr) return std::unexpected(import::MediaError{import::MediaError::ToolMissing, {}});
    return probe->probe(path_text);
}

void report_trouble(const Workspace& w, std::string message, gui::App& app) {
    w.library_panel.update(app, [&](LibraryPanel& p, gui::Context<LibraryPanel>& pcx) {
        p.report_trouble(std::move(message), pcx);
    });
}

// ---- media from the import prompt

// The files one answer of the prompt chose, in the prompt's order.
struct MediaImport {
    std::vector<std::string> paths;
    std::shared_ptr<const import::MediaProbe> probe;
    gui::WindowHandle window;
};

void apply_probed(Workspace& w, std::string_view path, ProbeResult result, Workspace::Cx& cx) {
    gui::App& app = cx.app();
    if (!result) {
        VELMORA_WARN(kImportsTarget, "import failed: {}: {}", debug_path(path), result.error().display());
        report_trouble(w, fmt::format("{} · {}", path_label(path), result.error().label()), app);
        return;
    }
    const std::uint64_t at = w.transport.read(app).position();
    // Only a file with audio can feed a sampler; one without leaves the target waiting.
    std::optional<DeviceId> target;
    if (!result->audio.empty()) target = std::exchange(w.sampler_target, std::nullopt);
    const std::string locator = result->locator;
    w.session.update(app, [&](Session& s, gui::Context<Session>& scx) {
        // A file the session already holds adds nothing, but a waiting sampler still gets it.
        (void)s.import_media(std::move(*result), at, scx);
        if (!target) return;
        if (const auto asset = s.held_asset(locator)) s.set_sampler_source(*target, *asset, at, scx);
    });
    w.library_panel.update(app, [](LibraryPanel& p, gui::Context<LibraryPanel>& pcx) { p.show_media(pcx); });
}

// Probes the file at `index`, applies the answer and goes on with the next one.
void import_from(const Weak& weak, std::shared_ptr<const MediaImport> job, std::size_t index, gui::App& app) {
    if (index >= job->paths.size() || !job->window.is_open()) return;
    app.background_spawn(
           [job, index] { return probe_file(job->probe.get(), text::from_utf8_lossy(job->paths[index])); },
           [weak, job, index](ProbeResult result, gui::App& ui) {
               if (!job->window.is_open()) return;
               const bool applied = weak.update(ui,
                                                [&](Workspace& w, Workspace::Cx& cx) {
                                                    apply_probed(w, job->paths[index], std::move(result), cx);
                                                })
                                        .has_value();
               if (applied) import_from(weak, job, index + 1, ui);
           })
        .detach();
}

// ---- files dragged in from other programs

struct ArrivalJob {
    std::vector<std::string> paths;
    std::vector<std::string> labels;
    std::shared_ptr<const import::MediaProbe> probe;
    std::shared_ptr<const EventImport> events;
    gui::WindowHandle window;
};

struct ArrivalRead {
    import::Arrival arrival;
    std::optional<std::string> event_failure;  // the reader's text, for an event file it could not read
};

ArrivalRead read_arrival(const ArrivalJob& job, std::size_t index) {
    const std::string& path = job.paths[index];
    const std::string& label = job.labels[index];
    const std::string path_text = text::from_utf8_lossy(path);
    if (!reads_as_events(path))
        return {import::Arrival::read(label, path_text, probe_file(job.probe.get(), path_text)),
                std::nullopt};
    import::Arrival arrival = import::Arrival::waiting(label, path_text);
    EventImportResult result = read_event_file(job.events.get(), path_text);
    if (result) {
        arrival.reading =
            import::ArrivalReading::read_events(std::make_shared<const ImportedEvents>(std::move(*result)));
        return {std::move(arrival), std::nullopt};
    }
    std::string display = result.error().display();
    arrival.reading = import::ArrivalReading::failed(import::MediaError{import::MediaError::Failed, display});
    return {std::move(arrival), std::move(display)};
}

// Reads the arriving file at `index`; its result goes to the session and the next read is
// held in `arrival_task`, so dropping that task stops the reading at its next wait.
gui::Task begin_arrival(std::shared_ptr<const ArrivalJob> job, std::size_t index, Workspace::Cx& cx) {
    return cx.background_spawn(
        [job, index] { return read_arrival(*job, index); },
        [job, index](Workspace& w, ArrivalRead read, Workspace::Cx& wcx) {
            gui::App& app = wcx.app();
            if (read.event_failure)
                VELMORA_WARN(kImportsTarget, "dropped midi failed to read: {}: {}",
                             text::debug(read.arrival.path), *read.event_failure);
            if (!job->window.is_open()) return;
            if (read.arrival.reading.kind == import::ArrivalReading::Failed)
                report_trouble(
                    w, fmt::format("{} · {}", job->labels[index], read.arrival.reading.error.label()), app);
            w.session.update(app, [&](Session& s, gui::Context<Session>& scx) {
                s.set_arrival_at(index, std::move(read.arrival), scx);
            });
            if (index + 1 < job->paths.size()) w.arrival_task = begin_arrival(job, index + 1, wcx);
        });
}

}  // namespace

void Workspace::import_media(gui::Window& window, Cx& cx) {
    gui::PathPromptOptions options;
    options.files = true;
    options.directories = false;
    options.multiple = true;
    gui::Windows& windows = window.windows();
    windows.platform().prompt_for_paths(
        std::move(options), [weak = cx.weak_entity(), &app = cx.app(), probe = media_probe,
                             handle = windows.handle(window)](std::optional<std::vector<std::string>> paths) {
            // A cancelled prompt ends here; a waiting sampler stays waiting.
            if (!paths || paths->empty()) return;
            // The first read starts at once; its result waits for the UI thread.
            import_from(weak,
                        std::make_shared<const MediaImport>(MediaImport{std::move(*paths), probe, handle}), 0,
                        app);
        });
}

void Workspace::import_sampler_source(DeviceId device, gui::Window& window, Cx& cx) {
    sampler_target = device;
    import_media(window, cx);
}

void Workspace::arrival_move(gui::Point position, const gui::ExternalPaths& paths, gui::Window& window,
                             Cx& cx) {
    gui::App& app = cx.app();
    // One arrival per drag: later moves only move its preview.
    if (!arrival_task) {
        std::vector<import::Arrival> arrivals = arrivals_from_paths(paths);
        if (!arrivals.empty()) {
            auto job = std::make_shared<ArrivalJob>();
            job->paths = paths.paths;
            for (const import::Arrival& a : arrivals) job->labels.push_back(a.name);
            job->probe = media_probe;
            job->events = event_import;
            job->window = window.windows().handle(window);
            session.update(app, [&](Session& s, gui::Context<Session>& scx) {
                s.set_arrivals(std::move(arrivals), scx);
            });
            drag_state.update(app, [&](SessionDragState& d, SessionDragState::Cx& dcx) {
                d.begin(drag::SessionDrag{drag::SessionDrag::Arrivals{}}, false, position.x, dcx);
            });
            arrival_task = begin_arrival(std::move(job), 0, cx);
        }
    }
    // Bare window space is no target; the zones under the pointer report themselves next.
    drag_state.update(app, [](SessionDragState& d, SessionDragState::Cx& dcx) { d.leave(dcx); });
    // The chip follows the pointer.
    if (arrival_task) cx.notify();
}

void Workspace::commit_drop(Cx& cx) {
    gui::App& app = cx.app();
    std::optional<DropPlan> plan;
    drag_state.update(app, [&](SessionDragState& d, SessionDragState::Cx& dcx) {
        if (const DropPlan* p = d.plan()) plan = *p;
        d.cancel(dcx);
    });
    // No drag, or nothing resolved: an arrival in progress goes on.
    if (!plan) return;
    const std::uint64_t at = transport.read(app).position();
    const std::vector<ClipRef> selected = editor.read(app).selection.clips();
    session.update(app,
                   [&](Session& s, gui::Context<Session>& scx) { s.apply_drop(*plan, selected, at, scx); });
    if (!arrival_task) return;
    arrival_task.reset();
    drag_state.update(app, [](SessionDragState& d, SessionDragState::Cx& dcx) { d.cancel(dcx); });
    cx.notify();
}

}  // namespace velmora::ui
