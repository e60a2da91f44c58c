// The state of the open scene rename: the field that edits the new name and the scene's index
// (from 0).
#pragma once

#include <cstdint>

#include "gui/core/app.hpp"

namespace velmora::ui {

class TextField;

struct SceneRenameState {
    gui::Entity<TextField> field;
    std::uint64_t scene = 0;
    friend bool operator==(const SceneRenameState&, const SceneRenameState&) = default;
};

}  // namespace velmora::ui
