// The clip launcher: a grid with one column per track and one row per scene, each cell a
// launcher slot of its track, beside the scene column with the scenes' names, bars and launch
// buttons. It edits nothing itself: every gesture dispatches a typed action to the window. Its
// own state is the scene row under the pointer and the scene rename in progress.
//
//   SessionView::create   observes the five models, makes the scene-name field
//   render                header bar, tracks area (headers, rows of slots, footers), scenes
//   begin_rename          the in-place rename of one scene, its field focused
//   open_menu             a context menu through the window's Workspace
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/context_menu/menu_item.hpp"
#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/time/meter.hpp"

namespace velmora {
class Theme;
struct Track;
enum class SlotState : std::uint8_t;
}  // namespace velmora

namespace velmora::ui {

class TextField;

// The in-place rename of a scene: its index and the name it had when the rename began.
struct SceneRename {
    std::string name_at_start;
    std::size_t scene = 0;
    friend bool operator==(const SceneRename&, const SceneRename&) = default;
};

// ---- what the launcher writes
// "1 scene", else "{} scenes".
std::string scenes_subject(std::size_t scenes);
// The header's note from the track count and the tracks playing from slots.
std::string playing_note(std::size_t tracks, std::size_t from_slots);
// "+", "▪", "◦", "▶" or "■".
std::string_view slot_glyph(SlotState state);
// The one-based bar a scene starting at `start` samples begins in; 1 when the rate, tempo or
// meter leaves no bar length.
std::uint64_t scene_bar(std::uint64_t start, std::uint32_t sample_rate, double tempo, Meter meter);

struct SessionView {
    using Cx = gui::Context<SessionView>;

    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    gui::Entity<SessionDragState> drag_state;
    gui::Entity<help::HelpMode> help_mode;
    gui::WeakEntity<Workspace> workspace;
    gui::FocusHandle focus_handle;
    gui::Entity<TextField> scene_name_field;
    std::optional<SceneRename> rename;
    std::optional<std::size_t> hovered_row;

    // Observes the five models (any notification re-renders the view) and makes the scene-name
    // field, whose Enter commits the rename through the active window of `windows`.
    static SessionView create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                              gui::Entity<transport::Transport> transport,
                              gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help,
                              gui::WeakEntity<Workspace> workspace, gui::Windows& windows, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx);
    gui::Div render_header(const Track& track, gui::Window& window, Cx& cx);
    gui::Div render_row(std::size_t scene, Cx& cx);
    gui::Div render_slot(const Track& track, std::size_t scene, gui::Window& window, Cx& cx);
    gui::Div render_track_footer(const Track& track, Cx& cx);

    // Opens the in-place rename of `scene`, replacing one already open; past the scene list,
    // nothing.
    void begin_rename(std::size_t scene, gui::Window& window, Cx& cx);
    // Enter in the scene-name field: dispatches RenameScene to the active window when the
    // scene still has the name it had when the rename began; the rename ends in any case.
    void commit_rename(const std::string& text, gui::Windows& windows, Cx& cx);
    // Drops the rename and focuses the view; false when none was open.
    bool cancel_rename(gui::Window& window, Cx& cx);
    // The pointer entered (or left) the row of `scene`; a row left never clears another's.
    void hover_row(std::size_t scene, bool hovered, Cx& cx);
    // Opens the items at `position` on the window's Workspace; dropped when it is gone.
    void open_menu(std::vector<context_menu::MenuItem> items, gui::Point position, gui::App& app) const;

private:
    gui::Div render_scene_column(gui::Window& window, Cx& cx);
    gui::Div render_scene(std::size_t scene, gui::Window& window, Cx& cx);
    void install_actions(gui::Div& root, gui::Window& window, Cx& cx);
};

}  // namespace velmora::ui
