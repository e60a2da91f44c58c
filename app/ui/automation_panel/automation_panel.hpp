// The automation manager in the bottom slot: the automated lanes of the selected track, one
// row each with its label, point count and range, its value at the playhead and keys to show,
// jump to, thin and clear it. Collapses to its header; its height follows its resize handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "gui/core/window.hpp"
#include "model/editor/binding_ref.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui {

// What one row of the list shows, made by the panel's render.
struct BindingRow {
    editor::BindingRef binding;
    std::string label;
    std::string summary;
    std::optional<std::string> value;  // at the playhead
    std::uint8_t kind = 0;             // 0 a track or device parameter, 1 a clip's, 2 a controller lane
    bool shown = false;                // in the arrangement

    friend bool operator==(const BindingRow&, const BindingRow&) = default;
};

// The tag of a row's kind: "curve", "clip" or "lane".
std::string_view binding_kind_tag(std::uint8_t kind);

inline constexpr float kAutomationPanelHeight = 208.0f;
inline constexpr float kAutomationPanelCollapsed = 26.0f;
// The heights its resize handle keeps to.
inline constexpr float kAutomationPanelMinHeight = 92.0f;
inline constexpr float kAutomationPanelMaxHeight = 420.0f;

struct AutomationPanel {
    gui::Entity<Session> session;
    gui::Entity<editing::Editor> editor;
    gui::Entity<transport::Transport> transport;
    gui::Entity<help::HelpMode> help;
    gui::FocusHandle focus;
    bool expanded = true;
    float height = kAutomationPanelHeight;

    // What the panel takes of the bottom slot: its height, or its header's while collapsed.
    float shown_height() const { return expanded ? height : kAutomationPanelCollapsed; }

    // Observes the four models: any notification redraws the panel.
    static AutomationPanel create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                                  gui::Entity<transport::Transport> transport,
                                  gui::Entity<help::HelpMode> help, gui::Context<AutomationPanel>& cx);

    // The rows of the selected track's lanes that hold points, in lane order.
    std::vector<BindingRow> rows(const gui::App& app) const;
    // One row: tag, label, summary, value and its four keys.
    gui::Div row(const BindingRow& r, const Theme& theme, gui::App& app) const;

    gui::AnyElement render(gui::Window& window, gui::Context<AutomationPanel>& cx);
};

}  // namespace velmora::ui
