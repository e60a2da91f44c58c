#include "app/ui/mix_view/mix_view.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

void MixView::toggle_channel_strip(TrackId track, gui::Context<MixView>& cx) {
    if (!expanded.erase(track)) expanded.insert(track);
    cx.notify();
}

gui::AnyElement MixView::render(gui::Window&, gui::Context<MixView>&) {
    return empty_panel("mix-view", "MixView", focus);
}

}  // namespace velmora::ui
