/*
 * Draws the sampler's face from top to bottom: name and power, source well with waveform, knobs,
 * key strip, settings and connection badge. render_sampler_face reads the parameter rows once and
 * addresses them by SamplerParam index, so the row order has to match that enum. Markers and key
 * range go through sampler_shown_value, which puts a running gesture's preview in place of the
 * stored value, so they follow a drag before it is committed. The waveform is turned into strokes
 * only at paint time, when its bounds are known. Small pure functions do the arithmetic, apart
 * from the element building.
 */
#include "app/ui/chain_panel/sampler_face.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "app/shell/theme.hpp"
#include "app/ui/chain_panel/chain_listeners.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/chain_panel/chain_rows.hpp"
#include "app/ui/chain_panel/param_gestures.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/waveform/paint_data.hpp"
#include "app/ui/waveform/tile_key.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/widgets/device_face.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/port_badge.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "base/numbers.hpp"
#include "gui/core/window.hpp"
#include "model/devices/device.hpp"
#include "model/import/media_profile_text.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

using gui::px;

// One row of sizes per type scale. sampler_sizes indexes the table directly with the scale's
// number, so the row order must follow the scales, and a new scale needs a row here.
constexpr std::array<SamplerSizes, 4> kSizes{{
    {172, 36, 26, 5},
    {196, 40, 30, 6},
    {226, 46, 34, 7},
    {258, 53, 40, 8},
}};

// Alpha factors: the first for the well's text, the second for the waveform's centre line, the
// third for its strokes.
constexpr float kDimmed = 0.58f;
constexpr float kCentreLine = 0.24f;
constexpr float kStrokeAlpha = 0.68f;

gui::Div mono_text(std::string text, float size, gui::Rgba colour, const Theme& theme) {
    gui::Div box;
    box.style.text.family = std::string(theme.mono_font());
    box.style.text.size = gui::FontSize::px(size);
    box.style.text.color = colour;
    box.style.text.wrap = false;
    box.child(gui::text(std::move(text)));
    return box;
}

// No height is set: fixing both the top and bottom insets stretches the bar over its parent, which
// has to be positioned for the insets to refer to it.
gui::Div absolute_bar(gui::Length left, gui::Length top, gui::Length bottom, gui::Length width,
                      gui::Rgba colour) {
    gui::Div bar;
    bar.style.position = gui::Position::Absolute;
    bar.style.inset.left = left;
    bar.style.inset.top = top;
    bar.style.inset.bottom = bottom;
    bar.style.size.width = width;
    bar.style.background = colour;
    return bar;
}

// The waveform area: the strokes when the controller has the source's data, the centre line,
// and the start and loop markers at the shown start and loop.
gui::Div waveform_area(DeviceId device, std::shared_ptr<const waveform::WaveformPaintData> data, double start,
                       double loop, const std::array<gui::Rgba, 4>& colours, const SamplerSizes& sizes,
                       const Theme& theme) {
    gui::Div area;
    area.id = gui::ElementId("sampler-wave", device);
    area.style.position = gui::Position::Relative;
    area.style.size = {gui::Length::full(), px(sizes.waveform_height)};
    area.style.flex_none();
    // Without data the area keeps its height and still shows the centre line and both markers. The
    // canvas is added first so that these lie over the strokes.
    if (data) {
        gui::Canvas canvas = sampler_waveform_path(std::move(data), theme.screen_ink());
        canvas.style.position = gui::Position::Absolute;
        canvas.style.inset = gui::Edges<gui::Length>::all(px(0));
        area.child(std::move(canvas));
    }
    gui::Div centre;
    centre.style.position = gui::Position::Absolute;
    centre.style.inset.left = px(0);
    centre.style.inset.right = px(0);
    centre.style.inset.top = gui::Length::fraction(0.5f);
    centre.style.size.height = px(1);
    centre.style.background = gui::with_alpha_scaled(theme.screen_ink(), kCentreLine);
    area.child(std::move(centre));
    // start and loop are fractions of the area's width, so 0.25 puts a marker's left edge a
    // quarter of the way in. The two differ in colour and in vertical inset, which tells them
    // apart where they meet.
    area.child(
        absolute_bar(gui::Length::fraction(static_cast<float>(start)), px(3), px(3), px(2), colours[0]));
    area.child(absolute_bar(gui::Length::fraction(static_cast<float>(loop)), px(sizes.loop_marker_inset),
                            px(sizes.loop_marker_inset), px(2), colours[1]));
    return area;
}

