/*
 * Works out a track's volume or pan at a sample position and draws it as a bar or as centred text.
 * Both readings take the same path: find the track, ask the session for the automated level, and
 * fall back on the stored value. The element keeps handles to the session and the transport
 * instead of a copied value, so a render after either one's notification reads the current state.
 */
#include "app/ui/edit_view/header_reading.hpp"

#include <algorithm>
#include <string>

#include "app/shell/theme.hpp"
#include "gui/core/window.hpp"
#include "model/automation/param_ref.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

// The automated level of the parameter at `at` mapped onto [low, low + width], else `stored`.
float automated_or(const Session& session, const automation::ParamRef& param, std::uint64_t at, float low,
                   float width, float stored) {
    const auto level = session.automated_value(editor::BindingRef::for_param(param), Samples{at});
    if (!level) return stored;
    // Raw levels run from 0 to 65535. With the volume's low of −60 and width of 72, 0 gives −60
    // dB, 65535 gives +12 dB and 32768 about −24 dB.
    return static_cast<float>(level->value) / 65535.0f * width + low;
}

using gui::px;

gui::Div volume_bar(const Track& t, float db, const Theme& theme) {
    // One fraction sets both the fill's width and the thumb's left edge, so the thumb starts where
    // the fill stops.
    const float f = volume_fraction(db);
    gui::Div frame;
    frame.style.position = gui::Position::Absolute;
    frame.style.inset = gui::Edges<gui::Length>::all(px(0));

    gui::Div fill;
    fill.style.position = gui::Position::Absolute;
    fill.style.inset.top = px(0);
    fill.style.inset.bottom = px(0);
    fill.style.inset.left = px(0);
    fill.style.size.width = gui::Length::fraction(f);
    fill.style.radii = gui::Corners<float>::all(2);
    // The index wraps after eight track colours: 10 uses colour 2.
    fill.style.background = theme.track(static_cast<std::uint32_t>(t.color_ix % 8));

    gui::Div thumb;
    thumb.style.position = gui::Position::Absolute;
    // Negative insets let the thumb stand 2 points out above and below the bar.
    thumb.style.inset.top = px(-2);
    thumb.style.inset.bottom = px(-2);
    thumb.style.inset.left = gui::Length::fraction(f);
    thumb.style.size.width = px(3);
    thumb.style.radii = gui::Corners<float>::all(1);
    thumb.style.background = theme.raised();
    thumb.style.border_widths = gui::Edges<float>::all(1);
    thumb.style.border_color = theme.ink_muted();

    frame.child(std::move(fill));
    frame.child(std::move(thumb));
    return frame;
}

}  // namespace

std::optional<float> header_volume_db(const Session& session, TrackId track, std::uint64_t at) {
    const Track* t = session.track(track);
    if (t == nullptr) return std::nullopt;
    return automated_or(session, automation::ParamRef::track_volume(track), at, -60.0f, 72.0f, t->volume_db);
}

std::optional<float> header_pan(const Session& session, TrackId track, std::uint64_t at) {
    const Track* t = session.track(track);
    if (t == nullptr) return std::nullopt;
    // The 2.0 is the width of the range, not its upper end: −1 + 2 = +1.
    return automated_or(session, automation::ParamRef::track_pan(track), at, -1.0f, 2.0f, t->pan);
}

// A volume of −24 dB gives 36 / 72 = 0.5; the clamp keeps volumes outside the range from drawing
// past the bar.
float volume_fraction(float db) { return std::clamp((db + 60.0f) / 72.0f, 0.0f, 1.0f); }

LiveHeaderReading LiveHeaderReading::create(TrackId track, std::uint8_t kind, gui::Entity<Session> session,
                                            gui::Entity<transport::Transport> transport, Cx& cx) {
    // Both observers are detached because the struct has no field to hold their subscriptions.
    cx.observe(session, [](LiveHeaderReading&, const auto&, Cx& self) { self.notify(); }).detach();
    cx.observe(transport, [](LiveHeaderReading&, const auto&, Cx& self) { self.notify(); }).detach();
    return LiveHeaderReading{std::move(session), std::move(transport), track, kind};
}

gui::AnyElement LiveHeaderReading::render(gui::Window&, Cx& cx) {
    const Session& s = session.read(cx.app());
    const Track* t = s.track(track);
    // A track that is gone draws an empty element. This check also makes the dereferences below
    // valid, since both readings return none only for a missing track.
    if (t == nullptr) return gui::Div{};
    const std::uint64_t at = transport.read(cx.app()).position();
    const Theme& theme = theme::current(cx.app());
    if (kind == kVolumeReading) return volume_bar(*t, *header_volume_db(s, track, at), theme);
    // Fills its box (the room the pan box leaves it), the text centred both ways.
    gui::Div text;
    text.style.position = gui::Position::Absolute;
    text.style.inset = gui::Edges<gui::Length>::all(px(0));
    text.style.direction = gui::FlexDirection::Row;
    text.style.align_items = gui::Align::Center;
    text.style.justify = gui::Justify::Center;
    text.style.text.family = std::string(theme.mono_font());
    text.style.text.size = gui::FontSize::px(theme.text_size(0));
    text.style.text.color = theme.ink_muted();
    text.child(gui::text(automation::print_pan(*header_pan(s, track, at))));
    return text;
}

}  // namespace velmora::ui
