// The upstream switch's request phases: the mapping pass with splitting and arming, the hash, the
// five phase hooks and the retirement that quiesces drained branches.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-implementations/nodes/upstream_switch/upstream_switch.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-implementations/support/pin_distinctness.hpp"
#include "kestrel/kestrel-implementations/support/request_hash.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

// Routes requests on one output to consecutive branches laid end to end on a timeline, handing a
// branch the request in that branch's own time. Mapping assigns requests, cuts an audio request
// that crosses a branch boundary into child requests, and records the parent among the live
// requests of the branches involved; hashing repeats the same choice without recording anything.
// Execution then waits for the branch output and forwards it, or joins the children's buffers in
// order. Execution and cancellation both end by retiring the parent, which can quiesce a drained
// branch. Branch states, stamps, live requests and splits sit behind one lock, released before
// branch heads are asked or walked.
#define KESTREL_USWITCH_FN(name) "kestrel_implementations::nodes::upstream_switch::UpstreamSwitch::" name

namespace {

// The result refers to the same shared request and differs only in its local timestamp, so a
// branch sees time counted from its own start while the request keeps its identity.
LocalRequest local_at(const SharedRequest& request, const Timestamp& local) {
    LocalRequest routed = LocalRequest::new_with_global(request);
    routed.local_timestamp = local;
    return routed;
}

// Null comes back for a missing input, an unconnected one, or a head without a parent node.
// Callers treat that as no upstream node to wait for.
std::shared_ptr<INode> head_node_of(const std::shared_ptr<IInputPin>& input) {
    std::shared_ptr<IOutputPin> head = input ? input->query_connected_output_pin() : nullptr;
    return head ? head->query_parent_node() : nullptr;
}

// Branch k's samples: each duration truncated to whole samples on its own; starts are the sums of
// the earlier lengths.
struct SampleRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

std::vector<SampleRange> sample_ranges(std::span<const Timestamp> durations, const Timebase& audio) {
    std::vector<SampleRange> ranges;
    ranges.reserve(durations.size());
    std::int64_t start = 0;
    for (const Timestamp& duration : durations) {
        const std::int64_t length = duration.convert_to_timebase(audio).whole_samples();
        ranges.push_back(SampleRange{start, start + length});
        start += length;
    }
    return ranges;
}

// Both bounds are on the switch's timeline, half open. Subtract the branch's range start to get a
// position in the branch's own time.
struct Overlap {
    std::size_t branch = 0;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
};

// The branches' pieces of [start, start + length), in branch order, into `overlaps` (emptied first:
// a mapping asks this of every request with one list).
void overlaps_of(const std::vector<SampleRange>& ranges, std::int64_t start, std::uint64_t length,
                 std::vector<Overlap>& overlaps) {
    overlaps.clear();
    const std::int64_t end = start + static_cast<std::int64_t>(length);
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        const std::int64_t lo = std::max(ranges[k].start, start);
        const std::int64_t hi = std::min(ranges[k].end, end);
        // The strict comparison leaves out branches that only touch the request's edge. With
        // branches [0, 100) and [100, 150), a request for [90, 120) gives [90, 100) and [100,
        // 120), while [90, 100) gives one piece. A request of length zero gives none.
        if (lo < hi) overlaps.push_back(Overlap{k, lo, hi});
    }
}

// The request's sample extent on an audio switch: its start truncated to whole samples, its length.
struct SampleExtent {
    std::int64_t start = 0;
    std::uint64_t length = 0;
};

SampleExtent extent_of(const LocalRequest& request, const Timebase& audio) {
    return SampleExtent{request.local_timestamp.convert_to_timebase(audio).whole_samples(),
                        request.duration()};
}

// A child request for one piece of a split parent.
SharedRequest make_child(const LocalRequest& parent, const Overlap& piece, const Timebase& audio) {
    // The child takes the parent's semaphore and counter but is a request of its own, with its own
    // id for looking up its resources. Its global timestamp is the piece's start on the switch's
    // timeline, from which a later mapping works out the branch position again. The parent's read
    // lock ends with the inner scope, before the child is made.
    std::shared_ptr<Semaphore> semaphore;
    std::uint64_t counter = 0;
    {
        auto request = parent.read_request();
        semaphore = request->semaphore();
        counter = request->counter();
    }
    return Request::new_shared(std::move(semaphore), counter, Timestamp{static_cast<double>(piece.lo), audio},
                               static_cast<std::uint64_t>(piece.hi - piece.lo));
}

