/*
 * Sets the project's rate, tempo and length, then adds the lane before the clips, which refer to
 * it by its id 3; the other workspace options keep their defaults.
 */
#include "app/ui/testing/keys_lane.hpp"

#include <utility>

#include "model/testing/session_builder.hpp"

namespace velmora::ui::testing {

WorkspaceOptions keys_lane(std::vector<Clip> clips) {
    velmora::testing::SessionBuilder b;
    b.with([](Session& s) {
        s.sample_rate = 48000;
        s.tempo.value = 120.0;
        s.length = Samples{8 * 96000};
    });
    b.lane(3, "Keys", devices::Domain::Events);
    for (Clip& c : clips) b.clip(3, std::move(c));
    WorkspaceOptions o;
    o.session = b.build();
    return o;
}

}  // namespace velmora::ui::testing
