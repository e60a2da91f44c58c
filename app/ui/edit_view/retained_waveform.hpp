// The waveform view of one arrangement clip: it finds the clip and its paint data, works out
// the part of the clip in view and the colour, and draws through a projection it keeps between
// frames (see waveform.hpp).
#pragma once

#include <optional>

#include "app/ui/edit_view/waveform.hpp"
#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "model/ids.hpp"

namespace velmora {
class Theme;
namespace editor {
struct Viewport;
}
}  // namespace velmora

namespace velmora::gui {
class Window;
}

namespace velmora::ui {

// What the clip's waveform paints with; none when the clip is in no track, has no paint data
// or is out of view. The colour is the highlight of the clip's track, inactive when the track
// is muted, outside an active solo, or plays its launcher clips. The track `*track` names is
// looked in first (a clip id is one clip of the session), and `*track` is set to the clip's.
std::optional<WaveformPaintInput> clip_waveform_input(const Session& session,
                                                      const editor::Viewport& viewport,
                                                      const waveform::WaveformController& waveforms,
                                                      ClipId clip, const Theme& theme,
                                                      TrackId* track = nullptr);

struct RetainedWaveform {
    using Cx = gui::Context<RetainedWaveform>;

    // Defined in waveform.cpp, where the projection cell is made: made inline, it had every file
    // that reads this header instantiate its allocation.
    RetainedWaveform();
    RetainedWaveform(RetainedWaveform&&) noexcept;
    RetainedWaveform& operator=(RetainedWaveform&&) noexcept;
    ~RetainedWaveform();

    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<waveform::WaveformController> waveforms;
    ProjectionCell projection;
    ClipId clip = 0;
    TrackId track = 0;  // the track the clip was last found in

    // Redraws on every notification of the session, the editor and the controller.
    static RetainedWaveform create(ClipId clip, gui::Entity<Session> session,
                                   gui::Entity<editing::Editor> editor,
                                   gui::Entity<waveform::WaveformController> waveforms, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx);
};

}  // namespace velmora::ui
