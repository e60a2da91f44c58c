// The delivery window's edits of the artifact list, the pre-flight fixes, and
// the record of a finished delivery.
#include <fmt/format.h>

#include "base/text.hpp"
#include "gui/core/app.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

// The one wording for lookups that fail before an operation is built, so these refusals differ
// only in the operation name given as their kind.
constexpr const char* kNotInDelivery = "that artifact is not in this delivery";

// The kind names the operation that would have been applied, not the method called: a failed
// rename, step or range mark refuses as SetArtifact, a failed duplicate as AddArtifact.
EditRefusal not_in_delivery(std::string_view kind) {
    return EditRefusal::rejected_named(std::string(kind), kNotInDelivery);
}

// Gives the position rather than a pointer, since duplicate_artifact needs the place next to the
// one found.
std::optional<std::size_t> artifact_index(const Session& s, ArtifactId artifact) {
    const auto& list = s.delivery.artifacts;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == artifact) return i;
    return std::nullopt;
}

bool has_visible_character(std::string_view name) { return !text::trim(name).empty(); }

}  // namespace

// The id is taken before the operation is tried and is not given back here on a refusal, so ids
// may have gaps and must not be read as a count.
std::expected<std::string, EditRefusal> Session::add_artifact(std::string artifact_name,
                                                              delivery::ArtifactSource source,
                                                              std::uint64_t at, gui::Context<Session>& cx) {
    // The counter moves first and its new value is the id, so a next_id of 7 gives artifact 8.
    // Saturating keeps it at its maximum instead of wrapping round to small ids already in use.
    next_id = num::saturating_add(next_id, std::uint64_t{1});
    auto artifact = delivery::ExportArtifact::create(next_id, std::move(artifact_name), std::move(source));
    // One past the last position, so with three artifacts the new one goes in at index 3.
    const std::size_t index = delivery.artifacts.size();
    return try_apply(op::AddArtifact{std::move(artifact), index}, at, cx);
}

// A blank name keeps the old one, yet the SetArtifact operation is still applied with the
// unchanged copy.
std::expected<std::string, EditRefusal> Session::edit_artifact(ArtifactId artifact, std::string new_name,
                                                               std::uint64_t at, gui::Context<Session>& cx) {
    const auto* found = delivery.artifact(artifact);
    if (!found) return std::unexpected(not_in_delivery("SetArtifact"));
    // The pointer leads into the session's own list, so the change is made on a copy and reaches
    // the list through the operation.
    auto copy = *found;
    if (has_visible_character(new_name)) copy.name = std::move(new_name);
    return set_artifact(std::move(copy), at, cx);
}

// Renames, steps, range marks and artifact fixes all end here. The operation carries a whole
// artifact, so callers start from a full copy and change only their own field.
std::expected<std::string, EditRefusal> Session::set_artifact(delivery::ExportArtifact artifact,
                                                              std::uint64_t at, gui::Context<Session>& cx) {
    // Read before the move: the braces below are evaluated left to right, so the artifact would
    // already be moved from when its id was wanted.
    const ArtifactId artifact_id = artifact.id;
    return try_apply(op::SetArtifact{std::move(artifact), artifact_id}, at, cx);
}

std::expected<std::string, EditRefusal> Session::move_artifact(ArtifactId artifact, std::size_t index,
                                                               std::uint64_t at, gui::Context<Session>& cx) {
    return try_apply(op::MoveArtifact{artifact, index}, at, cx);
}

std::expected<std::string, EditRefusal> Session::step_artifact(ArtifactId artifact,
                                                               delivery::SheetKey sheet_key, std::uint64_t at,
                                                               gui::Context<Session>& cx) {
    const auto* found = delivery.artifact(artifact);
    if (!found) return std::unexpected(not_in_delivery("SetArtifact"));
    return set_artifact(found->stepped(sheet_key, sample_rate), at, cx);
}

