/*
 * Answers for the cheaper update rungs without changing anything: the predicate returns false for
 * any input, and the three fallible functions return a NotImplemented error without reading their
 * arguments. Those three go through one helper that turns the function's name into the error's
 * origin. The parameters stay unnamed because their values play no part in the result.
 */
#include "kestrel/kestrel-timeline/graph_mutations/ladder_rungs.hpp"

#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::graph_mutations {

namespace {

// The caller passes its bare name and the namespace path is put in front, so
// not_built("reconcile_media_format_rebuild") reports
// kestrel_timeline::graph_mutations::reconcile_media_format_rebuild. The string is not tied to the
// function, so a rename has to change both.
KestrelError not_built(std::string_view function) {
    return make_error(ErrorType::NotImplemented, "this rung is not built yet",
                      std::string("kestrel_timeline::graph_mutations::") + std::string(function));
}

}  // namespace

// Until the in-place rung exists no edit counts as landing, so every edit takes a rebuild rung.
bool value_edits_land_surgically(const SurgeryMap&, const std::map<SpanKey, SpanValueEdits>&,
                                 const std::vector<authoring::Track>&,
                                 const std::map<SpanKey, std::vector<element_ids::FilterId>>&) {
    return false;
}

KestrelResult<void> apply_value_edits_to_surgery(SurgeryMap&, const std::map<SpanKey, SpanValueEdits>&,
                                                 const TracksContext&) {
    return std::unexpected(not_built("apply_value_edits_to_surgery"));
}

KestrelResult<void> reconcile_scoped_branch_set(
    TimelineGraphInner&, const SliceLanes&, const TracksContext&, const std::optional<CanonicalVideo>&,
    const std::optional<CanonicalAudio>&, const std::optional<std::vector<Timestamp>>&,
    const std::set<SpanKey>&, const std::map<SpanKey, SpanValueEdits>&, const std::vector<Trunk>&,
    const std::unordered_set<SpanKey, SpanKeyHash>&) {
    return std::unexpected(not_built("reconcile_scoped_branch_set"));
}

KestrelResult<void> reconcile_media_format_rebuild(TimelineGraphInner&, MediaType, const SliceLanes&,
                                                   const TracksContext&, const std::optional<CanonicalVideo>&,
                                                   const std::optional<CanonicalAudio>&,
                                                   const std::optional<std::vector<Timestamp>>&,
                                                   const std::vector<Trunk>&) {
    return std::unexpected(not_built("reconcile_media_format_rebuild"));
}

}  // namespace kestrel::graph_mutations