// The key strip with the range bar along its bottom and the root mark over it.
gui::Div key_range(DeviceId device, std::uint8_t low, std::uint8_t high, std::uint8_t root,
                   gui::Rgba root_colour, const Theme& theme) {
    gui::Div keys;
    keys.id = gui::ElementId("sampler-keys", device);
    keys.style.position = gui::Position::Relative;
    keys.style.size.width = gui::Length::full();
    // The strip is the only child in normal flow and so gives this box its height; the range bar
    // and root mark are placed over it.
    keys.child(key_strip(low, high, theme));
    const KeyRangeSpan span = key_range_span(low, high);
    gui::Div bar;
    bar.style.position = gui::Position::Absolute;
    bar.style.inset.left = gui::Length::fraction(span.start);
    bar.style.inset.bottom = px(0);
    bar.style.size = {gui::Length::fraction(span.width), px(2)};
    bar.style.background = theme.accent();
    keys.child(std::move(bar));
    // The mark is one key wide and uses the same 128 equal cells as the strip: root 60 starts at
    // 60 / 128 = 0.469, exactly over its key.
    keys.child(absolute_bar(gui::Length::fraction(static_cast<float>(root) / 128.0f), px(0), px(0),
                            gui::Length::fraction(1.0f / 128.0f), root_colour));
    return keys;
}

// The value text of a knob or setting: the display of the gesture's last value while it drives
// the parameter (the row's own text when the session has none), else the row's text.
std::string value_text(const ChainPanel& panel, DeviceId device, const devices::ParamRow& row,
                       const gui::App& app) {
    if (drives(panel.param_drag, device, row.id)) {
        if (auto shown = panel.session.read(app).param_display(device, row.id, panel.param_drag->value))
            return *shown;
    }
    return row.display;
}

// Gestures only for a parameter with a value, of a device that sits on a track.
void add_control_gestures(gui::Div& element, const ChainPanel& panel, DeviceId device,
                          const devices::ParamRow& row, gui::Context<ChainPanel>& cx) {
    if (!row.value) return;
    const auto track = panel.session.read(cx.app()).device_track(device);
    if (!track) return;
    // The value given to the listener is the row's value at this render, not a live reading.
    listen_sampler_control(element, *track, device, row.id, *row.value, cx.weak_entity());
}

}  // namespace

const SamplerSizes& sampler_sizes(const Theme& theme) {
    // The reference points into a constant table, so callers may keep it for as long as they like.
    return kSizes[static_cast<std::size_t>(theme.type_scale())];
}

// The order matters because the face picks colours by position: 0 and 1 for the start and loop
// markers, 2 for the root mark, and the rest by parameter index.
std::array<gui::Rgba, 4> sampler_colours(const Theme& theme) {
    return {theme.accent(), theme.on(), theme.highlight(), theme.solo()};
}

SamplerWellText sampler_well_text(const Session& session, std::optional<AssetId> source) {
    // A missing source and a source the session has no media entry for are treated alike; both
    // give the placeholder texts.
    const ImportedMedia* media = source ? session.media_entry(*source) : nullptr;
    if (media == nullptr) return {"NO SOURCE", "--:--", "drop a sample here, or press +"};
    const AssetRecord* record = session.asset(*source);
    // An asset without a record counts as offline. Only the name changes then; the duration and
    // summary still come from the stored media profile.
    const bool online = record != nullptr && record->state == AssetState::Online;
    return {online ? media->profile.name : "OFFLINE · " + media->profile.name,
            import::duration_label(media->profile, session.sample_rate), import::summary(media->profile)};
}

