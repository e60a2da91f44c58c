// The ledger panel on the right of the edit view: the session's ledger entries (all but
// comments) with their positions in the editor's clock mode, filter chips by kind, a click that
// locates the playhead, and a 14-point gutter while collapsed that shows a tick per entry and a
// light when the ledger changed unseen. Its open flag and width live in the layout settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/ledger/ledger_entry.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

// "marker", "comment", "revision", "conform", "delivery".
std::string_view ledger_kind_label(LedgerKind kind);
// The kind's colour: accent, secondary text, muted text, warning, pass.
gui::Rgba ledger_kind_colour(LedgerKind kind, const Theme& theme);
// Listed and counted: not a comment, and of the filter's kind when there is one.
bool ledger_entry_visible(const LedgerEntry& entry, std::optional<LedgerKind> filter);
// Where a tick's top sits, as a fraction of the gutter's height: 0.96 × position ÷ length,
// the ratio capped at 1; 0 for a session of no length.
float ledger_tick_fraction(std::uint64_t position, std::uint64_t length);

struct LedgerPanel {
    using Cx = gui::Context<LedgerPanel>;

    // The entry last clicked, by its index in the whole ledger; kept as it is when the ledger
    // changes.
    std::optional<std::size_t> selected{};
    gui::FocusHandle focus;
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<help::HelpMode> help;
    gui::ScrollHandle scroll{gui::GlobalElementId{{gui::ElementId("ledger-list")}}};
    float width = 240;
    bool open = false;
    // The ledger changed while the panel was collapsed.
    bool unseen = false;
    // The one kind listed; none lists all.
    std::optional<LedgerKind> filter{};

    // Observes the session, the editor and the help mode (each redraws the panel), listens for
    // ledger changes while collapsed, and takes its open flag and width from the settings.
    static LedgerPanel create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                              gui::Entity<help::HelpMode> help, Cx& cx);

    // The width from a resize: clamped to 180..520, 240 when not finite; written and redrawn
    // only when it changed.
    void resize_to(float proposed, gui::Windows& windows, Cx& cx);

    // What the panel takes of the window's width: its width, or its gutter's while collapsed.
    float shown_width() const { return open ? width : 14; }

    gui::AnyElement render(gui::Window& window, Cx& cx);
    // A filter chip showing `kind`'s entries (all with none); a click sets the filter.
    gui::Div ledger_chip(gui::ElementId id, std::string_view label, std::optional<LedgerKind> kind,
                         const Theme& theme, Cx& cx) const;
};

}  // namespace velmora::ui
