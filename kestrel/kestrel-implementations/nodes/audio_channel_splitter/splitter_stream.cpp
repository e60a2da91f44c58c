/*
 * Plans, buffers and serves audio for a node that reads one multi-channel input and hands its
 * channels to several outputs. map_requests turns the outputs' requests into pending serves and
 * plans input pulls up to a capacity window. execute stores arrived pulls in one accumulator per
 * source channel, copies the requested range into a planar buffer, then drains what no live
 * pending request still needs. Positions are sample indices on one trunk timeline at the input's
 * rate. The shared SplitterStreamState is guarded by stream_mutex_, and sync_gate follows changes
 * to the buffered range, so that waiting requests can be answered without the lock.
 */
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/splitter_stream.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/audio_channel_splitter.hpp"
#include "kestrel/kestrel-implementations/nodes/audio_channel_splitter/splitter_rules.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// The two literals are joined at compile time, so the argument must itself be a string literal.
#define KESTREL_STREAM_FN(name) "kestrel_implementations::nodes::audio_channel_splitter::" name

namespace num = velmora::num;

// ------------------------------------------------------------------ session state

namespace {

// A request with no record for the node counts as live, since the node has simply not touched it
// yet. Canceling counts as live too: its resources may still be in use, so its range must not be
// drained yet.
bool live_in(const std::optional<RequestState>& state) {
    return !state || (*state != RequestState::Completed && *state != RequestState::Canceled &&
                      *state != RequestState::Failed);
}

// The request's read lock is held for this one query, so the answer is a snapshot that may be out
// of date once it returns.
bool live_for(const SharedRequest& request, const Uuid& node) {
    return live_in(request->read()->query_request_state_for_node(node));
}

}  // namespace

bool PendingOutputServe::is_live_by_records(const Uuid& node) const { return live_for(request, node); }

// While the request list is being read, the state is asked through the list's own LocalRequest;
// without one it is read from the shared request. Both pointers lead into the list, so they hold
// only as long as its read lock does.
bool IncomingServe::is_live(const Uuid& node) const {
    return local != nullptr ? live_in(local->query_request_state_for_node(node)) : live_for(*request, node);
}

// Tries to reach the new set without rebuilding the entries. It finds the old entry that holds the
// first incoming request, keeps the matching run from there, drops what stands before and after it
// and appends the rest. With entries A B C and incoming B C D, first is 1 and kept is 2: A is
// dropped and D appended. On false nothing has been changed, so refill can start over from the
// same entries.
bool PendingMap::refill_in_place(std::span<const IncomingServe> incoming) {
    const std::size_t held = entries_.size();
    // With either side empty there is no run to keep, and incoming.front() below needs an element.
    if (held == 0 || incoming.empty()) return false;
    auto holds = [](const value_type& entry, const IncomingServe& in) {
        // The id alone is not enough: the entry must hold the very same shared request, and an
        // entry whose handle is null matches nothing.
        return entry.first == in.id && entry.second.request && entry.second.request == *in.request;
    };
    // The search below finds the first incoming request at the first entry that holds it, and
    // each next one right after the one found before: the entries from there on must hold the
    // incoming requests one for one.
    std::size_t first = 0;
    while (first < held && !holds(entries_[first], incoming.front())) ++first;
    if (first == held) return false;
    // The run is as long as the shorter side. When fewer requests come in than are held from
    // `first` on, the surplus old entries fall away in the first erase below.
    const std::size_t kept = std::min(held - first, incoming.size());
    for (std::size_t at = 1; at < kept; ++at)
        if (!holds(entries_[first + at], incoming[at])) return false;
    // Past them the search looks only at the entries before `first` (the others have given up
    // their handles): a new request one of those holds, or an id met twice, is left to it. The
    // entries' ids are distinct (every change keeps one entry per id), so the kept ones' are too.
    for (std::size_t at = kept; at < incoming.size(); ++at) {
        for (std::size_t before = 0; before < first; ++before)
            if (holds(entries_[before], incoming[at])) return false;
        for (std::size_t before = 0; before < at; ++before)
            if (incoming[before].id == incoming[at].id) return false;
    }
    // Every refusal lies above this point, so the entries may now be changed. The handle and the
    // mirror of a kept entry stay as they are; the range and the liveness come from the new
    // mapping.
    for (std::size_t at = 0; at < kept; ++at) {
        PendingOutputServe& serve = entries_[first + at].second;
        serve.start = incoming[at].start;
        serve.end = incoming[at].end;
        serve.live = incoming[at].live;
    }
    // The tail is erased before the head, because erasing the head shifts the entries and first +
    // kept counts from their old places.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(first + kept), entries_.end());
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(first));
    for (const IncomingServe& in : incoming.subspan(kept))
        entries_.emplace_back(in.id, PendingOutputServe{*in.request, in.start, in.end, in.live});
    measure();
    return true;
}

// Replaces the entries with the incoming ones and takes over the handles already held where the
// same request comes again. `spare` is working room: it comes back empty, but after a full rebuild
// it owns the old entries' storage, so calls that alternate between the two vectors need few
// allocations.
void PendingMap::refill(std::span<const IncomingServe> incoming, std::vector<value_type>& spare) {
    spare.clear();
    if (refill_in_place(incoming)) return;
    spare.reserve(incoming.size());
    const std::size_t held = entries_.size();
    // The old entries follow the list's order as the incoming ones do, so each search goes on from
    // the last entry kept, wrapping round once.
    std::size_t cursor = 0;
    // With entries A B C and incoming B then A, B is found at index 1 and the cursor moves to 2.
    // The search for A then looks at C, wraps to index 0 and finds it. Requests that keep their
    // order are thus found at the first step.
    for (const IncomingServe& in : incoming) {
        std::size_t kept = held;
        for (std::size_t step = 0; step < held; ++step) {
            std::size_t at = cursor + step;
            if (at >= held) at -= held;
            const value_type& entry = entries_[at];
            // A handle already moved out below is null, so the test for a handle also keeps one
            // old entry from being taken twice.
            if (entry.first == in.id && entry.second.request && entry.second.request == *in.request) {
                kept = at;
                break;
            }
        }
        // The handle starts null and is filled in below, either by moving it from the old entry or
        // by copying it from the list.
        PendingOutputServe serve{nullptr, in.start, in.end, in.live};
        if (kept != held) {
            // Moving the handle avoids touching its share count. The mirror belongs to the same
            // request and goes along with it; a new request starts with a default one.
            serve.request = std::move(entries_[kept].second.request);
            serve.mirror = entries_[kept].second.mirror;
            cursor = kept + 1 == held ? 0 : kept + 1;
            spare.emplace_back(in.id, std::move(serve));
            continue;
        }
        serve.request = *in.request;
        // An id met twice replaces its first entry where it stands.
        const auto repeated =
            std::ranges::find_if(spare, [&](const value_type& entry) { return entry.first == in.id; });
        if (repeated != spare.end())
            repeated->second = std::move(serve);
        else
            spare.emplace_back(in.id, std::move(serve));
    }
    // After the swap `spare` holds the old entries, and clearing it drops the handles of the
    // requests that were not taken over. The measures are then taken from the final entries.
    entries_.swap(spare);
    spare.clear();
    measure();
}

// Takes the stream back to the point before its first mapping. The caller holds the stream lock.
// With the timebase gone, the next map_requests sets the rate and the capacity again; with the
// reservation gone, the next reserve_request books the buffer anew; with the accumulators gone,
// the next delivery may have another channel count or sample width.
void SplitterStreamState::reset_session() {
    accumulators.clear();
    live_channels.clear();
    derived_pulls.clear();
    pending_serves.clear();
    {
        auto list = pull_list->write();
        // The ids are gathered first, because removing a request changes the container that is
        // being walked. The block ends the write lock on the pull list as soon as the list is
        // empty.
        std::vector<RequestId> ids;
        for (const auto& [key, local] : list->requests()) ids.push_back(local.request_id());
        for (const RequestId& id : ids) (void)list->remove_request(id);
    }
    bytes_per_sample = 0;
    delivered_rate = 0;
    drained_floor = 0;
    buffered_end = 0;
    capacity_frames = 0;
    buffer_reservation.reset();
    pull_anchor.reset();
    timebase.reset();
    sample_format.reset();
    has_delivered = false;
    delivered_walk = 0;
    forget_noted_starts();
}

// The frames that fit in the buffer time: 1000 ms at 48000 Hz give 48000, and 1 ms at 44100 Hz
// gives 44. A result of 0, as from 1 ms at 500 Hz, is raised to 1, so a set capacity differs from
// the 0 that reset_session leaves. The product saturates instead of wrapping.
std::uint64_t splitter_capacity_frames(std::uint64_t buffer_ms, std::uint64_t rate) {
    return std::max<std::uint64_t>(1, num::saturating_mul(buffer_ms, rate) / 1000);
}

