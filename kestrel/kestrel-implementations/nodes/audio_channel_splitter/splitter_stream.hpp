// The audio channel splitter's shared pull: the session state behind the node's stream lock (one
// accumulator per input channel, the planned pulls on the input pin, every output's pending
// consumer requests); each input channel's delivered samples are held in an AudioAccumulator.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/numbers.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/audio_accumulator.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

inline constexpr Timebase kControlSetTimebaseForSplitter{1, 70'560'000u};
inline constexpr std::string_view kSplitterLogTarget =
    "kestrel_implementations::nodes::audio_channel_splitter";

struct DerivedPull {
    SharedRequest request;
    std::int64_t start = 0;
    // A pull that starts at or past the end of every output's range is never asked of the input
    // (a source refuses a request past its playable range): it is stored as silence instead.
    bool past_coverage = false;
};

struct PendingOutputServe {
    SharedRequest request;
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive
    // The liveness map_requests read for the output's newest list, within that call only.
    mutable std::optional<bool> live = std::nullopt;
    // Where the request's current states are mirrored, taken at the first is_live: a drain asks
    // every pending request of every output, so the request's lock is not taken each time.
    mutable const RequestStateMirror* mirror = nullptr;

    // Anything but Completed, Canceled or Failed for the node, or no state at all. Inline: a drain
    // asks it of every pending request in one loop.
    [[gnu::always_inline]] bool is_live(const Uuid& node) const {
        if (mirror == nullptr) mirror = &request->read()->state_mirror();
        bool beyond = false;
        const std::optional<RequestState> state = mirror->find(node, beyond);
        // A node recorded past the mirrored ones is read from the request's records.
        if (!state && beyond) return is_live_by_records(node);
        return !state || (*state != RequestState::Completed && *state != RequestState::Canceled &&
                          *state != RequestState::Failed);
    }
    bool is_live_by_records(const Uuid& node) const;
};

// A consumer request as map_requests reads it from its output's list: the request is the list's
// own handle, valid while the list's read lock is held.
struct IncomingServe {
    RequestId id;
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive
    const SharedRequest* request = nullptr;
    // Read at most once per map_requests call, as PendingOutputServe::live is.
    mutable std::optional<bool> live = std::nullopt;
    // The list's entry of the request, when known: its state is read from it without the
    // request's lock.
    const LocalRequest* local = nullptr;

    bool is_live(const Uuid& node) const;
};

// One output's pending consumer requests by id, in the order they were first added. Held flat:
// every planning and drain step walks all of them, and an output holds only its consumer's
// requests in flight (about two dozen in a playback of 50 ms chunks).
class PendingMap {
public:
    using value_type = std::pair<RequestId, PendingOutputServe>;

