// Writing a prepared score where the user says: the save prompt starts in the folder the last
// score went to, the file is written on a background task, and the outcome becomes the
// window's status message.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/shell/settings_store.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "base/text.hpp"
#include "gui/core/platform.hpp"
#include "media/score_files.hpp"
#include "model/scores/score_write.hpp"
#include "model/session/clip_edit_types.hpp"

namespace velmora::ui {

namespace {

std::string_view refusal_text(ScoreRefusal refusal) {
    switch (refusal) {
        case ScoreRefusal::NoSuchClipOrScene: return "that isn't in the session any more";
        case ScoreRefusal::NotAnEventClip: return "only an event clip can be written down as a score";
        case ScoreRefusal::NoEventClipInScene: return "nothing in this scene has notes in it";
    }
    return "that isn't in the session any more";
}

// The name the chosen path ends in, unless it is no usable file name; then `suggested`.
FileName chosen_name(const std::filesystem::path& chosen, const FileName& suggested) {
    if (auto name = FileName::create(text::from_utf8_lossy(chosen.filename().string()))) return *name;
    return suggested;
}

}  // namespace

void Workspace::write_score(std::expected<ScoreExport, ScoreRefusal> outcome, gui::Window& window, Cx& cx) {
    if (!outcome) {
        status_message = std::string(refusal_text(outcome.error()));
        cx.notify();
        return;
    }
    gui::App& app = cx.app();
    gui::Windows& windows = window.windows();
    std::optional<std::filesystem::path> remembered;
    if (app.has_global<settings::Store>()) remembered = settings::current(app).scores.destination;
    gui::NewPathOptions options;
    options.directory = remembered ? remembered->string() : std::string(".");
    options.suggested_name = outcome->file_name.text();
    auto score = std::make_shared<const ScoreExport>(std::move(*outcome));
    windows.platform().prompt_for_new_path(
        std::move(options), [weak = cx.weak_entity(), handle = windows.handle(window), &windows,
                             score](std::optional<std::string> path) {
            if (!path || path->empty()) return;
            const std::filesystem::path chosen(*path);
            std::filesystem::path folder = chosen.parent_path();
            if (folder.empty()) folder = ".";
            FileName name = chosen_name(chosen, score->file_name);
            // The write goes on when the window closes meanwhile; only its outcome is dropped.
            windows.app()
                .background_spawn(
                    [folder, name, text = score->text] { return ScoreFileWriter(folder).write(name, text); },
                    [weak, handle, &windows, folder, score](std::expected<FileName, WriteError> written,
                                                            gui::App& ui) {
                        if (!handle.is_open()) return;
                        (void)weak.update(ui, [&](Workspace& w, Cx& wcx) {
                            settings::update(windows,
                                             [&](settings::Settings& s) { s.scores.destination = folder; });
                            w.status_message = written ? score->note(written->display())
                                                       : fmt::format("COULDN'T WRITE THE SCORE \u2014 {}",
                                                                     written.error().label());
                            wcx.notify();
                        });
                    })
                .detach();
        });
    status_message.reset();
    cx.notify();
}

}  // namespace velmora::ui
