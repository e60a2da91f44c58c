/*
 * Builds menus for a device, a place in the chain, a track's instrument and a single parameter.
 * Each builder looks its target up in the session, describes it in notes and attaches filled-in
 * actions to the other rows. Automation follows one pattern for bypass and for parameters: when a
 * binding exists the menu offers its lane, otherwise it offers to create the binding.
 */
#include "app/ui/context_menu/device_menu.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/ui/context_menu/choice.hpp"
#include "model/automation/param_ref.hpp"
#include "model/devices/catalog.hpp"
#include "model/devices/device.hpp"
#include "model/devices/domain.hpp"
#include "model/devices/param_row.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/library/library.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"
#include "model/tracks/track.hpp"

namespace velmora::context_menu {

namespace {

// Two option values closer than this are the same value.
constexpr double kSameValue = 2.220446049250313e-16;

// Looks at the first port only; a device with no ports on that side shows a dash.
std::string_view first_domain(const std::vector<devices::Port>& ports) {
    return ports.empty() ? std::string_view("—") : devices::word(ports.front().domain);
}

// The result may point into `ports`, so it must be used while the device is alive. An index past
// the end gives a dash instead of a read outside the list.
std::string_view port_name(const std::vector<devices::Port>& ports, std::uint64_t index) {
    return index < ports.size() ? std::string_view(ports[index].name) : std::string_view("—");
}

template <class A>
A on_device(TrackId track, DeviceId device) {
    A a;
    a.track = track;
    a.device = device;
    return a;
}

template <class A>
A on_binding(const automation::ParamRef& param) {
    A a;
    a.binding = editor::BindingRef::for_param(param);
    return a;
}

// `BindParam` takes the parameter reference itself, while the actions made by `on_binding` take it
// wrapped in a `BindingRef`.
actions::BindParam bind(const automation::ParamRef& param) {
    actions::BindParam b;
    b.param = param;
    return b;
}

}  // namespace

std::vector<MenuItem> device_menu_items(const Session& session, TrackId track, DeviceId device) {
    const devices::Chain* chain = session.chain(track);
    if (chain == nullptr) return {};
    const devices::Device* d = chain->device(device);
    if (d == nullptr) return {};
    const auto bypass = automation::ParamRef::device_bypass(track, device);
    std::vector<MenuItem> rows;
    rows.push_back(
        MenuItem::note(SharedText(fmt::format("{} · {} → {}", devices::label(devices::category(*d)),
                                              first_domain(d->inputs), first_domain(d->outputs)))));
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item(d->bypassed ? SharedText("enable") : SharedText("bypass"),
                                  on_device<actions::ToggleDeviceBypass>(track, device)));
    if (session.binding(bypass) != nullptr) {
        rows.push_back(MenuItem::item("show bypass lane", on_binding<actions::ToggleAutomationLane>(bypass)));
    } else {
        rows.push_back(MenuItem::item("automate bypass", bind(bypass)));
    }
    // The chain keeps the edges of its devices in one list, so others are skipped. `edge.port`
    // counts within the inputs or the outputs depending on `edge.input`, and must be looked up in
    // the matching list.
    for (const auto& edge : chain->edges) {
        if (edge.device != device) continue;
        rows.push_back(MenuItem::note(
            SharedText(edge.input ? fmt::format("{} ← {}", port_name(d->inputs, edge.port), edge.peer)
                                  : fmt::format("{} → {}", port_name(d->outputs, edge.port), edge.peer))));
    }
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::destructive(SharedText(fmt::format("remove {}", d->name)),
                                         on_device<actions::RemoveDevice>(track, device)));
    return rows;
}

std::vector<MenuItem> chain_slot_menu_items(const Session& session, TrackId track, std::size_t place) {
    std::vector<MenuItem> rows;
    std::optional<devices::DeviceCategory> previous;
    for (std::size_t spec = 0; spec < devices::CATALOG.size(); ++spec) {
        // The index at which this entry would really be inserted, or nothing when it can't go into
        // the chain; those entries are left out.
        const auto lands = session.device_insertion(track, spec, place);
        if (!lands) continue;
        const devices::DeviceSpec& entry = devices::CATALOG[spec];
        const auto category = entry.category();
        // An empty `previous` differs from any category, so the first entry gets a heading but no
        // separator. Headings follow changes between neighbours, so a category whose entries were
        // not adjacent in the catalog would be headed twice.
        if (category != previous) {
            if (previous) rows.push_back(MenuItem::separator());
            rows.push_back(MenuItem::note(SharedText(std::string(devices::label(category)))));
            previous = category;
        }
        actions::InsertDevice insert;
        insert.track = track;
        insert.spec = spec;
        // The action keeps the place asked for, not the one found. The label counts from 1: asking
        // for place 3 when the device lands at index 1 reads "goes to slot 2".
        insert.wanted = place;
        rows.push_back(MenuItem::item(
            SharedText(*lands == place ? std::string(entry.name)
                                       : fmt::format("{} · goes to slot {}", entry.name, *lands + 1)),
            insert));
    }
    if (rows.empty()) rows.push_back(MenuItem::note("nothing fits this slot"));
    return rows;
}