// Starts a new session at a seek target. The reset has to come first, since it clears the three
// fields set after it. With the anchor already set, planning begins at the target and not at the
// earliest output start.
void SplitterStreamState::re_arm_at(std::uint64_t rate, std::int64_t anchor) {
    reset_session();
    timebase = Timebase{1, static_cast<std::uint32_t>(rate)};
    capacity_frames = splitter_capacity_frames(read_splitter_buffer_ms(), rate);
    pull_anchor = anchor;
}

// Bytes per sample, used for the accumulators and for both kinds of reservation. Every format
// other than U8 and S16 counts as 4 bytes.
std::uint64_t splitter_sample_width(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::U8: return 1;
        case AudioSampleFormat::S16: return 2;
        default: return 4;
    }
}

// Null, text that does not parse and 0 all give the default of 1000 ms; "250" gives 250. The
// result is therefore at least 1.
std::uint64_t parse_splitter_buffer_ms(const char* text) {
    if (text == nullptr) return 1000;
    const std::optional<std::uint64_t> value = num::parse_int<std::uint64_t>(text);
    return value && *value != 0 ? *value : 1000;
}

// The environment is read again on each call, so the capacity and the reservation each use the
// setting in force when they are worked out.
std::uint64_t read_splitter_buffer_ms() {
    return parse_splitter_buffer_ms(std::getenv("KE_AUDIO_SPLITTER_BUFFER_MS"));
}

// ------------------------------------------------------------------ kernel helpers

namespace {

// Converts a time to a sample index at the given rate: half a second at 48000 Hz is 24000. The
// rate is narrowed to 32 bits for the timebase.
std::int64_t to_trunk(const Timestamp& t, std::uint64_t rate) {
    return t.convert_to_timebase(Timebase{1, static_cast<std::uint32_t>(rate)}).whole_samples();
}

// The sample rate stated by the output that is wired to the input. A missing pin, a missing wire,
// a missing property and a rate of 0 all give nothing, so map_requests does not build a timebase
// of 0 ticks per second.
std::optional<std::uint64_t> head_rate(const std::shared_ptr<IInputPin>& input) {
    std::shared_ptr<IOutputPin> head = input ? input->query_connected_output_pin() : nullptr;
    if (!head) return std::nullopt;
    std::optional<Property> rate = head->query_property_value(PropertyId::AudioSampleRate);
    const std::uint64_t* value = rate ? rate->get<PropertyId::AudioSampleRate>() : nullptr;
    if (value == nullptr || *value == 0) return std::nullopt;
    return *value;
}

std::optional<RequestState> state_of(const LocalRequest& request, const Uuid& node) {
    return request.query_request_state_for_node(node);
}

KestrelResult<void> record(const LocalRequest& request, const Uuid& node, RequestState state) {
    return request.write_request()->update_state_for_node(node, state);
}

// Unsigned 8-bit audio rests at its midpoint, 0x80; the signed and float formats rest at zero
// bytes.
std::uint8_t silence_byte(AudioSampleFormat format) { return format == AudioSampleFormat::U8 ? 0x80 : 0x00; }

// Joins the outputs' ranges into one span from the earliest start to the latest end; gaps between
// ranges are not kept. Outputs [0 s, 2 s) and [1 s, 4 s) at 48000 Hz give a covered_end of 192000,
// an earliest of 0 s and a latest of 4 s. Outputs without a range do not count.
OutputsCoverage outputs_coverage(const std::vector<AudioChannelSplitterOutput>& outputs, std::uint64_t rate) {
    OutputsCoverage coverage;
    for (const auto& output : outputs) {
        if (!output.range) continue;
        // Start and duration are converted one by one and then added, as map_requests does for s0
        // and s1, so both places round alike.
        coverage.covered_end = std::max(
            coverage.covered_end,
            num::saturating_add(to_trunk(output.range->start, rate), to_trunk(output.range->duration, rate)));
        const Timestamp end = output.range->start + output.range->duration;
        if (!coverage.earliest || output.range->start < *coverage.earliest)
            coverage.earliest = output.range->start;
        if (!coverage.latest || *coverage.latest < end) coverage.latest = end;
    }
    return coverage;
}

}  // namespace

// ------------------------------------------------------------------ map_requests

