/*
 * Builds the rows for the snap and clock controls from the values passed in, without changing them
 * or keeping any state. Constant tables fix which options appear and in what order; a loop puts
 * each option into a fresh action and has choice_label mark the current one. The marks show the
 * values at the time of building, so a list has to be built again after a change.
 */
#include "app/ui/context_menu/toolbar_menus.hpp"

#include <array>
#include <string_view>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/context_menu/choice.hpp"
#include "model/time/clock.hpp"
#include "model/time/snap.hpp"

namespace velmora::context_menu {

namespace {

constexpr std::array kGrids = {
    Grid::NoGrid,  Grid::Auto,           Grid::Bars,       Grid::Halves, Grid::Beats,  Grid::QuarterTriplets,
    Grid::Eighths, Grid::EighthTriplets, Grid::Sixteenths, Grid::Frames, Grid::Seconds};
constexpr std::array kMagnets = {MagnetFamily::ClipEdges, MagnetFamily::Structure, MagnetFamily::Cursor};
constexpr std::array kModes = {SnapMode::Landing, SnapMode::Travel};

struct ClockWords {
    Clock::Kind kind;
    std::string_view words;
};
// The array's size is written out, so adding a clock here means raising the 4 as well.
constexpr std::array<ClockWords, 4> kClocks = {{
    {Clock::Bars, "bars, beats and ticks"},
    {Clock::Timecode, "timecode (picture)"},
    {Clock::Time, "minutes and seconds"},
    {Clock::Samples, "samples"},
}};

}  // namespace

std::vector<MenuItem> snap_menu_items(const Snap& snap) {
    std::vector<MenuItem> grid;
    for (const Grid g : kGrids) {
        actions::SetSnapGrid set;
        set.grid = g;
        grid.push_back(MenuItem::item(choice_label(snap.on && snap.grid == g, g.label()), set));
    }
    std::vector<MenuItem> magnets;
    // Magnets are independent of each other, so each row toggles its own family, while grid and
    // movement rows set one value.
    for (const MagnetFamily m : kMagnets) {
        actions::ToggleSnapMagnet toggle;
        toggle.magnet = m;
        magnets.push_back(MenuItem::item(choice_label(snap.armed(m), label(m)), toggle));
    }
    std::vector<MenuItem> movement;
    for (const SnapMode mode : kModes) {
        actions::SetSnapMode set;
        set.mode = mode;
        movement.push_back(MenuItem::item(choice_label(snap.mode == mode, label(mode)), set));
    }

    std::vector<MenuItem> rows;
    // The wording stays the same in both states; only the mark tells whether snapping is on.
    rows.push_back(MenuItem::item(choice_label(snap.on, "snapping on"), actions::ToggleSnap{}));
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::submenu("grid", std::move(grid)));
    rows.push_back(MenuItem::submenu("magnets", std::move(magnets)));
    rows.push_back(MenuItem::submenu("movement", std::move(movement)));
    return rows;
}

std::vector<MenuItem> clock_menu_items(Clock current) {
    std::vector<MenuItem> rows;
    for (const auto& [kind, words] : kClocks) {
        actions::SetTimeFormat set;
        set.clock = kind;
        // The kind is wrapped in a Clock so that whole clocks are compared.
        rows.push_back(MenuItem::item(choice_label(current == Clock(kind), words), set));
    }
    rows.push_back(MenuItem::separator());
    rows.push_back(MenuItem::item("project settings…", actions::OpenProjectSettings{}));
    return rows;
}

}  // namespace velmora::context_menu
