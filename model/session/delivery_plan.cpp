// The plan of a delivery: its artifacts turned into planned renders with their
// tracks, ranges, names and size estimates; and the session's revision.
#include "model/delivery/delivery_plan.hpp"

#include <algorithm>
#include <limits>

#include "base/numbers.hpp"
#include "model/delivery/naming.hpp"
#include "model/session/automation.hpp"
#include "model/session/delivery_host.hpp"
#include "model/session/session.hpp"
#include "model/time/clock.hpp"

namespace velmora {

namespace {

std::string_view file_extension(delivery::Container container) {
    switch (container) {
        case delivery::Container::Wav: return "wav";
        case delivery::Container::Aiff: return "aif";
        case delivery::Container::Caf: return "caf";
        case delivery::Container::Flac: return "flac";
    }
    // Reached only by a value outside the enumeration, which is given the WAV extension.
    return "wav";
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> delivery_span(const Session& s, const delivery::RangeSpan& span) {
    switch (span.kind) {
        case delivery::RangeSpan::Timeline: return {0, s.length.value};
        // A session without content falls back to a default Samples for the end.
        case delivery::RangeSpan::Content: return {0, s.content_end().value_or(Samples{}).value};
        case delivery::RangeSpan::Marked:
            // A reversed mark collapses to an empty span: start 500 and end 200 give 500 to 500.
            return {span.start.value, std::max(span.start.value, span.end.value)};
    }
    return {0, 0};
}

// Counted from the ledger rather than stored: no Revision entries give 1, three give 4. Entries of
// other kinds, such as deliveries, do not raise it.
delivery::RevisionId Session::revision() const {
    const auto entries = std::count_if(ledger.begin(), ledger.end(),
                                       [](const LedgerEntry& e) { return e.kind == LedgerKind::Revision; });
    return delivery::RevisionId{num::saturating_add(static_cast<std::uint64_t>(entries), std::uint64_t{1})};
}

delivery::DeliveryPlan Session::delivery_plan(const delivery::Delivery& set,
                                              const delivery::DeliveryStamp& stamp) const {
    delivery::DeliveryPlan plan;
    std::vector<bool> suffix;
    const ClockBasis basis = session::basis_of(*this);
    const Clock timecode{Clock::Timecode};
    const std::string revision_label = revision().label();

    // A first pass finds each artifact's tracks once, for both the reserve and the main loop. A
    // mix plus an Each of five tracks reserves six renders.
    std::vector<std::vector<TrackId>> stems_of;
    stems_of.reserve(set.artifacts.size());
    std::size_t total = 0;
    for (const delivery::ExportArtifact& artifact : set.artifacts) {
        stems_of.push_back(stem_tracks(artifact.source));
        total += artifact.source.kind == delivery::ArtifactSource::Each ? stems_of.back().size() : 1;
    }
    plan.renders.reserve(total);
    suffix.reserve(total);

    for (std::size_t a = 0; a < set.artifacts.size(); ++a) {
        const delivery::ExportArtifact& artifact = set.artifacts[a];
        const std::vector<TrackId>& stems = stems_of[a];
        const bool per_track = artifact.source.kind == delivery::ArtifactSource::Each;
        // An Each whose filter matches no track plans no render at all, while the other kinds plan
        // exactly one.
        const std::size_t count = per_track ? stems.size() : 1;

        const auto [span_start, span_end] = delivery_span(*this, artifact.range.span);
        const std::uint64_t handles = artifact.range.handles.value;
        // Handles widen the span on both sides, but the start stops at 0: a span of 1000 to 5000
        // with handles of 2000 becomes 0 to 7000.
        const Samples start{num::saturating_sub(span_start, handles)};
        const Samples end{num::saturating_add(span_end, handles)};
        // The tail lengthens only the frame count; the end, and the timecode made from it, leave
        // it out.
        const std::uint64_t frames = num::saturating_add(num::saturating_sub(end.value, start.value),
                                                         delivery::tail_allowance(artifact.range.tail));

        delivery::ExportFormat format = artifact.format;
        const std::uint32_t hz =
            format.rate.kind == delivery::RateChoice::Convert ? format.rate.hz : sample_rate;
        // The rate is now settled, so the planned format always carries a definite one, even where
        // the artifact follows the session.
        format.rate = delivery::RateChoice{delivery::RateChoice::Convert, hz};
        // Limited to 65535 before the cast, which would otherwise wrap a larger count to a small
        // one.
        const auto channels = static_cast<std::uint16_t>(
            std::min<std::size_t>(format.layout.roles().size(), std::numeric_limits<std::uint16_t>::max()));

        const std::optional<std::uint64_t> size = delivery::estimated_bytes(format, frames, channels);

        // Shared by all renders of this artifact; only the number and the track name change in the
        // loop below.
        delivery::NamingContext context;
        context.project = name;
        context.artifact = artifact.name;
        context.date = stamp.date;
        context.revision = revision_label;
        context.tc_in = timecode.format_at(start, basis, Samples{0});
        context.tc_out = timecode.format_at(end, basis, Samples{0});
        context.rate = delivery::rate_token(hz);
        context.depth = format.encoding.label();
        context.layout = format.layout.identifier();
        context.extension = file_extension(format.container);

        for (std::size_t i = 0; i < count; ++i) {
            delivery::PlannedRender& render = plan.renders.emplace_back();
            // Numbers start at 1 and begin again for each artifact.
            context.n = i + 1;
            // The context is reused, so without this a render with no track name would take the
            // previous one's.
            context.track.clear();
            if (per_track) {
                render.track = stems[i];
                render.tracks = {stems[i]};
                if (const Track* t = track(stems[i])) context.track = t->name;
            } else {
                render.tracks = stems;
            }
            render.estimated_bytes = size;
            render.format = format;
            render.tail = artifact.range.tail;
            render.normalize = artifact.normalize;
            render.artifact_name = artifact.name;
            render.file_name = artifact.naming.resolve(context);
            render.artifact = artifact.id;
            render.start = start;
            render.end = end;
            render.frames = frames;
            render.channels = channels;
            // Disabled artifacts are planned and named too, and carry the flag so that the reader
            // of the plan can tell them apart.
            render.enabled = artifact.enabled;
            render.master_chain = artifact.master_chain;
            render.on_collision = artifact.naming.on_collision;
            // Runs parallel to plan.renders, one entry per render in the same order, so any new
            // way of adding a render must add here too.
            suffix.push_back(artifact.naming.on_collision == delivery::OnCollision::Suffix);
        }
    }
    // Waits until every file name is resolved, since renders of different artifacts can end up
    // with the same name.
    delivery::settle_collisions(plan.renders, suffix);
    plan.coverage = coverage(set);
    return plan;
}

}  // namespace velmora