std::expected<std::string, EditRefusal> Session::remove_artifact(ArtifactId artifact, std::uint64_t at,
                                                                 gui::Context<Session>& cx) {
    return try_apply(op::RemoveArtifact{artifact}, at, cx);
}

// The copy gets its own id and stands right after its original: duplicating the artifact at index
// 1 asks for index 2.
std::expected<std::string, EditRefusal> Session::duplicate_artifact(ArtifactId artifact, std::uint64_t at,
                                                                    gui::Context<Session>& cx) {
    const auto index = artifact_index(*this, artifact);
    // Checked before next_id moves, so an unknown artifact uses up no id.
    if (!index) return std::unexpected(not_in_delivery("AddArtifact"));
    next_id = num::saturating_add(next_id, std::uint64_t{1});
    auto copy = delivery::copy_of(delivery.artifacts[*index], next_id);
    return try_apply(op::AddArtifact{std::move(copy), *index + 1}, at, cx);
}

std::expected<std::string, EditRefusal> Session::mark_artifact_range(ArtifactId artifact, Samples start,
                                                                     Samples end, std::uint64_t at,
                                                                     gui::Context<Session>& cx) {
    const auto* found = delivery.artifact(artifact);
    if (!found) return std::unexpected(not_in_delivery("SetArtifact"));
    auto copy = *found;
    // Only the span is replaced; handles and tail stay as they were. The two ends are stored as
    // given, and delivery_span deals with an end before the start.
    copy.range.span = delivery::RangeSpan{delivery::RangeSpan::Marked, start, end};
    return set_artifact(std::move(copy), at, cx);
}

// Track fixes return from inside the switch and read fix.track. Artifact fixes break out of it and
// share one lookup by fix.artifact.
std::expected<std::string, EditRefusal> Session::apply_fix(const delivery::DeliveryFix& fix, std::uint64_t at,
                                                           gui::Context<Session>& cx) {
    using Fix = delivery::DeliveryFix;
    switch (fix.kind) {
        case Fix::ClearSolo: {
            // One operation for each soloed track, handed over as a single group; ids in
            // track_order without a track are passed over.
            std::vector<SessionOp> ops;
            for (TrackId t_id : track_order)
                if (const Track* t = track(t_id); t && t->solo) ops.emplace_back(op::SetSolo{t_id, false});
            const std::string description = "Cleared solo";
            if (!ops.empty() && apply_group(std::move(ops), description, at, cx)) return description;
            return std::unexpected(EditRefusal::rejected_named("SetSolo", "nothing is soloed"));
        }
        case Fix::Unmute: return try_apply(op::SetMuted{fix.track, false}, at, cx);
        case Fix::BypassMasterChain:
        case Fix::RangeToContent:
        case Fix::SuffixCollisions: break;
    }
    const auto* found = delivery.artifact(fix.artifact);
    if (!found) return std::unexpected(not_in_delivery("SetArtifact"));
    auto copy = *found;
    if (fix.kind == Fix::BypassMasterChain) copy.master_chain = delivery::MasterChain::Bypass;
    // The start and end are left empty because delivery_span does not read them for Content.
    if (fix.kind == Fix::RangeToContent)
        copy.range.span = delivery::RangeSpan{delivery::RangeSpan::Content, {}, {}};
    if (fix.kind == Fix::SuffixCollisions) copy.naming.on_collision = delivery::OnCollision::Suffix;
    return set_artifact(std::move(copy), at, cx);
}

// Unlike the edits above, this appends straight to the session without an operation, so there is
// no refusal to return.
void Session::record_delivery(delivery::DeliveryRecord record, std::uint64_t position,
                              gui::Context<Session>& cx) {
    // Built before the record is moved into the list, because it needs the record's names.
    std::string entry = fmt::format("{} \u00b7 {}", record.artifact, record.file_name);
    deliveries.push_back(std::move(record));
    insert_ledger(position, LedgerKind::Delivery, std::move(entry));
    cx.emit(SessionEvent{SessionEvent::LedgerChanged{}});
    cx.notify();
}

}  // namespace velmora
