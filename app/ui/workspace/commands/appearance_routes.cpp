// Route rows of appearance, diagnostics and the agent server: the theme and type scale (the
// application's, shown in every window), the two engine dumps a release build does not carry,
// and the startup notice, share sheet and agent panel.
#include <utility>

#include "app/mcp_host.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "base/log.hpp"

namespace velmora::ui::commands {

namespace {

constexpr const char* kAppearanceRoutesTarget = "velmora::ui::workspace";

settings::TypeScaleSetting setting_of(TypeScale scale) {
    return static_cast<settings::TypeScaleSetting>(static_cast<std::uint8_t>(scale));
}

// Moves the type scale to what `next` makes of it; at either end of the ladder, or when
// already there, nothing changes and nothing is written.
template <class Next>
auto rescale(Next next) {
    return [next](Workspace&, const auto&, gui::Window& window, Cx& cx) {
        gui::App& app = cx.app();
        const Theme& current = theme::current(app);
        const TypeScale scale = next(current.type_scale());
        if (scale == current.type_scale()) return;
        app.set_global<Theme>(current.with_type_scale(scale));
        settings::update(window.windows(),
                         [scale](settings::Settings& s) { s.appearance.type_scale = setting_of(scale); });
        window.windows().refresh_windows();
    };
}

TypeScale step(TypeScale scale, int by) {
    const int at = static_cast<int>(scale) + by;
    if (at < static_cast<int>(TypeScale::Compact) || at > static_cast<int>(TypeScale::Huge)) return scale;
    return static_cast<TypeScale>(at);
}

// Closes the other sheets, then opens the one `flag` names.
auto open_panel(bool Workspace::*flag) {
    return [flag](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        w.close_modals(cx);
        w.*flag = true;
        cx.notify();
    };
}

}  // namespace

void install_appearance_routes(const Routes& r) {
    route<actions::ToggleTheme>(r, [](Workspace&, const auto&, gui::Window& window, Cx& cx) {
        gui::App& app = cx.app();
        const Theme& current = theme::current(app);
        const bool to_dark = !current.is_dark();
        app.set_global<Theme>(
            (to_dark ? Theme::dark() : Theme::light()).with_type_scale(current.type_scale()));
        settings::update(window.windows(), [to_dark](settings::Settings& s) {
            s.appearance.theme = to_dark ? settings::ThemeSetting::Dark : settings::ThemeSetting::Light;
        });
        window.windows().refresh_windows();
    });
    route<actions::IncreaseTypeScale>(r, rescale([](TypeScale s) { return step(s, 1); }));
    route<actions::DecreaseTypeScale>(r, rescale([](TypeScale s) { return step(s, -1); }));
    route<actions::ResetTypeScale>(r, rescale([](TypeScale) { return TypeScale::Default; }));

    route<actions::DumpEngineGraph>(r, [](Workspace&, const auto&, gui::Window&, Cx&) {
        VELMORA_WARN(kAppearanceRoutesTarget, "no engine graph: {}",
                     "the engine graph dump is a debug-build instrument; this is a release build");
    });
    route<actions::DumpTimelineDocument>(r, [](Workspace&, const auto&, gui::Window&, Cx&) {
        VELMORA_WARN(kAppearanceRoutesTarget, "no engine timeline: {}",
                     "the engine timeline dump is a debug-build instrument; this is a release build");
    });

    route<actions::ShowStartupReport>(r, open_panel(&Workspace::startup_notice_open));
    route<actions::ShareSession>(r, open_panel(&Workspace::share_open));
    route<actions::OpenMcpPanel>(r, open_panel(&Workspace::mcp_panel_open));
    route<actions::ToggleMcpServer>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        w.mcp.update(cx.app(), [](mcp_host::McpHost& host, mcp_host::McpHost::Cx& hcx) { host.toggle(hcx); });
        cx.notify();
    });
}

}  // namespace velmora::ui::commands
