// The piano roll in the bottom slot; for now it holds its models, focus and note selection.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/ids.hpp"
#include "model/tracks/selection.hpp"

namespace velmora::ui {

struct PianoRollPanel {
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    gui::Entity<help::HelpMode> help;
    gui::FocusHandle focus;
    // The selected notes and the clip they belong to; one of another clip counts as empty.
    std::optional<std::pair<ClipId, NoteSelection>> selection{};

    // The clip's selection becomes exactly `notes` (a selection of another clip is dropped);
    // notifies when that changed it.
    void update_selection(ClipId clip, std::span<const NoteId> notes, gui::Context<PianoRollPanel>& cx);

    gui::AnyElement render(gui::Window& window, gui::Context<PianoRollPanel>& cx);
};

}  // namespace velmora::ui