// A copy of the branch fields taken under the lock, so that heads can be walked and upstream
// hashes folded after it is released. The copy can go stale, which is why later writes find the
// branch again by pin id instead of by index.
struct BranchView {
    Uuid pin_id{};
    std::shared_ptr<IInputPin> input;
    Timestamp duration;
    BranchPropagationState state = BranchPropagationState::Idle;
};

std::vector<Timestamp> durations_of(const std::vector<BranchView>& view) {
    std::vector<Timestamp> durations;
    durations.reserve(view.size());
    for (const auto& b : view) durations.push_back(b.duration);
    return durations;
}

}  // namespace

// ------------------------------------------------------------------ mapping

MappedRequestsList UpstreamSwitch::map_requests(const Uuid&, const SharedRequestList& list) {
    // Works in passes: snapshot the branches, distribute the requests into one list per branch,
    // arm branches that received something, then record live requests and new splits. The lists,
    // ids and view share one index throughout.
    std::vector<BranchView> view;
    std::optional<Timebase> audio;
    {
        auto detail = detail_->read();
        audio = detail->audio_time_base;
        view.reserve(detail->branches.size());
        for (const auto& b : detail->branches)
            view.push_back(BranchView{b.pin_id, b.input, b.duration, b.state});
    }
    const std::vector<Timestamp> durations = durations_of(view);
    // Without an audio time base there are no sample ranges, and requests are routed whole by
    // timestamp alone.
    const std::vector<SampleRange> samples =
        audio ? sample_ranges(durations, *audio) : std::vector<SampleRange>{};

    std::vector<SharedRequestList> lists;
    lists.reserve(view.size());
    for (std::size_t i = 0; i < view.size(); ++i) lists.push_back(RequestList::new_shared());
    // These are parent ids even where a child was inserted, because retirement erases by the
    // parent's id. A parent split over two branches is therefore live on both.
    std::vector<std::vector<RequestId>> ids(view.size());
    std::vector<std::pair<RequestId, ParentSplit>> new_splits;

    {
        std::vector<Overlap> overlaps;
        auto incoming = list->read();
        for (const auto& [key, request] : incoming->requests()) {
            const RequestId id = key.request_id;
            if (audio) {
                const SampleExtent extent = extent_of(request, *audio);
                overlaps_of(samples, extent.start, extent.length, overlaps);
                // Splitting needs at least two pieces. A request with one piece, or with none
                // because it is empty or lies outside the ranges, goes on to the whole-request
                // route below.
                if (overlaps.size() >= 2) {
                    // A parent that is mapped again must get the children it already has.
                    // Execution collects results through the children stored in the split, so
                    // fresh ones would leave it waiting on requests other than those handed to the
                    // branches.
                    std::optional<ParentSplit> earlier;
                    {
                        auto detail = detail_->read();
                        auto found = detail->splits.find(id);
                        if (found != detail->splits.end()) earlier = found->second;
                    }
                    if (earlier) {
                        for (const SplitChild& child : earlier->children) {
                            // The branch is found by pin id and not by the index stored in the
                            // split, so a branch at another position is still matched and one that
                            // is gone is skipped.
                            auto at = std::find_if(view.begin(), view.end(), [&](const BranchView& b) {
                                return b.pin_id == child.branch_pin_id;
                            });
                            if (at == view.end()) continue;
                            const std::size_t k = static_cast<std::size_t>(at - view.begin());
                            const std::int64_t child_start = child.request->read()
                                                                 ->global_timestamp()
                                                                 .convert_to_timebase(*audio)
                                                                 .whole_samples();
                            // The child's global start is on the switch's timeline, so taking off
                            // the branch's start gives its local time. A child starting at sample
                            // 100 in a branch that begins at 100 lands at local sample 0.
                            lists[k]->write()->insert(local_at(
                                child.request,
                                Timestamp{static_cast<double>(child_start - samples[k].start), *audio}));
                            ids[k].push_back(id);
                        }
                    } else {
                        // With ranges [0, 100) and [100, 150), a parent for [90, 120) becomes a
                        // 10-sample child at local 90 in the first branch and a 20-sample child at
                        // local 0 in the second. Children are stored in branch order, which is
                        // also time order, and the later join depends on that.
                        ParentSplit split;
                        for (const Overlap& piece : overlaps) {
                            SharedRequest child = make_child(request, piece, *audio);
                            lists[piece.branch]->write()->insert(local_at(
                                child, Timestamp{static_cast<double>(piece.lo - samples[piece.branch].start),
                                                 *audio}));
                            ids[piece.branch].push_back(id);
                            split.children.push_back(
                                SplitChild{std::move(child), piece.branch, view[piece.branch].pin_id,
                                           static_cast<std::uint64_t>(piece.hi - piece.lo)});
                        }
                        // New splits are held back here and published in one write after arming,
                        // so the lock is not taken for writing inside the request loop.
                        new_splits.emplace_back(id, std::move(split));
                    }
                    continue;
                }
            }
            const std::optional<BranchHit> hit = find_branch_for(durations, request.local_timestamp);
            // A request that falls in no branch is left out of the mapping without an error. The
            // range check in prepare_range is what reports times outside the coverage.
            if (!hit) continue;
            // The same shared request goes to the branch with its time shifted: at 12 s, in a
            // branch that starts at 10 s, it arrives at 2 s.
            lists[hit->index]->write()->insert(
                local_at(request.request(), request.local_timestamp - hit->start));
            ids[hit->index].push_back(id);
        }
    }

    // Arming: a branch that is not armed and received requests walks its head to Prepared.
    for (std::size_t i = 0; i < view.size(); ++i) {
        // Idle and Quiesced branches both pass this test once they have requests, so a quiesced
        // branch is armed again when the timeline returns to it. An armed branch keeps its old
        // stamp.
        if (view[i].state == BranchPropagationState::Armed || lists[i]->read()->size() == 0) continue;
        if (!audio && video_pull_trace_enabled()) {
            fmt::print(stderr, "[vpull] uswitch arm branch={} from state={} ({} mapped)\n", i,
                       debug(view[i].state), lists[i]->read()->size());
        }
        if (std::shared_ptr<IOutputPin> head = view[i].input->query_connected_output_pin()) {
            const NodeState state = head->get_state();
            // A head that is Uninitialized, Prepared or Running is left as it is. Others, such as
            // one Completed by an earlier quiesce, are walked back to Prepared so that they can
            // serve again.
            if (state != NodeState::Uninitialized && state != NodeState::Prepared &&
                state != NodeState::Running) {
                if (auto walked = head->set_state(NodeState::Prepared); !walked) {
                    fmt::print(stderr, "[pipeline] UpstreamSwitch: failed to arm branch {}: {}\n",
                               uuid_to_string(view[i].pin_id), walked.error().debug());
                    // A failed walk is logged and does not fail the mapping. The branch keeps its
                    // old state and stamp, so the next mapping that brings it requests tries
                    // again.
                    continue;
                }
            }
        }
        auto detail = detail_->write();
        for (auto& b : detail->branches) {
            if (b.pin_id != view[i].pin_id) continue;
            // The counter only grows, so stamps tell the order in which branches were armed.
            // Retirement compares them to learn whether playback has moved on to a later branch.
            b.stamp = ++detail->arm_counter;
            b.state = BranchPropagationState::Armed;
        }
    }

    {
        auto detail = detail_->write();
        for (std::size_t i = 0; i < view.size(); ++i) {
            for (auto& b : detail->branches) {
                if (b.pin_id != view[i].pin_id) continue;
                // Recorded even for a branch whose arming failed, because its list is still
                // returned. A branch cannot count as drained until these ids have been erased.
                b.live_requests.insert(ids[i].begin(), ids[i].end());
            }
        }
        // try_emplace leaves a split already recorded under this id in place and does not
        // overwrite its children.
        for (auto& [id, split] : new_splits) detail->splits.try_emplace(id, std::move(split));
    }

    MappedRequestsList mapped;
    mapped.reserve(view.size());
    // A branch without requests still gets an entry, with an empty list, so the result has one
    // entry per branch in branch order.
    for (std::size_t i = 0; i < view.size(); ++i)
        // The range in the branch's own time, where its requests lie.
        mapped.push_back(MappedRequests{TimeRange{Timestamp{0.0, kRoutingDefaultTimebase}, durations[i]},
                                        std::nullopt, lists[i], view[i].pin_id});
    return mapped;
}