MappedRequestsList AudioChannelSplitter::map_requests(const Uuid& output_pin_id,
                                                      const SharedRequestList& list) {
    // Answers with the pulls planned on the single input. The order is fixed: place this output's
    // requests on the trunk, look for a seek, refill the pending serves, then plan. Without an
    // input pin, a recorded range or a stated rate there is no trunk position to work with and the
    // result is empty; a checked build reports a broken invariant in these cases.
    std::shared_ptr<IInputPin> input = query_input_pin();
    if (!input) {
        if (is_checked_build())
            velmora::invariant_broken(
                "AudioChannelSplitter::map_requests: no input pin (one is created at construction)");
        return {};
    }
    const Uuid input_id = input->get_pin_id();
    const std::optional<TimeRange> range = query_output_range(output_pin_id);
    if (!range) {
        if (is_checked_build()) {
            velmora::invariant_broken(fmt::format(
                "AudioChannelSplitter::map_requests: output pin {} has no recorded range (only the first "
                "set_output_range registers a pin with the executor)",
                uuid_to_string(output_pin_id)));
        }
        return {};
    }
    const std::optional<std::uint64_t> rate = head_rate(input);
    if (!rate) {
        if (is_checked_build())
            velmora::invariant_broken(
                "AudioChannelSplitter::map_requests: the wired head states no sample rate — the trunk-local "
                "coordinate "
                "system cannot resolve");
        return {};
    }
    // The output's range on the trunk, with its end left out: a range that starts at 1 s and lasts
    // 2 s at 48000 Hz gives [48000, 144000).
    const std::int64_t s0 = to_trunk(range->start, *rate);
    const std::int64_t s1 = num::saturating_add(s0, to_trunk(range->duration, *rate));

    const Uuid& node = node_id_;
    // The list stays read until the output's pending requests are refilled from it: the incoming
    // requests point at the list's own handles.
    auto guard = list->read();
    // Taken after the list's read lock and held to the end of the call, since the references below
    // point into the stream state.
    std::lock_guard lock(stream_mutex_);
    SplitterStreamState& st = *stream_;
    // The coverage is read again only after a range changed or at another rate: it derives from
    // nothing else. The count is read before the ranges, so a change made meanwhile leaves it
    // behind. The detail is read inside the stream lock, as the lock order allows.
    const std::uint64_t range_changes = range_changes_.load(std::memory_order_acquire);
    if (st.coverage_changes != range_changes || st.coverage_rate != *rate) {
        st.coverage = outputs_coverage(detail_.read()->outputs, *rate);
        st.coverage_changes = range_changes;
        st.coverage_rate = *rate;
    }
    const std::int64_t covered_end = st.coverage.covered_end;
    const std::optional<Timestamp>& earliest = st.coverage.earliest;
    const std::optional<Timestamp>& latest = st.coverage.latest;
    // The vector is kept on the state to reuse its room. Its elements point into the request list,
    // so it is emptied before the list's guard is released.
    std::vector<IncomingServe>& incoming = st.incoming;
    incoming.clear();
    incoming.reserve(guard->requests().size());
    for (const auto& [key, local] : guard->requests()) {
        // A request's local time counts from its output's start. With s0 at 48000, a request at
        // 0.5 s lands on 48000 + 24000 = 72000.
        const std::int64_t s = num::saturating_add(s0, to_trunk(local.local_timestamp, *rate));
        // Only the start has to lie inside the range. A request may end past s1, and the planning
        // below deals with that part. The liveness is left open here and is read when something
        // first asks for it.
        if (s0 <= s && s < s1) {
            const auto n = static_cast<std::int64_t>(local.duration());
            incoming.push_back(IncomingServe{local.request_id(), s, num::saturating_add(s, n),
                                             &local.request(), std::nullopt, &local});
            continue;
        }
        if (is_checked_build()) {
            velmora::invariant_broken(
                fmt::format("AudioChannelSplitter::map_requests: request at local_timestamp {} "
                            "re-anchors to trunk-local sample "
                            "{}, outside output {}'s covered range [{}, {}); dropping",
                            local.local_timestamp.display(), s, uuid_to_string(output_pin_id), s0, s1));
        }
        VELMORA_WARN(kSplitterLogTarget,
                     "AudioChannelSplitter::map_requests: dropping request at local_timestamp {} outside "
                     "output {}'s "
                     "covered range",
                     local.local_timestamp.display(), uuid_to_string(output_pin_id));
    }

    // Holds for the first mapping of a session. Rate and capacity then stay as set until
    // reset_session clears the timebase.
    if (!st.timebase) {
        st.timebase = Timebase{1, static_cast<std::uint32_t>(*rate)};
        st.capacity_frames = splitter_capacity_frames(read_splitter_buffer_ms(), *rate);
    }
    // An incoming request's liveness is read at most once in this call and kept for the planning
    // below.
    auto live_of = [&](const auto& serve) {
        // Works for incoming and pending serves alike. The refill copies `live` into the pending
        // entry, so an answer read for the seek test is still there when the pulls are planned.
        if (!serve.live) serve.live = serve.is_live(node);
        return *serve.live;
    };
    // A seek: the first live request lies outside the buffered window while nothing else is live.
    // Only a request earlier than the first live one found so far has its state read.
    if (st.has_delivered) {
        IncomingServe* first = nullptr;
        for (IncomingServe& serve : incoming)
            if ((first == nullptr || serve.start < first->start) && live_of(serve)) first = &serve;
        // With a drained floor of 10000 and a capacity of 48000 the window is [10000, 58000). A
        // request at [9000, 9512) starts before it and one at [57900, 58412) ends after it, so
        // either could be a seek. The capacity is cut to the signed maximum before the cast, which
        // would otherwise turn a huge value negative.
        if (first != nullptr &&
            (first->start < st.drained_floor ||
             first->end >
                 num::saturating_add(st.drained_floor,
                                     static_cast<std::int64_t>(std::min<std::uint64_t>(
                                         st.capacity_frames, std::numeric_limits<std::int64_t>::max()))))) {
            // This output's earlier serves are still in the map here, as the refill comes later,
            // so an unsettled request from the last mapping also holds back the reset.
            bool any_live = false;
            for (const auto& [pin, serves] : st.pending_serves)
                any_live = any_live || !serves.unsettled(node).empty();
            // The reset empties pending_serves for every output, so it must run before the refill.
            // `incoming` is not touched by it and survives.
            if (!any_live) st.re_arm_at(*rate, first->start);
        }
    }
    // An output mapped for the first time gets its entry here. The refill copies the handles it
    // needs, after which the list can be let go.
    st.pending_serves[output_pin_id].refill(incoming, st.spare_serves);
    incoming.clear();
    { const auto read = std::move(guard); }
    // A request id must be pending in one output only, because cancel and the drain find serves by
    // id. The search costs a lookup per request and sibling output, so it is left to checked
    // builds.
    if (is_checked_build()) {
        const PendingMap& mine = st.pending_serves.at(output_pin_id);
        for (const auto& [pin, serves] : st.pending_serves) {
            if (pin == output_pin_id) continue;
            for (const auto& [id, serve] : mine) {
                if (serves.contains(id)) {
                    velmora::invariant_broken(fmt::format(
                        "AudioChannelSplitter: request {} is presented by two outputs ({} and {}) — the "
                        "one-producing-pin-per-request-id contract was violated upstream",
                        id.display(), uuid_to_string(output_pin_id), uuid_to_string(pin)));
                }
            }
        }
    }

    // Planning changes nothing once pulls are planned up to the buffer's window or past every
    // request's end, whichever requests are live: their states are then not read. A request longer
    // than the window may need pulls past it, so with one pending the window says nothing.
    bool planned_through = false;
    // Before the first delivery there is no buffered window to compare with, so planning goes
    // ahead and reads the states.
    if (st.has_delivered && st.pull_anchor) {
        const std::int64_t anchor = *st.pull_anchor;
        bool longer_than_window = false;
        for (const auto& [pin, serves] : st.pending_serves)
            longer_than_window = longer_than_window || serves.longest() > st.capacity_frames;
        // This is the window the planning below would use while the buffer holds samples. With a
        // drained floor of 10000 and a capacity of 48000, an anchor at 58000 or later leaves
        // nothing to plan.
        if (st.capacity_frames >= 1 && !longer_than_window && st.drained_floor < st.buffered_end &&
            anchor >= num::saturating_add(st.drained_floor, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                                st.capacity_frames,
                                                                std::numeric_limits<std::int64_t>::max())))) {
            planned_through = true;
        } else {
            // The window did not settle it, so the anchor has to reach the furthest end in every
            // output. One output with a later end is enough to go on to planning.
            planned_through = true;
            for (const auto& [pin, serves] : st.pending_serves)
                planned_through = planned_through && anchor >= serves.furthest_end();
        }
    }
    if (st.timebase && !planned_through) {
        // The pointers lead into the entries of pending_serves, which must not change until the
        // list is cleared after planning.
        std::vector<const PendingOutputServe*>& live = st.live_serves;
        live.clear();
        for (const auto& [pin, serves] : st.pending_serves) {
            // This output's serves carry the liveness kept during this call. Those of the other
            // outputs come from earlier calls, so their unsettled entries are asked again.
            if (same_uuid(pin, output_pin_id)) {
                for (const auto& [id, serve] : serves)
                    if (live_of(serve)) live.push_back(&serve);
                continue;
            }
            for (const auto& [id, serve] : serves.unsettled(node))
                if (serve.is_live(node)) live.push_back(&serve);
        }
        if (!live.empty()) {
            // Three measures of the live requests: the lowest start, the furthest end and the
            // longest length. Requests [0, 512) and [0, 1024) give 0, 1024 and 1024. The length
            // starts at 1, so the loop below moves on even if the requests are empty.
            std::int64_t floor = std::numeric_limits<std::int64_t>::max();
            std::int64_t furthest = std::numeric_limits<std::int64_t>::min();
            std::int64_t chunk = 1;
            for (const PendingOutputServe* serve : live) {
                floor = std::min(floor, serve->start);
                furthest = std::max(furthest, serve->end);
                chunk = std::max(chunk, serve->end - serve->start);
            }
            // Planning goes forward from the anchor alone, so samples before the first pull will
            // not be read in this session. Once something has been delivered, the seek test above
            // takes care of earlier requests.
            if (!st.has_delivered && !st.derived_pulls.empty() && floor < st.derived_pulls.front().start) {
                if (is_checked_build()) {
                    velmora::invariant_broken(
                        fmt::format("AudioChannelSplitter: live floor {} below the un-pushed pull anchor {} "
                                    "— sibling outputs "
                                    "must re-anchor one seek target to equal trunk-local floors",
                                    floor, st.derived_pulls.front().start));
                }
                VELMORA_ERROR(
                    kSplitterLogTarget,
                    "AudioChannelSplitter: live floor {} below the un-pushed pull anchor {} — the "
                    "one-sync-anchor precondition was violated; this branch will starve below the anchor",
                    floor, st.derived_pulls.front().start);
            }
            // Pulls are planned up to this sample. It is counted from the drained floor while
            // samples are held, and otherwise from the lowest live start: floor 10000 and capacity
            // 48000 give 58000. A capacity of 0 sets no limit.
            std::int64_t window = std::numeric_limits<std::int64_t>::max();
            if (st.capacity_frames >= 1) {
                const std::int64_t base =
                    st.has_delivered && st.drained_floor < st.buffered_end ? st.drained_floor : floor;
                window = num::saturating_add(
                    base, static_cast<std::int64_t>(std::min<std::uint64_t>(
                              st.capacity_frames, std::numeric_limits<std::int64_t>::max())));
                // The window always reaches the end of the earliest live request: one longer than
                // the window could otherwise never be buffered whole, and nothing would drain.
                for (const PendingOutputServe* serve : live)
                    if (serve->start == floor) window = std::max(window, serve->end);
            }
            // Planning goes on where the last call stopped. The first plan of a session starts at
            // the earliest start of all outputs, so the anchor does not depend on which output is
            // mapped first.
            std::int64_t h = 0;
            if (st.pull_anchor) {
                h = *st.pull_anchor;
            } else {
                h = earliest ? to_trunk(*earliest, *rate) : floor;
                st.pull_anchor = h;
            }
            const Timebase trunk{1, static_cast<std::uint32_t>(*rate)};
            // Cuts the stretch from h into pulls as long as the longest live request. With h 0,
            // chunk 1024, furthest 1500 and a window of 48000 the pulls are 1024 and 476 long. The
            // loop condition keeps both differences positive, so h grows in each turn.
            while (h < std::min(furthest, window)) {
                const std::int64_t length = std::min({chunk, furthest - h, window - h});
                // The live request a pull is modelled on: of those that cover h, the one that
                // starts first. Its semaphore, counter and global time are copied to the pull.
                const PendingOutputServe* templ = nullptr;
                for (const PendingOutputServe* serve : live) {
                    if (serve->start <= h && h < serve->end &&
                        (templ == nullptr || serve->start < templ->start))
                        templ = serve;
                }
                // Nothing covers h when it lies before the live requests or in a gap between them.
                // The request that ends last is then taken, and of equal ends the later one in the
                // list.
                if (templ == nullptr) {
                    for (const PendingOutputServe* serve : live)
                        if (templ == nullptr || serve->end >= templ->end) templ = serve;
                }
                std::shared_ptr<Semaphore> semaphore;
                std::uint64_t counter = 0;
                Timestamp position;
                {
                    auto request = templ->request->read();
                    semaphore = request->semaphore();
                    counter = request->counter();
                    position = request->global_timestamp();
                }
                SharedRequest pull = Request::new_shared(std::move(semaphore), counter, position,
                                                         static_cast<std::uint64_t>(length));
                // A consumer request may start inside its output's range and end past it; the part
                // of it no output covers is not read from the input.
                const bool past_coverage = h >= covered_end;
                // The start decides for the whole pull. With a covered_end of 96000, a pull at
                // 95900 is still read from the input, while one at 96000 is kept off the pull list
                // and filled with silence by serve_request.
                if (!past_coverage) {
                    LocalRequest local = LocalRequest::new_with_global(pull);
                    local.local_timestamp = Timestamp{static_cast<double>(h), trunk};
                    st.pull_list->write()->insert(std::move(local));
                }
                // Both kinds of pull are recorded, each starting where the one before it ended.
                // serve_request relies on this order, because an accumulator takes only samples
                // that follow on from its end.
                st.derived_pulls.push_back(DerivedPull{pull, h, past_coverage});
                h += length;
            }
            // Kept for the next call, so that no stretch is planned twice, whichever output asks.
            st.pull_anchor = h;
        }
        live.clear();
    }
    // Every output is answered with the same shared list, so pulls planned for one output are seen
    // through the others too. The time range spans all outputs, not just the one that asked.
    MappedRequests mapped;
    mapped.input_pin_id = input_id;
    mapped.request_list = st.pull_list;
    if (earliest && latest) mapped.time_range = TimeRange{*earliest, *latest - *earliest};
    return {mapped};
}

