// Registration of the editing actions, and the equality of the two clipboard plans.
#include "app/shell/actions/edit_actions.hpp"

#include <variant>

#include "app/shell/actions/register.hpp"

namespace velmora::actions {

namespace {

// Equal shared lists by contents; two empty ones are equal.
template <class T>
bool same_contents(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
    return Shared<T>(a) == Shared<T>(b);
}

bool same_cut(const CutPlan& a, const CutPlan& b) {
    if (a.value.index() != b.value.index()) return false;
    if (const auto* clips = std::get_if<CutPlan::Clips>(&a.value)) {
        return same_contents(clips->clips, std::get<CutPlan::Clips>(b.value).clips);
    }
    const auto& x = std::get<CutPlan::Notes>(a.value);
    const auto& y = std::get<CutPlan::Notes>(b.value);
    return x.track == y.track && x.clip == y.clip && same_contents(x.notes, y.notes);
}

}  // namespace

bool operator==(const CommitCut& a, const CommitCut& b) {
    if (!a.plan || !b.plan) return !a.plan && !b.plan;
    return same_cut(*a.plan, *b.plan);
}

// Planned notes compare by contents. Planned clips have no equality of their own, so a
// clip paste equals only a value sharing its plan.
bool operator==(const CommitPaste& a, const CommitPaste& b) {
    if (!a.plan || !b.plan) return !a.plan && !b.plan;
    if (a.plan.value == b.plan.value) return true;
    const auto* x = std::get_if<PastePlan::Notes>(&a.plan->value);
    const auto* y = std::get_if<PastePlan::Notes>(&b.plan->value);
    return x && y && x->notes == y->notes && x->lanes == y->lanes && x->track == y->track &&
           x->clip == y->clip && x->reanchor == y->reanchor;
}

void register_edit_actions(gui::ActionRegistry& registry) {
#define VELMORA_REGISTER(Type) registry.add(Type::registration());
    VELMORA_EDIT_ACTIONS(VELMORA_REGISTER)
#undef VELMORA_REGISTER
}

}  // namespace velmora::actions

namespace velmora {
#define VELMORA_INSTANTIATE_DATA_ACTION(Type) template class gui::DataAction<actions::Type>;
#define VELMORA_INSTANTIATE_EMPTY_DATA_ACTION(Type) template class actions::EmptyDataAction<actions::Type>;
VELMORA_EDIT_ACTIONS_SPLIT(VELMORA_INSTANTIATE_DATA_ACTION, VELMORA_INSTANTIATE_EMPTY_DATA_ACTION)
#undef VELMORA_INSTANTIATE_EMPTY_DATA_ACTION
#undef VELMORA_INSTANTIATE_DATA_ACTION
}  // namespace velmora