    void insert_or_assign(const RequestId& id, PendingOutputServe serve) {
        const auto found = find(id);
        if (found != entries_.end())
            found->second = std::move(serve);
        else
            entries_.emplace_back(id, std::move(serve));
        measure();
    }
    bool contains(const RequestId& id) const {
        return std::ranges::any_of(entries_, [&](const value_type& e) { return e.first == id; });
    }
    // The number taken out (0 or 1); the others keep their order.
    std::size_t erase(const RequestId& id) {
        const auto found = find(id);
        if (found == entries_.end()) return 0;
        entries_.erase(found);
        measure();
        return 1;
    }
    // The map becomes `incoming`, in its order. An entry whose id and request it already holds
    // is kept (its request handle moved, not copied: a copy is an atomic count on memory the pass
    // has not touched); the others are made. The old storage is left in `spare`, emptied, so
    // that two vectors serve every refill.
    void refill(std::span<const IncomingServe> incoming, std::vector<value_type>& spare);
    void reserve(std::size_t count) { entries_.reserve(count); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    // The greatest length (end − start) and the furthest end of the entries: 0 and the 64-bit
    // minimum when there are none. Every planning step asks them of every output.
    std::uint64_t longest() const { return longest_; }
    std::int64_t furthest_end() const { return furthest_end_; }
    // Whether no entry starts before the one ahead of it (a refill from a list, which is in time
    // order, leaves them so): a search for the lowest start may then stop at the first entry past
    // it. True when there are none.
    bool ascending() const { return ascending_; }
    // The entries from the first one still live for `node` (none when no entry is). The finished
    // ones before it (Completed, Canceled or Failed: the splitter never starts its own record of a
    // request again) are passed over from then on without a read of their state, until the
    // entries next change.
    std::span<const value_type> unsettled(const Uuid& node) const {
        while (settled_ < entries_.size() && !entries_[settled_].second.is_live(node)) ++settled_;
        return std::span<const value_type>(entries_).subspan(settled_);
    }

private:
    // The usual refill, made where the entries stand: some of the oldest entries leave, the rest
    // hold the first incoming requests in their order, and the others are new. Leaves the entries
    // as the search by id would (the same entries, handles and values, in the same order) and
    // answers true; false, with nothing changed, for any other change.
    bool refill_in_place(std::span<const IncomingServe> incoming);
    // After every change of the entries.
    void measure() {
        settled_ = 0;
        longest_ = 0;
        furthest_end_ = std::numeric_limits<std::int64_t>::min();
        ascending_ = true;
        const PendingOutputServe* previous = nullptr;
        for (const auto& [id, serve] : entries_) {
            longest_ = std::max(longest_, static_cast<std::uint64_t>(serve.end - serve.start));
            furthest_end_ = std::max(furthest_end_, serve.end);
            if (previous != nullptr && serve.start < previous->start) ascending_ = false;
            previous = &serve;
        }
    }

    std::vector<value_type>::iterator find(const RequestId& id) {
        return std::ranges::find_if(entries_, [&](const value_type& e) { return e.first == id; });
    }

    std::vector<value_type> entries_;
    std::uint64_t longest_ = 0;
    std::int64_t furthest_end_ = std::numeric_limits<std::int64_t>::min();
    bool ascending_ = true;
    // How many entries at the front were found finished.
    mutable std::size_t settled_ = 0;
};

// The stream fields a waiting request's execute compares, as a copy it reads without the stream
// lock. Written only under that lock; a sequence count, odd while a write is under way and moved
// on by every write, tells a read that overlapped one, and such a read gives nothing.
class StreamServeGate {
public:
    struct Fields {
        std::uint64_t delivered_walk = 0;
        std::uint64_t start_stamp = 0;
        std::int64_t drained_floor = 0;
        std::int64_t buffered_end = 0;
        bool has_delivered = false;
    };

    StreamServeGate() = default;
    StreamServeGate(const StreamServeGate& other) noexcept { *this = other; }
    StreamServeGate& operator=(const StreamServeGate& other) noexcept {
        if (this != &other)
            if (std::optional<Fields> fields = other.read()) write(*fields);
        return *this;
    }

    void write(const Fields& fields) noexcept {
        const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        delivered_walk_.store(fields.delivered_walk, std::memory_order_relaxed);
        start_stamp_.store(fields.start_stamp, std::memory_order_relaxed);
        drained_floor_.store(fields.drained_floor, std::memory_order_relaxed);
        buffered_end_.store(fields.buffered_end, std::memory_order_relaxed);
        has_delivered_.store(fields.has_delivered, std::memory_order_relaxed);
        sequence_.store(sequence + 2, std::memory_order_release);
    }
    std::optional<Fields> read() const noexcept {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if (before % 2 != 0) return std::nullopt;
        const Fields fields = load_fields();
        if (!unchanged_since(before)) return std::nullopt;
        return fields;
    }
    // What `test` answers from a copy of the fields as they stand; a read that overlapped a write
    // answers `overlapped()` instead. The copy is loaded as answer_in_place loads its fields.
    template <class Test, class Overlapped>
    [[gnu::always_inline]] bool answer(const Test& test, const Overlapped& overlapped) const noexcept {
        return answer_in_place([&](const InPlace&) { return test(load_fields()); }, overlapped);
    }