// ------------------------------------------------------------------ hash, prepare, reserve

KestrelResult<Hash128> AudioChannelSplitter::hash_request(const Sender& sender, const LocalRequest& request,
                                                          KEHasher& hasher) {
    // The hash is built in a fixed order: the node's own part, the split of the requesting output,
    // then the upstream request. Two outputs of one node that ask for the same time still differ
    // through their splits. A change of the order or of the widths written changes every hash.
    if (auto folded = fold_node_request_core(*this, sender, request, hasher); !folded)
        return std::unexpected(folded.error());
    std::shared_ptr<IOutputPin> pin = sender ? query_interface_from_shared<IOutputPin>(sender) : nullptr;
    std::optional<ChannelSplitList> split = pin ? query_output_split(pin->get_pin_id()) : std::nullopt;
    if (split) {
        // The leading byte keeps an output with an empty split apart from a sender without one:
        // the first writes 1 and a count of 0, the second writes 0. The count stands before the
        // entries, so lists of different lengths cannot run together.
        const std::uint8_t one = 1;
        hasher.write(&one, 1);
        const std::uint64_t count = split->entries().size();
        hasher.write(&count, sizeof count);
        for (const ChannelSplitEntry& entry : split->entries()) {
            hasher.write(&entry.source_index, sizeof entry.source_index);
            const std::uint8_t code = code_of(entry.position);
            hasher.write(&code, 1);
        }
    } else {
        const std::uint8_t zero = 0;
        hasher.write(&zero, 1);
    }
    std::optional<TimeRange> range = pin ? query_output_range(pin->get_pin_id()) : std::nullopt;
    // Upstream is asked on the trunk, so the output's start is added as in map_requests: a request
    // at 0.5 s of an output that starts at 1 s is hashed upstream at 1.5 s. A separate
    // LocalRequest carries that time, and the caller's request keeps its own.
    LocalRequest anchored = LocalRequest::new_with_global(request.request());
    anchored.local_timestamp = range ? request.local_timestamp + range->start : request.local_timestamp;
    for (const auto& input : get_input_pins()) {
        if (auto folded = fold_upstream_request(*input, anchored, hasher); !folded)
            return std::unexpected(folded.error());
    }
    return hasher.finish_u128();
}

KestrelResult<void> AudioChannelSplitter::prepare_range(const Sender&, LocalRequest& request,
                                                        const TimeRange&) {
    // Preparing only records the state; the memory is booked by reserve_request.
    return record(request, get_node_id(), RequestState::AwaitingResources);
}

KestrelResult<void> AudioChannelSplitter::reserve(const Sender& sender, LocalRequest& request) {
    // An unfinished reservation is no error here: the answer is dropped, and what came of it shows
    // in the request's state.
    auto pending = reserve_request(sender, request);
    if (!pending) return std::unexpected(pending.error());
    return {};
}

// Books two things: once per session the memory of the shared buffer, and for each request the
// memory of its output. Answers true while the request still has to wait for resources and false
// once it has them. A call may be repeated: the shared booking is kept on the stream, and a
// request already resourced returns early.
KestrelResult<bool> AudioChannelSplitter::reserve_request(const Sender& sender, LocalRequest& request) {
    if (!request.requesting_pin_id && sender) {
        // One of the outputs, found by the sender's address; any other sender is asked for its pin.
        std::shared_ptr<IOutputPin> pin;
        {
            auto detail = detail_.read();
            const auto output =
                std::ranges::find(detail->outputs, sender.get(), &AudioChannelSplitterOutput::processor);
            if (output != detail->outputs.end()) pin = output->pin;
        }
        if (!pin) pin = query_interface_from_shared<IOutputPin>(sender);
        if (pin) request.requesting_pin_id = pin->get_pin_id();
    }
    const Uuid node = get_node_id();
    const std::optional<RequestState> state = state_of(request, node);
    // A request without a record equals none of these states and goes on to be reserved.
    if (state == RequestState::Resourced || state == RequestState::Executing ||
        state == RequestState::Completed)
        return false;
    if (!request.requesting_pin_id) return true;

    bool reserved = false;
    {
        // The lock covers just this look, so the head's properties are asked without it. Another
        // call may book the buffer in the meantime, which is why the test is made again before
        // reserving.
        std::lock_guard lock(stream_mutex_);
        reserved = stream_->buffer_reservation != nullptr;
    }
    if (!reserved) {
        std::shared_ptr<IInputPin> input = query_input_pin();
        std::shared_ptr<IOutputPin> head = input ? input->query_connected_output_pin() : nullptr;
        auto value_of = [&](PropertyId id) { return head ? head->query_property_value(id) : std::nullopt; };
        const std::optional<Property> rate = value_of(PropertyId::AudioSampleRate);
        const std::optional<Property> channels = value_of(PropertyId::AudioChannels);
        const std::optional<Property> format = value_of(PropertyId::AudioSampleFormat);
        const std::uint64_t* r = rate ? rate->get<PropertyId::AudioSampleRate>() : nullptr;
        const std::uint64_t* c = channels ? channels->get<PropertyId::AudioChannels>() : nullptr;
        const AudioSampleFormat* f = format ? format->get<PropertyId::AudioSampleFormat>() : nullptr;
        // If the head does not state all three values, the shared booking is left for a later call
        // and the request's own reservation goes on.
        if (r != nullptr && *r != 0 && c != nullptr && *c != 0 && f != nullptr) {
            // 1000 ms at 48000 Hz with 2 channels of 2 bytes come to 192000 bytes. The products
            // saturate, and a result of 0 is raised to 1.
            const std::uint64_t bytes = std::max<std::uint64_t>(
                1, num::saturating_mul(
                       num::saturating_mul(num::saturating_mul(read_splitter_buffer_ms(), *r), *c),
                       splitter_sample_width(*f)) /
                       1000);
            std::shared_ptr<IHostMemoryLedgerDomain> ledger = detail_.read()->ledger_domain;
            std::lock_guard lock(stream_mutex_);
            if (!stream_->buffer_reservation) {
                std::shared_ptr<IUnknown> reservation = ledger->reserve_memory(bytes);
                // The ledger gave nothing, so the request is reported as still waiting and nothing
                // has been kept.
                if (!reservation) return true;
                stream_->buffer_reservation = std::move(reservation);
            }
        }
    }

    // The output's pin, slot count and sample width, read together; the split itself is not copied.
    // The width the pin's format gives is kept on the output while no value on the node's pins
    // changes: the count is read before the pin, so a change made meanwhile leaves it behind.
    const std::uint64_t changes = pin_changes_.load(std::memory_order_acquire);
    std::shared_ptr<IOutputPin> pin;
    std::uint64_t slot_count = 0;
    std::uint64_t width = 0;
    bool width_kept = false;
    std::shared_ptr<IHostHeapAllocatorDomain> heap;
    {
        // What is needed is copied out under this lock, and the lock is released before the pin is
        // asked for its format below.
        auto detail = detail_.read();
        heap = detail->heap_domain;
        for (const auto& output : detail->outputs) {
            if (!same_uuid(output.pin_id, *request.requesting_pin_id)) continue;
            pin = output.pin;
            slot_count = output.slot_count;
            width = output.sample_width;
            width_kept = output.width_changes == changes;
        }
    }
    if (!pin) {
        return std::unexpected(
            make_error(ErrorType::InvalidState,
                       fmt::format("AudioChannelSplitter::reserve: pin {} is not a created output",
                                   uuid_to_string(*request.requesting_pin_id)),
                       KESTREL_STREAM_FN("reserve")));
    }
    // A format that is not stated gives a width of 0, and then no memory is reserved for the
    // request. The width is stored together with the count read before the pin was asked, so a
    // later change makes the two counts differ and the width is read again.
    if (!width_kept) {
        std::optional<Property> format = pin->query_property_value(PropertyId::AudioSampleFormat);
        const AudioSampleFormat* f = format ? format->get<PropertyId::AudioSampleFormat>() : nullptr;
        width = f ? splitter_sample_width(*f) : 0;
        auto detail = detail_.write();
        for (auto& output : detail->outputs) {
            if (!same_uuid(output.pin_id, *request.requesting_pin_id)) continue;
            output.sample_width = width;
            output.width_changes = changes;
        }
    }
    // Two slots of 2-byte samples over 512 frames need 2048 bytes.
    const std::uint64_t bytes =
        num::saturating_mul(num::saturating_mul(slot_count, width), request.duration());
    if (bytes > 0) request.try_reserve("memory", *heap, bytes);
    // Finalizing settles the request's state from what was reserved, and the state read after it
    // decides the answer.
    if (auto finalized = request.finalize_reservations(node); !finalized)
        return std::unexpected(finalized.error());
    return state_of(request, node) != RequestState::Resourced;
}