// ------------------------------------------------------------------ hash

KestrelResult<Hash128> UpstreamSwitch::hash_request(const Sender& sender, const LocalRequest& request,
                                                    KEHasher& hasher) {
    // The switch's own part is folded first and the upstream part after it. The hasher is
    // sequential, so changing this order would change the resulting hashes.
    if (auto folded = fold_node_request_core(*this, sender, request, hasher); !folded)
        return std::unexpected(folded.error());
    std::vector<BranchView> view;
    std::optional<Timebase> audio;
    {
        auto detail = detail_->read();
        audio = detail->audio_time_base;
        for (const auto& b : detail->branches)
            view.push_back(BranchView{b.pin_id, b.input, b.duration, b.state});
    }
    const std::vector<Timestamp> durations = durations_of(view);
    if (audio) {
        const std::vector<SampleRange> samples = sample_ranges(durations, *audio);
        const SampleExtent extent = extent_of(request, *audio);
        std::vector<Overlap> overlaps;
        overlaps_of(samples, extent.start, extent.length, overlaps);
        if (overlaps.size() >= 2) {
            // The pieces are cut and shifted exactly as in mapping, so the hash covers the branch
            // content the split would deliver. These children serve the hash alone: they are not
            // entered in the splits and reach no branch.
            for (const Overlap& piece : overlaps) {
                const LocalRequest child =
                    local_at(make_child(request, piece, *audio),
                             Timestamp{static_cast<double>(piece.lo - samples[piece.branch].start), *audio});
                if (auto folded = fold_upstream_request(*view[piece.branch].input, child, hasher); !folded)
                    return std::unexpected(folded.error());
            }
            return hasher.finish_u128();
        }
    }
    if (const std::optional<BranchHit> hit = find_branch_for(durations, request.local_timestamp)) {
        const LocalRequest routed = local_at(request.request(), request.local_timestamp - hit->start);
        if (auto folded = fold_upstream_request(*view[hit->index].input, routed, hasher); !folded)
            return std::unexpected(folded.error());
    } else {
        // A request outside the branches has no upstream to fold, so a fixed byte stands in for
        // that part.
        hasher.write_u8(0);
    }
    return hasher.finish_u128();
}

