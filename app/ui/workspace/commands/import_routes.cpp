// Rows of the route table: event files through the import sheet, the sheet's steps and
// switches, and the answer to the question how dropped files arrive.
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/import/import_plan.hpp"

namespace velmora::ui::commands {

namespace {

// Flips one of the open sheet's adopt flags; nothing without a sheet.
template <bool import::ImportPlan::*Flag>
void toggle_flag(Workspace& w, Cx& cx) {
    if (!w.import_sheet) return;
    bool& flag = w.import_sheet->plan.*Flag;
    flag = !flag;
    cx.notify();
}

}  // namespace

void install_import_routes(const Routes& r) {
    route<actions::ImportEvents>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.import_events(window, cx); });
    route<actions::AdvanceImport>(
        r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) { w.advance_import(cx); });
    route<actions::CycleImportDestination>(
        r, [](Workspace& w, const actions::CycleImportDestination& a, gui::Window&, Cx& cx) {
            w.cycle_import_destination(a.source, cx);
        });
    route<actions::ToggleImportTempo>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        toggle_flag<&import::ImportPlan::adopt_tempo>(w, cx);
    });
    route<actions::ToggleImportKey>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        toggle_flag<&import::ImportPlan::adopt_key>(w, cx);
    });
    // The files land where they were dropped; the ledger entry sits at the playhead.
    session_route<actions::TakeArrival>(
        r, [](Session& s, const actions::TakeArrival& a, std::uint64_t at, gui::Context<Session>& scx) {
            if (a.choice > 1) return;
            const auto choice = a.choice == 0 ? import::ArrivalChoice::Split : import::ArrivalChoice::Keep;
            s.commit_arrivals(choice, a.at, at, scx);
        });
}

}  // namespace velmora::ui::commands