// ------------------------------------------------------------------ execute

namespace {

// What a plane's accumulator would hold after a run of pushes: whether it is empty and where it
// ends. A push it would refuse, or one whose end passes the 64-bit limit, answers false.
struct PlaneExtent {
    // While the plane is empty `end` does not bind the next push: the first samples may start
    // anywhere.
    bool empty = true;
    std::int64_t end = 0;

    static PlaneExtent of(const AudioAccumulator& accumulator) {
        return PlaneExtent{accumulator.empty(), accumulator.end_sample()};
    }
    // Follows one push without storing samples. From an end of 1024, a push of 512 frames at 1024
    // moves the end to 1536, and a push at 2000 is refused because it would leave a gap. A push of
    // no frames that passes the start test changes nothing.
    bool take(std::int64_t start, std::uint64_t frames) {
        if (!empty && start != end) return false;
        if (frames == 0) return true;
        const std::int64_t from = empty ? start : end;
        // A negative position is taken as 0 here, so that the subtraction itself cannot overflow.
        if (frames > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() -
                                                std::max<std::int64_t>(from, 0)))
            return false;
        empty = false;
        end = from + static_cast<std::int64_t>(frames);
        return true;
    }
};

// Channel j of `frames` interleaved frames copied out, one sample of W bytes at a time.
template <std::size_t W>
void gather_samples(std::uint8_t* out, const std::uint8_t* in, std::uint64_t frames, std::uint64_t channels,
                    std::uint64_t j) {
    // For 2-byte samples in 6 channels, channel 1 of frame 1 lies at byte (6 + 1) * 2 = 14.
    // Copying through memcpy puts no demand on the alignment of either side.
    for (std::uint64_t i = 0; i < frames; ++i) std::memcpy(out + i * W, in + (i * channels + j) * W, W);
}

// Both channels of `frames` stereo frames of W bytes a sample copied out in one pass over them,
// eight (16-bit) or four (32-bit) frames at a time where the processor has SSE2.
template <std::size_t W>
void gather_stereo(std::uint8_t* left, std::uint8_t* right, const std::uint8_t* in, std::uint64_t frames) {
    // The index is shared by the vector loops and the plain loop at the end, which finishes the
    // frames that do not fill a vector step. Of 19 frames of 16 bits, two steps take 16 and the
    // plain loop 3. For other widths, or without SSE2, it copies them all.
    std::uint64_t i = 0;
#if defined(__SSE2__)
    if constexpr (W == 2) {
        for (; i + 8 <= frames; i += 8) {
            // Sixteen bytes are four 16-bit stereo frames, so `b` holds the next four. The
            // unaligned loads and stores accept data at any address.
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 4));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 4 + 16));
            // Each 32-bit word is a frame: its low half the left sample, its high half the right.
            // Both halves are sign-extended first, so packing them back gives the same 16 bits.
            const __m128i l = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                              _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
            const __m128i r = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(left + i * 2), l);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(right + i * 2), r);
        }
    } else if constexpr (W == 4) {
        for (; i + 4 <= frames; i += 4) {
            // Shuffles move the bits as they are (no value is read as a float).
            const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(in + i * 8));
            // The first load holds L0 R0 L1 R1 and the second L2 R2 L3 R3. The first shuffle takes
            // lanes 0 and 2 of each, giving L0 L1 L2 L3; the second takes lanes 1 and 3, giving R0
            // R1 R2 R3.
            const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(in + i * 8 + 16));
            _mm_storeu_ps(reinterpret_cast<float*>(left + i * 4),
                          _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(reinterpret_cast<float*>(right + i * 4),
                          _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
#endif
    for (; i < frames; ++i) {
        std::memcpy(left + i * W, in + 2 * i * W, W);
        std::memcpy(right + i * W, in + (2 * i + 1) * W, W);
    }
}

// The same for a width of 1, 2 or 4 bytes (every width splitter_sample_width gives).
void gather_channel(std::uint8_t* out, const std::uint8_t* in, std::uint64_t frames, std::uint64_t channels,
                    std::uint64_t j, std::uint64_t width) {
    // The width is turned into a template argument so that each copy has a size known at compile
    // time. Anything but 1 and 2 is copied as 4 bytes.
    if (width == 1) return gather_samples<1>(out, in, frames, channels, j);
    if (width == 2) return gather_samples<2>(out, in, frames, channels, j);
    gather_samples<4>(out, in, frames, channels, j);
}

}  // namespace

