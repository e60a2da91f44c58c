/*
 * Builds the elements that show a device, styled from the theme. The full and compact faces share
 * a top row, which starts with the name, and a bordered frame; the compact branch then finishes
 * early with that row alone, while the full one stacks further parts below it. Children are added
 * in display order, so the order of the calls is the layout.
 */
#include "app/ui/widgets/device_face.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/shell/theme.hpp"
#include "app/ui/widgets/port_badge.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "model/devices/catalog.hpp"
#include "model/devices/device.hpp"

namespace velmora::ui {
namespace {

// Compact, default, large, huge.
constexpr std::array<float, 4> kCompactHeights{20.0f, 22.0f, 26.0f, 29.0f};

}  // namespace

std::string_view device_kind_label(const devices::Device& device) {
    return devices::label(devices::category(device));
}

std::optional<devices::Domain> converted_domain(const devices::Device& device) {
    const auto out = device.first_output();
    if (!out) return std::nullopt;
    const auto in = device.first_input();
    // Only the first ports are compared. A missing input fails this test, so a device with outputs
    // alone reports its first output's domain.
    if (in && *in == *out) return std::nullopt;
    return out;
}

float compact_face_height(const Theme& theme) {
    // The type scale's numeric value is the index, so it must stay within 0 to 3 and the table
    // must keep the enum's order: value 2 gives 26 points.
    return kCompactHeights[static_cast<std::size_t>(theme.type_scale())];
}

gui::Div device_name(const devices::Device& device, const Theme& theme) {
    gui::Div name;
    name.style.flex_1();
    // A flex item does not normally shrink below its content. The zero minimum lets a long name
    // give way and be truncated instead of pushing its neighbours out of the row.
    name.style.min_size.width = gui::px(0);
    name.style.overflow_x = gui::Overflow::Hidden;
    name.style.text.wrap = false;
    name.style.text.truncate = gui::Truncate::End;
    name.style.text.size = gui::FontSize::px(theme.text_size(2));
    name.style.text.color = device.bypassed ? theme.bypassed_text() : theme.text();
    name.child(gui::text(device.name));
    return name;
}

// Takes over `rows` and `power`. The compact form uses neither `rows` nor `chain`, so rows passed
// with it are dropped.
gui::Div device_face(gui::ElementId id, const devices::Chain& chain, const devices::Device& device,
                     bool compact, std::vector<gui::AnyElement> rows, gui::AnyElement power,
                     const Theme& theme) {
    gui::Div top;
    top.style.align_items = gui::Align::Center;
    top.style.gap_x = theme.spacing(1);
    top.style.flex_none();
    top.child(device_name(device, theme));

    gui::Div face;
    face.id = std::move(id);
    face.style.position = gui::Position::Relative;
    face.style.flex_none();
    face.style.radii = gui::Corners<float>::all(3);
    face.style.border_widths = gui::Edges<float>::all(1);
    face.style.border_color = theme.border();
    face.style.background = theme.key_face_fill();

    if (compact) {
        if (const std::size_t extra = extra_ports(device); extra > 0) {
            gui::Div count;
            count.style.flex_none();
            count.style.text.family = std::string(theme.mono_font());
            count.style.text.size = gui::FontSize::px(theme.text_size(0));
            count.style.text.color = theme.text_muted();
            count.style.text.wrap = false;
            count.child(gui::text(fmt::format("·{}", extra)));
            top.child(std::move(count));
        }
        // Moved in after the optional count, so power stays last in the row. Each branch moves it
        // once.
        top.child(std::move(power));
        // Filling the frame's fixed height lets the row centre its items within it.
        top.style.size = {gui::Length::full(), gui::Length::full()};
        face.style.size = {gui::Length::full(), gui::px(compact_face_height(theme))};
        face.style.min_size.width = gui::px(0);
        face.style.align_items = gui::Align::Center;
        face.style.padding = {0, theme.spacing(1), 0, theme.spacing(1)};
        face.child(std::move(top));
        add_edges(face, edge_raised(theme));
        return face;
    }

    top.child(std::move(power));
    face.style.direction = gui::FlexDirection::Column;
    // Only the width is fixed; the height is left to the content, so more rows make a taller face.
    face.style.size.width = gui::px(kDeviceFaceWidth);
    face.style.gap_y = theme.spacing(1);
    face.style.padding = gui::Edges<float>::all(theme.spacing(2));
    face.child(std::move(top));
    // A badge may be absent, in which case no child is added and the column gets no extra gap.
    if (auto badge = port_badge(chain, device, PortBadge::Count, theme)) face.child(std::move(*badge));
    face.child(silk(device_kind_label(device), theme));
    for (gui::AnyElement& row : rows) face.child(std::move(row));
    if (auto badge = port_badge(chain, device, PortBadge::Connections, theme)) face.child(std::move(*badge));
    add_edges(face, edge_raised(theme));
    return face;
}

}  // namespace velmora::ui
