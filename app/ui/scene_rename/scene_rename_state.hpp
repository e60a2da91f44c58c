// The state of the open scene rename: the field that edits the new name and the scene's index
// (from 0), with the Workspace's watch on the field; dropping it ends the watch.
#pragma once

#include <cstdint>

#include "gui/core/app.hpp"
#include "gui/core/task.hpp"

namespace velmora::ui {

class TextField;

struct SceneRenameState {
    gui::Entity<TextField> field;
    std::uint64_t scene = 0;
    // The Workspace redrawing with the field, and Enter in it renaming the scene.
    gui::Subscription watch;
    gui::Subscription submit;
};

}  // namespace velmora::ui