// ------------------------------------------------------------------ phases

KestrelResult<void> UpstreamSwitch::prepare_range(const Sender&, LocalRequest& request, const TimeRange&) {
    validate_output_pin_distinctness(*this);
    Timestamp coverage;
    Uuid node{};
    {
        auto detail = detail_->read();
        coverage = detail->coverage;
        node = detail->core.node_id;
    }
    const Timestamp& t = request.local_timestamp;
    // Zero is built in the request's own time base for the comparison. The accepted range is half
    // open: with a coverage of 10 s, 0 s passes and exactly 10 s is rejected, since the end of the
    // last branch belongs to no branch.
    const Timestamp zero{0.0, t.timebase};
    if (Timestamp::compare_exact(zero, t) > 0 || Timestamp::compare_exact(t, coverage) >= 0) {
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format(
                "UpstreamSwitch::prepare_range: request local_timestamp {} outside switch coverage [0, {})",
                t.display(), coverage.display()),
            KESTREL_USWITCH_FN("prepare_range")));
    }
    return record_request_state(request, node, RequestState::AwaitingResources);
}

KestrelResult<void> UpstreamSwitch::reserve(const Sender&, LocalRequest& request) {
    return reserve_routing_request(request, get_node_id());
}

KestrelResult<bool> UpstreamSwitch::execute(const Sender&, LocalRequest& request) {
    // Copied out under the lock so that heads and the executor can be asked without it. An input
    // that stays null, or one without a connected head, leaves the head node empty, and then no
    // upstream failure can be seen for that piece.
    struct ChildView {
        SharedRequest request;
        Uuid pin_id{};
        std::shared_ptr<IInputPin> input;
        std::optional<Uuid> head_node;
    };
    // Only a request the switch has reserved has anything to do: the others are answered before
    // anything is looked up.
    const Uuid node = get_node_id();
    const std::optional<RequestState> state = request_state_for(request, node);
    // False means the switch is finished with the request, true that it has to be asked again.
    // Canceling is not listed here, so such a request answers true and is brought to its end by
    // cancel.
    if (request_state_is_one_of(state, {RequestState::Completed, RequestState::Failed})) return false;
    if (!request_state_is_one_of(state, {RequestState::Resourced})) return true;

    const RequestId id = request.request_id();
    std::optional<std::vector<ChildView>> children;
    std::optional<Uuid> whole_pin;
    std::shared_ptr<RequestListExecutor> exec;
    {
        auto detail = detail_->read();
        exec = detail->core.executor;
        if (!exec) velmora::invariant_broken("executor must be initialized");
        auto found = detail->splits.find(id);
        // A recorded split decides the path. Without one the request went whole to a single
        // branch, which is found again from its timestamp just as mapping found it.
        if (found != detail->splits.end()) {
            children.emplace();
            for (const SplitChild& child : found->second.children) {
                ChildView entry{child.request, child.branch_pin_id, nullptr, std::nullopt};
                for (const auto& b : detail->branches)
                    if (b.pin_id == child.branch_pin_id) entry.input = b.input;
                children->push_back(std::move(entry));
            }
        } else {
            // Asked for every request in flight on every pass: the list keeps its room on the
            // thread from call to call.
            thread_local std::vector<Timestamp> durations;
            durations.clear();
            for (const auto& b : detail->branches) durations.push_back(b.duration);
            const std::optional<BranchHit> hit = find_branch_for(durations, request.local_timestamp);
            if (!hit) {
                return std::unexpected(make_error(
                    ErrorType::InternalError,
                    fmt::format(
                        "UpstreamSwitch::execute: request timestamp {} matches no branch (prepare_range "
                        "should have rejected it)",
                        request.local_timestamp.debug()),
                    KESTREL_USWITCH_FN("execute")));
            }
            whole_pin = detail->branches[hit->index].pin_id;
        }
    }
    // The heads are asked with the switch's lock released.
    if (children)
        for (ChildView& child : *children)
            if (auto head = head_node_of(child.input)) child.head_node = head->get_node_id();

    if (whole_pin) {
        // Asked on every pass while the branch's output is not there yet: the look that finds
        // nothing is noted on the entry, and the executor passes the entry over while it stands.
        auto resources =
            exec->get_input_resources_of(*whole_pin, id, request.state_mirror(), request.node_note);
        // Nothing has been recorded yet at this point, so the request stays Resourced and the next
        // pass starts over with the same question.
        if (resources.empty()) return true;
        // Both steps are recorded back to back because the input is already in hand. The request
        // has to pass through AwaitingInputs on its way to Executing even though it never waits
        // there.
        if (auto moved = record_request_state(request, node, RequestState::AwaitingInputs); !moved)
            return std::unexpected(moved.error());
        if (auto moved = record_request_state(request, node, RequestState::Executing); !moved)
            return std::unexpected(moved.error());
        for (auto& resource : resources) request.push_produced_resource(std::move(resource));
        // Retirement comes after the branch's resources have been fetched and pushed, since it may
        // complete the branch's head and drop its mapping cache.
        if (auto retired = retire_parent_from_branches(id, request.local_timestamp); !retired)
            return std::unexpected(retired.error());
        return false;
    }

    std::vector<std::shared_ptr<IHostAudioBuffer>> parts;
    parts.reserve(children->size());
    for (const ChildView& child : *children) {
        const RequestId child_id = child.request->read()->request_id();
        // A child is looked up under its own id and not the parent's, because the branch was given
        // the child request.
        auto resources = exec->get_input_resources_of(child.pin_id, child_id);
        if (!resources.empty()) {
            auto buffer = std::dynamic_pointer_cast<IHostAudioBuffer>(resources.front());
            if (!buffer || buffer->query_interface(IID_IHostAudioBuffer) == nullptr) {
                return std::unexpected(make_error(
                    ErrorType::InternalError,
                    fmt::format(
                        "UpstreamSwitch::execute: split child branch_pin_id={} produced a resource that "
                        "is not an IHostAudioBuffer",
                        uuid_to_string(child.pin_id)),
                    KESTREL_USWITCH_FN("execute")));
            }
            parts.push_back(std::move(buffer));
            continue;
        }
        // The first piece without a resource decides. If its head has failed, the parent can never
        // be joined, so it fails too and is retired; otherwise the parent waits. Parts gathered so
        // far are local to this call and are collected again on the next pass.
        if (child.head_node && request_state_for(child.request, *child.head_node) == RequestState::Failed) {
            if (auto failed = record_request_state(request, node, RequestState::Failed); !failed)
                return std::unexpected(failed.error());
            if (auto retired = retire_parent_from_branches(id, request.local_timestamp); !retired)
                return std::unexpected(retired.error());
            return false;
        }
        return true;
    }
    // The parts are in branch order, so the joined buffer runs in time order. It starts at the
    // parent's local timestamp, not at that of a child.
    KestrelResult<std::shared_ptr<IHostAudioBuffer>> joined =
        concat_audio_buffers(parts, request.local_timestamp);
    if (!joined) return std::unexpected(joined.error());
    // Checked before the state moves on, so a join with an unusable result returns its error with
    // the request still Resourced.
    if ((*joined)->query_interface(IID_IResourceReservation) == nullptr) {
        return std::unexpected(make_error(
            ErrorType::InterfaceError,
            "UpstreamSwitch::execute: concat'd IHostAudioBuffer does not implement IResourceReservation",
            KESTREL_USWITCH_FN("execute")));
    }
    if (auto moved = record_request_state(request, node, RequestState::AwaitingInputs); !moved)
        return std::unexpected(moved.error());
    if (auto moved = record_request_state(request, node, RequestState::Executing); !moved)
        return std::unexpected(moved.error());
    request.push_produced_resource(std::static_pointer_cast<IResourceReservation>(*joined));
    if (auto retired = retire_parent_from_branches(id, request.local_timestamp); !retired)
        return std::unexpected(retired.error());
    return false;
}