double sampler_shown_value(const devices::Device& device, const std::vector<devices::ParamRow>& rows,
                           std::size_t index, const std::optional<ParamDrag>& drag) {
    // A row that doesn't exist and a row without a value both show as 0, so callers need not check
    // the row count first.
    if (index >= rows.size()) return 0.0;
    const devices::ParamRow& row = rows[index];
    double v = row.value.value_or(0.0);
    if (drives(drag, device.id, row.id)) {
        // The preview gives the value the device would take for the dragged one. If the device has
        // none, the row's value stays in place.
        if (const auto preview = device.preview_native_param(row.id, drag->value)) v = preview->value;
    }
    // The clamp lets callers use the result directly as a fraction of a width or pass it to
    // sampler_key.
    return std::clamp(v, 0.0, 1.0);
}

// Maps 0..1 to pitches 0..127, so 1.0 gives 127 and 60 / 127 gives 60. The factor is 127, the
// highest pitch, while positions on the strip divide by 128, the number of keys.
std::uint8_t sampler_key(double value) { return num::round_to<std::uint8_t>(value * 127.0); }

// The + 1 includes the high key itself: 60..72 covers 13 keys, starts at 0.469 and is 13 / 128 =
// 0.102 wide, and 0..127 fills the strip. When high is below low, the span is one key at low,
// although key_cell then marks no key as in range.
KeyRangeSpan key_range_span(std::uint8_t low, std::uint8_t high) {
    const float start = static_cast<float>(low) / 128.0f;
    if (high < low) return {start, 1.0f / 128.0f};
    return {start, static_cast<float>(high - low + 1) / 128.0f};
}

float knob_rotation(double value) {
    const auto v = static_cast<float>(std::clamp(value, 0.0, 1.0));
    // The result is in radians over a 270 degree sweep: 0 gives -3π/4, 0.5 gives 0, the pointer's
    // unrotated position, and 1 gives 3π/4.
    return v * 1.5f * std::numbers::pi_v<float> - 3.0f * std::numbers::pi_v<float> / 4.0f;
}

std::optional<gui::Path> sampler_waveform_strokes(const waveform::WaveformPaintData& data,
                                                  gui::Bounds bounds) {
    // One column per point of width, rounded up, so 148.3 gives 149. The minimum of 1 keeps the
    // divisions by n below from dividing by zero.
    const std::uint64_t n =
        std::max<std::uint64_t>(num::saturating_cast<std::uint64_t>(std::ceil(bounds.size.width)), 1);
    const auto level = data.level_for_view(static_cast<float>(n));
    // With no level to draw from there is no path, and the canvas paints nothing.
    if (!level) return std::nullopt;
    const std::uint64_t bin = waveform::bin_width(*level);
    // Rounds up so that a partly filled last bin counts: a length of 1000 with bins of 256 gives
    // 4.
    const std::uint64_t e = data.length / bin + (data.length % bin != 0 ? 1 : 0);
    const std::vector<std::optional<waveform::WaveformBin>> row = data.bins(*level, 0, e);
    const float centre = bounds.top() + bounds.size.height / 2.0f;
    // Leaves a margin of 2 points above and below: a height of 40 gives an amplitude of 18. The
    // minimum of 1 keeps it positive in a very low area.
    const float a = std::max(bounds.size.height / 2.0f - 2.0f, 1.0f);
    gui::PathBuilder path;
    using u128 = unsigned __int128;
    for (std::uint64_t k = 0; k < n; ++k) {
        // Column k covers the bins from k * e / n up to (k + 1) * e / n. With 10 bins in 4 columns
        // these are 0..2, 2..5, 5..7 and 7..10, ends excluded, so no bin is left out. The products
        // are formed in 128 bits because they could overflow 64.
        const auto lo = static_cast<std::uint64_t>(static_cast<u128>(k) * e / n);
        // With fewer bins than columns, lo and hi can be equal; forcing at least one bin makes
        // neighbouring columns repeat it instead of leaving holes.
        std::uint64_t hi = std::max(static_cast<std::uint64_t>(static_cast<u128>(k + 1) * e / n), lo + 1);
        // The returned row may be shorter than e, so its size limits the loop too and row[i] stays
        // within bounds.
        hi = std::min({hi, e, static_cast<std::uint64_t>(row.size())});
        std::optional<float> low;
        std::optional<float> high;
        for (std::uint64_t i = lo; i < hi; ++i) {
            // Bins that hold no data are passed over, so a column that is only partly loaded draws
            // from the bins it has.
            if (!row[i]) continue;
            low = low ? std::min(*low, row[i]->min) : row[i]->min;
            high = high ? std::max(*high, row[i]->max) : row[i]->max;
        }
        // low and high are set together, so testing one is enough. A column with no bins at all
        // leaves a gap, not a line at the centre.
        if (!low) continue;
        // The half point puts the line in the middle of its one-point column.
        const float x = bounds.left() + static_cast<float>(k) + 0.5f;
        // y grows downwards, so the highest sample is subtracted to land above the centre. Samples
        // beyond full scale are clamped and stay inside the margin.
        path.move_to({x, centre - a * std::clamp(*high, -1.0f, 1.0f)});
        path.line_to({x, centre - a * std::clamp(*low, -1.0f, 1.0f)});
    }
    auto built = path.build();
    if (!built) return std::nullopt;
    return std::move(*built);
}