    // The fields as answer_in_place's test reads them: each one loaded where it stands when the
    // test asks for it, so a test that answers from the first field or two loads no others.
    class InPlace {
    public:
        std::uint64_t delivered_walk() const noexcept {
            return gate_.delivered_walk_.load(std::memory_order_relaxed);
        }
        std::uint64_t start_stamp() const noexcept {
            return gate_.start_stamp_.load(std::memory_order_relaxed);
        }
        std::int64_t drained_floor() const noexcept {
            return gate_.drained_floor_.load(std::memory_order_relaxed);
        }
        std::int64_t buffered_end() const noexcept {
            return gate_.buffered_end_.load(std::memory_order_relaxed);
        }
        bool has_delivered() const noexcept { return gate_.has_delivered_.load(std::memory_order_relaxed); }

    private:
        friend class StreamServeGate;
        explicit InPlace(const StreamServeGate& gate) noexcept : gate_(gate) {}
        const StreamServeGate& gate_;
    };
    // What `test` answers from the fields in place; a read that overlapped a write answers
    // `overlapped()` instead. The fields it loads lie between the two reads of the sequence count,
    // so an answer given is one of a single write's fields. Inline: a walk asks it of every
    // waiting entry.
    template <class Test, class Overlapped>
    [[gnu::always_inline]] bool answer_in_place(const Test& test,
                                                const Overlapped& overlapped) const noexcept {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        const bool answered = test(InPlace(*this));
        if (before % 2 == 0 && unchanged_since(before)) return answered;
        return overlapped();
    }

private:
    [[gnu::always_inline]] Fields load_fields() const noexcept {
        Fields fields;
        fields.delivered_walk = delivered_walk_.load(std::memory_order_relaxed);
        fields.start_stamp = start_stamp_.load(std::memory_order_relaxed);
        fields.drained_floor = drained_floor_.load(std::memory_order_relaxed);
        fields.buffered_end = buffered_end_.load(std::memory_order_relaxed);
        fields.has_delivered = has_delivered_.load(std::memory_order_relaxed);
        return fields;
    }
    // After load_fields: whether no write began since the count read `before` it.
    [[gnu::always_inline]] bool unchanged_since(std::uint64_t before) const noexcept {
        std::atomic_thread_fence(std::memory_order_acquire);
        return sequence_.load(std::memory_order_relaxed) == before;
    }

    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> delivered_walk_{0};
    std::atomic<std::uint64_t> start_stamp_{0};
    std::atomic<std::int64_t> drained_floor_{0};
    std::atomic<std::int64_t> buffered_end_{0};
    std::atomic<bool> has_delivered_{false};
};

// Whether execute, asked in execute walk `walk` for a request of `duration` frames whose note is
// `note`, finds it waiting on the stream `subject` whose gate holds `fields`: in a walk that has
// delivered already nothing is served while nothing is held, nor a request whose start is noted
// while what is held does not reach its end (it is what the serve finds first).
// `fields` answers the fields by name (StreamServeGate::InPlace, or HeldGateFields for a copy),
// each asked only when the test reaches it.
template <class GateFields>
[[gnu::always_inline]] inline bool noted_request_waits(const GateFields& fields, const NodeNote& note,
                                                       std::uint64_t duration, std::uint64_t walk,
                                                       const void* subject) noexcept {
    if (fields.delivered_walk() != walk) return false;
    if (!fields.has_delivered()) return true;
    return note.subject == subject && note.stamp == fields.start_stamp() &&
           note.value >= fields.drained_floor() &&
           fields.buffered_end() <
               velmora::num::saturating_add(note.value, static_cast<std::int64_t>(duration));
}
// A copy of the fields, answered by name as the test above asks for them.
struct HeldGateFields {
    const StreamServeGate::Fields& held;
    std::uint64_t delivered_walk() const noexcept { return held.delivered_walk; }
    std::uint64_t start_stamp() const noexcept { return held.start_stamp; }
    std::int64_t drained_floor() const noexcept { return held.drained_floor; }
    std::int64_t buffered_end() const noexcept { return held.buffered_end; }
    bool has_delivered() const noexcept { return held.has_delivered; }
};
[[gnu::always_inline]] inline bool noted_request_waits(const StreamServeGate::Fields& fields,
                                                       const NodeNote& note, std::uint64_t duration,
                                                       std::uint64_t walk, const void* subject) noexcept {
    return noted_request_waits(HeldGateFields{fields}, note, duration, walk, subject);
}

// The outputs' ranges taken together, as map_requests plans from them: the furthest trunk-local
// end (each range's start and duration converted at the trunk's rate apart, as a request's are),
// the earliest start and the latest end.
struct OutputsCoverage {
    std::int64_t covered_end = std::numeric_limits<std::int64_t>::min();
    std::optional<Timestamp> earliest;
    std::optional<Timestamp> latest;
};

struct SplitterStreamState {
    std::optional<std::int64_t> pull_anchor;
    std::vector<AudioAccumulator> accumulators;
    std::vector<bool> live_channels;
    std::vector<DerivedPull> derived_pulls;
    std::unordered_map<Uuid, PendingMap, UuidHash> pending_serves;
    // map_requests' working storage, kept for its capacity: the requests read from the list, the
    // entries a refill leaves, and the live requests the pulls are planned for.
    std::vector<IncomingServe> incoming;
    std::vector<PendingMap::value_type> spare_serves;
    std::vector<const PendingOutputServe*> live_serves;
    // An interleaved delivery's channels as push_buffer_locked gathers them, kept for capacity.
    std::vector<std::vector<std::uint8_t>> gathered_channels;
    // A serve's (source plane, output plane) pairs and its output slots, kept for capacity.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> serve_pairs;
    std::vector<std::uint64_t> serve_slots;
    SharedRequestList pull_list = RequestList::new_shared();
    std::uint64_t bytes_per_sample = 0;
    std::uint64_t delivered_rate = 0;
    std::int64_t drained_floor = 0;
    std::int64_t buffered_end = 0;
    std::shared_ptr<IUnknown> buffer_reservation;
    std::uint64_t capacity_frames = 0;
    std::optional<Timebase> timebase;
    bool has_delivered = false;
    std::optional<AudioSampleFormat> sample_format;
    // The execute walk whose first call delivered every pull that had arrived (0: none). Nothing
    // arrives during a walk, so its other calls do not look again.
    std::uint64_t delivered_walk = 0;
    // The stamp a request's note of its trunk-local start carries (never 0). It moves on whenever
    // what the start derives from may change: the session's rate, an output's range.
    std::uint64_t start_stamp = 1;
    // The outputs' coverage at rate `coverage_rate`, as read while the node's count of range
    // changes stood at `coverage_changes` (0: never read). Every map_requests call plans from it;
    // the ranges change only before playback.
    OutputsCoverage coverage;
    std::uint64_t coverage_changes = 0;
    std::uint64_t coverage_rate = 0;
    // The four fields above and has_delivered as a waiting request's execute reads them without
    // the lock: written again by sync_gate after each change of any of them.
    StreamServeGate gate;

    void sync_gate() noexcept { gate.write(gate_fields()); }
    StreamServeGate::Fields gate_fields() const noexcept {
        return {delivered_walk, start_stamp, drained_floor, buffered_end, has_delivered};
    }
    void reset_session();
    void forget_noted_starts() {
        ++start_stamp;
        sync_gate();
    }
    void re_arm_at(std::uint64_t rate, std::int64_t anchor);
};

// Stores one delivered buffer, starting at trunk-local sample `start`, into the accumulators, whole
// or not at all: its shape and every plane's length are checked (and the accumulators updated on a
// copy) before the state changes, so a refused delivery leaves the state as it was. A planar
// channel without a plane is silence when the channel was live before, else left out; a channel
// that first carries data is back-filled with silence from the drained floor.
KestrelResult<bool> push_buffer_locked(SplitterStreamState& st, const IHostAudioBuffer& buffer,
                                       std::int64_t start);

// max(1, buffer_ms × rate / 1000), the product saturating.
std::uint64_t splitter_capacity_frames(std::uint64_t buffer_ms, std::uint64_t rate);
// 1, 2, 4, 4 for U8, S16, S32, F32.
std::uint64_t splitter_sample_width(AudioSampleFormat format);

}  // namespace kestrel