KestrelResult<void> UpstreamSwitch::complete_range(const Sender&, const LocalRequest& request) {
    const Uuid node = get_node_id();
    // Only a finished request gives up its split, since execute and cancel need the children until
    // then. Retirement may have erased it already, in which case the erase does nothing.
    if (request_state_is_one_of(request_state_for(request, node),
                                {RequestState::Completed, RequestState::Canceled, RequestState::Failed})) {
        const RequestId id = request.request_id();
        detail_->write()->splits.erase(id);
    }
    return {};
}

KestrelResult<void> UpstreamSwitch::cancel(const Sender&, LocalRequest& request) {
    const Uuid node = get_node_id();
    const RequestId id = request.request_id();
    const std::optional<RequestState> state = request_state_for(request, node);
    // Canceling reserved work takes at least two calls. This one only marks the request Canceling;
    // a later call finds it in that state and goes through the gate below.
    if (request_state_is_one_of(
            state, {RequestState::Resourced, RequestState::AwaitingInputs, RequestState::Executing}))
        return record_request_state(request, node, RequestState::Canceling);
    if (request_state_is_one_of(state,
                                {RequestState::Completed, RequestState::Canceled, RequestState::Failed}))
        return {};
    // A request that was not yet reserved, for example one in AwaitingResources, has no
    // reservation to give back and nothing running here. It becomes Canceled at once, is notified
    // and is retired in the same call.
    if (!request_state_is_one_of(state, {RequestState::Canceling})) {
        if (auto moved = record_request_state(request, node, RequestState::Canceled); !moved) return moved;
        if (auto notified = notify_request(request); !notified) return notified;
        return retire_parent_from_branches(id, request.local_timestamp);
    }

    // The finalize gate: the branch side must have let go of the request.
    bool settled = true;
    {
        // For a split the children are asked about, since those are what the branches hold;
        // otherwise it is the parent request itself. The pairs are copied so that the heads are
        // queried after the lock is released.
        std::vector<std::pair<SharedRequest, std::shared_ptr<IInputPin>>> asks;
        {
            auto detail = detail_->read();
            auto found = detail->splits.find(id);
            if (found != detail->splits.end()) {
                for (const SplitChild& child : found->second.children)
                    for (const auto& b : detail->branches)
                        if (b.pin_id == child.branch_pin_id) asks.emplace_back(child.request, b.input);
            } else {
                std::vector<Timestamp> durations;
                for (const auto& b : detail->branches) durations.push_back(b.duration);
                if (auto hit = find_branch_for(durations, request.local_timestamp))
                    asks.emplace_back(request.request(), detail->branches[hit->index].input);
            }
        }
        for (const auto& [asked, input] : asks) {
            std::shared_ptr<INode> head = head_node_of(input);
            // A branch without a connected head cannot hold the request, so it does not keep the
            // gate closed.
            if (head && !has_let_go(request_state_for(asked, head->get_node_id()))) settled = false;
        }
    }
    if (cancel_trace_enabled()) {
        fmt::print(stderr, "[cancel] uswitch {} finalize gate parent {}: settled={}\n", uuid_to_string(node),
                   id.display(), settled);
    }
    // The request stays Canceling and nothing is released while a head still holds it. The next
    // cancel call asks again.
    if (!settled) return {};
    // The order matters: resources are dropped once no head holds the request, the final state is
    // recorded before anyone is notified, and retirement comes last because it erases the split
    // the gate has just read.
    request.drop_reserved_resources();
    if (auto moved = record_request_state(request, node, RequestState::Canceled); !moved) return moved;
    if (auto notified = notify_request(request); !notified) return notified;
    return retire_parent_from_branches(id, request.local_timestamp);
}

