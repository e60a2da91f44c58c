/*
 * Builds a device's card: a face with its power switch, a list of chain slots below it when the
 * device holds any, and the connector arrow beside it. render_device picks the sampler face or a
 * general face filled with render_param rows, then passes that face through the listeners, drag
 * source, drop zone and help wrapping. Rows take their text from the session and look at the
 * panel's param_drag, so a dragged row shows the gesture's value. Elements are moved into their
 * parents, so styles and listeners have to be applied before that move.
 */
#include "app/ui/chain_panel/device_card.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/chain_panel/chain_listeners.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/chain_panel/param_gestures.hpp"
#include "app/ui/chain_panel/sampler_face.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "app/ui/curve/automation_mark.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/widgets/device_face.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/devices/device.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"

namespace velmora::ui {
namespace {

using gui::px;

// Takes the free width of its row. The zero minimum width lets the box shrink below the natural
// width of its text, so that the hidden overflow and the end truncation can take effect in a
// narrow card.
gui::Div cut_text(std::string text) {
    gui::Div box;
    box.style.flex_1();
    box.style.min_size.width = px(0);
    box.style.overflow_x = gui::Overflow::Hidden;
    box.style.text.wrap = false;
    box.style.text.truncate = gui::Truncate::End;
    box.child(gui::text(std::move(text)));
    return box;
}

// Keeps its natural width next to a cut_text box, so a value or a count stays whole while the name
// beside it is shortened.
gui::Div plain_text(std::string text) {
    gui::Div box;
    box.style.flex_none();
    box.style.text.wrap = false;
    box.child(gui::text(std::move(text)));
    return box;
}

// The narrow column after a card: the arrow and, under it, the domain the device turns its
// signal into.
gui::Div connector(const devices::Device& device, const Theme& theme) {
    gui::Div c;
    c.style.direction = gui::FlexDirection::Column;
    c.style.align_items = gui::Align::Center;
    c.style.justify = gui::Justify::Center;
    c.style.flex_none();
    c.style.padding = {0, theme.spacing(1), 0, theme.spacing(1)};
    c.style.text.family = std::string(theme.mono_font());
    c.style.text.size = gui::FontSize::px(theme.text_size(0));
    c.style.text.color = theme.text_muted();
    c.child(plain_text("→"));
    // The word is added only when converted_domain gives one; otherwise the arrow stands alone.
    if (const auto domain = converted_domain(device))
        c.child(plain_text(std::string(devices::word(*domain))));
    return c;
}

}  // namespace

std::optional<Zone> chain_slot_zone(const std::optional<devices::Range>& range) {
    if (!range) return std::nullopt;
    // Key and velocity limits run 0..127, so 60..72 starts at 0.472 and is 0.094 wide. A single
    // key, 60..60, would have no width at all, and the 0.02 minimum keeps it visible.
    const float lo = static_cast<float>(range->lo) / 127.0f;
    const float hi = static_cast<float>(range->hi) / 127.0f;
    return Zone{lo, std::max(hi - lo, 0.02f)};
}

gui::AnyElement ChainPanel::render_param(DeviceId device, std::size_t index, const devices::ParamRow& row,
                                         Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    // The parameter's address, when its device sits on a track.
    std::optional<automation::ParamRef> ref;
    // Without a track, ref stays empty: the row then gets no automation mark and no learn
    // wrapping, but it can still get its listeners.
    if (const auto track = s.device_track(device))
        ref = automation::ParamRef::device_param(*track, device, row.id);
    const bool driven = drives(param_drag, device, row.id);

    gui::Div r;
    // Row ids stay distinct between devices as long as a device has no more than 256 rows: row 5
    // of device 3 is 773.
    r.id = gui::ElementId("param", index + 256 * device);
    r.style.align_items = gui::Align::Center;
    r.style.gap_x = theme.spacing(1);
    r.style.flex_none();
    r.style.padding = {0, theme.spacing(0), 0, theme.spacing(0)};
    // The border is present in every state and only its colour changes, so a row doesn't shift by
    // a point when a drag begins or ends.
    r.style.border_widths = gui::Edges<float>::all(1);
    r.style.border_color = driven ? theme.text_muted() : gui::kTransparent;
    r.style.radii = gui::Corners<float>::all(2);
    r.style.text.size = gui::FontSize::px(theme.text_size(1));
    r.style.text.color = theme.text();
    if (ref) {
        if (auto mark =
                automation_mark(s.automation_mark(editor::BindingRef::for_param(*ref), std::nullopt), theme))
            r.child(std::move(*mark));
    }
    r.child(cut_text(row.name));
    std::string value = row.display;
    // The dereference relies on drives being true only while param_drag holds a gesture. If the
    // session has no text for the dragged value, the row's own text stays.
    if (driven) value = s.param_display(device, row.id, param_drag->value).value_or(row.display);
    gui::Div shown = plain_text(std::move(value));
    shown.style.text.family = std::string(theme.mono_font());
    shown.style.text.color = theme.text_muted();
    r.child(std::move(shown));
    // A row without a value is display only: it leaves here with no resize cursor, listeners or
    // learn wrapping.
    if (!row.value) return r;
    r.style.cursor = gui::Cursor::ResizeUpDown;
    ParamControl control;
    control.address = ref;
    control.device = device;
    control.param = row.id;
    control.value = *row.value;
    control.options = !row.options.empty();
    listen_param(r, control, cx.weak_entity());
    // Learning needs an address that the session accepts as bindable, and a workspace that still
    // exists. If either is missing, the row is returned with its gestures intact.
    if (!ref || !ref->bindable(SessionParamsView(s))) return r;
    if (auto ws = workspace.upgrade())
        return learn::learnable(std::move(r), ws->read(app).learn, control::SurfaceTarget::of_param(*ref),
                                theme, app);
    return r;
}

gui::AnyElement ChainPanel::render_chain_slot(std::size_t index, const devices::ChainSlot& slot,
                                              Cx& cx) const {
    const Theme& theme = theme::current(cx.app());
    gui::Div r;
    r.id = gui::ElementId("chain-slot", index);
    r.style.align_items = gui::Align::Center;
    r.style.gap_x = theme.spacing(1);
    r.style.flex_none();
    r.style.text.size = gui::FontSize::px(theme.text_size(0));
    r.style.text.color = theme.text();
    gui::Div name = cut_text(slot.name);
    name.style.flex_1();
    r.child(std::move(name));
    // Counts the devices on the slot chain's own spine; devices nested deeper inside those are not
    // added up.
    gui::Div count = plain_text(fmt::format("{} dev", slot.chain.spine.size()));
    count.style.text.family = std::string(theme.mono_font());
    count.style.text.color = theme.text_muted();
    r.child(std::move(count));
    // An unset zone is passed on as nullopt, so both bars are placed in each slot row and zone_bar
    // is told when there is no limit.
    r.child(zone_bar("key", chain_slot_zone(slot.key), theme));
    r.child(zone_bar("vel", chain_slot_zone(slot.vel), theme));
    return r;
}

// Both pointers in place are dereferenced here, so a caller has to set them; their defaults are
// null.
gui::AnyElement render_device(ChainPanel& panel, const CardPlace& place, gui::Window& window,
                              gui::Context<ChainPanel>& cx) {
    return panel.render_device(place.track, *place.chain, place.index, *place.device, window, cx);
}

gui::AnyElement ChainPanel::render_device(TrackId track, const devices::Chain& chain, std::size_t index,
                                          const devices::Device& device, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);

