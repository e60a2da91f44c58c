// The state of the open track rename: the name the track had, the field that edits the new
// one and the track, with the Workspace's watch on the field; dropping it ends the watch.
#pragma once

#include <string>

#include "gui/core/app.hpp"
#include "gui/core/task.hpp"
#include "model/ids.hpp"

namespace velmora::ui {

class TextField;

struct TrackRenameState {
    std::string name;
    gui::Entity<TextField> field;
    TrackId track = 0;
    // The Workspace redrawing with the field, and Enter in it renaming the track.
    gui::Subscription watch;
    gui::Subscription submit;
};

}  // namespace velmora::ui
