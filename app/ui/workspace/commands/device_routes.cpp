// Rows of the route table: parameters bound to curves and the tracks' device chains, one
// session command and one step of undo each, and the chain brought into the bottom slot.
#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"

namespace velmora::ui::commands {

namespace {

using SessionCx = gui::Context<Session>;

// The chain takes the slot and opens; an open chain already there is left alone.
void show_chain(Workspace& w, const actions::ShowChain&, gui::Window&, Cx& cx) {
    if (w.bottom_slot != BottomSlot::Chain) {
        w.bottom_slot = BottomSlot::Chain;
        cx.notify();
    }
    w.chain_panel.update(cx.app(), [](ChainPanel& p, gui::Context<ChainPanel>& pcx) {
        if (p.open) return;
        p.open = true;
        pcx.notify();
    });
}

}  // namespace

void install_device_routes(const Routes& r) {
    session_route<actions::BindParam>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        s.bind_param(a.param, at, scx);
    });
    session_route<actions::BindClipParam>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        s.bind_clip_param(a.track, a.clip, a.param, at, scx);
    });
    session_route<actions::InsertDevice>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.insert_device(a.track, a.spec, a.wanted, at, scx);
    });
    session_route<actions::RemoveDevice>(r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
        return s.remove_device(a.track, a.device, at, scx);
    });
    session_route<actions::ToggleDeviceBypass>(
        r, [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
            s.toggle_bypass(a.track, a.device, at, scx);
        });
    session_route<actions::SetDeviceParam>(r,
                                           [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
                                               return s.set_device_param(a.device, a.param, a.value, at, scx);
                                           });
    session_route<actions::SwapInstrument>(r,
                                           [](Session& s, const auto& a, std::uint64_t at, SessionCx& scx) {
                                               return s.swap_instrument(a.track, a.row, at, scx);
                                           });
    route<actions::ShowChain>(r, show_chain);
}

}  // namespace velmora::ui::commands