// One delivered buffer stored whole: every check runs before the first push, so a refused delivery
// leaves every accumulator as it was. The pushes are first followed on each plane's extent; only
// when one of them could be refused do they run on a copy of the accumulators.
KestrelResult<bool> push_buffer_locked(SplitterStreamState& st, const IHostAudioBuffer& buffer,
                                       std::int64_t start) {
    // The caller holds the stream lock. The samples are placed at `start`, the planned position of
    // the pull; the buffer's own presentation time is not used.
    const HostAudioBufferDescriptor d = buffer.get_host_audio_buffer_descriptor();
    const std::uint64_t channels = d.channels;
    const std::uint64_t frames = d.sample_count;
    // An empty buffer is accepted and leaves the state unchanged, so the caller goes on to retire
    // its pull.
    if (channels == 0 || frames == 0) return true;
    const std::uint64_t width = splitter_sample_width(d.sample_format);
    // The first delivery fixes the channel count and the sample width, and they hold until
    // reset_session empties the accumulators.
    if (!st.accumulators.empty() && (channels != st.accumulators.size() || width != st.bytes_per_sample)) {
        return std::unexpected(make_error(
            ErrorType::InvalidState,
            fmt::format(
                "AudioChannelSplitter: delivered stream shape changed mid-session ({} ch × {} B/sample "
                "arrived; the accumulator holds {} ch × {} B/sample)",
                channels, width, st.accumulators.size(), st.bytes_per_sample),
            KESTREL_STREAM_FN("push_buffer_locked")));
    }
    // The bytes of one channel, not of the whole buffer: 512 frames of 16 bits give 1024.
    const std::uint64_t bytes = width * frames;
    const bool planar = d.channel_packing == AudioChannelPacking::Planar;
    // Each channel's samples, or nothing for a planar channel without a plane: a planar buffer's
    // planes are read in place, an interleaved buffer's channels are gathered into storage the
    // state keeps. This list and the channel lists below keep their room on the thread from
    // delivery to delivery.
    thread_local std::vector<std::optional<std::span<const std::uint8_t>>> samples;
    // Every slot is emptied, since the list outlives the call and its old spans point into buffers
    // of an earlier delivery.
    samples.assign(channels, std::nullopt);
    if (planar) {
        for (std::uint64_t j = 0; j < channels; ++j) {
            std::optional<HostAudioPlane> plane = buffer.query_plane_with_data(j);
            // A channel left without samples here is treated as silent below. A plane that has
            // data but too little of it is refused, and a longer one is cut to the frames
            // announced.
            if (!plane || plane->data.empty()) continue;
            if (plane->data.size() < bytes) {
                return std::unexpected(
                    make_error(ErrorType::InvalidArgument,
                               fmt::format("AudioChannelSplitter: delivered plane {} carries {} "
                                           "bytes; {} needed",
                                           j, plane->data.size(), bytes),
                               KESTREL_STREAM_FN("push_buffer_locked")));
            }
            samples[j] = plane->data.first(bytes);
        }
    } else {
        const std::span<const std::uint8_t> data = buffer.get_sample_data();
        // All channels share this one block: 512 stereo frames of 16 bits need 2048 bytes.
        if (data.size() < bytes * channels) {
            return std::unexpected(
                make_error(ErrorType::InvalidArgument,
                           fmt::format("AudioChannelSplitter: delivered plane {} carries {} bytes; "
                                       "{} needed",
                                       0, data.size(), bytes * channels),
                           KESTREL_STREAM_FN("push_buffer_locked")));
        }
        std::vector<std::vector<std::uint8_t>>& gathered = st.gathered_channels;
        if (channels == 1) {
            // One channel's interleave is its plane: read in place.
            samples[0] = data.first(bytes);
        } else {
            // Both levels are resized before pointers and spans are taken, because growing a
            // vector may move its storage.
            if (gathered.size() < channels) gathered.resize(channels);
            // Grown only: every byte of the first `bytes` is written by the gather.
            for (std::uint64_t j = 0; j < channels; ++j)
                if (gathered[j].size() < bytes) gathered[j].resize(bytes);
            if (channels == 2 && width == 2) {
                gather_stereo<2>(gathered[0].data(), gathered[1].data(), data.data(), frames);
            } else if (channels == 2 && width == 4) {
                gather_stereo<4>(gathered[0].data(), gathered[1].data(), data.data(), frames);
            } else {
                for (std::uint64_t j = 0; j < channels; ++j)
                    gather_channel(gathered[j].data(), data.data(), frames, channels, j, width);
            }
            for (std::uint64_t j = 0; j < channels; ++j)
                samples[j] = std::span<const std::uint8_t>(gathered[j]).first(bytes);
        }
    }
    // No accumulators means the first delivery of the session, which also sets the shape.
    const bool fresh = st.accumulators.empty();
    const std::uint8_t silence = silence_byte(d.sample_format);
    const std::int64_t gap_from = st.drained_floor;
    // A channel that was silent so far has an empty accumulator. When its first samples come while
    // the others hold earlier ones, it is filled with silence from the drained floor. With samples
    // held from 0 to 1024 and a buffer at 1024, it first gets 1024 silent frames at 0, so the
    // whole held range can be read from it too.
    const bool back_fill =
        st.has_delivered && st.drained_floor != st.buffered_end && st.drained_floor < start;
    // The pushes of every channel in order, each made by `push(channel, start, frames, samples)`
    // where no samples means silence; `live` is updated as it goes.
    auto pushes = [&](std::vector<bool>& live, auto&& push) -> KestrelResult<void> {
        for (std::uint64_t j = 0; j < channels; ++j) {
            if (!samples[j]) {
                // A channel that has not carried samples yet stays empty and costs nothing. One
                // that has is given silence, so that it ends at the same sample as the others.
                if (!live[j]) continue;
                if (auto pushed = push(j, start, frames, std::nullopt); !pushed) return pushed;
                continue;
            }
            if (!live[j]) {
                // The silence goes in before the samples, as each push must start where the plane
                // ends.
                live[j] = true;
                if (back_fill) {
                    const auto gap = static_cast<std::uint64_t>(start - gap_from);
                    if (auto pushed = push(j, gap_from, gap, std::nullopt); !pushed) return pushed;
                }
            }
            if (auto pushed = push(j, start, frames, samples[j]); !pushed) return pushed;
        }
        return {};
    };
    // The first accumulators are built in a local list and handed to the state after the pushes
    // have succeeded, so a refused first delivery leaves the session without a shape.
    std::vector<AudioAccumulator> made;
    if (fresh) made = plane_accumulators(channels, width);
    std::vector<AudioAccumulator>& target = fresh ? made : st.accumulators;
    thread_local std::vector<bool> live;
    if (fresh) {
        // The flags are changed on a copy and swapped in at the end, so a refusal leaves the
        // state's own flags alone.
        live.assign(channels, false);
    } else {
        live.assign(st.live_channels.begin(), st.live_channels.end());
    }

    // The trial run starts from the present extents and from its own copy of the flags, because
    // `pushes` changes the flags it is given and the real run has to start from the old ones.
    thread_local std::vector<PlaneExtent> extents;
    extents.clear();
    for (const AudioAccumulator& accumulator : target) extents.push_back(PlaneExtent::of(accumulator));
    thread_local std::vector<bool> followed;
    followed.assign(live.begin(), live.end());
    const bool accepted =
        pushes(followed,
               [&](std::uint64_t j, std::int64_t at, std::uint64_t n,
                   std::optional<std::span<const std::uint8_t>>) -> KestrelResult<void> {
                   // Besides the extent, the trial checks that the frame width fits and that n *
                   // width cannot wrap in 64 bits.
                   if (target[j].frame_bytes() == width &&
                       n <= std::numeric_limits<std::uint64_t>::max() / width && extents[j].take(at, n))
                       return {};
                   return std::unexpected(make_error(ErrorType::InvalidArgument, "a push would be refused",
                                                     KESTREL_STREAM_FN("push_buffer_locked")));
               })
            .has_value();

    // Silence is made when first needed and then shared by the channels; it grows if a longer
    // stretch is asked for.
    std::vector<std::uint8_t> quiet;
    auto push_into = [&](std::vector<AudioAccumulator>& into) {
        return [&](std::uint64_t j, std::int64_t at, std::uint64_t n,
                   std::optional<std::span<const std::uint8_t>> data) -> KestrelResult<void> {
            if (data) return into[j].push_samples(at, *data, n);
            if (quiet.size() < n * width) quiet.assign(n * width, silence);
            return into[j].push_samples(at, std::span<const std::uint8_t>(quiet).first(n * width), n);
        };
    };
    // Accepted pushes go straight into the accumulators, which spares copying the held audio on
    // the usual path.
    if (accepted) {
        if (auto pushed = pushes(live, push_into(target)); !pushed) return std::unexpected(pushed.error());
    } else {
        // Here a push may fail halfway. It fails on the copy, the accumulator's own error is
        // returned, and the samples held so far stay as they were.
        std::vector<AudioAccumulator> copy = target;
        if (auto pushed = pushes(live, push_into(copy)); !pushed) return std::unexpected(pushed.error());
        target = std::move(copy);
    }
    if (fresh) st.accumulators = std::move(made);
    // Swapping leaves the old flags' storage in the thread's list for the next delivery.
    st.live_channels.swap(live);
    if (fresh) {
        st.sample_format = d.sample_format;
        st.bytes_per_sample = width;
        st.delivered_rate = d.sample_rate;
    }
    // With nothing held, the floor jumps to the new samples: if floor and end are both 1024 and
    // the buffer starts at 2048, the floor becomes 2048. The comparison needs the old end, so it
    // must come before the next assignment.
    if (!st.has_delivered || st.drained_floor == st.buffered_end) st.drained_floor = start;
    st.buffered_end = start + static_cast<std::int64_t>(frames);
    st.has_delivered = true;
    // Publishes the new range to the readers that test the gate without the lock. It comes last,
    // when all three fields agree.
    st.sync_gate();
    return true;
}

namespace {

// Takes a pull out of both the plan and the list shown upstream; the caller holds the stream lock.
// A pull past the coverage was not put on that list, so finding nothing to remove there is normal
// and the answer is ignored. The id is passed by reference and must not live inside the pull being
// erased.
void consume_pull(SplitterStreamState& st, const RequestId& id) {
    retire_derived_pull(st.derived_pulls, id);
    (void)st.pull_list->write()->remove_request(id);
}

}  // namespace

// The answer of a gate read that overlapped a write, from the fields under the stream lock. Out of
// line: the read without the lock, nearly always enough, then needs few registers.
[[gnu::noinline]] bool AudioChannelSplitter::waits_in_walk_locked(const LocalRequest& request,
                                                                  std::uint64_t walk) const noexcept {
    // Under the lock no writer is at work, so the fields fit together and this answer is final.
    std::lock_guard lock(stream_mutex_);
    return noted_request_waits(stream_->gate_fields(), request.node_note, request.duration(), walk,
                               stream_.get());
}

// The fields are read from the gate in place, with no lock and no copy, each only as the test
// reaches it. The request's state is not read: an execute walk asks only for requests this node
// has reserved and not completed, and of those the ones it does not serve (a request canceling or
// ended otherwise) are answered as waiting too.
[[gnu::always_inline]] inline bool AudioChannelSplitter::waits_in_walk(const LocalRequest& request,
                                                                       std::uint64_t walk) const noexcept {
    const SplitterStreamState& st = *stream_;
    // The first function tests the gate's fields where they lie. If a write overlapped that read,
    // the second one asks again under the stream lock.
    return st.gate.answer_in_place(
        [&](const StreamServeGate::InPlace& fields) {
            return noted_request_waits(fields, request.node_note, request.duration(), walk, &st);
        },
        [&] { return waits_in_walk_locked(request, walk); });
}

// Answers true while the request has to wait and false when nothing is left to do for it here.
// Inside an execute walk the gate is tested first, so a request whose samples have not arrived
// usually costs neither a lock nor a state read. A walk number of 0 means no walk, and the request
// then goes straight to serve_request.
KestrelResult<bool> AudioChannelSplitter::execute(const Sender&, LocalRequest& request) {
    const std::shared_ptr<RequestListExecutor>& exec = installed_executor_;
    if (!exec) velmora::invariant_broken("Executor must be initialized");
    const std::uint64_t walk = exec->current_execute_walk();
    if (walk != 0 && waits_in_walk(request, walk)) return true;
    return serve_request(request, walk);
}