std::vector<MenuItem> instrument_menu_items(const Session& session, TrackId track) {
    const Track* t = session.track(track);
    // Only lane tracks fed with events can hold an instrument; others get no menu.
    if (t == nullptr || t->role != TrackRole::Lane || t->input_domain != devices::Domain::Events) return {};
    const devices::Device* instrument = t->instrument();
    const auto current = session.instrument_row(track);
    std::vector<MenuItem> rows;
    rows.push_back(
        MenuItem::note(instrument != nullptr ? SharedText(instrument->name) : SharedText("no instrument")));
    rows.push_back(MenuItem::separator());
    for (const auto& item : session.instruments()) {
        // An instrument that yields no library row has no name to show and is skipped.
        const auto row = library::row(item, session);
        if (!row) continue;
        actions::SwapInstrument swap;
        swap.track = track;
        swap.row = item;
        rows.push_back(MenuItem::item(choice_label(current == item, row->name()), swap));
    }
    if (instrument != nullptr) {
        rows.push_back(MenuItem::separator());
        rows.push_back(MenuItem::destructive(SharedText(fmt::format("remove {}", instrument->name)),
                                             on_device<actions::RemoveDevice>(track, instrument->id)));
    }
    return rows;
}

std::vector<MenuItem> param_menu_items(const Session& session, TrackId track, DeviceId device,
                                       std::uint64_t param) {
    const auto ref = automation::ParamRef::device_param(track, device, static_cast<plugins::ParamId>(param));
    const SessionParamsView view(session);
    const std::string label = ref.label(view);
    std::vector<MenuItem> rows;
    // A parameter that can't be bound gets only this note, so no automation action is ever offered
    // for it.
    if (!ref.bindable(view)) {
        rows.push_back(MenuItem::note(SharedText(fmt::format("{} · not automatable", label))));
        return rows;
    }
    rows.push_back(MenuItem::note(SharedText(label)));
    rows.push_back(MenuItem::separator());
    if (session.binding(ref) != nullptr) {
        rows.push_back(MenuItem::item("show lane", on_binding<actions::ToggleAutomationLane>(ref)));
        rows.push_back(MenuItem::destructive("clear automation", on_binding<actions::ClearCurve>(ref)));
    } else {
        rows.push_back(MenuItem::item("automate", bind(ref)));
    }
    rows.push_back(MenuItem::note("stored, not yet rendered"));
    return rows;
}

std::vector<MenuItem> param_options_menu_items(const Session& session, DeviceId device, std::uint64_t param) {
    const auto params = session.device_params(device);
    // Points into `params`, which therefore has to stay alive until the rows are built.
    const devices::ParamRow* row = nullptr;
    for (const auto& p : params) {
        if (p.id == param) row = &p;
    }
    if (row == nullptr || row->options.empty()) return {};
    // A parameter without a value is compared as 0, so an option worth 0 is marked as current.
    const double value = row->value.value_or(0.0);
    // An empty `to` is what the "reset" row sends; the option rows send their own value.
    const auto set = [&](std::optional<double> to) {
        actions::SetDeviceParam a;
        a.device = device;
        a.param = param;
        a.value = to;
        return a;
    };
    std::vector<MenuItem> rows;
    for (const auto& option : row->options) {
        // The tolerance absorbs only the last rounding step of small values: 0.1 + 0.2 matches
        // 0.3, but values above 1 must be exactly equal.
        rows.push_back(MenuItem::item(choice_label(std::abs(option.value - value) < kSameValue, option.label),
                                      set(option.value)));
    }
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item("reset", set(std::nullopt)));
    return rows;
}

}  // namespace velmora::context_menu
