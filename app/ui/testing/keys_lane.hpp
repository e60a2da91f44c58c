// A project window over one event lane (test-only): Keys, track 3, holding the given clips in a
// project eight bars long at 120 bpm and 48 kHz (a bar is 96000 samples).
#pragma once

#include <vector>

#include "app/ui/testing/workspace_harness.hpp"
#include "model/tracks/clip.hpp"

namespace velmora::ui::testing {

WorkspaceOptions keys_lane(std::vector<Clip> clips);

}  // namespace velmora::ui::testing