    // The switch shows on when the device is not bypassed. Its listener is attached now because
    // the switch is moved into whichever face is built below.
    gui::Div power = toggle_switch(gui::ElementId("device-power", device.id), !device.bypassed, theme);
    listen_power(power, track, device.id);

    gui::Div face;
    // The sampler face reads its parameter rows itself; any other kind has them built here, in the
    // session's order, with the row's position serving as its element index.
    if (std::holds_alternative<devices::NativeSampler>(device.kind)) {
        face = render_sampler_face(chain, device, std::move(power), cx);
    } else {
        const std::vector<devices::ParamRow> rows = session.read(app).device_params(device.id);
        std::vector<gui::AnyElement> elements;
        elements.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            elements.push_back(render_param(device.id, i, rows[i], cx));
        face = device_face(gui::ElementId("device", device.id), chain, device, false, std::move(elements),
                           std::move(power), theme);
    }

    // The face is wrapped step by step, each call taking it and handing back the wrapped one. The
    // card's listeners go on first, directly on the face.
    listen_card(face, track, device.id, cx.weak_entity());
    face = drag::drag_source(std::move(face), drag::SessionDrag{drag::SessionDrag::Device{track, device.id}},
                             drag_state, window);
    // A drop on this face is addressed by track and by the card's spine index, whereas the drag
    // source above names the device by its id.
    face = drag::drop_zone(std::move(face), drag_state, drag::DropZone{drag::DropZone::Chain{track, index}},
                           true);
    face = help::helpable(std::move(face), help_mode, help::HelpSubject::of_device(track, device.id), theme,
                          app);

    gui::Div column;
    column.style.direction = gui::FlexDirection::Column;
    column.style.gap_y = theme.spacing(1);
    column.style.flex_none();
    column.child(std::move(face));
    // The slot list needs a container with at least one slot, so an empty container draws no
    // sunken box under its face. The list sits outside the face and so outside its drag, drop and
    // help wrapping.
    if (const auto* container = device.container(); container != nullptr && !container->slots.empty()) {
        gui::Div slots;
        slots.style.direction = gui::FlexDirection::Column;
        slots.style.size.width = px(kCardWidth);
        slots.style.flex_none();
        slots.style.gap_y = theme.spacing(0);
        slots.style.padding = gui::Edges<float>::all(theme.spacing(1));
        slots.style.radii = gui::Corners<float>::all(2);
        slots.style.background = theme.surface_sunken();
        for (std::size_t i = 0; i < container->slots.size(); ++i)
            slots.child(render_chain_slot(i, container->slots[i], cx));
        column.child(std::move(slots));
    }

    // Start alignment keeps the face at the top of the card, however long the slot list makes the
    // column.
    gui::Div card;
    card.style.align_items = gui::Align::Start;
    card.style.flex_none();
    card.child(std::move(column));
    card.child(connector(device, theme));
    return card;
}

}  // namespace velmora::ui
