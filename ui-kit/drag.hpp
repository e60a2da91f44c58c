// The UI kit's drag vocabulary: the roles a set of drag rules plays (`Reason`, `Outcome`,
// `DragRules`), the verdict a hover gets (`Verdict`: whole zone, gap, span or refused), and
// `DragState`, the window's drag gesture generic over the rules.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "gui/core/app.hpp"

namespace velmora::ui_kit {

// Why a drop cannot happen; the views show its label.
template <class R>
concept Reason = std::copyable<R> && requires(const R& r) {
    { r.label() } -> std::convertible_to<std::string>;
};

// What a drop would do; the views show its label.
template <class P>
concept Outcome = requires(const P& p) {
    { p.label() } -> std::convertible_to<std::string>;
};

// Where on the hovered zone a planned drop lands: the whole zone, before one row (or
// device), or over a stretch of time given by a start and a length.
struct Landing {
    enum class Kind : std::uint8_t { Whole, Gap, Span };
    using enum Kind;

    Kind kind = Kind::Whole;
    std::size_t index = 0;     // Gap only
    std::uint64_t start = 0;   // Span only
    std::uint64_t length = 0;  // Span only

    friend bool operator==(const Landing&, const Landing&) = default;
};

// The answer of a set of rules for one hover: a plan with its landing, or a refusal.
template <Outcome Plan, Reason Why>
struct Verdict {
    struct Whole {
        Plan plan;
    };
    struct Gap {
        std::size_t index = 0;
        Plan plan;
    };
    struct Span {
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        Plan plan;
    };
    struct Refused {
        Why reason;
    };

    std::variant<Whole, Gap, Span, Refused> form;

    static Verdict whole(Plan plan) { return {Whole{std::move(plan)}}; }
    static Verdict gap(std::size_t index, Plan plan) { return {Gap{index, std::move(plan)}}; }
    static Verdict span(std::uint64_t start, std::uint64_t length, Plan plan) {
        return {Span{start, length, std::move(plan)}};
    }
    static Verdict refused(Why reason) { return {Refused{std::move(reason)}}; }

    // The plan of any of the three planned forms; nullptr when refused.
    const Plan* plan() const {
        if (const auto* w = std::get_if<Whole>(&form)) return &w->plan;
        if (const auto* g = std::get_if<Gap>(&form)) return &g->plan;
        if (const auto* s = std::get_if<Span>(&form)) return &s->plan;
        return nullptr;
    }
    const Why* refusal() const {
        const auto* r = std::get_if<Refused>(&form);
        return r == nullptr ? nullptr : &r->reason;
    }
    // Where the plan lands; nothing when refused.
    std::optional<Landing> landing() const {
        if (const auto* g = std::get_if<Gap>(&form)) return Landing{Landing::Kind::Gap, g->index, 0, 0};
        if (const auto* s = std::get_if<Span>(&form))
            return Landing{Landing::Kind::Span, 0, s->start, s->length};
        if (std::holds_alternative<Whole>(form)) return Landing{};
        return std::nullopt;
    }
    // The plan's label or the refusal's.
    std::string label() const {
        if (const Plan* p = plan()) return p->label();
        return std::get<Refused>(form).reason.label();
    }
};

// A set of drag rules is its own payload type (what is being dragged), with the zones it
// may be dropped on, the pointer report the views give for a zone (which names the zone)
// and the model it reads:
// - `title(model)`: a short text for the drag, or nothing when the dragged thing is gone;
// - `targets(zone)`: whether that zone can take the payload at all;
// - `resolve(flag, point, model, grab)`: the verdict of a drop at the point;
// - `not_a_target()`: the reason given for a zone that cannot take the payload.
// Two zone values are the same zone when they compare equal.
template <class R>
concept DragRules = std::copyable<R> &&
    requires(const R& rules, const typename R::Model& model, const typename R::Zone& zone,
             const typename R::Point& point) {
    typename R::Plan;
    typename R::Why;
    requires Outcome<typename R::Plan>;
    requires Reason<typename R::Why>;
    requires std::equality_comparable<typename R::Zone>;
    { R::zone_of(point) } -> std::convertible_to<typename R::Zone>;
    { rules.title(model) } -> std::same_as<std::optional<std::string>>;
    { rules.targets(zone) } -> std::same_as<bool>;
    { rules.resolve(true, point, model, 0.0f) } -> std::same_as<Verdict<typename R::Plan, typename R::Why>>;
    { R::not_a_target() } -> std::same_as<typename R::Why>;
};

// How one drop zone should look: no drag (idle), a drag it can never take (inert), a drag
// it can take but not hovered or not yet judged (open), or hovered with a plan (accepted)
// or a refusal (refused).
enum class ZoneKind : std::uint8_t { Idle, Inert, Open, Accepted, Refused };

template <class Rules>
struct ZoneState {
    ZoneKind kind = ZoneKind::Idle;
    Landing landing;                            // Accepted only
    std::optional<typename Rules::Why> reason;  // Refused only
};

// The drag in progress over one window, generic over its rules. A model object of the UI
// framework: every change notifies its observers so that all drop zones redraw.
template <DragRules Rules>
class DragState {
public:
    using Model = typename Rules::Model;
    using Zone = typename Rules::Zone;
    using Point = typename Rules::Point;
    using Judged = Verdict<typename Rules::Plan, typename Rules::Why>;
    using Cx = gui::Context<DragState>;