gui::Canvas sampler_waveform_path(std::shared_ptr<const waveform::WaveformPaintData> data, gui::Rgba colour) {
    gui::Canvas canvas;
    // The closure owns a share of the data, so the waveform stays alive until the canvas is gone,
    // even if the controller drops its entry. The strokes are rebuilt on each paint, which makes
    // them follow a change of bounds.
    canvas.paint = [data = std::move(data), colour](gui::Bounds bounds, gui::Frame& frame) {
        if (!data) return;
        auto strokes = sampler_waveform_strokes(*data, bounds);
        // A waveform whose columns all lack data gives a path without subpaths, which is not worth
        // painting.
        if (!strokes || strokes->subpaths.empty()) return;
        frame.paint_path(std::move(*strokes), gui::Stroke{1.0f, {}},
                         gui::with_alpha_scaled(colour, std::clamp(kStrokeAlpha, 0.0f, 1.0f)));
    };
    return canvas;
}

gui::AnyElement ChainPanel::render_sampler_knob(DeviceId device, std::size_t index,
                                                const devices::ParamRow& row, gui::Rgba colour, Cx& cx) {
    const Theme& theme = theme::current(cx.app());
    const SamplerSizes& sizes = sampler_sizes(theme);
    // While this knob is dragged, the pointer turns with the gesture's own value; otherwise it
    // uses the row's, with 0 for a row that has none.
    const double v = drives(param_drag, device, row.id) ? param_drag->value : row.value.value_or(0.0);

    gui::Div body;
    body.style.size = {px(sizes.knob_diameter), px(sizes.knob_diameter)};
    body.style.flex_none();
    // A radius far beyond half the diameter makes the body round at each of the knob sizes.
    body.style.radii = gui::Corners<float>::all(9999);
    body.style.border_widths = gui::Edges<float>::all(1);
    body.style.border_color = theme.border();
    body.style.background = theme.key_face();
    gui::Icon pointer;
    pointer.path = "icons/knob-pointer.svg";
    pointer.tint = colour;
    pointer.rotation = knob_rotation(v);
    pointer.style.size = {gui::Length::full(), gui::Length::full()};
    body.child(std::move(pointer));

    gui::Div knob;
    // The id packs the index and the device together: index 2 of device 3 is 50. Indices have to
    // stay below 16, or two devices could share an id.
    knob.id = gui::ElementId("sampler-param", index + 16 * device);
    knob.style.direction = gui::FlexDirection::Column;
    knob.style.align_items = gui::Align::Center;
    knob.style.gap_y = theme.spacing(0);
    knob.style.flex_none();
    knob.style.cursor = gui::Cursor::ResizeUpDown;
    knob.child(std::move(body));
    knob.child(silk(row.name, theme));
    knob.child(
        mono_text(value_text(*this, device, row, cx.app()), theme.text_size(0), theme.text_muted(), theme));
    // The gestures go on the whole column, so a drag may begin on the name or the value as well as
    // on the knob body.
    add_control_gestures(knob, *this, device, row, cx);
    return knob;
}

