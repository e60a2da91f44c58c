// The state of the open scene rename; its fields come with the sheet's own drawing.
#pragma once

namespace velmora::ui {

struct SceneRenameState {
    friend bool operator==(const SceneRenameState&, const SceneRenameState&) = default;
};

}  // namespace velmora::ui
