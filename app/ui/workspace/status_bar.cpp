// The status bar: record plan, selection, time range, format, tempo, meters, messages, save
// and engine state, the agent chip and the tool and help banners.
#include <fmt/format.h>

#include "app/mcp_host.hpp"
#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/mix_view/row_builders.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/workspace/status_text.hpp"
#include "app/ui/workspace/workspace_rows.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/playback/playback.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

using gui::px;

// One plain read-out. flex_none keeps it at its own width when the bar gets tight, and without a
// colour the text takes the one it inherits from the bar.
gui::Div item(std::string id, std::string text, std::optional<gui::Rgba> colour = std::nullopt) {
    gui::Div d;
    d.id = gui::ElementId(std::move(id));
    d.style.flex_none();
    d.style.align_items = gui::Align::Center;
    if (colour) d.style.text.color = *colour;
    d.child(gui::text(std::move(text)));
    return d;
}

// An LED and a text, under one id.
gui::Div lit(std::string id, std::optional<gui::Rgba> led_colour, std::string text, const Theme& theme) {
    gui::Div d;
    d.id = gui::ElementId(std::move(id));
    d.style.flex_none();
    d.style.align_items = gui::Align::Center;
    d.style.gap_x = theme.spacing(1);
    // An empty led_colour is passed on as it is. The MCP chip relies on this to show its LED
    // without a colour while the host isn't running.
    d.child(led(led_colour, theme));
    gui::Div label;
    label.child(gui::text(std::move(text)));
    d.child(std::move(label));
    return d;
}

// Offline and Building share one colour and Failed has its own. Every other phase takes entry 42
// through the default, so a newly added phase gets that colour too unless it is given a case here.
gui::Rgba engine_colour(playback::EnginePhase phase, const Theme& theme) {
    using P = playback::EnginePhase;
    switch (phase) {
        case P::Offline:
        case P::Building: return theme.entry(41);
        case P::Failed: return theme.entry(40);
        default: return theme.entry(42);
    }
}

}  // namespace