// ------------------------------------------------------------------ retirement

KestrelResult<void> UpstreamSwitch::retire_parent_from_branches(const RequestId& parent, const Timestamp& t) {
    // Callers must not hold the lock, which is taken here for reading and then for writing. The
    // involved branches have to be worked out first, because the split that names them is erased
    // below; a whole request is placed by its timestamp instead.
    std::vector<Uuid> involved;
    {
        auto detail = detail_->read();
        auto found = detail->splits.find(parent);
        if (found != detail->splits.end()) {
            for (const SplitChild& child : found->second.children) involved.push_back(child.branch_pin_id);
        } else {
            std::vector<Timestamp> durations;
            for (const auto& b : detail->branches) durations.push_back(b.duration);
            if (auto hit = find_branch_for(durations, t))
                involved.push_back(detail->branches[hit->index].pin_id);
        }
    }
    if (involved.empty()) return {};

    struct Candidate {
        std::size_t index = 0;
        Uuid pin_id{};
        std::shared_ptr<IInputPin> input;
    };
    std::vector<Candidate> drained;
    std::vector<std::uint64_t> stamps;
    const bool trace = cancel_trace_enabled();
    {
        auto detail = detail_->write();
        detail->splits.erase(parent);
        // Stamps of all branches are taken under the same lock as the erase, indexed by branch
        // position, so the comparison below works on one consistent picture.
        for (const auto& b : detail->branches) stamps.push_back(b.stamp);
        for (const Uuid& pin : involved) {
            for (std::size_t i = 0; i < detail->branches.size(); ++i) {
                UpstreamSwitchBranch& b = detail->branches[i];
                if (b.pin_id != pin) continue;
                b.live_requests.erase(parent);
                // Only an Armed branch can drain. One that is already Quiesced is not picked
                // again.
                const bool armed_and_drained =
                    b.state == BranchPropagationState::Armed && b.live_requests.empty();
                if (trace) {
                    fmt::print(stderr,
                               "[cancel] uswitch retire parent {} branch {}: state={} live_after={} "
                               "armed_and_drained={}\n",
                               parent.display(), i, debug(b.state), b.live_requests.size(),
                               armed_and_drained);
                }
                if (armed_and_drained) drained.push_back(Candidate{i, b.pin_id, b.input});
            }
        }
    }

    // Whether each drained branch's head has settled; heads are asked with no lock held.
    struct Quiesce {
        Uuid pin_id{};
        std::shared_ptr<IOutputPin> head;
    };
    std::vector<Quiesce> quiesce;
    for (const Candidate& c : drained) {
        std::shared_ptr<IOutputPin> head = c.input->query_connected_output_pin();
        bool settled = true;
        if (head) {
            std::shared_ptr<INode> head_node = head->query_parent_node();
            // An empty live set covers only what this switch has retired. The head's own list may
            // still hold unfinished requests, and one of them is enough to keep the branch armed.
            SharedRequestList head_list = head_node ? head->query_request_list(parent) : nullptr;
            if (head_node && head_list) {
                const Uuid head_id = head_node->get_node_id();
                auto held = head_list->read();
                for (const auto& [key, local] : held->requests()) {
                    if (!request_state_is_one_of(
                            request_state_for(local, head_id),
                            {RequestState::Completed, RequestState::Canceled, RequestState::Failed})) {
                        settled = false;
                        break;
                    }
                }
            }
        }
        if (!settled) {
            if (trace) {
                fmt::print(stderr,
                           "[cancel] uswitch retire parent {} branch {}: head not settled → hold quiesce\n",
                           parent.display(), c.index);
            }
            continue;
        }
        // A drained branch is quiesced only if a later branch was armed after it. Stamps [1, 2]
        // let branch 0 go; [3, 2] mean branch 0 was armed again, so it holds. The last branch has
        // none after it and therefore always holds, ready for more requests.
        bool later_advanced = false;
        for (std::size_t j = c.index + 1; j < stamps.size(); ++j)
            if (stamps[j] > stamps[c.index]) later_advanced = true;
        if (trace) {
            fmt::print(
                stderr,
                "[cancel] uswitch retire parent {} branch {}: stamp={} all_stamps={} later_advanced={} "
                "→ {}\n",
                parent.display(), c.index, stamps[c.index], fmt::format("[{}]", fmt::join(stamps, ", ")),
                later_advanced, later_advanced ? "QUIESCE" : "hold");
        }
        if (later_advanced) quiesce.push_back(Quiesce{c.pin_id, head});
    }

    std::optional<KestrelError> first_error;
    std::shared_ptr<RequestListExecutor> exec = executor();
    for (const Quiesce& q : quiesce) {
        if (q.head) {
            const NodeState state = q.head->get_state();
            if (state == NodeState::Running) {
                if (auto walked = q.head->set_state(NodeState::Completed); !walked) {
                    // Only the first error is kept for the caller, and the remaining branches are
                    // still handled. This branch skips the steps below, so it stays Armed and
                    // keeps its cached mapping.
                    if (!first_error) first_error = walked.error();
                    continue;
                }
            } else if (state != NodeState::Uninitialized && state != NodeState::Completed &&
                       state != NodeState::Failed && trace) {
                fmt::print(stderr,
                           "[cancel] uswitch quiesce walk skipped: pin at {} cannot walk to Completed\n",
                           debug(state));
            }
        }
        {
            auto detail = detail_->write();
            // Reached also when there is no head, or when its state allows no walk to Completed:
            // the branch still counts as Quiesced and is armed anew by its next requests. The
            // scope ends the write lock before the executor is called.
            for (auto& b : detail->branches)
                if (b.pin_id == q.pin_id) b.state = BranchPropagationState::Quiesced;
        }
        exec->drop_branch_from_mapping_cache(q.pin_id);
    }
    if (first_error) return std::unexpected(*first_error);
    return {};
}

}  // namespace kestrel
