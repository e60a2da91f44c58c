// Opening another project from a project window, saving the window's own, and the question
// about unsaved edits before it closes: the folder work runs on background tasks and its
// outcome comes back through the window's weak handle into the project status.
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/workspace_opener.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "base/text.hpp"
#include "gui/core/platform.hpp"
#include "model/session/project_store.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

// The writes of one window's saves, one at a time. A save that gets the lock after a newer
// one wrote the same folder has nothing left to write: its document is older.
struct SaveLine {
    std::mutex writing;
    // The newest save written into each folder, by its number: an older save never writes
    // over it, whatever order the writes reach the lock in.
    std::map<std::filesystem::path, std::uint64_t> newest;
};

namespace {

// What the background write reports: the store's answer, or none when a newer save to the
// same folder was written first.
using WriteResult = std::optional<std::expected<ProjectSummary, StoreError>>;

}  // namespace

void Workspace::open_project(gui::Window& window, Cx& cx) {
    gui::PathPromptOptions options;
    options.files = false;
    options.directories = true;
    options.multiple = false;
    options.label = "Open Velmora project";
    gui::Windows& windows = window.windows();
    windows.platform().prompt_for_paths(
        std::move(options),
        [weak = cx.weak_entity(), &windows](std::optional<std::vector<std::string>> paths) {
            if (!paths || paths->empty()) return;
            // The read does not depend on this window: a project read after it closed still
            // opens in its own.
            windows.app()
                .background_spawn(
                    [folder = std::filesystem::path(paths->front())]() mutable {
                        return velmora::open_project(std::move(folder));
                    },
                    [weak, &windows](std::expected<OpenedProject, StoreError> result, gui::App& app) {
                        if (result) {
                            app.global<shell::WorkspaceOpener>().open_in_task(
                                windows, std::move(result->session), result->summary.folder);
                            return;
                        }
                        (void)weak.update(app, [&](Workspace& w, Cx& wcx) {
                            w.project_status = ProjectStatus::failed(result.error().display());
                            wcx.notify();
                        });
                    })
                .detach();
        });
}

void Workspace::save_project(gui::Window& window, Cx& cx) {
    // Later edits do not reach this save.
    const Session& s = session.read(cx.app());
    SessionDocument document = s.document();
    const DocumentMark mark = s.document_mark();
    if (project_root) {
        project_status = {ProjectStatus::Saving, {}};
        cx.notify();
        write_project(std::move(document), mark, *project_root, false, cx);
        return;
    }
    gui::NewPathOptions options;
    options.directory = ".";
    options.suggested_name = "Untitled Session.velmora";
    window.windows().platform().prompt_for_new_path(
        std::move(options), [weak = cx.weak_entity(), &app = cx.app(), before = project_status, mark,
                             document = std::make_shared<SessionDocument>(std::move(document))](
                                std::optional<std::string> path) mutable {
            // The answer may come inside another update: the window takes it after that ends.
            app.spawn([weak, before = std::move(before), mark, document = std::move(document),
                       path = std::move(path)](gui::App& ui) mutable {
                   (void)weak.update(ui, [&](Workspace& w, Cx& wcx) {
                       if (!path || path->empty()) {
                           // Nothing was written: the status the window had before it asked.
                           if (w.project_status.kind == ProjectStatus::Saving) {
                               w.project_status = std::move(before);
                               // Edits made while the prompt was open count.
                               w.follow_document(wcx);
                               wcx.notify();
                           }
                           // A close waiting on this save keeps the window.
                           if (w.closing_ && w.closing_->saving) w.finish_close(false, wcx);
                           return;
                       }
                       w.write_project(std::move(*document), mark, std::filesystem::path(*path), true, wcx);
                   });
               })
                .detach();
        });
    project_status = {ProjectStatus::Saving, {}};
    cx.notify();
}

