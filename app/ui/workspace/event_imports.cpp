// Event files into the session through the import sheet: asking for the file, reading it in
// the background, and the sheet's steps from inspection to the committed import.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/ui/workspace/arrivals.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "gui/core/platform.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

constexpr std::string_view kLifecycle = "velmora::ui::workspace::lifecycle";

// What the sheet holds of its file: the material read, or the reader's error.
using SheetMaterial = std::expected<std::shared_ptr<const ImportedEvents>, EventImportError>;

// Opens the sheet at its first step on what was read, every track of the file going to
// `destination` at `at`; the other sheets close.
void show_import_sheet(Workspace& w, std::string name, SheetMaterial events,
                       import::ImportDestination destination, Samples at, Workspace::Cx& cx) {
    w.close_modals(cx);
    ImportSheetState state;
    state.plan.name = name;
    state.plan.at = at;
    if (events && *events) {
        for (std::uint64_t i = 0; i < (*events)->tracks.size(); ++i)
            state.plan.rows.push_back({destination, i});
    }
    state.events = std::move(events);
    state.file_name = std::move(name);
    w.import_sheet = std::move(state);
    cx.notify();
}

}  // namespace

void Workspace::import_events(gui::Window& window, Cx& cx) {
    gui::PathPromptOptions options;
    options.files = true;
    options.directories = false;
    options.multiple = false;
    window.windows().platform().prompt_for_paths(
        std::move(options),
        [weak = cx.weak_entity(), handle = window.windows().handle(window), reader = event_import,
         &app = cx.app()](std::optional<std::vector<std::string>> paths) mutable {
            if (!paths || paths->empty() || !reader) return;
            std::string path = std::move(paths->front());
            std::string name = path_label(path);
            app.background_spawn(
                   [reader = std::move(reader), path]() {
                       EventImportResult read = read_event_file(reader.get(), path);
                       if (!read)
                           VELMORA_WARN(kLifecycle, "midi import failed: {}: {}", debug_path(path),
                                        read.error().display());
                       return read;
                   },
                   [weak, handle, name = std::move(name)](EventImportResult read, gui::App& ui) mutable {
                       // A window that has gone drops what was read.
                       if (!handle.is_open()) return;
                       (void)weak.update(ui, [&](Workspace& w, Cx& wcx) {
                           w.open_import_sheet(std::move(name), std::move(read), wcx);
                       });
                   })
                .detach();
        });
}

void Workspace::open_import_sheet(std::string file_name, EventImportResult read, Cx& cx) {
    const std::uint64_t at = transport.read(cx.app()).position();
    SheetMaterial events = read ? SheetMaterial(std::make_shared<const ImportedEvents>(std::move(*read)))
                                : std::unexpected(std::move(read.error()));
    show_import_sheet(*this, std::move(file_name), std::move(events), import::ImportDestination::new_track(),
                      Samples{at}, cx);
}

void Workspace::open_import_sheet_at(std::string label, std::shared_ptr<const ImportedEvents> events,
                                     std::uint64_t onto_track, std::uint64_t track, std::uint64_t at,
                                     Cx& cx) {
    // A dropped file with nothing read has nothing to inspect.
    if (!events) return;
    const import::ImportDestination destination =
        onto_track == 1 ? import::ImportDestination::existing(track) : import::ImportDestination::new_track();
    show_import_sheet(*this, std::move(label), std::move(events), destination, Samples{at}, cx);
}

void Workspace::advance_import(Cx& cx) {
    if (!import_sheet) return;
    ImportSheetState& sheet = *import_sheet;
    if (sheet.error() != nullptr || sheet.step == ImportStep::Conform) {
        import_sheet.reset();
        cx.notify();
        return;
    }
    if (sheet.step == ImportStep::Inspect) {
        sheet.step = ImportStep::Map;
        cx.notify();
        return;
    }
    // The material and the plan as they are now: the session may close the sheet meanwhile.
    const std::shared_ptr<const ImportedEvents> events = *sheet.events;
    const import::ImportPlan plan = sheet.plan;
    gui::App& app = cx.app();
    const std::uint64_t at = transport.read(app).position();
    // (The report's type stays unspelled here: a line opening with "import" reads to the
    // formatter as a module import.)
    auto report = session.update(app, [&](Session& s, gui::Context<Session>& scx) {
        return events ? s.import_events(*events, plan, at, scx) : import::ImportReport{};
    });
    if (import_sheet) {
        import_sheet->step = ImportStep::Conform;
        import_sheet->report = std::move(report);
    }
    cx.notify();
}

bool Workspace::dismiss_import_sheet(Cx& cx) {
    if (!import_sheet) return false;
    import_sheet.reset();
    cx.notify();
    return true;
}

void Workspace::cycle_import_destination(std::uint64_t source, Cx& cx) {
    if (!import_sheet) return;
    const auto candidates = session.read(cx.app()).event_destinations();
    import::ImportDestination current = import::ImportDestination::skip();
    for (const import::ImportRow& row : import_sheet->plan.rows) {
        if (row.source != source) continue;
        current = row.destination;
        break;
    }
    import_sheet->plan.set_destination(source, import::next_destination(current, candidates));
    cx.notify();
}

}  // namespace velmora::ui