// Reads the models and builds the bar from left to right in the numbered order; the order of the
// child calls is the order on screen. Nothing is changed while drawing: the clear key sends an
// action, and the chip's listener updates the workspace later, on a click.
gui::Div render_status_bar(const Workspace& w, Workspace::Cx& cx, const Theme& theme) {
    gui::App& app = cx.app();
    const Session& s = w.session.read(app);
    const editing::Editor& e = w.editor.read(app);
    const transport::Transport& t = w.transport.read(app);
    const help::HelpMode& help = w.help.read(app);
    const mcp_host::McpHost& mcp = w.mcp.read(app);

    gui::Div bar;
    bar.id = gui::ElementId("status-bar");
    gui::Style& st = bar.style;
    // The height comes from bar_height, which the toolbar uses as well, so the two bars stay
    // equally high when the theme's sizes change.
    st.size.height = px(bar_height(theme));
    st.flex_none();
    st.align_items = gui::Align::Center;
    st.gap_x = theme.spacing(3);
    st.padding = {0, theme.spacing(4), 0, theme.spacing(4)};
    st.background = theme.entry(13);
    st.border_widths.top = 1;
    st.border_color = theme.entry(14);
    st.text.family = std::string(theme.mono_font());
    st.text.size = gui::FontSize::px(theme.text_size(1));

    // 1. what recording would do
    const auto plan = s.record_plan();
    // Three outcomes: a plan shows what would be recorded, a refusal shows its reason in entry 40,
    // and the refusal NothingArmed shows no line at all. Having no track armed is therefore not
    // presented as an error.
    if (plan) {
        bar.child(lit("record-line", theme.entry(41), "REC → " + plan->label(s), theme));
    } else if (!std::holds_alternative<RecordRefusal::NothingArmed>(plan.error().value)) {
        bar.child(lit("record-line", theme.entry(40), plan.error().label(), theme));
    }
    // 2. to 6.
    bar.child(item("selection-readout", selection_text(e.selection, s)));
    if (e.range) {
        const auto basis = session::basis_of(s);
        const Samples start = e.range->start, end = e.range->end;
        // An end before the start counts as length 0, so the subtraction can't go below zero. From
        // 48000 to 96000 the length is 48000 samples; from 96000 to 48000 it is 0.
        const Samples length{end.value >= start.value ? end.value - start.value : 0};
        gui::Div range;
        range.id = gui::ElementId("time-range");
        range.style.flex_none();
        range.style.align_items = gui::Align::Center;
        range.style.gap_x = theme.spacing(1);
        // Start, end and length go through the same clock and the same basis, so the three figures
        // are in one unit and can be compared by eye.
        range.child(
            item("time-range-text", fmt::format("RNG {} – {}  ({})", e.clock.format(start, basis),
                                                e.clock.format(end, basis), e.clock.format(length, basis))));
        gui::Div clear = state_key(gui::ElementId("clear-time-range"), "CLR", KeyState::Available, theme, 28);
        gui::listeners(clear).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.dispatch_action(actions::ClearTimeRange::boxed());
        });
        range.child(std::move(clear));
        bar.child(std::move(range));
    }
    bar.child(item("sample-format", sample_format_text(s.sample_rate, s.bit_depth)));
    bar.child(item("tempo", tempo_text(s.tempo.value)));
    bar.child(item("meters", "BUF —  RTL —  CPU —  DISK —"));
    // 7. and 8., then the flexible gap
    if (w.status_message) {
        // The colour hangs on the wording: a message counts as a failure when it begins with
        // exactly COULDN'T, in capitals and with the straight apostrophe. Code that sets
        // status_message has to keep that prefix, or its failure is drawn in the ordinary colour
        // 21.
        const bool failure = w.status_message->starts_with("COULDN'T");
        bar.child(item("status-message", *w.status_message, theme.entry(failure ? 40 : 21)));
    }
    const bool failed = w.project_status.kind == ProjectStatus::Failed;
    bar.child(item("save-state", save_state_text(w.project_status), theme.entry(failed ? 40 : 21)));
    gui::Div gap;
    // The gap takes the free width, which pushes the items added after it to the right end of the
    // bar.
    gap.style.flex_1();
    bar.child(std::move(gap));
    // 9. to 11.
    bar.child(item("model-label", "VLM–1 · REV 0.7.0"));
    bar.child(lit("engine-state", engine_colour(t.phase(), theme), t.status_text(), theme));
    std::optional<gui::Rgba> agent_led;
    // The chip's LED has three states: no colour while the host is stopped, entry 41 while it runs
    // with no client, entry 43 from the first client on.
    if (mcp.running()) agent_led = theme.entry(mcp.clients() > 0 ? 43 : 41);
    gui::Div chip = lit("mcp-chip", agent_led, mcp.running() ? "MCP" : "MCP OFF", theme);
    chip.style.cursor = gui::Cursor::PointingHand;
    // The listener outlives this call, so it holds a weak handle and not the reference w. It
    // doesn't keep the workspace alive either.
    const auto owner = cx.weak_entity();
    gui::listeners(chip).on_click([owner](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.stop_propagation();
        (void)owner.update(ec.app(), [](Workspace& ws, Workspace::Cx& wcx) {
            // The modals are closed before the flag is set, so the closing can't undo the opening
            // of this panel.
            ws.close_modals(wcx);
            ws.mcp_panel_open = true;
            wcx.notify();
        });
    });
    bar.child(std::move(chip));
    // 12. banners, the tool's first
    std::vector<mix_view::Banner> banners;
    // The order of the pushes is the order on screen. With a tool other than the pointer active
    // and help mode on, both banners appear; with neither, the list is empty.
    if (const auto banner = tool_banner(e.tool)) banners.push_back({"tool-banner", std::string(*banner)});
    if (help.on) banners.push_back({"help-banner", help_banner(help.hovered)});
    for (gui::Div& row : mix_view::banner_rows(banners, theme)) bar.child(std::move(row));

    // The bar is wrapped as a whole, after its last child is in, so it counts as one help subject.
    return help::helpable(std::move(bar), w.help, help::HelpSubject::of(help::HelpSubject::Kind::StatusBar),
                          theme, app);
}

}  // namespace velmora::ui
