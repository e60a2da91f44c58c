// The fixed widget sizes of each type scale, in pixels: panel header, accent mark, grip line,
// key minimum width, switch and knob, zone bar.
#pragma once

namespace velmora {
class Theme;
}

namespace velmora::ui {

struct WidgetSizes {
    float header_height = 0;
    float mark_height = 0;  // also the switch's knob
    float grip_line_height = 0;
    float key_min_width = 0;
    float switch_width = 0;
    float switch_height = 0;
    float zone_bar_height = 0;
};

const WidgetSizes& widget_sizes(const Theme& theme);

}  // namespace velmora::ui
