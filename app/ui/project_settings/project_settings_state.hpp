// The state of the open project-settings sheet; its fields come with the sheet's own drawing.
#pragma once

namespace velmora::ui {

struct ProjectSettingsState {
    friend bool operator==(const ProjectSettingsState&, const ProjectSettingsState&) = default;
};

}  // namespace velmora::ui
