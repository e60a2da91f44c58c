// The agent panel: the tool server's state, its socket and connect line with copy keys, the
// commands an agent can reach, and the switch.
#include <string>
#include <utility>

#include "app/mcp_host.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/mcp_panel/rows.hpp"
#include "app/ui/workspace/overlay_layer.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "gui/core/platform.hpp"

namespace velmora::ui {

namespace {

// Rows in the command list. The loop below passes 0 to 39 to catalog::command_at, so each of these
// indexes has to name a command.
constexpr std::size_t kCatalogCommands = 40;

// A key that puts `text` on the clipboard as plain text.
gui::Div copy_key(const char* id, std::string text, const Theme& theme) {
    gui::Div k = sheet_key(id, "copy", theme);
    // The closure owns its text, so a click copies what was shown when the panel was drawn, even
    // if the host has changed since.
    gui::listeners(k).on_click([text = std::move(text)](const gui::ClickEvent&, gui::EventContext& ec) {
        // Keeps the click from also reaching the elements around the key.
        ec.stop_propagation();
        ec.window().windows().platform().write_clipboard({text, std::nullopt});
    });
    return k;
}

// A label, with a copy key beside it when there is something to copy, and the text under it.
void add_copy_block(gui::Div& card, std::string_view label, const char* id,
                    const std::optional<std::string>& copied, std::string shown, const Theme& theme) {
    gui::Div head;
    head.style.align_items = gui::Align::Center;
    head.style.justify = gui::Justify::SpaceBetween;
    head.child(sheet_title(label, theme));
    if (copied) head.child(copy_key(id, *copied, theme));
    card.child(std::move(head));
    gui::Div value;
    // Built from the key's id to keep the two apart: "mcp-copy-socket" gives
    // "mcp-copy-socket-text".
    value.id = gui::ElementId(std::string(id) + "-text");
    value.style.text.family = std::string(theme.mono_font());
    value.style.text.size = gui::FontSize::px(theme.text_size(2));
    value.child(gui::text(std::move(shown)));
    card.child(std::move(value));
}

}  // namespace

Overlay render_agent_panel(const Workspace& w, gui::Window&, Workspace::Cx& cx, const Theme& theme) {
    if (!w.mcp_panel_open) return std::nullopt;
    const mcp_host::McpHost& host = w.mcp.read(cx.app());
    // Read once, so the state line and the switch's label agree within one drawing.
    const bool listening = host.running();
    // Captures nothing and takes the workspace as its argument, so the close key and the sheet
    // frame can share it.
    const auto close = [](Workspace& ws) { ws.mcp_panel_open = false; };

    gui::Div card = sheet_card(Sheet::AgentPanel, theme);
    card.child(sheet_title("mcp server", theme));
    card.child(
        sheet_line("Lets a local agent read this session and run the commands below. Every edit it makes is "
                   "one step of undo, in your history, with your ledger line.",
                   theme));
    if (host.error()) {
        gui::Div failure = sheet_line("could not listen — " + *host.error(), theme);
        failure.id = gui::ElementId("mcp-failure");
        card.child(std::move(failure));
    }

    card.child(sheet_title("state", theme));
    // The values are strings made for this drawing, not live views of the host; they change only
    // when the panel is rendered again.
    const std::pair<std::string_view, std::string> facts[] = {
        {"status", std::string(host.status())},
        {"clients", std::to_string(host.clients())},
        {"served", std::to_string(host.served())},
        {"last", host.last().value_or("—")},
    };
    for (std::size_t i = 0; i < std::size(facts); ++i) {
        gui::Div fact = mcp_panel::fact_row(facts[i].first, facts[i].second, theme);
        // The index is part of the id, so the four rows stay distinct: ("mcp-fact", 0) is the
        // status, ("mcp-fact", 3) the last entry.
        fact.id = gui::ElementId("mcp-fact", i);
        card.child(std::move(fact));
    }

    const std::optional<std::string> socket = host.socket();
    // Without a socket the block shows a dash and has no copy key.
    add_copy_block(card, "SOCKET", "mcp-copy-socket", socket, socket.value_or("—"), theme);
    const auto bridge = mcp_host::McpHost::bridge_path();
    const std::string connect = mcp_panel::connect_command(bridge);
    // The command's text is shown either way, but the copy key appears only when the bridge path
    // was found.
    add_copy_block(card, "CONNECT CLAUDE", "mcp-copy-connect", bridge ? std::optional(connect) : std::nullopt,
                   connect, theme);
    card.child(sheet_line("run once in a terminal — the server must be listening when Claude asks", theme));

    card.child(sheet_title("what it can reach", theme));
    gui::Div commands;
    commands.id = gui::ElementId("mcp-commands");
    commands.style.direction = gui::FlexDirection::Column;
    // The list scrolls inside this height, which keeps the forty rows from stretching the card.
    commands.style.max_size.height = gui::px(180);
    commands.style.overflow_y = gui::Overflow::Scroll;
    for (std::size_t i = 0; i < kCatalogCommands; ++i)
        commands.child(mcp_panel::command_row(catalog::command_at(i), theme));
    card.child(std::move(commands));
    gui::Div state = sheet_line(listening ? "a client may attach now" : "nothing is listening", theme);
    state.id = gui::ElementId("mcp-state");
    card.child(std::move(state));

    gui::Div keys = sheet_keys(theme);
    gui::Div toggle = sheet_key("mcp-toggle", listening ? "turn off" : "turn on", theme);
    // The handler holds the workspace weakly, so a click handler that is still around does not
    // keep it alive. The update's result is dropped because there is nothing to do if the
    // workspace is gone.
    gui::listeners(toggle).on_click([weak = cx.weak_entity()](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.stop_propagation();
        (void)weak.update(ec.app(), [](Workspace& ws, Workspace::Cx& wcx) {
            // Flips whatever state the host is in at the click, not the one the label was drawn
            // from. The panel stays open, and the notify after it asks for a redraw with the new
            // state.
            ws.mcp.update(wcx.app(), [](mcp_host::McpHost& h, mcp_host::McpHost::Cx& hcx) { h.toggle(hcx); });
            wcx.notify();
        });
    });
    keys.child(std::move(toggle));
    gui::Div done = sheet_key("mcp-done", "close", theme);
    close_on_click(done, cx.weak_entity(), close);
    keys.child(std::move(done));
    card.child(std::move(keys));
    // The frame gets the same close action as the "close" key, so both ways out only clear the
    // open flag and leave the server as it is.
    return sheet_frame(Sheet::AgentPanel, std::move(card), theme, cx.weak_entity(), close);
}

}  // namespace velmora::ui
