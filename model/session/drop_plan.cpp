/*
 * Builds, copies, moves and destroys drop plans in one place, so that code using the header
 * doesn't generate these members again. Each constructor takes one payload kind by value and moves
 * it, with the caption, into the plan. There is no default constructor, so a plan is created with
 * both a payload and a caption.
 */
#include "model/session/drop_plan.hpp"

#include <utility>

namespace velmora {

// Naming the alternative by type fixes which payload kind is built, with no overload choice left
// to the variant. A new kind needs a constructor here as well as its entries in the header.
DropPlan::DropPlan(Op plan, std::string text)
    : payload(std::in_place_type<Op>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(Refile plan, std::string text)
    : payload(std::in_place_type<Refile>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(InsertDevice plan, std::string text)
    : payload(std::in_place_type<InsertDevice>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(InsertPlugin plan, std::string text)
    : payload(std::in_place_type<InsertPlugin>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(AddMedia plan, std::string text)
    : payload(std::in_place_type<AddMedia>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(AddMediaToSlot plan, std::string text)
    : payload(std::in_place_type<AddMediaToSlot>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(DuplicateClips plan, std::string text)
    : payload(std::in_place_type<DuplicateClips>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(DuplicateClipToSlot plan, std::string text)
    : payload(std::in_place_type<DuplicateClipToSlot>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(LandArrivals plan, std::string text)
    : payload(std::in_place_type<LandArrivals>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(CommitArrivals plan, std::string text)
    : payload(std::in_place_type<CommitArrivals>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(AskAboutChannels plan, std::string text)
    : payload(std::in_place_type<AskAboutChannels>, std::move(plan)), caption(std::move(text)) {}
DropPlan::DropPlan(PlanEventImport plan, std::string text)
    : payload(std::in_place_type<PlanEventImport>, std::move(plan)), caption(std::move(text)) {}

DropPlan::DropPlan(const DropPlan& other) = default;
// noexcept must match the header, and it lets a std::vector of plans move them rather than copy
// them when it grows. A moved-from plan still holds the same payload kind.
DropPlan::DropPlan(DropPlan&& other) noexcept = default;
DropPlan& DropPlan::operator=(const DropPlan& other) = default;
DropPlan& DropPlan::operator=(DropPlan&& other) noexcept = default;
DropPlan::~DropPlan() = default;

}  // namespace velmora