void Workspace::write_project(SessionDocument document, DocumentMark mark, std::filesystem::path folder,
                              bool first, Cx& cx) {
    if (!save_line_) save_line_ = std::make_shared<SaveLine>();
    const std::uint64_t number = ++saves_asked_;
    cx.background_spawn(
          [line = save_line_, number, folder, first, document = std::move(document)]() -> WriteResult {
              std::scoped_lock lock(line->writing);
              if (auto found = line->newest.find(folder);
                  found != line->newest.end() && found->second > number)
                  return std::nullopt;
              // A first save never writes over a project already in the chosen folder.
              auto result =
                  first ? velmora::create_project(folder, document) : velmora::save_project(folder, document);
              if (result) {
                  std::uint64_t& newest = line->newest[folder];
                  newest = std::max(newest, number);
              }
              return result;
          },
          [number, mark](Workspace& w, WriteResult result, Cx& wcx) {
              if (!result) return;
              if (*result) {
                  w.adopt_project_root((*result)->folder, wcx);
                  if (number > w.written_by_) {
                      w.written_ = mark;
                      w.written_by_ = number;
                  }
              }
              // An earlier save's outcome leaves the status to the last one asked for.
              if (number != w.saves_asked_) return;
              if (*result) {
                  // Saved, unless the session was edited while it was written.
                  w.project_status = {ProjectStatus::Saved, {}};
                  w.follow_document(wcx);
              } else {
                  w.project_status = ProjectStatus::failed(result->error().display());
              }
              // A close waiting on the save goes once the document is the one written.
              if (w.closing_ && w.closing_->saving)
                  w.finish_close(w.project_status.kind == ProjectStatus::Saved, wcx);
              wcx.notify();
          })
        .detach();
}

bool Workspace::has_unsaved_edits(gui::App& app) const {
    return !written_ || *written_ != session.read(app).document_mark();
}

void Workspace::ask_before_closing(gui::Window& window, std::function<void(bool)> answer, Cx& cx) {
    if (closing_) return;
    closing_ = PendingClose{std::move(answer)};
    if (!has_unsaved_edits(cx.app())) {
        finish_close(true, cx);
        return;
    }
    enum Answer : std::size_t { Save, DontSave, Cancel };
    gui::Question question;
    question.title = "Save changes to “" + session.read(cx.app()).name + "”?";
    question.detail = "Your changes will be lost if you don't save them.";
    question.answers = {"Save", "Don't Save", "Cancel"};
    question.dismissed = Cancel;
    gui::Windows& windows = window.windows();
    windows.platform().ask(window.native(), std::move(question),
                           [weak = cx.weak_entity(), &windows, id = window.id()](std::size_t chosen) {
                               // The answer may come inside another update: the window
                               // takes it after that ends.
                               windows.app()
                                   .spawn([weak, &windows, id, chosen](gui::App& app) {
                                       (void)weak.update(app, [&](Workspace& w, Cx& wcx) {
                                           if (!w.closing_) return;
                                           gui::Window* open = windows.get(id);
                                           if (chosen != Save || open == nullptr) {
                                               w.finish_close(chosen == DontSave, wcx);
                                               return;
                                           }
                                           w.closing_->saving = true;
                                           w.save_project(*open, wcx);
                                       });
                                   })
                                   .detach();
                           });
}

void Workspace::finish_close(bool go, Cx& cx) {
    if (!closing_) return;
    // The answer may close the window or quit: not from inside this update.
    cx.app()
        .spawn([answer = std::move(closing_->answer), go](gui::App&) {
            if (answer) answer(go);
        })
        .detach();
    closing_.reset();
}

void Workspace::follow_document(Cx& cx) {
    if (project_status.kind != ProjectStatus::Unsaved && project_status.kind != ProjectStatus::Saved) return;
    project_status = {has_unsaved_edits(cx.app()) ? ProjectStatus::Unsaved : ProjectStatus::Saved, {}};
}

void Workspace::adopt_project_root(std::filesystem::path root, Cx& cx) {
    gui::App& app = cx.app();
    std::string takes = text::from_utf8_lossy((root / "assets" / "takes").string());
    transport.update(app, [&](transport::Transport& t, gui::Context<transport::Transport>&) {
        t.set_recording_directory(std::move(takes));
    });
    project_root = std::move(root);
}

}  // namespace velmora::ui