    struct Drag {
        Rules payload;
        bool flag = false;
        float grab = 0.0f;
        std::string title;
        std::optional<Zone> hovered;
        std::optional<Judged> verdict;
    };

    explicit DragState(gui::Entity<Model> model) : model_(std::move(model)) {}

    const std::optional<Drag>& current() const { return drag_; }
    const gui::Entity<Model>& model() const { return model_; }

    // Starts a drag when the rules give the payload a title; a drag in progress is
    // replaced. Without a title nothing happens.
    void begin(Rules payload, bool flag, float grab, Cx& cx) {
        auto title = payload.title(model_.read(cx.app()));
        if (!title) return;
        drag_ = Drag{std::move(payload), flag, grab, std::move(*title), std::nullopt, std::nullopt};
        cx.notify();
    }

    // Records the zone under the pointer and its verdict; a zone that cannot take the
    // payload is refused without asking the rules. Every hover notifies.
    void hover(const Point& point, Cx& cx) {
        if (!drag_) return;
        Zone zone = Rules::zone_of(point);
        if (drag_->payload.targets(zone)) {
            drag_->verdict = drag_->payload.resolve(drag_->flag, point, model_.read(cx.app()), drag_->grab);
        } else {
            drag_->verdict = Judged::refused(Rules::not_a_target());
        }
        drag_->hovered = std::move(zone);
        cx.notify();
    }

    // The pointer left every zone: the drag goes on with no zone and no verdict. Notifies only
    // when a zone or verdict was cleared.
    void leave(Cx& cx) {
        if (!drag_ || (!drag_->hovered && !drag_->verdict)) return;
        drag_->hovered.reset();
        drag_->verdict.reset();
        cx.notify();
    }

    // Ends the drag without doing anything; without a drag nobody is notified.
    void cancel(Cx& cx) {
        if (!drag_) return;
        drag_.reset();
        cx.notify();
    }

    // The plan a release would commit; nothing when the last verdict is none or refused.
    const typename Rules::Plan* plan() const {
        if (!drag_ || !drag_->verdict) return nullptr;
        return drag_->verdict->plan();
    }

    ZoneState<Rules> zone_state(const Zone& zone) const {
        using S = ZoneState<Rules>;
        if (!drag_) return {};
        // The hovered zone shows its verdict, also the refusal of a zone that cannot
        // take the payload; other zones that cannot take it are inert.
        const bool hovered = drag_->hovered && *drag_->hovered == zone;
        if (hovered && drag_->verdict) {
            if (const auto* why = drag_->verdict->refusal()) return S{ZoneKind::Refused, {}, *why};
            return S{ZoneKind::Accepted, *drag_->verdict->landing(), std::nullopt};
        }
        if (!drag_->payload.targets(zone)) return S{ZoneKind::Inert, {}, std::nullopt};
        return S{ZoneKind::Open, {}, std::nullopt};
    }

private:
    gui::Entity<Model> model_;
    std::optional<Drag> drag_;
};

}  // namespace velmora::ui_kit
