// The state of the open new-project sheet; its fields come with the sheet's own drawing.
#pragma once

namespace velmora::ui {

struct NewProjectState {
    friend bool operator==(const NewProjectState&, const NewProjectState&) = default;
};

}  // namespace velmora::ui
