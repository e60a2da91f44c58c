/*
 * Opens a second window beside the harness's project window and draws one device card in it from
 * the same chain panel, so both work on shared state. Input goes to the card window and is
 * followed by settling, which means queries read a frame that already reflects it. Actions
 * dispatched there collect in a shared list until they are taken or routed through the harness.
 */
#include "app/ui/testing/card_rig.hpp"

#include <utility>

#include "app/ui/chain_panel/device_card.hpp"
#include "base/error.hpp"
#include "gui/core/headless_platform.hpp"
#include "model/session/session.hpp"

namespace velmora::ui::testing {
namespace {

// Draws the card of one device of the panel's session, again whenever the panel notifies, and
// follows the pointer and the left release for the panel's parameter gesture as the panel's
// own root does.
struct CardScene {
    using Cx = gui::Context<CardScene>;
    gui::Entity<ChainPanel> panel;
    TrackId track = 0;
    DeviceId device = 0;

    gui::AnyElement render(gui::Window& window, Cx& cx) {
        gui::Div root;
        root.id = gui::ElementId("card-scene");
        root.style.size_full();
        root.style.align_items = gui::Align::Start;
        gui::Listeners& on = gui::listeners(root);
        // The listeners outlive this render call, so they capture the panel's entity handle by
        // value. A move matters only while a parameter drag is open, and only its vertical
        // position is used.
        on.on_mouse_move([panel = panel](const gui::MouseMoveEvent& e, gui::EventContext& ec) {
            panel.update(ec.app(), [&](ChainPanel& p, ChainPanel::Cx& pcx) {
                if (p.param_drag) p.move_param_drag(e.position.y, ec.window(), pcx);
            });
        });
        const auto release = [panel = panel](const gui::MouseUpEvent&, gui::EventContext& ec) {
            panel.update(ec.app(),
                         [&](ChainPanel& p, ChainPanel::Cx& pcx) { p.end_param_drag(ec.window(), pcx); });
        };
        on.on_mouse_up(gui::MouseButton::Left, release);
        // A drag may end with the pointer outside the root. Without this second registration such
        // a release would leave the parameter drag open.
        on.mouse_up_out.push_back({gui::Phase::Bubble, gui::MouseButton::Left, release});
        // The card is built inside the panel's update because `render_device` needs the panel and
        // its context. Track and device are looked up by id on every render, so no pointer into
        // the session outlives a change to it; if either is gone, an empty element is drawn.
        root.child(panel.update(cx.app(), [&](ChainPanel& p, ChainPanel::Cx& pcx) -> gui::AnyElement {
            const Track* t = p.session.read(pcx.app()).track(track);
            if (t == nullptr) return gui::Div{};
            for (std::size_t i = 0; i < t->chain.spine.size(); ++i)
                if (t->chain.spine[i].id == device)
                    return render_device(p, CardPlace{track, &t->chain, i, &t->chain.spine[i]}, window, pcx);
            return gui::Div{};
        }));
        return root;
    }
};

}  // namespace

CardRig::CardRig(WorkspaceOptions options, TrackId track, DeviceId device, gui::Size size)
    : h_(std::make_unique<WorkspaceHarness>(std::move(options))), size_(size) {
    const gui::Entity<ChainPanel> panel = h_->w().chain_panel;
    gui::WindowOptions o;
    o.title = "card";
    o.size = size;
    o.root = [panel, track, device](gui::Window&, gui::App& app) -> gui::AnyView {
        return app.make<CardScene>([&](CardScene::Cx& cx) {
            // The scene holds no copy of the panel's state, so a panel notification has to be
            // passed on for the card to be redrawn. Detaching keeps the observation alive after
            // this statement.
            cx.observe(panel, [](CardScene&, const auto&, CardScene::Cx& scx) { scx.notify(); }).detach();
            return CardScene{panel, track, device};
        });
    };
    auto opened = h_->tw().windows().open_window(std::move(o));
    invariant(opened.has_value(), "the card window opens");
    handle_ = *opened;
    // The callback shares ownership of the list with the rig and stores clones, as it only borrows
    // the action it is given.
    window().on_dispatch([kept = dispatched_](const gui::Action& a) { kept->push_back(a.clone()); });
    // `back()` is taken to be the card window, so no other window may be opened between
    // `open_window` and this line.
    h_->tw().platform().opened().back()->resize(size_, 1);
    window().draw();
    settle();
}

CardRig::~CardRig() = default;

gui::Window& CardRig::window() { return *h_->tw().windows().get(handle_.id()); }

void CardRig::settle() {
    // The harness settles first because its work can make the card window need a frame, and a draw
    // can in turn queue more work, so each draw is followed by another pass. One needed frame
    // takes two passes: the first draws, the second finds nothing to do. The limit turns an
    // endless redraw into a failure.
    for (int i = 0; i < 100; ++i) {
        h_->settle();
        if (!window().needs_frame()) return;
        window().draw();
    }
    invariant(false, "the card window settles within 100 frames");
}

std::optional<gui::Bounds> CardRig::bounds(const gui::ElementId& id) {
    return window().frame().bounds_of(id);
}

gui::Point CardRig::centre(const gui::ElementId& id) {
    const auto b = bounds(id);
    invariant(b.has_value(), "the element is in the card window's last frame");
    // Half the size is added to the top left corner: left 10 and width 40 give x = 30.
    return {b->left() + b->size.width / 2, b->top() + b->size.height / 2};
}

std::string CardRig::text(const gui::ElementId& id) {
    std::string out;
    const gui::DisplayList& list = window().frame().display_list();
    for (const auto& item : list.items()) {
        const gui::GlobalElementId* owner = list.element_of(item);
        // Only the last part of the owner's id is compared, so text under an identified child is
        // left out, while elements with the same own id under different parents are all included.
        if (!owner || owner->last() != id) continue;
        if (const auto* line = std::get_if<gui::TextLine>(&item.op)) {
            if (!out.empty()) out += '\n';
            out += line->line->text;
        }
    }
    return out;
}

std::vector<gui::DisplayOp> CardRig::ops(const gui::ElementId& id) {
    std::vector<gui::DisplayOp> out;
    const gui::DisplayList& list = window().frame().display_list();
    for (const auto& item : list.items()) {
        const gui::GlobalElementId* owner = list.element_of(item);
        if (owner && owner->last() == id) out.push_back(item.op);
    }
    return out;
}

std::optional<gui::Style> CardRig::style(const gui::ElementId& id) {
    // The first matching element that has an id of its own and a recorded style wins; when none
    // matches, the result is empty.
    for (const auto& r : window().frame().elements())
        if (r.own_id && r.id.last() == id && r.style) return *r.style;
    return std::nullopt;
}

void CardRig::down(gui::Point p, gui::MouseButton b, int count) {
    window().mouse_down({p, b, {}, count});
    settle();
}

void CardRig::up(gui::Point p, gui::MouseButton b, int count) {
    window().mouse_up({p, b, {}, count});
    settle();
}

void CardRig::move(gui::Point p, std::optional<gui::MouseButton> pressed) {
    window().mouse_move({p, pressed, {}});
    settle();
}

// The vector is emptied in place and the pointer stays the same, so the dispatch callback goes on
// filling the list the rig reads.
std::vector<gui::BoxedAction> CardRig::take() { return std::exchange(*dispatched_, {}); }

std::vector<std::string> CardRig::names() const {
    std::vector<std::string> out;
    for (const auto& a : *dispatched_) out.emplace_back(a->name());
    return out;
}

void CardRig::route_kept() {
    // `take` empties the list before the first action is routed. An action the card window
    // dispatches during routing is therefore kept for later and cannot disturb this loop.
    for (gui::BoxedAction& a : take()) h_->route(std::move(a));
}

}  // namespace velmora::ui::testing