// Lets a caller that holds the node as a plain pointer ask whether execute would just answer
// "wait"; the pointer must be to an AudioChannelSplitter. False does not promise that the request
// can be served, only that execute has to be called.
bool AudioChannelSplitter::wait_stands_for(const void* node, const LocalRequest& request,
                                           std::uint64_t walk) noexcept {
    // The same test execute makes first, in the walk execute would be asked in.
    return walk != 0 && static_cast<const AudioChannelSplitter*>(node)->waits_in_walk(request, walk);
}

// Moves arrived pulls into the accumulators, copies the request's range out, hands the buffer to
// the request and then drains. Answers true for "wait" and false once served or already completed;
// an error means the delivery or the serve failed. A request that has to wait may still have moved
// the stream on, since the deliveries stay.
KestrelResult<bool> AudioChannelSplitter::serve_request(LocalRequest& request, std::uint64_t walk) {
    const Uuid& node = node_id_;
    const std::shared_ptr<RequestListExecutor>& exec = installed_executor_;
    const std::uint64_t n = request.duration();
    const std::optional<RequestState> state = state_of(request, node);
    if (state == RequestState::Completed) return false;
    // Without a reservation the request may not produce anything yet, and one that is canceling or
    // has ended is not served. Both are answered as waiting.
    if (state != RequestState::Resourced && state != RequestState::AwaitingInputs &&
        state != RequestState::Executing)
        return true;
    if (!request.requesting_pin_id) return true;
    const RequestId request_id = request.request_id();
    const Uuid pin_id = *request.requesting_pin_id;
    // A ranged output is a created one and so has a split; the split is copied only to serve.
    const std::optional<TimeRange> range = query_output_range(pin_id);
    if (!range) return true;

    // Deliver every planned pull whose audio has arrived, in planning order. The walk stops at the
    // first pull still waiting, so only the pulls up to it are read (every phase runs on the
    // pipeline thread: nothing else changes the pulls meanwhile). Within one execute walk it is
    // done once. The stream lock that finds the walk delivered, or marks it so, is kept for the
    // serve: nothing comes between them.
    std::unique_lock stream_lock(stream_mutex_, std::defer_lock);
    bool delivered = false;
    if (walk != 0) {
        stream_lock.lock();
        delivered = stream_->delivered_walk == walk;
        // The delivery loop takes the lock itself in each step, so it must not be held on entry.
        // When the walk is already delivered the loop is skipped and the lock stays held.
        if (!delivered) stream_lock.unlock();
    }
    // The index usually stays at 0, because a stored pull is removed and the next one moves up. It
    // advances only when nothing was removed, so the loop cannot meet the same pull again.
    for (std::size_t at = 0; !delivered;) {
        RequestId id;
        std::int64_t start = 0;
        std::shared_ptr<IHostAudioBuffer> buffer;
        {
            std::lock_guard lock(stream_mutex_);
            if (at >= stream_->derived_pulls.size()) break;
            const DerivedPull& pull = stream_->derived_pulls[at];
            // Id and start are copied out so that the executor can be asked for the audio without
            // the stream lock.
            id = pull.request->read()->request_id();
            start = pull.start;
            if (pull.past_coverage) {
                // Silence in the delivered shape: a planar buffer without planes.
                const SplitterStreamState& st = *stream_;
                // Silence takes its shape from the audio delivered so far. Before the first
                // delivery there is none to take, so the walk stops here and the pull stays
                // planned.
                if (!st.has_delivered || !st.sample_format) break;
                HostAudioBufferDescriptor silence;
                silence.presentation_time = Timestamp{static_cast<double>(start), *st.timebase};
                silence.sample_count = pull.request->read()->duration();
                silence.channels = st.accumulators.size();
                silence.sample_rate = st.delivered_rate;
                silence.sample_format = *st.sample_format;
                silence.channel_packing = AudioChannelPacking::Planar;
                // No planes are listed, so push_buffer_locked finds each channel without samples
                // and adds silence just to the channels that have carried audio.
                auto made = allocate_sparse_planar_buffer(silence, {});
                if (!made) return std::unexpected(made.error());
                buffer = std::move(*made);
            }
        }
        if (!buffer) {
            buffer = query_interface_from_shared<IHostAudioBuffer>(
                exec->first_input_resource_answering(id, IID_IHostAudioBuffer));
        }
        // A missing buffer ends the walk even if a later pull has arrived, as the accumulators
        // cannot take samples that leave a gap.
        if (!buffer) break;
        std::lock_guard lock(stream_mutex_);
        if (auto pushed = push_buffer_locked(*stream_, *buffer, start); !pushed)
            return std::unexpected(pushed.error());
        const std::size_t before = stream_->derived_pulls.size();
        // The pull is retired after its samples are stored. If the push fails, the function has
        // already returned and the pull is still planned.
        consume_pull(*stream_, id);
        if (stream_->derived_pulls.size() == before) ++at;
    }
    // Marks the walk, so the other requests asked in it skip the delivery loop. The lock taken
    // here is kept for the serve.
    if (!delivered && walk != 0) {
        stream_lock.lock();
        stream_->delivered_walk = walk;
        stream_->sync_gate();
    }

    // Serve.
    std::shared_ptr<IHostAudioBuffer> served;
    std::int64_t s = 0;
    {
        // Outside a walk the lock has not been taken yet. The early returns below release it
        // through the guard.
        if (!stream_lock.owns_lock()) stream_lock.lock();
        SplitterStreamState& st = *stream_;
        if (!st.timebase || !st.has_delivered) return true;
        const std::uint64_t rate = st.timebase->ticks_per_second;
        // The same placing as in map_requests: local time 0.5 s in an output that starts at 1 s
        // gives sample 72000 at 48000 Hz.
        s = num::saturating_add(to_trunk(request.local_timestamp, rate), to_trunk(range->start, rate));
        // Samples below the floor have been dropped and cannot be rebuilt, so waiting would not
        // end. The request gets an error instead.
        if (s < st.drained_floor) {
            if (is_checked_build()) {
                velmora::invariant_broken(
                    fmt::format("AudioChannelSplitter: request {} asks for trunk-local sample {} below the "
                                "drained floor {} — "
                                "presented after the drain passed its range",
                                request_id.display(), s, st.drained_floor));
            }
            return std::unexpected(make_error(
                ErrorType::InvalidState,
                fmt::format(
                    "AudioChannelSplitter: request {} starts at trunk-local sample {}, below the drained "
                    "floor "
                    "{} — the range was drained and can never reappear (a request must be pending before the "
                    "drain passes it)",
                    request_id.display(), s, st.drained_floor),
                KESTREL_STREAM_FN("execute")));
        }
        // Keeps the start just worked out on the request, so that the next gate test can compare
        // it without converting timestamps. The stamp and the subject tie the note to this
        // stream's present session. It is written before the test below, because the requests that
        // go on waiting are the ones that use it.
        request.node_note = NodeNote{};
        request.node_note.stamp = st.start_stamp;
        request.node_note.value = s;
        request.node_note.subject = &st;
        // Served whole or not at all: with a buffered end of 1024, a request for 512 frames at 768
        // needs samples up to 1280 and waits. One end serves for all channels, since channels that
        // have carried audio are kept level with silence.
        if (st.buffered_end < num::saturating_add(s, static_cast<std::int64_t>(n))) return true;
        // scatter_from_planes
        if (!st.sample_format) {
            return std::unexpected(
                make_error(ErrorType::InternalError,
                           "AudioChannelSplitter: serving before any delivered pull recorded a format",
                           KESTREL_STREAM_FN("scatter_from_planes")));
        }
        // The output's planes to fill and its slot count, read in place: the split is not copied.
        std::vector<PlanePair>& kept = st.serve_pairs;
        std::uint64_t slot_count = 0;
        {
            // Read inside the stream lock, the same order as in map_requests.
            auto detail = detail_.read();
            const auto output = find_splitter_output(detail->outputs, pin_id);
            if (output == detail->outputs.end()) return true;
            // A slot whose source channel has carried no audio gets no pair and so no plane, but
            // the buffer still counts it. With two slots and one of them live, the buffer has 2
            // channels and one plane.
            scatter_pairs(output->split, st.accumulators, st.live_channels, kept);
            slot_count = output->slot_count;
        }
        HostAudioBufferDescriptor descriptor;
        // The consumer sees its own local time; the trunk position s is used only to find the
        // samples.
        descriptor.presentation_time = request.local_timestamp;
        descriptor.sample_count = n;
        descriptor.channels = slot_count;
        descriptor.sample_rate = st.delivered_rate;
        descriptor.sample_format = *st.sample_format;
        descriptor.channel_packing = AudioChannelPacking::Planar;
        std::vector<std::uint64_t>& slots = st.serve_slots;
        slots.clear();
        for (const auto& [source, slot] : kept) slots.push_back(slot);
        // Every byte of every kept plane is copied from the accumulators below (a plane that cannot
        // be filled fails the serve), so the planes start unwritten.
        auto made = allocate_sparse_planar_buffer_for_overwrite(descriptor, slots);
        if (!made) return std::unexpected(made.error());
        for (const auto& [source, slot] : kept) {
            // The held samples are copied straight into the plane.
            const AudioAccumulator& accumulator = st.accumulators[source];
            // The end test above speaks for the stream as a whole, while this one asks the single
            // plane. A plane that lacks part of the range fails the serve, because its unwritten
            // bytes must not be handed out.
            if (!accumulator.holds(s, n)) {
                return std::unexpected(make_error(ErrorType::InternalError,
                                                  fmt::format("AudioChannelSplitter: coverage said [{}, {}) "
                                                              "is present but plane {} could not serve it",
                                                              s, s + static_cast<std::int64_t>(n), source),
                                                  KESTREL_STREAM_FN("scatter_from_planes")));
            }
            const std::uint64_t length = n * accumulator.frame_bytes();
            std::optional<HostAudioPlaneMut> plane = (*made)->query_plane_with_data_mut(slot);
            // The size is checked before the copy, which writes n frames into the plane.
            if (!plane || plane->data.size() < length) {
                return std::unexpected(make_error(
                    ErrorType::InternalError,
                    fmt::format("AudioChannelSplitter: sparse-planar output missing plane {} for PCM copy",
                                slot),
                    KESTREL_STREAM_FN("scatter_from_planes")));
            }
            accumulator.copy_held(s, n, plane->data);
        }
        served = std::move(*made);
        // The samples are copied out by now, so the request's state can be written without holding
        // up the stream.
        stream_lock.unlock();
    }
    // A request fresh from its reservation is taken through both states one after the other. One
    // that was already past Resourced when this call began is left as it is.
    if (state == RequestState::Resourced) {
        if (auto moved = record(request, node, RequestState::AwaitingInputs); !moved)
            return std::unexpected(moved.error());
        if (auto moved = record(request, node, RequestState::Executing); !moved)
            return std::unexpected(moved.error());
    }
    auto produced = query_interface_from_shared<IResourceReservation>(served);
    if (!produced) {
        return std::unexpected(
            make_error(ErrorType::InterfaceError,
                       "AudioChannelSplitter: IHostAudioBuffer does not implement IResourceReservation",
                       KESTREL_STREAM_FN("execute")));
    }
    // The reservation stood in for the memory that the produced buffer now accounts for, so it is
    // dropped before the buffer is attached.
    request.drop_reserved_resources();
    request.push_produced_resource(std::move(produced));

    // Drain below the lowest request still pending elsewhere.
    std::lock_guard lock(stream_mutex_);
    SplitterStreamState& st = *stream_;
    // If nothing else is pending, the drain goes up to the start of this request and its own
    // samples stay. Otherwise the lowest live start decides: serving 1024 with others pending at
    // 512 and 2048 keeps everything from 512, and with just 2048 pending the floor is 2048.
    std::int64_t floor = s;
    bool found = false;
    for (const auto& [pin, serves] : st.pending_serves) {
        for (const auto& [id, serve] : serves.unsettled(node)) {
            // A request at or past the floor found so far cannot lower it: its state is not read.
            // In an output whose starts never fall, neither can any after it.
            if (found && serve.start >= floor) {
                if (serves.ascending()) break;
                continue;
            }
            // The request being served is left out by its id, since nothing in this function marks
            // it Completed and it would still count as live.
            if (id == request_id || !serve.is_live(node)) continue;
            floor = found ? std::min(floor, serve.start) : serve.start;
            found = true;
        }
    }
    // The drain cannot pass what has arrived: a buffered end of 1536 and a floor of 2048 give
    // 1536. Nothing is held then, and the next delivery sets the floor anew.
    const std::int64_t drain = std::min(st.buffered_end, floor);
    // The floor only rises within a session. All planes are drained to the same sample before the
    // new floor is published through the gate.
    if (st.drained_floor < drain) {
        for (AudioAccumulator& accumulator : st.accumulators) accumulator.drain_before(drain);
        st.drained_floor = drain;
        st.sync_gate();
    }
    return false;
}

