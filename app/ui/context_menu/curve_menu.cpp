/*
 * Puts the lane's binding into each action it offers, so that the action can find the curve
 * without the menu. The rows on segment shape are added only when a segment is given, and the rows
 * for the whole curve come in either case.
 */
#include "app/ui/context_menu/curve_menu.hpp"

#include <string>

#include "app/shell/actions/edit_actions.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"

namespace velmora::context_menu {

namespace {

constexpr std::int8_t kBendTension = 50;

// `segment` goes into the action's `point` field, because a segment is named by the point it
// leaves.
MenuItem shape_row(SharedText label, const editor::BindingRef& lane, std::uint32_t segment, Shape shape) {
    actions::SetSegmentShape set;
    set.binding = lane;
    set.point = segment;
    set.shape = shape;
    return MenuItem::item(std::move(label), set);
}

// `A` needs a `binding` field and a default constructor.
template <class A>
A on_lane(const editor::BindingRef& lane) {
    A a;
    a.binding = lane;
    return a;
}

}  // namespace

std::vector<MenuItem> curve_menu_items(const Session& session, const editor::BindingRef& lane,
                                       std::optional<std::uint32_t> segment) {
    // May be empty; the note then shows a dash after the lane's label.
    const auto summary = session.curve_summary(lane);
    std::vector<MenuItem> rows;
    rows.push_back(MenuItem::note(
        SharedText(lane.label(SessionParamsView(session)) + " · " + (summary ? summary->text : "—"))));
    rows.push_back(MenuItem::separator());
    if (segment) {
        std::vector<MenuItem> shapes;
        shapes.push_back(shape_row("hold", lane, *segment, Shape::Hold));
        shapes.push_back(shape_row("linear", lane, *segment, Shape::Linear));
        shapes.push_back(shape_row("bend", lane, *segment, Shape::bend(Tension::try_from(kBendTension))));
        rows.push_back(MenuItem::submenu("segment shape", std::move(shapes)));
        rows.push_back(MenuItem::separator());
    }
    rows.push_back(MenuItem::item("thin", on_lane<actions::ThinCurve>(lane)));
    rows.push_back(MenuItem::item("hide lane", on_lane<actions::ToggleAutomationLane>(lane)));
    rows.push_back(MenuItem::destructive("clear", on_lane<actions::ClearCurve>(lane)));
    return rows;
}

}  // namespace velmora::context_menu
