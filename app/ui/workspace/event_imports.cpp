// Event files into the session through the import sheet: asking for the file, reading it in
// the background, and the sheet's steps from inspection to the committed import.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/ui/workspace/workspace.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "gui/core/platform.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

constexpr std::string_view kLifecycle = "velmora::ui::workspace::lifecycle";

// The path's last component, or the whole path when it has none ("/", "..", "a/.."), as
// text; separators at the end and "." components do not count.
std::string path_label(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == "..") return text::from_utf8_lossy(path);
    return text::from_utf8_lossy(last);
}

// The path quoted as the log shows paths: the text's debug form, each byte that is not UTF-8
// written as \xNN.
std::string path_debug(std::string_view path) {
    std::string out = "\"";
    std::string run;
    const auto flush = [&] {
        if (run.empty()) return;
        const std::string quoted = text::debug(run);
        out.append(quoted, 1, quoted.size() - 2);
        run.clear();
    };
    for (std::size_t i = 0; i < path.size();) {
        std::size_t length = 0;
        for (std::size_t n = 1; n <= 4 && i + n <= path.size(); ++n) {
            if (text::is_valid_utf8(path.substr(i, n))) {
                length = n;
                break;
            }
        }
        if (length == 0) {
            flush();
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(path[i]));
            ++i;
            continue;
        }
        run.append(path.substr(i, length));
        i += length;
    }
    flush();
    out += '"';
    return out;
}

// Reads one event file; a path that is only white space is not handed to the reader.
EventImportResult read_event_file(const EventImport& reader, const std::string& path) {
    if (text::trim(path).empty())
        return std::unexpected(EventImportError::of(EventImportError::NotAnEventFile));
    return reader.read(std::filesystem::path(path));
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
                       EventImportResult read = read_event_file(*reader, path);
                       if (!read)
                           VELMORA_WARN(kLifecycle, "midi import failed: {}: {}", path_debug(path),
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
    close_modals(cx);
    ImportSheetState state;
    state.plan.name = file_name;
    state.plan.at = Samples{at};
    if (read) {
        auto events = std::make_shared<const ImportedEvents>(std::move(*read));
        for (std::uint64_t i = 0; i < events->tracks.size(); ++i)
            state.plan.rows.push_back({import::ImportDestination::new_track(), i});
        state.events = std::move(events);
    } else {
        state.events = std::unexpected(std::move(read.error()));
    }
    state.file_name = std::move(file_name);
    import_sheet = std::move(state);
    cx.notify();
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
    import::ImportReport report = session.update(app, [&](Session& s, gui::Context<Session>& scx) {
        return events ? s.import_events(*events, plan, at, scx) : import::ImportReport{};
});
if (import_sheet) {
    import_sheet->step = ImportStep::Conform;
    import_sheet->report = std::move(report);
}
cx.notify();
}  // namespace velmora::ui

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