// ------------------------------------------------------------------ cancel

KestrelResult<void> AudioChannelSplitter::cancel(const Sender&, LocalRequest& request) {
    // Cancels in one or two steps. A request that has not been resourced ends at once. One that
    // holds resources is first marked Canceling, and a later call finishes it when no consumer is
    // still working on it.
    const Uuid node = get_node_id();
    const std::optional<RequestState> state = state_of(request, node);
    // Forgets the request in every output. If the serves left are all Canceled, or none are left,
    // the whole session is reset, which drops the buffered audio, the planned pulls and the shared
    // reservation. A Completed serve still in the map counts as not canceled and keeps the
    // session.
    auto retire = [&] {
        const RequestId id = request.request_id();
        std::lock_guard lock(stream_mutex_);
        SplitterStreamState& st = *stream_;
        bool all_canceled = true;
        for (auto& [pin, serves] : st.pending_serves) {
            serves.erase(id);
            for (const auto& [other, serve] : serves) {
                if (serve.request->read()->query_request_state_for_node(node) != RequestState::Canceled)
                    all_canceled = false;
            }
        }
        if (all_canceled) st.reset_session();
    };
    auto finish = [&]() -> KestrelResult<void> {
        // The state is written before the waiters are woken, so they find it final. The serve is
        // retired last, and it stays pending if either step before it fails.
        if (auto moved = record(request, node, RequestState::Canceled); !moved) return moved;
        if (auto woken = request.read_request()->notify(); !woken) return woken;
        retire();
        return {};
    };
    // The node has no record of the request and so nothing to release.
    if (!state) return finish();
    switch (*state) {
        case RequestState::Completed:
        case RequestState::Canceled:
        case RequestState::Failed: return {};
        case RequestState::Resourced:
        case RequestState::AwaitingInputs:
        // Resources may be in use, so nothing is released in this call; only the state changes.
        case RequestState::Executing: return record(request, node, RequestState::Canceling);
        case RequestState::Initial:
        case RequestState::AwaitingResources: return finish();
        case RequestState::Canceling: break;
    }
    // A consumer wired to an output may still be reading what was produced. While one of them has
    // the request in an unfinished state, the request stays Canceling and a later call looks
    // again. A consumer with no record, or one that is canceling or has ended, does not hold it
    // up.
    for (const auto& pin : get_output_pins()) {
        std::shared_ptr<IInputPin> downstream = pin->query_connected_input_pin();
        std::shared_ptr<INode> consumer = downstream ? downstream->query_parent_node() : nullptr;
        if (!consumer) continue;
        const std::optional<RequestState> theirs = state_of(request, consumer->get_node_id());
        if (theirs == RequestState::Initial || theirs == RequestState::AwaitingResources ||
            theirs == RequestState::Resourced || theirs == RequestState::AwaitingInputs ||
            theirs == RequestState::Executing)
            return {};
    }
    {
        // The block ends the lifetime of what was released, so it is gone before the request is
        // marked Canceled and its waiters are woken.
        auto reserved = request.release_reserved_resources();
        auto produced = request.release_produced_resources();
    }
    return finish();
}

// ------------------------------------------------------------------ inspection

AudioChannelSplitter::StreamView AudioChannelSplitter::stream_view() const {
    // Copies the stream's fields under one hold of the lock, so they all belong to the same
    // moment. The starts and lengths of the pulls share their indices, and the pending count is
    // summed over the outputs.
    std::lock_guard lock(stream_mutex_);
    const SplitterStreamState& st = *stream_;
    StreamView view;
    view.pull_anchor = st.pull_anchor;
    for (const DerivedPull& pull : st.derived_pulls) {
        view.pull_starts.push_back(pull.start);
        view.pull_lengths.push_back(pull.request->read()->duration());
    }
    view.drained_floor = st.drained_floor;
    view.buffered_end = st.buffered_end;
    view.capacity_frames = st.capacity_frames;
    view.has_delivered = st.has_delivered;
    view.has_reservation = st.buffer_reservation != nullptr;
    for (const auto& [pin, serves] : st.pending_serves) view.pending_serves += serves.size();
    view.live_channels = st.live_channels;
    return view;
}

std::optional<std::vector<std::uint8_t>> AudioChannelSplitter::held_samples(std::size_t channel,
                                                                            std::int64_t start,
                                                                            std::uint64_t frames) const {
    std::lock_guard lock(stream_mutex_);
    // Before the first delivery there are no accumulators, so every channel answers nothing, as
    // one past the end does later.
    if (channel >= stream_->accumulators.size()) return std::nullopt;
    return stream_->accumulators[channel].pull_samples(start, frames);
}

}  // namespace kestrel
