// The delivery view's bottom bar: the delivery folder, the last failure, the running render,
// the summary of the next export, and the export, cancel or blocked action.
#include <array>
#include <string>
#include <utility>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/deliver_view/delivery_widgets.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "base/text.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/delivery/export_job.hpp"
#include "model/delivery/finding.hpp"

namespace velmora::ui::deliver {

namespace {

// Compact, default, large, huge.
constexpr std::array<float, 4> kFolderKeyWidths{282, 320, 368, 422};
// Caps the file name of the running render, so that a long name cannot push the progress track and
// the cancel key out of the bar.
constexpr std::array<float, 4> kRunningNameWidths{176, 200, 230, 264};
constexpr std::array<float, 4> kProgressWidths{123, 140, 161, 185};
constexpr std::array<float, 4> kBlockingMessageWidths{246, 280, 322, 370};

// Has no width limit of its own; text of unpredictable length goes through export_bar_cut instead.
gui::Div export_bar_text(std::string text, std::size_t step, gui::Rgba colour, const Theme& theme) {
    gui::Div t;
    t.style.text.size = gui::FontSize::px(theme.text_size(step));
    t.style.text.color = colour;
    t.style.text.wrap = false;
    t.child(gui::text(std::move(text)));
    return t;
}

// One clipped line, cut at its end, no wider than `widest`.
gui::Div export_bar_cut(std::string text, std::size_t step, gui::Rgba colour, float widest,
                        const Theme& theme) {
    gui::Div t = export_bar_text(std::move(text), step, colour, theme);
    t.style.max_size.width = gui::px(widest);
    // In flex layout an item normally keeps its content's width as a lower bound. The zero minimum
    // lifts that, so a crowded row can squeeze the text below `widest`.
    t.style.min_size.width = gui::px(0);
    t.style.overflow_x = gui::Overflow::Hidden;
    t.style.text.truncate = gui::Truncate::End;
    return t;
}

// The line itself refuses to shrink; inside it, only texts made by export_bar_cut can give way.
gui::Div export_bar_line(float gap) {
    gui::Div line;
    line.style.flex_none();
    line.style.direction = gui::FlexDirection::Row;
    line.style.align_items = gui::Align::Center;
    line.style.gap_x = gap;
    return line;
}

}  // namespace

// Children are added from left to right: folder, spacer, failure, progress or summary, and last
// one of three endings, which are cancel, export or blocked. in.job must not be null. in.plan and
// in.findings are read only while no render is running and must be valid then; in.folder may be
// null.
gui::Div export_bar(const ExportBarInputs& in, const Theme& theme) {
    const delivery::Export& job = *in.job;
    gui::Div bar;
    bar.id = gui::ElementId("deliver-export-bar");
    bar.style.flex_none();
    bar.style.position = gui::Position::Relative;
    bar.style.direction = gui::FlexDirection::Row;
    bar.style.align_items = gui::Align::Center;
    bar.style.gap_x = theme.spacing(3);
    bar.style.padding.left = theme.spacing(5);
    bar.style.padding.right = theme.spacing(5);
    // Derived from the theme alone, so the bar keeps its height when its contents change between
    // idle, running and blocked.
    bar.style.size.height = gui::px(theme.text_size(5) + 2 * theme.spacing(4) + 2 * theme.spacing(2));
    bar.style.background = theme.shaded_fill();
    bar.style.border_widths.top = 1;
    bar.style.border_color = theme.rule();
    add_edges(bar, edge_recessed(theme));

    bar.child(silk("to", theme));
    // A null pointer and an empty optional both count as no folder. The null test comes first, and
    // the path below is dereferenced only behind this flag.
    const bool has_folder = in.folder != nullptr && in.folder->has_value();
    gui::Div folder = key(gui::ElementId("delivery-folder"), theme);
    folder.style.max_size.width = gui::px(by_scale(kFolderKeyWidths, theme));
    folder.style.min_size.width = gui::px(0);
    folder.style.overflow_x = gui::Overflow::Hidden;
    folder.style.text.wrap = false;
    // Cutting at the start keeps the end of the path visible, where the chosen folder's own name
    // stands.
    folder.style.text.truncate = gui::Truncate::Start;
    folder.style.text.color = has_folder ? theme.label() : theme.muted_text();
    // The path as the platform prints it: invalid UTF-8 shows as replacement characters.
    folder.child(gui::text(has_folder ? text::from_utf8_lossy((*in.folder)->native())
                                      : std::string("choose a folder\u2026")));
    dispatch_and_stop(folder, actions::ChooseDeliveryFolder::boxed());
    bar.child(std::move(folder));
    bar.child(silk("this machine", theme));
    // Takes the free width, which keeps the folder at the left and everything added after it at
    // the right edge.
    gui::Div spacer;
    spacer.style.flex_1();
    bar.child(std::move(spacer));

    // Independent of the branches below: a failure text shows for as long as job.status holds one,
    // also beside a running render or the summary.
    if (job.status) {
        gui::Div failure = export_bar_line(theme.spacing(1));
        failure.id = gui::ElementId("export-failure");
        failure.child(led(theme.failure(), theme));
        failure.child(export_bar_text(*job.status, 2, theme.failure(), theme));
        bar.child(std::move(failure));
    }

    // Progress and summary share one place in the bar, so the summary of the next export is hidden
    // while a render runs.
    if (job.current) {
        gui::Div running = export_bar_line(theme.spacing(2));
        running.id = gui::ElementId("export-running");
        running.child(export_bar_cut(job.current->render.file_name, 2, theme.secondary_text(),
                                     by_scale(kRunningNameWidths, theme), theme));
        gui::Div track;
        track.id = gui::ElementId("export-progress");
        track.style.flex_none();
        track.style.size = {gui::px(by_scale(kProgressWidths, theme)), gui::px(6)};
        track.style.radii = gui::Corners<float>::all(3);
        track.style.border_widths = gui::Edges<float>::all(1);
        track.style.border_color = theme.screen_edge();
        track.style.background = theme.screen_fill();
        // Clipping on both axes keeps the fill from painting outside the track.
        track.style.overflow_x = gui::Overflow::Hidden;
        track.style.overflow_y = gui::Overflow::Hidden;
        gui::Div done;
        done.id = gui::ElementId("export-progress-done");
        done.style.flex_none();
        // The fill is sized relative to the track: at the default scale the track is 140 wide, so
        // a fraction of 0.25 fills about 35 points of it. The fraction is passed on as it comes,
        // without a range check here.
        done.style.size = {gui::Length::fraction(job.current->fraction()), gui::Length::full()};
        done.style.background = theme.solo();
        track.child(std::move(done));
        running.child(std::move(track));
        bar.child(std::move(running));
    } else if (!in.plan->renders.empty()) {
        gui::Div summary = export_bar_text(summary_text(in.plan->file_count(), in.plan->bytes()), 0,
                                           theme.muted_text(), theme);
        summary.id = gui::ElementId("export-summary");
        summary.style.flex_none();
        // export_bar_text sets size and colour but no family, so the mono font for the figures is
        // added here.
        summary.style.text.family = std::string(theme.mono_font());
        bar.child(std::move(summary));
    }

    // While a render runs, cancelling is the only export action offered. The early return also
    // means the findings are not looked at until the render has ended.
    if (job.current) {
        gui::Div cancel = key(gui::ElementId("cancel-export"), theme);
        cancel.child(gui::text("cancel"));
        dispatch_and_stop(cancel, actions::CancelExport::boxed());
        bar.child(std::move(cancel));
        return bar;
    }
    // The bar has room for one message, so the first Block in list order is taken: with Warn,
    // Block A, Block B it shows A, and B comes up once A is gone. Warn and Pass findings do not
    // hold the export back. The pointer refers into in.findings and is used only within this call.
    const delivery::Finding* failing = nullptr;
    for (const auto& f : *in.findings) {
        if (f.level == delivery::FindingLevel::Block) {
            failing = &f;
            break;
        }
    }
    if (failing == nullptr) {
        gui::Div go = key(gui::ElementId("export-set"), theme);
        go.child(gui::text("export set"));
        dispatch_and_stop(go, actions::ExportSet::boxed());
        bar.child(std::move(go));
        return bar;
    }
    gui::Div blocked = export_bar_line(theme.spacing(2));
    blocked.id = gui::ElementId("export-blocked");
    blocked.child(severity_chip(delivery::FindingLevel::Block, theme));
    gui::Div why =
        export_bar_cut(failing->text, 2, theme.text(), by_scale(kBlockingMessageWidths, theme), theme);
    why.id = gui::ElementId("export-blocked-message");
    blocked.child(std::move(why));
    // Carries the same caption as the export key but is a plain Div without an action, so pressing
    // it dispatches nothing. It must not be given ExportSet, since this branch is the one where a
    // Block finding stands.
    gui::Div plate;
    plate.id = gui::ElementId("export-plate");
    plate.style.flex_none();
    plate.style.direction = gui::FlexDirection::Row;
    plate.style.align_items = gui::Align::Center;
    // Text height plus padding above and below, so the plate grows with the theme's scale.
    plate.style.size.height = gui::px(theme.text_size(2) + 2 * theme.spacing(2));
    plate.style.padding.left = theme.spacing(3);
    plate.style.padding.right = theme.spacing(3);
    plate.style.radii = gui::Corners<float>::all(3);
    plate.style.border_widths = gui::Edges<float>::all(1);
    plate.style.border_color = theme.border();
    plate.style.background = theme.shaded_fill();
    plate.style.text.family = std::string(theme.mono_font());
    plate.style.text.size = gui::FontSize::px(theme.text_size(2));
    plate.style.text.color = theme.muted_text();
    plate.style.text.wrap = false;
    plate.child(gui::text("export set"));
    blocked.child(std::move(plate));
    bar.child(std::move(blocked));
    return bar;
}

}  // namespace velmora::ui::deliver