gui::AnyElement ChainPanel::render_sampler_setting(DeviceId device, std::size_t index,
                                                   const devices::ParamRow& row, gui::Rgba colour, Cx& cx) {
    const Theme& theme = theme::current(cx.app());
    gui::Div name = silk(row.name, theme);
    // The name takes the free width and pushes the value to the right end of the row.
    name.style.flex_1();
    gui::Div setting;
    // Uses the same packing as the knobs under another id name, so the two groups can't collide.
    setting.id = gui::ElementId("sampler-setting", index + 16 * device);
    setting.style.align_items = gui::Align::Center;
    setting.style.gap_x = theme.spacing(1);
    setting.style.flex_none();
    setting.style.cursor = gui::Cursor::ResizeUpDown;
    setting.child(std::move(name));
    setting.child(mono_text(value_text(*this, device, row, cx.app()), theme.text_size(1), colour, theme));
    add_control_gestures(setting, *this, device, row, cx);
    return setting;
}

gui::Div ChainPanel::render_sampler_face(const devices::Chain& chain, const devices::Device& device,
                                         gui::AnyElement power, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const SamplerSizes& sizes = sampler_sizes(theme);
    // Knobs index this array with their parameter index and settings with theirs minus 4, so knob
    // indices have to be 0 to 3 and setting indices 4 to 7.
    const std::array<gui::Rgba, 4> colours = sampler_colours(theme);
    const auto* sampler = std::get_if<devices::NativeSampler>(&device.kind);
    // A device of another kind is treated as a sampler without a source and not as an error.
    const std::optional<AssetId> source = sampler != nullptr ? sampler->source : std::nullopt;
    const Session& s = session.read(app);
    const std::vector<devices::ParamRow> rows = s.device_params(device.id);
    // Everything on the face that shows a position or a key reads through this lambda, so all of
    // it previews the same gesture.
    const auto shown = [&](SamplerParam p) {
        return sampler_shown_value(device, rows, static_cast<std::size_t>(p), param_drag);
    };

    gui::Div face;
    face.id = gui::ElementId("device", device.id);
    face.style.position = gui::Position::Relative;
    face.style.direction = gui::FlexDirection::Column;
    face.style.size.width = px(sizes.frame_width);
    face.style.flex_none();
    face.style.gap_y = theme.spacing(1);
    face.style.padding = gui::Edges<float>::all(theme.spacing(2));
    face.style.radii = gui::Corners<float>::all(3);
    face.style.border_widths = gui::Edges<float>::all(1);
    face.style.border_color = theme.border();
    face.style.background = theme.key_face_fill();

    // 1, 2: name and power, the label.
    gui::Div top;
    top.style.align_items = gui::Align::Center;
    top.style.gap_x = theme.spacing(1);
    top.style.flex_none();
    top.child(device_name(device, theme));
    top.child(std::move(power));
    face.child(std::move(top));
    face.child(silk("INSTRUMENT · SAMPLE", theme));

    // 3: the source well.
    const SamplerWellText text = sampler_well_text(s, source);
    const gui::Rgba dimmed = gui::with_alpha_scaled(theme.screen_ink(), kDimmed);
    gui::Div heading;
    heading.style.align_items = gui::Align::Center;
    heading.style.gap_x = theme.spacing(1);
    heading.style.size.width = gui::Length::full();
    gui::Div name = mono_text(text.name, theme.text_size(1), dimmed, theme);
    name.style.flex_1();
    // The zero minimum width lets a long file name be cut at its end, so that the duration and the
    // import key keep their place.
    name.style.min_size.width = px(0);
    name.style.overflow_x = gui::Overflow::Hidden;
    name.style.text.truncate = gui::Truncate::End;
    heading.child(std::move(name));
    heading.child(mono_text(text.duration, theme.text_size(1), dimmed, theme));
    gui::Div import = panel_key(gui::ElementId("sampler-import", device.id), "+", theme);
    // The listener has to be attached before the key is moved into the heading.
    listen_import(import, device.id);
    heading.child(std::move(import));

    std::shared_ptr<const waveform::WaveformPaintData> data;
    // data stays null when there is no source or the controller has no paint data for it yet;
    // waveform_area then leaves out the strokes.
    if (source) {
        const auto& paint = waveforms.read(app).paint;
        if (auto it = paint.find(*source); it != paint.end()) data = it->second;
    }
    gui::Div summary = mono_text(text.summary, theme.text_size(0), dimmed, theme);
    summary.style.overflow_x = gui::Overflow::Hidden;
    summary.style.text.truncate = gui::Truncate::End;

    gui::Div well = screen_well(theme);
    well.id = gui::ElementId("sampler-source", device.id);
    well.style.direction = gui::FlexDirection::Column;
    well.style.align_items = gui::Align::Stretch;
    well.style.gap_y = theme.spacing(1);
    well.style.padding = gui::Edges<float>::all(theme.spacing(1));
    well.child(std::move(heading));
    well.child(waveform_area(device.id, std::move(data), shown(SamplerParam::Start),
                             shown(SamplerParam::Loop), colours, sizes, theme));
    well.child(std::move(summary));
    // The same zone value is used to query the drag state and to register the drop target below,
    // so the overlay reflects exactly this well. It is added as the last child, over the well's
    // content.
    const drag::DropZone zone{drag::DropZone::Device{device.id}};
    if (auto overlay =
            drag::zone_overlay(drag_state.read(app).zone_state(zone), 0, true, std::nullopt, theme))
        well.child(std::move(*overlay));
    face.child(drag::drop_zone(std::move(well), drag_state, zone, true));

    // 4: the knobs, two rows of two.
    const auto knob = [&](SamplerParam p) -> gui::AnyElement {
        const auto i = static_cast<std::size_t>(p);
        // A missing row yields an empty box, so control_row still receives two elements and
        // rows[i] is never read out of range.
        if (i >= rows.size()) return gui::Div{};
        return render_sampler_knob(device.id, i, rows[i], colours[i], cx);
    };
    {
        std::vector<gui::AnyElement> first;
        first.push_back(knob(SamplerParam::Start));
        first.push_back(knob(SamplerParam::Loop));
        face.child(control_row(std::move(first), theme));
        std::vector<gui::AnyElement> second;
        second.push_back(knob(SamplerParam::Filter));
        second.push_back(knob(SamplerParam::AmpEnv));
        face.child(control_row(std::move(second), theme));
    }

    // 5: the key strip.
    gui::Div strip = screen_well(theme);
    strip.style.padding = gui::Edges<float>::all(theme.spacing(0));
    // The three keys come from shown values, so the range bar and root mark move while their
    // settings are being dragged. The root mark takes colour 2, and the bar uses the theme's
    // accent.
    strip.child(key_range(device.id, sampler_key(shown(SamplerParam::Low)),
                          sampler_key(shown(SamplerParam::High)), sampler_key(shown(SamplerParam::Root)),
                          colours[2], theme));
    face.child(std::move(strip));

    // 6: the settings.
    for (std::size_t i = static_cast<std::size_t>(SamplerParam::Low); i < kSamplerParams && i < rows.size();
         ++i)
        face.child(render_sampler_setting(device.id, i, rows[i], colours[i - 4], cx));

    // 7: the connection badge.
    if (auto badge = port_badge(chain, device, PortBadge::Connections, theme)) face.child(std::move(*badge));
    // The raised edges go on after the face's other children, the badge included when there is
    // one.
    add_edges(face, edge_raised(theme));
    return face;
}

}  // namespace velmora::ui
