// The request-list executor's pipeline phases: the admission of a phase call, the tables kept
// from pass to pass through which the phases forward and the node's hooks read their inputs, the
// state a phase reads, and the five phases' walks.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <emmintrin.h>
#include <fmt/core.h>

#include "base/dynamic_type.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor_detail.hpp"

namespace kestrel {

using namespace executor_detail;

namespace {

constexpr Uuid kNoPin{};
const std::shared_ptr<IRequestListProcessor> kNoSender;
const std::shared_ptr<IUnknown> kNoCaller;

// Inline: the walks ask it for every entry of every node's list on every pass.
[[gnu::always_inline]] inline std::optional<RequestState> state_for(const LocalRequest& request,
                                                                    const std::optional<Uuid>& node_id) {
    if (!node_id) return std::nullopt;
    return request.query_request_state_for_node(*node_id);
}

// Records in the entry's marks what the walk read of the node's state for it; nothing for Initial
// or no record.
void mark_seen(ExecutorMarks& marks, const std::optional<RequestState>& state) {
    if (!state || *state == RequestState::Initial) return;
    marks.past_initial = true;
    if (*state == RequestState::AwaitingResources) return;
    marks.past_reserve = true;
    if (*state == RequestState::Completed) marks.completed = true;
}

// The executor is about to give the entry to a hook other than execute, which may move the node's
// state of it: what the execute walk learned of that state no longer stands.
void hook_given(ExecutorMarks& marks) { marks.unreserved = false; }

// Records what such a hook left: the node's state of the entry read right after the hook, while the
// walk still holds the entry. A node that says so moves its state of an unreserved request only in
// those hooks, each given the entry after hook_given, so an unreserved state read here stands as
// the execute walk would read it, and that walk passes the entry over without reading it again.
void mark_after_hook(ExecutorMarks& marks, const std::optional<RequestState>& state) {
    mark_seen(marks, state);
    if (!state || *state == RequestState::Initial || *state == RequestState::AwaitingResources)
        marks.unreserved = true;
}

// The bytes of an entry's marks, read as one little-endian 32-bit word, that hold `offset`'s flag.
static_assert(sizeof(ExecutorMarks) == 4 && std::is_standard_layout_v<ExecutorMarks> &&
              std::endian::native == std::endian::little);
constexpr std::uint32_t mark_flag(std::size_t offset) { return 0xFFu << (8 * offset); }
constexpr std::uint32_t kPastInitialFlag = mark_flag(offsetof(ExecutorMarks, past_initial));
constexpr std::uint32_t kPastReserveFlag = mark_flag(offsetof(ExecutorMarks, past_reserve));
constexpr std::uint32_t kCompletedFlag = mark_flag(offsetof(ExecutorMarks, completed));
constexpr std::uint32_t kUnreservedFlag = mark_flag(offsetof(ExecutorMarks, unreserved));

// Which of `count` entries' marks (at most 64) hold none of the flags `passed_over` names, as bits
// from the first: the entries a walk that passes over those flags reads. A list's oldest requests
// wait at its front, finished, until their consumer lets them go, most of the others are passed
// over too, and every walk of every pass goes over each of them: the marks are read sixteen or
// four entries at a time, a few vector instructions for each.
std::uint64_t entries_read(const ExecutorMarks* marks, std::size_t count, std::uint32_t passed_over) {
    const __m128i passed = _mm_set1_epi32(static_cast<int>(passed_over));
    const __m128i zero = _mm_setzero_si128();
    // Each lane all ones where the entry is read.
    auto reads = [&](const ExecutorMarks* four) {
        const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four));
        return _mm_cmpeq_epi32(_mm_and_si128(lanes, passed), zero);
    };
    std::uint64_t bits = 0;
    std::size_t at = 0;
    for (; at + 16 <= count; at += 16) {
        // Packed down to a byte an entry.
        const __m128i low = _mm_packs_epi32(reads(marks + at), reads(marks + at + 4));
        const __m128i high = _mm_packs_epi32(reads(marks + at + 8), reads(marks + at + 12));
        bits |= static_cast<std::uint64_t>(
                    static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))))
                << at;
    }
    for (; at + 4 <= count; at += 4) {
        const int four = _mm_movemask_ps(_mm_castsi128_ps(reads(marks + at)));
        bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(four)) << at;
    }
    for (; at < count; ++at) {
        std::uint32_t flags = 0;
        std::memcpy(&flags, marks + at, sizeof flags);
        bits |= static_cast<std::uint64_t>((flags & passed_over) == 0) << at;
    }
    return bits;
}

// A block of up to 64 entries from `base`, and which of them a walk reads (entries_read's bits).
struct ReadBlock {
    std::size_t base = 0;
    std::uint64_t bits = 0;
};
constexpr std::size_t kMarksBlock = 64;

// The first block holding an entry whose marks hold none of the flags `passed_over` names; its base
// is the list's size for none.
ReadBlock first_read_block(const RequestList::Requests& entries, std::uint32_t passed_over) {
    for (std::size_t base = 0; base < entries.size(); base += kMarksBlock) {
        const std::uint64_t bits =
            entries_read(&entries.marks(base), std::min(kMarksBlock, entries.size() - base), passed_over);
        if (bits != 0) return {base, bits};
    }
    return {entries.size(), 0};
}

// A walk's entries, taken out of the list under the lock that reads their marks, with the first
// block holding one the walk reads (passing over `passed_over`). Nothing is taken from a list that
// holds none: putting back a list taken whole changes nothing.
struct TakenEntries {
    RequestList::Requests entries;
    ReadBlock first;
    bool taken = false;
};
TakenEntries take_entries_read(RwLocked<RequestList>& list, std::uint32_t passed_over) {
    TakenEntries out;
    auto own = list.write();
    out.first = first_read_block(own->requests(), passed_over);
    if (out.first.base == own->requests().size()) return out;
    out.entries = own->take_requests();
    out.taken = true;
    return out;
}

// What a walk reads of each entry first, whose read EntriesRead starts ahead of it.
enum class ReadFirst : std::uint8_t {
    // The node's state of the request, read from the request's own memory, found through the entry.
    State,
    // The note the node's hook left on the entry, read in the entry itself.
    Note,
};

// Which test of an entry's note an execute walk makes: none, the standing look at the inputs, the
// node's own test (without or with the walk's number), or whichever of them the node asked for.
enum class NoteTest : std::uint8_t { None, Standing, Noted, NotedWalk, Mixed };

// The entries a walk reads (entries_read), in list order, with their reads started ahead of it.
// Where the walk reads each such entry's state first, the state's read is started a few entries
// ahead and the entry's further ahead, and they overlap; where it reads the entry's note first, the
// note's read is started a few entries ahead. The marks are read a block of entries at a time; the
// walk changes the marks only of the entry it has reached.
class EntriesRead {
public:
    EntriesRead(const RequestList::Requests& entries, std::uint32_t passed_over)
        : entries_(entries), passed_over_(passed_over) {
        load(0);
    }
    // From a block first_read_block found in these entries, whose marks have not changed since: the
    // entries before it are passed over, and its marks are not read again.
    EntriesRead(const RequestList::Requests& entries, std::uint32_t passed_over, const ReadBlock& first,
                ReadFirst read_first = ReadFirst::State)
        : entries_(entries), passed_over_(passed_over), notes_(read_first == ReadFirst::Note) {
        start(first);
    }
    // The next entry the walk reads (the first one at the start); the list's size once none is left.
    // Inline: the walks ask it for every entry they read.
    [[gnu::always_inline]] std::size_t next() {
        while (left_ == 0) {
            if (entries_.size() - base_ <= kBlock) return entries_.size();
            load(base_ + kBlock);
        }
        const auto place = static_cast<std::size_t>(std::countr_zero(left_));
        left_ &= left_ - 1;
        // The block's bits from this entry on: those past the block read as entries not read.
        const std::uint64_t ahead = block_ >> place;
        if (notes_) {
            if (((ahead >> kStatesAhead) & 1) != 0) prefetch_note(place + kStatesAhead);
        } else {
            if (((ahead >> kStatesAhead) & 1) != 0)
                block_entries_[place + kStatesAhead].second.prefetch_state();
            if (((ahead >> kEntriesAhead) & 1) != 0)
                block_entries_[place + kEntriesAhead].second.prefetch_entry();
        }
        return base_ + place;
    }

private:
    static constexpr std::size_t kBlock = kMarksBlock;
    static constexpr std::size_t kStatesAhead = 4;
    static constexpr std::size_t kEntriesAhead = 2 * kStatesAhead;

    // The entries of the block from `base` that the walk reads, and the reads of the first few
    // started: the states of those within kStatesAhead of the first, the entries of the others
    // within kEntriesAhead.
    void load(std::size_t base) {
        start({base, base == entries_.size()
                         ? 0
                         : entries_read(&entries_.marks(base), std::min(kBlock, entries_.size() - base),
                                        passed_over_)});
    }
    void start(const ReadBlock& block) {
        base_ = block.base;
        block_entries_ = entries_.begin() + base_;
        block_ = left_ = block.bits;
        if (left_ == 0) return;
        const auto first = static_cast<std::size_t>(std::countr_zero(left_));
        const std::uint64_t ahead = block_ >> first;
        if (notes_) {
            for (std::size_t step = 0; step < kStatesAhead; ++step) {
                if (((ahead >> step) & 1) != 0) prefetch_note(first + step);
            }
            return;
        }
        for (std::size_t step = 0; step < kStatesAhead; ++step) {
            if (((ahead >> step) & 1) != 0) block_entries_[first + step].second.prefetch_state();
        }
        for (std::size_t step = kStatesAhead; step < kEntriesAhead; ++step) {
            if (((ahead >> step) & 1) != 0) block_entries_[first + step].second.prefetch_entry();
        }
    }

    // The note sits at the same place of every entry: its read needs no read of the entry first.
    void prefetch_note(std::size_t place) const {
        __builtin_prefetch(&block_entries_[place].second.node_note);
    }

    const RequestList::Requests& entries_;
    std::uint32_t passed_over_;
    bool notes_ = false;                                             // each entry's note read first
    std::size_t base_ = 0;                                           // the current block's first entry
    RequestList::Requests::const_iterator block_entries_ = nullptr;  // and the entry itself
    std::uint64_t block_ = 0;  // the block's entries the walk reads, from its first
    std::uint64_t left_ = 0;   // those it has still to read
};

// The senders of one walk's requests: RequestListExecutor::query_snapshot_sender's answers, each
// pin taken once while the walk names it. A list's requests come through a few output pins, and a
// lookup otherwise took and dropped a reference to its pin for every request.
class WalkSenders {
public:
    explicit WalkSenders(const SenderSnapshot& snapshot) : snapshot_(snapshot) {}
    WalkSenders(const WalkSenders&) = delete;
    WalkSenders& operator=(const WalkSenders&) = delete;
    ~WalkSenders() {
        for (std::size_t at = 0; at < count_; ++at) std::destroy_at(&held_[at].pin);
    }

    // The sender of the request, held until the walk ends or the next call.
    const std::shared_ptr<IRequestListProcessor>& of(const RequestId& id) {
        const SenderRef* found = snapshot_ ? snapshot_->find(id) : nullptr;
        if (found == nullptr) return kNone;
        // A pin held here is alive, so a reference with its owner and its address names it.
        for (std::size_t at = 0; at < count_; ++at) {
            const std::shared_ptr<IRequestListProcessor>& pin = held_[at].pin;
            if (pin.get() == found->target && !pin.owner_before(found->processor) &&
                !found->processor.owner_before(pin))
                return pin;
        }
        std::shared_ptr<IRequestListProcessor> taken =
            RequestListExecutor::query_snapshot_sender(snapshot_, id);
        if (!taken) return kNone;
        if (count_ < kHeld) return *std::construct_at(&held_[count_++].pin, std::move(taken));
        std::shared_ptr<IRequestListProcessor>& replaced = held_[next_++ % kHeld].pin;
        replaced = std::move(taken);
        return replaced;
    }

private:
    static constexpr std::size_t kHeld = 8;
    static inline const std::shared_ptr<IRequestListProcessor> kNone;
    // Room for a pin, made into one only once a pin is held there: most walks hold none or one,
    // and every node's walks start and end on every pass.
    union Slot {
        Slot() {}
        ~Slot() {}
        std::shared_ptr<IRequestListProcessor> pin;
    };
    const SenderSnapshot& snapshot_;
    std::array<Slot, kHeld> held_;
    std::size_t count_ = 0;  // the slots holding a pin, from the first
    std::size_t next_ = 0;   // the next held pin replaced once all are taken
};

// What the reserve walk reads of a request's record for the ledger, kept on the thread so that
// its room is made once: the walk reads it for a request on nearly every pass.
struct RecordDomains {
    std::vector<InterfaceId> required;
    std::vector<InterfaceId> blocked;
};
RecordDomains& record_domains_scratch() {
    thread_local RecordDomains scratch;
    return scratch;
}

KestrelError not_a_processor(const char* function) {
    return make_error(ErrorType::InterfaceError, "Input pin does not implement IRequestListProcessor",
                      function);
}

std::shared_ptr<IRequestListProcessor> pin_processor(const std::shared_ptr<IInputPin>& pin) {
    if (pin->query_interface(IRequestListProcessor::IID) == nullptr) return nullptr;
    return pin;
}

// The pins are in ascending identifier order: a node with many inputs forwards a phase to each of
// them, once per mapping entry. The position of the pin, or the list's size for none.
std::size_t find_pin_index(const InputPinList& pins, const Uuid& id) {
    auto found = std::lower_bound(pins.begin(), pins.end(), id, [](const auto& entry, const Uuid& key) {
        return UuidLess{}(entry.first, key);
    });
    if (found != pins.end() && same_uuid(found->first, id))
        return static_cast<std::size_t>(found - pins.begin());
    return pins.size();
}

void warn_unknown_pin(const Uuid& id) {
    VELMORA_WARN(kRequestListExecutorLogTarget, "IRequestMapper returned mapping for unknown input pin {}",
                 uuid_to_string(id));
}

}  // namespace

// What a reserve reads before its walk, read under its admission's locks when the sender's list is
// current and the node-level list has gained no request since late-prepare last found none waiting
// (most calls): late-prepare then finds nothing to do and gives no hook an entry. Until the walk,
// the reserve then changes neither this executor's state nor its node-level list, and forwarding
// upstream changes neither: the node-level list's entries and their marks move only in this
// executor's merges and walks, its ledger only in a merge, and the mapping only in this executor's
// own calls. So each answer stands where the reserve reads it; a change made on another thread
// meanwhile is one the reserve would equally have met a moment earlier.
struct RequestListExecutor::ReserveReads {
    bool read = false;  // the answers below are there; else the reserve reads each itself
    // What query_per_pin_mapping answers for the output pin `mapped_pin` (for every pin where the
    // node has no mapper): none where the node maps nothing onto its inputs.
    bool mapping_known = false;
    std::optional<Uuid> mapped_pin;
    SharedMapping mapping;
    SharedDomainLedger ledger;     // the node-level list's
    bool none_to_reserve = false;  // every entry of the node-level list is past its reserve here

    // Fills the answers from the state and the sender's list `incoming`, both held read-locked.
    void take(const State& state, const RequestList& incoming);
    bool maps_for(const Uuid& output_pin_id) const {
        return mapping_known && (!mapped_pin || same_uuid(*mapped_pin, output_pin_id));
    }
};

void RequestListExecutor::ReserveReads::take(const State& state, const RequestList& incoming) {
    {
        // Within the sender's list, in the order is_current takes the two lists.
        auto own = state.routing.request_list->read();
        if (state.late_prepare_clear_at != own->get_status(RequestListStatus{}).added_requests_hash) return;
        ledger = own->shared_ledger();
        none_to_reserve = first_read_block(own->requests(), kPastReserveFlag).base == own->requests().size();
    }
    read = true;
    // query_per_pin_mapping's answer where it needs no look in the mapping tables.
    if (!state.maps()) {
        mapping_known = true;
        return;
    }
    if (const State::LastMapping* last = state.standing_mapping(incoming)) {
        mapping_known = true;
        mapped_pin = last->output_pin_id;
        mapping = last->mapping;
    }
}

KestrelResult<IOutputPin*> RequestListExecutor::admit_and_merge(const std::shared_ptr<IUnknown>& sender,
                                                                const SharedRequestList& list,
                                                                std::optional<Phase> phase,
                                                                std::optional<PhaseState>* phase_state,
                                                                ReserveReads* reads) {
    bool settled = false;
    bool current = false;
    // The sender's pin: a registered route's pin is the sender itself, and an interface cast of the
    // sender shares its object, so the pin lives while the caller holds the sender. A reference is
    // taken only for a merge.
    IOutputPin* pin = nullptr;
    std::shared_ptr<IOutputPin> held;
    {
        // The pin's list is read inside the executor's state, in the order routing takes them.
        auto state = state_.read();
        settled = pipeline_settled(state->pin_states);
        if (settled && sender) {
            if (const OutputRoute* route = registered_route(state->routing, sender.get())) {
                pin = route->pin.get();
                auto incoming = list->read();
                current = state->routing.is_current(*route, *incoming);
                if (!current) {
                    held = route->pin;
                } else if (reads != nullptr) {
                    reads->take(*state, *incoming);
                }
            }
        }
        if (current && phase) phase_state->emplace(*state, *phase);
    }
    if (!settled) {
        if (auto admitted = require_pipeline_state(); !admitted) return std::unexpected(admitted.error());
        held = sending_output_pin(sender);
        pin = held.get();
    } else if (!pin && sender) {
        held = executor_as_interface<IOutputPin>(sender);
        pin = held.get();
    }
    if (current) return pin;
    if (auto merged = maintain_requests_from_pin(held, list); !merged) return std::unexpected(merged.error());
    if (phase) phase_state->emplace(*state_.read(), *phase);
    return pin;
}

// A base input pin forwards a phase unchanged to its upstream output pin, and a base output pin
// forwards it to its executor naming itself as the sender, which an executor's execute and
// complete_range do not read. Where both pins of an edge are base pins and the upstream pin's
// executor is this class, a phase calls that executor itself: every edge of every pass otherwise
// upgrades the input pin's link, the output pin's self and its executor, each under the pin's lock.
// What a table kept from pass to pass was resolved from: the input pins' view and the count of
// the base pins' links then. It stands while both do.
struct KeptPinLinks {
    std::uint64_t generation = 0;
    SharedView<InputPinList> pins;  // the input pins resolved

    bool stands_for(const InputPinList& list) const {
        return &pins.get() == &list && generation == base_pin_wiring_generation();
    }
};

struct RequestListExecutor::ForwardTargets : KeptPinLinks {
    struct Target {
        // None where the phase goes through the input pin.
        std::weak_ptr<RequestListExecutor> executor;
        // The upstream pin, which a reserve names as its sender.
        std::weak_ptr<IOutputPin> upstream;
    };
    std::vector<Target> targets;  // in input-pin order
    // For each place in a mapping, the pin its entry named when last forwarded: a mapping made
    // anew on every pass lists its pins in the same order each time, but that order need not be
    // the pins' own (a mixer lists its inputs as it numbers them). Only a hint, like the one of
    // an upstream table.
    mutable std::vector<std::atomic<std::uint32_t>> pin_at;  // as many as the input pins
};

namespace {
// How a phase goes up an edge whose pins are both base pins, to the upstream executor itself:
// naming the upstream pin as its sender, as the pins would (prepare_range and reserve read it),
// naming none (execute and complete_range do not read it), or not at all (cancel).
enum class EdgeSender : std::uint8_t { Upstream, None, ThroughPins };

// The phase up the edge of the pin at `index`: to the upstream executor, called as the pins of the
// edge would call it, else through the pin (no such target, or one gone since it was resolved).
// `call(to, sender)` makes the phase's call on `to`, the executor or the pin. The executor is held
// for its call; a pin gone fails the phase as the input pin fails it. Inline: every phase of every
// node forwards up every edge.
template <EdgeSender Sender, class Targets, class Call>
[[gnu::always_inline]] inline KestrelResult<void> call_edge(const InputPinList& pins, std::size_t index,
                                                            const Targets* targets, const char* function,
                                                            Call&& call) {
    if constexpr (Sender != EdgeSender::ThroughPins) {
        if (targets) {
            const auto& target = targets->targets[index];
            if (const auto executor = target.executor.lock()) {
                if constexpr (Sender == EdgeSender::Upstream) {
                    if (const std::shared_ptr<IUnknown> upstream = target.upstream.lock())
                        return call(*executor, upstream);
                } else if (!target.upstream.expired()) {
                    return call(*executor, kNoCaller);
                }
            }
        }
    }
    const std::shared_ptr<IRequestListProcessor> processor = pin_processor(pins[index].second);
    if (!processor) return std::unexpected(not_a_processor(function));
    return call(*processor, kNoCaller);
}
}  // namespace

RequestListExecutor::PhaseState::PhaseState(const State& state, Phase phase)
    : setup(state.setup),
      request_list(&state.routing.request_list),
      walk{setup->node_id, nullptr, nullptr},
      propagates(phase == Phase::CompleteRange && state.state_propagator &&
                 !state.state_propagator->expired()),
      late_prepare_clear_at(phase == Phase::Reserve ? state.late_prepare_clear_at : std::nullopt) {
    // A reserve takes them once it finds a request to reserve: most calls find none. A prepare takes
    // them here, under the lock it reads the rest with: most find a request arrived since the last.
    const bool names_senders = phase == Phase::Execute         ? setup->execute_reads_sender
                               : phase == Phase::CompleteRange ? setup->complete_range_per_request
                                                               : phase == Phase::Prepare;
    if (names_senders) walk.senders = state.routing.snapshot_senders();
}

KestrelResult<RequestListExecutor::PhaseState> RequestListExecutor::start_phase(Phase phase) {
    // Each answer is made where it is returned to.
    {
        auto state = state_.read();
        if (pipeline_settled(state->pin_states))
            return KestrelResult<PhaseState>(std::in_place, *state, phase);
    }
    if (auto admitted = require_pipeline_state(); !admitted) return std::unexpected(admitted.error());
    return KestrelResult<PhaseState>(std::in_place, *state_.read(), phase);
}

struct RequestListExecutor::UpstreamTable : KeptPinLinks {
    struct Pin {
        Uuid pin_id{};
        // A base input pin, whose link the count of the base pins' links follows: its upstream
        // below stands while the count does. Any other pin is asked for its upstream each time.
        bool kept = false;
        std::weak_ptr<IOutputPin> upstream;  // none for an unconnected pin
        // The upstream pin's list when that pin holds one list for every request.
        SharedRequestList list;
        // Where in the upstream list the next request is looked for first: a walk goes through
        // its requests in key order, and the upstream list holds them in the same order. Only a
        // hint, so a walk on another thread may move it meanwhile.
        mutable std::atomic<std::size_t> next{0};
    };
    std::vector<Pin> entries;  // in input-pin order
    // This table's own number, never given to another, and whether every pin's upstream list is
    // held here: only then do the links a look read through stand for as long as the table does.
    std::uint64_t serial = 0;
    bool lists_held = false;
};

struct RequestListExecutor::WalkUpstreams {
    RequestListExecutor* executor = nullptr;
    WalkUpstreams* outer = nullptr;
    std::shared_ptr<const UpstreamTable> table;  // taken on first use
    std::uint64_t number = 0;                    // current_execute_walk's answer
};

// Inline: every phase of every node asks it on every pass.
inline const RequestListExecutor::ForwardTargets* RequestListExecutor::current_forward_targets(
    PhaseState& phase) {
    const PhaseSetup& setup = *phase.setup;
    if (setup.forward_targets && setup.forward_targets->stands_for(setup.input_pins.get())) [[likely]]
        return setup.forward_targets.get();
    return resolve_forward_targets(phase);
}

const RequestListExecutor::ForwardTargets* RequestListExecutor::resolve_forward_targets(PhaseState& phase) {
    const PhaseSetup& setup = *phase.setup;
    const InputPinList& list = setup.input_pins.get();
    // The count is read before the links: a change made meanwhile leaves these stale.
    auto made = std::make_shared<ForwardTargets>();
    made->generation = base_pin_wiring_generation();
    made->pins = setup.input_pins;
    made->targets.resize(list.size());
    made->pin_at = std::vector<std::atomic<std::uint32_t>>(list.size());
    for (std::size_t index = 0; index < list.size(); ++index) {
        const std::shared_ptr<IInputPin>& pin = list[index].second;
        if (!pin || velmora::dynamic_type(*pin) != typeid(BaseInputPin)) continue;
        std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
        if (!upstream || velmora::dynamic_type(*upstream) != typeid(BaseOutputPin)) continue;
        auto executor = dynamic_cast<BaseOutputPin&>(*upstream).upgrade_executor();
        if (!executor || velmora::dynamic_type(**executor) != typeid(RequestListExecutor)) continue;
        made->targets[index] =
            ForwardTargets::Target{std::dynamic_pointer_cast<RequestListExecutor>(*executor), upstream};
    }
    {
        auto state = state_.write();
        if (&state->setup->input_pins.get() == &list)
            state->edit_setup([&](PhaseSetup& next) { next.forward_targets = made; });
    }
    phase.resolved_targets = std::move(made);
    return phase.resolved_targets.get();
}

RequestListExecutor::WalkUpstreams*& RequestListExecutor::current_walk_upstreams() noexcept {
    thread_local WalkUpstreams* current = nullptr;
    return current;
}

std::shared_ptr<const RequestListExecutor::UpstreamTable> RequestListExecutor::current_upstream_table() {
    // Not made until it is known to be needed: an empty view allocates.
    std::optional<SharedView<InputPinList>> view;
    {
        auto state = state_.read();
        const std::shared_ptr<const UpstreamTable>& kept = state->upstream_table;
        if (kept && kept->stands_for(state->setup->input_pins.get())) return kept;
        view = state->setup->input_pins;
    }
    const SharedView<InputPinList>& pins = *view;
    // The count is read before the links: a change made meanwhile leaves the table stale.
    auto made = std::make_shared<UpstreamTable>();
    made->generation = base_pin_wiring_generation();
    made->pins = pins;
    made->entries = std::vector<UpstreamTable::Pin>(pins.size());
    static std::atomic<std::uint64_t> last_serial{0};
    made->serial = last_serial.fetch_add(1, std::memory_order_relaxed) + 1;
    for (std::size_t index = 0; index < pins.size(); ++index) {
        const auto& [id, pin] = pins.get()[index];
        UpstreamTable::Pin& entry = made->entries[index];
        entry.pin_id = id;
        entry.kept = velmora::dynamic_type(*pin) == typeid(BaseInputPin);
        if (!entry.kept) continue;
        std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
        if (!upstream) continue;
        entry.upstream = upstream;
        // A base output pin answers its node's list whatever the request.
        if (velmora::dynamic_type(*upstream) == typeid(BaseOutputPin))
            entry.list = upstream->query_request_list(RequestId{});
    }
    made->lists_held = std::ranges::all_of(made->entries, [](const UpstreamTable::Pin& entry) {
        return entry.kept && (entry.list || entry.upstream.expired());
    });
    {
        auto state = state_.write();
        if (&state->setup->input_pins.get() == &pins.get()) state->upstream_table = made;
    }
    return made;
}

std::uint64_t RequestListExecutor::current_execute_walk() const {
    const WalkUpstreams* walk = current_walk_upstreams();
    return walk != nullptr && walk->executor == this ? walk->number : 0;
}

// Inline: a node that waits for its input asks the lookups below on every pass.
inline const RequestListExecutor::UpstreamTable* RequestListExecutor::walk_upstreams() const {
    WalkUpstreams* walk = current_walk_upstreams();
    if (walk == nullptr || walk->executor != this) [[unlikely]]
        return nullptr;
    if (!walk->table) [[unlikely]]
        walk->table = walk->executor->current_upstream_table();
    return walk->table.get();
}

namespace {
// Runs `read` on request `id` as the list upstream of the input pin `pin` holds it, under that
// list's read lock; nothing where the pin is unconnected or the list does not hold the request.
template <typename InputPin, typename Read>
void read_upstream_request(const InputPin& pin, const RequestId& id, Read&& read) {
    std::shared_ptr<IOutputPin> upstream = pin->query_connected_output_pin();
    if (!upstream) return;
    SharedRequestList list = upstream->query_request_list(id);
    if (!list) return;
    auto guard = list->read();
    if (const LocalRequest* local = guard->find_request(id)) read(*local);
}

// Request `id` in `list` past the entry at `next` (which does not hold it): just before it (a
// request that waits is asked for again on every pass), then on from `next` to the end and from the
// start (a list that also holds other readers' requests has them between a walk's); `next` moves
// past the entry found. A long list is searched through its index and leaves `next` as it was.
[[gnu::noinline]] const LocalRequest* find_request_past(const RequestList& list, std::size_t& next,
                                                        const RequestId& id) {
    const RequestList::Requests& entries = list.requests();
    const std::size_t count = entries.size();
    const auto* first = entries.begin();
    if (next > 0 && next <= count && first[next - 1].first.request_id == id) return &first[next - 1].second;
    constexpr std::size_t kScannedListLength = 32;
    if (count > kScannedListLength) return list.find_request(id);
    const std::size_t from = std::min(next, count);
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t at = from + step < count ? from + step : from + step - count;
        if (first[at].first.request_id == id) {
            next = at + 1;
            return &first[at].second;
        }
    }
    return nullptr;
}

// The same, looked for at `next` first: a walk asks for its requests in key order, and the list
// holds them in that order.
[[gnu::always_inline]] inline const LocalRequest* find_request_near(const RequestList& list,
                                                                    std::size_t& next, const RequestId& id) {
    const RequestList::Requests& entries = list.requests();
    if (next < entries.size() && entries.begin()[next].first.request_id == id) [[likely]]
        return &entries.begin()[next++].second;
    return find_request_past(list, next, id);
}

// Runs `read` on request `id` as `list` holds it, under the list's read lock; `hint` is where the
// request is looked for first, and moves past it. `whole`, when given, is cleared where the list's
// entries are out on a walk (its index holds more than its entries).
template <typename Read>
[[gnu::always_inline]] inline void read_request_near(const RwLocked<RequestList>& list,
                                                     std::atomic<std::size_t>& hint, const RequestId& id,
                                                     bool* whole, Read&& read) {
    auto guard = list.read();
    if (whole != nullptr && guard->size() != guard->requests().size()) *whole = false;
    std::size_t next = hint.load(std::memory_order_relaxed);
    if (const LocalRequest* local = find_request_near(*guard, next, id)) {
        hint.store(next, std::memory_order_relaxed);
        read(*local);
    }
}

// The same for an input pin whose upstream the table does not hold as one list for every request:
// the pin or its upstream is asked for it. `input` is the pin itself.
template <typename Entry, typename Read>
[[gnu::noinline]] void read_queried_upstream_request(const Entry& pin, const IInputPin& input,
                                                     const RequestId& id, bool* whole, Read&& read) {
    std::shared_ptr<IOutputPin> upstream =
        pin.kept ? pin.upstream.lock() : input.query_connected_output_pin();
    if (!upstream) return;
    SharedRequestList list = upstream->query_request_list(id);
    if (!list) return;
    read_request_near(*list, pin.next, id, whole, read);
}

// Runs `read` on request `id` as the list upstream of the pin at `index` holds it, for an input pin
// as an execute walk's table resolved it; nothing where the pin is unconnected or the list does not
// hold the request.
template <typename Table, typename Read>
[[gnu::always_inline]] inline void read_resolved_upstream_request(const Table& table, std::size_t index,
                                                                  const RequestId& id, bool* whole,
                                                                  Read&& read) {
    const auto& pin = table.entries[index];
    if (pin.kept && pin.list) [[likely]] {
        if (!pin.upstream.expired()) read_request_near(*pin.list, pin.next, id, whole, read);
        return;
    }
    read_queried_upstream_request(pin, *table.pins.get()[index].second, id, whole, read);
}

bool answers_nothing(const std::shared_ptr<IResourceReservation>& found) { return !found; }
template <class Allocator>
bool answers_nothing(const std::vector<std::shared_ptr<IResourceReservation>, Allocator>& found) {
    return found.empty();
}

// The first resource `local` holds as produced that answers `iid`.
std::shared_ptr<IResourceReservation> first_produced_answering(const LocalRequest& local,
                                                               const InterfaceId& iid) {
    for (const ResourceEntry& entry : local.produced_resources()) {
        if (entry.resource && entry.resource->query_interface(iid) != nullptr) return entry.resource;
    }
    return nullptr;
}

// The first resource produced for `id` that answers `iid`, pin by pin in the table's order.
template <typename Table>
std::shared_ptr<IResourceReservation> first_answering_through(const Table& table, const RequestId& id,
                                                              const InterfaceId& iid, bool* whole) {
    std::shared_ptr<IResourceReservation> found;
    for (std::size_t index = 0; index < table.entries.size(); ++index) {
        read_resolved_upstream_request(table, index, id, whole, [&](const LocalRequest& local) {
            found = first_produced_answering(local, iid);
        });
        if (found) return found;
    }
    return nullptr;
}

// The resources produced for `id` upstream of the pin `input_pin_id`.
template <typename Resources, typename Table>
Resources resources_of_through(const Table& table, const Uuid& input_pin_id, const RequestId& id,
                               bool* whole) {
    Resources out;
    for (std::size_t index = 0; index < table.entries.size(); ++index) {
        if (!same_uuid(table.entries[index].pin_id, input_pin_id)) continue;
        read_resolved_upstream_request(table, index, id, whole, [&](const LocalRequest& local) {
            const std::span<const ResourceEntry> produced = local.produced_resources();
            if (produced.empty()) return;
            out.clear();
            out.reserve(produced.size());
            for (const ResourceEntry& entry : produced) out.push_back(entry.resource);
        });
        break;
    }
    return out;
}
}  // namespace

std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>> RequestListExecutor::get_input_resources(
    const RequestId& id) const {
    std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>> out;
    if (const UpstreamTable* table = walk_upstreams()) {
        for (std::size_t index = 0; index < table->entries.size(); ++index) {
            const UpstreamTable::Pin& pin = table->entries[index];
            read_resolved_upstream_request(*table, index, id, nullptr, [&](const LocalRequest& local) {
                auto resources = local.get_produced_resources();
                if (!resources.empty()) out[pin.pin_id] = std::move(resources);
            });
        }
        return out;
    }
    auto state = state_.read();
    for (const auto& [pin_id, pin] : state->routing.input_pins) {
        read_upstream_request(pin, id, [&](const LocalRequest& local) {
            auto resources = local.get_produced_resources();
            if (!resources.empty()) out[pin_id] = std::move(resources);
        });
    }
    return out;
}

std::shared_ptr<IResourceReservation> RequestListExecutor::first_input_resource_answering(
    const RequestId& id, const InterfaceId& iid) const {
    if (const UpstreamTable* table = walk_upstreams())
        return first_answering_through(*table, id, iid, nullptr);
    std::shared_ptr<IResourceReservation> found;
    auto first_answering = [&](const LocalRequest& local) { found = first_produced_answering(local, iid); };
    auto state = state_.read();
    for (const auto& [pin_id, pin] : state->routing.input_pins) {
        read_upstream_request(pin, id, first_answering);
        if (found) return found;
    }
    return nullptr;
}

std::vector<std::shared_ptr<IResourceReservation>> RequestListExecutor::get_input_resources_of(
    const Uuid& input_pin_id, const RequestId& id) const {
    if (const UpstreamTable* table = walk_upstreams())
        return resources_of_through<std::vector<std::shared_ptr<IResourceReservation>>>(*table, input_pin_id,
                                                                                        id, nullptr);
    std::vector<std::shared_ptr<IResourceReservation>> out;
    auto read = [&](const LocalRequest& local) {
        if (!local.produced_resources().empty()) out = local.get_produced_resources();
    };
    auto state = state_.read();
    auto pin = state->routing.input_pins.find(input_pin_id);
    if (pin == state->routing.input_pins.end()) return out;
    read_upstream_request(pin->second, id, read);
    return out;
}

namespace {
// Whether a look noted in `note` (which holds one) stands against the walk's table numbered
// `serial`. Inline: the execute walk asks it for every waiting entry of a node that says so.
[[gnu::always_inline]] inline bool noted_look_stands(const NodeNote& note, std::uint64_t serial) {
    return static_cast<std::uint64_t>(note.value) == serial &&
           static_cast<const RequestStateMirror*>(note.subject)->produced_changes() == note.stamp;
}
}  // namespace

bool RequestListExecutor::input_wait_stands(const NodeNote& note) const {
    if (note.subject == nullptr) return false;
    const UpstreamTable* table = walk_upstreams();
    return table != nullptr && noted_look_stands(note, table->serial);
}

void RequestListExecutor::drop_noted_input_looks() {
    // A note stands only against the table of its serial: a table made anew has one never given.
    state_.write()->upstream_table.reset();
}

template <typename Look>
auto RequestListExecutor::look_noting(const UpstreamTable& table, const RequestStateMirror& request,
                                      NodeNote& note, Look&& look) const {
    using Answer = decltype(look(nullptr));
    if (note.subject != nullptr && noted_look_stands(note, table.serial)) return Answer{};
    note = NodeNote{};
    // Read before the look: a resource that lands after it moves the count past what is noted.
    const std::uint64_t changes = request.produced_changes();
    // A list whose entries were out on a walk may have held one that landed before the count was
    // read: a look that met one notes nothing.
    bool whole = true;
    Answer found = look(&whole);
    if (answers_nothing(found) && whole && table.lists_held) {
        note.stamp = changes;
        note.value = static_cast<std::int64_t>(table.serial);
        note.subject = &request;
    }
    return found;
}

std::shared_ptr<IResourceReservation> RequestListExecutor::first_input_resource_answering(
    const RequestId& id, const InterfaceId& iid, const RequestStateMirror& request, NodeNote& note) const {
    if (const UpstreamTable* table = walk_upstreams()) {
        return look_noting(*table, request, note,
                           [&](bool* whole) { return first_answering_through(*table, id, iid, whole); });
    }
    note = NodeNote{};
    return first_input_resource_answering(id, iid);
}

RequestListExecutor::InputResources RequestListExecutor::get_input_resources_of(
    const Uuid& input_pin_id, const RequestId& id, const RequestStateMirror& request, NodeNote& note) const {
    if (const UpstreamTable* table = walk_upstreams()) {
        return look_noting(*table, request, note, [&](bool* whole) {
            return resources_of_through<InputResources>(*table, input_pin_id, id, whole);
        });
    }
    note = NodeNote{};
    std::vector<std::shared_ptr<IResourceReservation>> found = get_input_resources_of(input_pin_id, id);
    return InputResources(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

// ------------------------------------------------------------------ phases

KestrelResult<void> RequestListExecutor::prepare_range(const std::shared_ptr<IUnknown>& sender,
                                                       const TimeRange& range, const PlayRate& rate,
                                                       const SharedRequestList& list) {
    // The sender is asked for its output pin once: the merge and the calling pin's range both need it.
    auto admitted = admit_and_merge(sender, list, std::nullopt, nullptr);
    if (!admitted) return std::unexpected(admitted.error());
    const IOutputPin* const sending_pin = *admitted;
    const Uuid calling = sending_pin ? sending_pin->get_pin_id() : kNoPin;
    bool propagates = false;
    {
        // Whether the node propagates, read under the lock that records the range.
        auto state = state_.write();
        state->prepared_ranges[calling] = range;
        propagates = state->state_propagator && !state->state_propagator->expired();
    }
    SharedMapping mapping;
    if (propagates) mapping = query_per_pin_mapping(calling, list);
    // The phase's state as it stands once the mapping is made.
    std::optional<PhaseState> phase;
    phase.emplace(*state_.read(), Phase::Prepare);
    const SharedRequestList& request_list = *phase->request_list;
    const InputPinList& pins = phase->pins();
    if (!phase->walk.node_id) phase->walk.node_id = resolve_node_id();
    const std::optional<Uuid>& node_id = phase->walk.node_id;
    const SharedDomainLedger ledger = request_list->read()->shared_ledger();

    std::uint32_t depth = 0;
    if (node_id) {
        auto book = ledger->write();
        depth = book->current_depth ? *book->current_depth + 1 : 0;
        book->set_node_depth(*node_id, depth);
        book->current_depth = depth;
    }
    // Each input's prepare starts at this node's depth. Only an input's prepare moves it: the first
    // input starts at the depth set above, which is not written again for it.
    bool upstream_prepared = false;
    auto reset_depth = [&] {
        if (node_id && upstream_prepared) ledger->write()->current_depth = depth;
        upstream_prepared = true;
    };
    auto restore_depth = [&] {
        if (!node_id) return;
        ledger->write()->current_depth = depth > 0 ? std::optional<std::uint32_t>(depth - 1) : std::nullopt;
    };

    const ForwardTargets* targets = current_forward_targets(*phase);
    auto prepare_edge = [&](std::size_t index, const TimeRange& edge_range, const PlayRate& edge_rate,
                            const SharedRequestList& edge_list) {
        return call_edge<EdgeSender::Upstream>(pins, index, targets, KESTREL_EXECUTOR_FN("prepare_range"),
                                               [&](auto& to, const std::shared_ptr<IUnknown>& from) {
                                                   return to.prepare_range(from, edge_range, edge_rate,
                                                                           edge_list);
                                               });
    };
    if (!mapping) {
        for (std::size_t index = 0; index < pins.size(); ++index) {
            reset_depth();
            if (auto done = prepare_edge(index, range, rate, request_list); !done) {
                restore_depth();
                return done;
            }
        }
    } else {
        for (const MappedRequests& entry : *mapping) {
            if (list_size(entry.request_list) == 0) continue;
            reset_depth();
            const std::size_t index = find_pin_index(pins, entry.input_pin_id);
            if (index == pins.size()) {
                warn_unknown_pin(entry.input_pin_id);
                continue;
            }
            if (auto done = prepare_edge(index, entry.time_range.value_or(range),
                                         entry.play_rate.value_or(rate), entry.request_list);
                !done) {
                restore_depth();
                return done;
            }
        }
    }
    restore_depth();

    if (auto walked = finish_walk_state(phase->walk); !walked) return walked;
    // A list whose entries are all past their prepare here is neither taken out nor put back.
    TakenEntries walked_entries = take_entries_read(*request_list, kPastInitialFlag);
    if (!walked_entries.taken) return {};
    RequestList::Requests& taken = walked_entries.entries;
    if (auto held = hold_processor(phase->walk); !held) {
        request_list->write()->put_back_requests(std::move(taken));
        return held;
    }
    const std::shared_ptr<IRequestProcessor>& processor = phase->walk.processor;
    const SenderSnapshot& senders = phase->walk.senders;
    std::optional<KestrelError> failure;
    const std::span<ExecutorMarks> all_marks = taken.all_marks();
    EntriesRead reading(taken, kPastInitialFlag, walked_entries.first);
    for (std::size_t at = reading.next(); at < taken.size(); at = reading.next()) {
        ExecutorMarks& marks = all_marks[at];
        auto& [key, local] = taken.begin()[at];
        if (auto state = state_for(local, node_id); state && *state != RequestState::Initial) {
            mark_seen(marks, state);
            continue;
        }
        hook_given(marks);
        auto done = processor->prepare_range(query_snapshot_sender(senders, key.request_id), local, range);
        if (!done) {
            failure = done.error();
            break;
        }
        mark_after_hook(marks, state_for(local, node_id));
    }
    request_list->write()->put_back_requests(std::move(taken));
    if (failure) {
        transition_to_failed("prepare_range", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

template <RequestListExecutor::Phase P>
KestrelResult<void> RequestListExecutor::forward_phase(const InputPinList& pins,
                                                       const SharedRequestList& request_list,
                                                       const Mapping* mapping,
                                                       const ForwardTargets* targets) {
    constexpr EdgeSender kSender = P == Phase::Reserve  ? EdgeSender::Upstream
                                   : P == Phase::Cancel ? EdgeSender::ThroughPins
                                                        : EdgeSender::None;
    auto forward_edge = [&](std::size_t index, const SharedRequestList& list,
                            const char* function) -> KestrelResult<void> {
        return call_edge<kSender>(pins, index, targets, function,
                                  [&](auto& to, const std::shared_ptr<IUnknown>& sender) {
                                      if constexpr (P == Phase::Reserve)
                                          return to.reserve(sender, list);
                                      else if constexpr (P == Phase::Execute)
                                          return to.execute(sender, list);
                                      else if constexpr (P == Phase::Cancel)
                                          return to.cancel(sender, list);
                                      else
                                          return to.complete_range(sender, list);
                                  });
    };
    if (!mapping || mapping->empty()) {
        for (std::size_t index = 0; index < pins.size(); ++index) {
            if (auto done = forward_edge(index, request_list, KESTREL_EXECUTOR_FN("propagate_upstream"));
                !done)
                return done;
        }
        return {};
    }
    // A mapping lists its pins in the pins' order: each entry's pin is looked for first just past
    // the last one's, where a node with many inputs would otherwise search for every entry.
    std::size_t next = 0;
    auto at_next = [&](const Uuid& id) { return next < pins.size() && same_uuid(pins[next].first, id); };
    // Then where the entry at the same place found it last time, then through the pins.
    auto index_of = [&](std::size_t place, const Uuid& id) {
        if (at_next(id)) return next;
        if (!targets || place >= targets->pin_at.size()) return find_pin_index(pins, id);
        std::atomic<std::uint32_t>& hint = targets->pin_at[place];
        const std::size_t last = hint.load(std::memory_order_relaxed);
        if (last < pins.size() && same_uuid(pins[last].first, id)) return last;
        const std::size_t found = find_pin_index(pins, id);
        hint.store(static_cast<std::uint32_t>(found), std::memory_order_relaxed);
        return found;
    };
    for (std::size_t place = 0; place < mapping->size(); ++place) {
        const MappedRequests& entry = (*mapping)[place];
        if (list_size(entry.request_list) == 0) {
            if (at_next(entry.input_pin_id)) ++next;
            continue;
        }
        const std::size_t index = index_of(place, entry.input_pin_id);
        if (index == pins.size()) {
            warn_unknown_pin(entry.input_pin_id);
            continue;
        }
        next = index + 1;
        if (auto done = forward_edge(index, entry.request_list, KESTREL_EXECUTOR_FN("propagate_per_pin"));
            !done)
            return done;
    }
    return {};
}

KestrelResult<void> RequestListExecutor::late_prepare(const SharedRequestList& request_list,
                                                      const Uuid& node_id,
                                                      const std::optional<std::uint64_t>& clear_at) {
    // The marks are read here, in the list, under its read lock: a walk writes them only on entries
    // it has taken out.
    auto waiting = [&](const ExecutorMarks& marks, const LocalRequest& local) {
        if (marks.past_initial) return false;
        auto state = state_for(local, node_id);
        return !state || *state == RequestState::Initial;
    };
    // The executor's state is never locked while the list is: routing locks them the other way round.
    std::uint64_t added = 0;
    bool none_waiting = false;
    {
        auto list = request_list->read();
        added = list->get_status(RequestListStatus{}).added_requests_hash;
        if (clear_at == added) return {};
        const RequestList::Requests& entries = list->requests();
        none_waiting = true;
        for (std::size_t at = 0; at < entries.size() && none_waiting; ++at)
            none_waiting = !waiting(entries.marks(at), entries.begin()[at].second);
    }
    if (none_waiting) {
        state_.write()->late_prepare_clear_at = added;
        return {};
    }
    const auto ranges = state_.read()->prepared_ranges;
    if (ranges.empty()) return {};
    const SenderSnapshot senders = snapshot_senders();
    auto processor = upgrade_processor();
    if (!processor) return std::unexpected(processor.error());
    RequestList::Requests taken = request_list->write()->take_requests();
    std::optional<KestrelError> failure;
    for (std::size_t at = 0; at < taken.size(); ++at) {
        ExecutorMarks& marks = taken.marks(at);
        auto& [key, local] = taken.begin()[at];
        if (!waiting(marks, local)) continue;
        std::shared_ptr<IRequestListProcessor> sender = query_snapshot_sender(senders, key.request_id);
        Uuid pin_key = kNoPin;
        if (auto pin = executor_as_interface<IOutputPin>(sender)) pin_key = pin->get_pin_id();
        auto range = ranges.find(pin_key);
        if (range == ranges.end()) continue;
        hook_given(marks);
        if (auto done = (*processor)->prepare_range(sender, local, range->second); !done) {
            failure = done.error();
            break;
        }
        mark_after_hook(marks, state_for(local, node_id));
    }
    request_list->write()->put_back_requests(std::move(taken));
    if (failure) {
        transition_to_failed("late-prepare", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::reserve(const std::shared_ptr<IUnknown>& sender,
                                                 const SharedRequestList& list) {
    std::optional<PhaseState> gathered;
    ReserveReads reads;
    auto admitted = admit_and_merge(sender, list, Phase::Reserve, &gathered, &reads);
    if (!admitted) return std::unexpected(admitted.error());
    const IOutputPin* const sending_pin = *admitted;
    PhaseState& phase = *gathered;
    const SharedRequestList& request_list = *phase.request_list;
    if (!phase.walk.node_id) phase.walk.node_id = resolve_node_id();
    if (phase.walk.node_id && !reads.read) {
        if (auto prepared = late_prepare(request_list, *phase.walk.node_id, phase.late_prepare_clear_at);
            !prepared)
            return prepared;
    }
    const Uuid sending_id = sending_pin ? sending_pin->get_pin_id() : kNoPin;
    const SharedMapping mapping =
        reads.maps_for(sending_id) ? std::move(reads.mapping) : query_per_pin_mapping(sending_id, list);
    const ForwardTargets* targets = current_forward_targets(phase);
    if (auto forwarded = forward_phase<Phase::Reserve>(phase.pins(), request_list, mapping.get(), targets);
        !forwarded)
        return forwarded;

    // The list's ledger, and whether the list holds an entry still to pass its reserve here, read
    // under one lock: with a pass open, most calls find none. The marks are written only on entries
    // a walk has taken out, and this call takes none before its walk below.
    SharedDomainLedger ledger = std::move(reads.ledger);
    bool none_to_reserve = reads.none_to_reserve;
    if (!reads.read) {
        auto own = request_list->read();
        ledger = own->shared_ledger();
        none_to_reserve = first_read_block(own->requests(), kPastReserveFlag).base == own->requests().size();
    }
    const bool pass_open = ledger->read()->pass_open();
    if (auto walked = finish_walk_state(phase.walk); !walked) return walked;
    WalkState* walk = &phase.walk;
    SenderSnapshot& senders = walk->senders;
    const std::shared_ptr<IRequestProcessor>& processor = walk->processor;

    std::optional<KestrelError> failure;
    if (pass_open) {
        const std::optional<Uuid>& node_id = walk->node_id;
        if (!node_id || none_to_reserve) return {};
        if (auto held = hold_processor(*walk); !held) return held;
        // A list whose entries are all past their reserve here is neither taken out nor put back.
        // The marks are read again under the lock that takes the entries.
        TakenEntries walked_entries = take_entries_read(*request_list, kPastReserveFlag);
        if (!walked_entries.taken) return {};
        RequestList::Requests& taken = walked_entries.entries;
        const ReadBlock& first = walked_entries.first;
        senders = snapshot_senders();
        const std::span<ExecutorMarks> all_marks = taken.all_marks();
        EntriesRead reading(taken, kPastReserveFlag, first);
        for (std::size_t at = reading.next(); at < taken.size(); at = reading.next()) {
            ExecutorMarks& marks = all_marks[at];
            auto& [key, local] = taken.begin()[at];
            const std::optional<RequestState> state = state_for(local, node_id);
            if (state != RequestState::AwaitingResources) {
                mark_seen(marks, state);
                continue;
            }
            // The entry's key holds the request's counter, fixed at its creation.
            const std::uint64_t sequence = key.counter;
            if (!ledger->read()->can_reserve(*node_id, sequence)) break;
            hook_given(marks);
            if (auto done = processor->reserve(query_snapshot_sender(senders, key.request_id), local);
                !done) {
                failure = done.error();
                break;
            }
            std::optional<RequestState> after;
            // The node's record's domains, copied into room kept from call to call.
            RecordDomains& domains = record_domains_scratch();
            bool recorded = false;
            {
                auto request = local.read_request();
                after = request->query_request_state_for_node(*node_id);
                for (const auto& [node, updates] : request->node_updates()) {
                    if (!same_uuid(node, *node_id)) continue;
                    recorded = true;
                    domains.required.assign(updates.required_domains.begin(), updates.required_domains.end());
                    if (after == RequestState::AwaitingResources)
                        domains.blocked.assign(updates.blocked_domains.begin(),
                                               updates.blocked_domains.end());
                    break;
                }
            }
            {
                // The ledger is locked once for what the reserve changed in it.
                auto book = ledger->write();
                if (recorded) book->add_node_domains(*node_id, domains.required);
                if (after != RequestState::AwaitingResources) {
                    book->record_success(*node_id, sequence);
                } else if (recorded) {
                    book->record_blocked(*node_id, sequence, domains.blocked);
                }
            }
            if (after != RequestState::AwaitingResources) (void)local.read_request()->notify();
            mark_after_hook(marks, after);
            break;
        }
        request_list->write()->put_back_requests(std::move(taken));
    } else {
        if (auto held = hold_processor(*walk); !held) return held;
        senders = snapshot_senders();
        RequestList::Requests taken = request_list->write()->take_requests();
        for (std::size_t at = 0; at < taken.size(); ++at) {
            auto& [key, local] = taken.begin()[at];
            hook_given(taken.marks(at));
            if (auto done = processor->reserve(query_snapshot_sender(senders, key.request_id), local);
                !done) {
                failure = done.error();
                break;
            }
        }
        request_list->write()->put_back_requests(std::move(taken));
    }
    if (failure) {
        transition_to_failed("reserve", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::execute(const std::shared_ptr<IUnknown>&, const SharedRequestList&) {
    auto phase = start_phase(Phase::Execute);
    if (!phase) return std::unexpected(phase.error());
    const SharedRequestList& request_list = *phase->request_list;
    const ForwardTargets* targets = current_forward_targets(*phase);
    if (auto forwarded =
            forward_phase<Phase::Execute>(phase->pins(), request_list, &phase->setup->replay.get(), targets);
        !forwarded)
        return forwarded;

    if (auto walked = finish_walk_state(phase->walk); !walked) return walked;
    WalkState* walk = &phase->walk;
    const std::optional<Uuid>& node_id = walk->node_id;
    // Taken at the phase's start only for a hook that reads it; a cancel after a failure takes it.
    SenderSnapshot& senders = walk->senders;
    const std::shared_ptr<IRequestProcessor>& processor = walk->processor;
    const PhaseSetup& setup = *phase->setup;
    const bool unreserved_asked = setup.execute_unreserved_requests;
    const bool reads_sender = setup.execute_reads_sender;
    const bool passes_standing_waits = setup.execute_passes_standing_waits;
    const NotedWaitTest noted_wait_test = setup.noted_wait_test;
    const NotedWalkWaitTest noted_walk_wait_test = setup.noted_walk_wait_test;
    const void* const noted_wait_node = setup.noted_wait_node;

    // The entries the walk passes over on their marks alone; a list holding no other entry is
    // neither taken out nor put back, and no walk is begun: no hook would be asked.
    const std::uint32_t passed_over = unreserved_asked ? kCompletedFlag : kCompletedFlag | kUnreservedFlag;
    TakenEntries walked_entries = take_entries_read(*request_list, passed_over);
    if (!walked_entries.taken) return {};
    RequestList::Requests& taken = walked_entries.entries;
    const ReadBlock& first = walked_entries.first;
    if (auto held = hold_processor(*walk); !held) {
        request_list->write()->put_back_requests(std::move(taken));
        return held;
    }

    // The hooks below read their inputs through the upstreams this walk resolves once.
    WalkUpstreams upstreams;
    upstreams.executor = this;
    upstreams.number = execute_walks_.fetch_add(1, std::memory_order_relaxed) + 1;
    upstreams.outer = std::exchange(current_walk_upstreams(), &upstreams);
    struct LeaveWalk {
        WalkUpstreams& walk;
        ~LeaveWalk() { current_walk_upstreams() = walk.outer; }
    } leave_walk{upstreams};

    WalkSenders walk_senders(senders);
    std::optional<KestrelError> failure;
    // Most entries are passed over on their marks alone, read from the compact array beside the
    // entries; the others on their state, read ahead.
    const std::span entries(taken.begin(), taken.size());
    const std::span<ExecutorMarks> marks = taken.all_marks();
    const std::size_t count = entries.size();
    // A request this node has completed stays in its list until the consumer lets it go, and every
    // node's execute answers it as finished with nothing to do: it is not asked again. Each pass
    // would otherwise pay a sender lookup and a hook call for every one of them. A request the node
    // has not reserved is read once, then passed over until one of the node's other hooks has had it.
    //
    // A hook that fails is handed the request back to cancel, and so is every entry after it,
    // whatever its marks say.
    auto cancel_from = [&](std::size_t at, const std::shared_ptr<IRequestListProcessor>& sender) {
        std::shared_ptr<IRequestListProcessor> named = sender;
        if (!reads_sender) {
            senders = snapshot_senders();
            named = query_snapshot_sender(senders, entries[at].first.request_id);
        }
        hook_given(marks[at]);
        (void)processor->cancel(named, entries[at].second);
        record_canceled_in_ledger(request_list, node_id, entries[at].second);
        for (std::size_t rest = at + 1; rest < count; ++rest) {
            auto& [rest_key, rest_local] = entries[rest];
            hook_given(marks[rest]);
            (void)processor->cancel(query_snapshot_sender(senders, rest_key.request_id), rest_local);
            record_canceled_in_ledger(request_list, node_id, rest_local);
        }
    };
    // Whether the note the node's hook left on an entry says the hook would answer it as pending with
    // nothing done: a look at its inputs still standing, or the node's own test of its wait.
    const bool tests_notes =
        passes_standing_waits || noted_wait_test != nullptr || noted_walk_wait_test != nullptr;
    // The one test a node asks for (any other mix is Mixed): a walk made for it makes only that
    // test of each waiting entry.
    const NoteTest note_test =
        !tests_notes ? NoteTest::None
        : passes_standing_waits
            ? (noted_wait_test == nullptr && noted_walk_wait_test == nullptr ? NoteTest::Standing
                                                                             : NoteTest::Mixed)
        : noted_walk_wait_test == nullptr ? NoteTest::Noted
        : noted_wait_test == nullptr      ? NoteTest::NotedWalk
                                          : NoteTest::Mixed;
    // Inline in every walk: each waiting entry of each pass asks it.
    auto wait_stands = [&]<NoteTest Test>(const LocalRequest& local) __attribute__((always_inline))->bool {
        if (local.node_note.subject == nullptr) return false;
        if (Test == NoteTest::Standing || (Test == NoteTest::Mixed && passes_standing_waits)) {
            // The walk's own table, as walk_upstreams answers it to the hooks, read here without
            // the lookup of the thread's walk: each waiting entry of each pass asks it.
            if (!upstreams.table) upstreams.table = current_upstream_table();
            if (noted_look_stands(local.node_note, upstreams.table->serial)) return true;
        }
        if constexpr (Test == NoteTest::Standing) return false;
        if constexpr (Test == NoteTest::Noted) return noted_wait_test(noted_wait_node, local);
        if constexpr (Test == NoteTest::NotedWalk)
            return noted_walk_wait_test(noted_wait_node, local, upstreams.number);
        if (noted_walk_wait_test != nullptr)
            return noted_walk_wait_test(noted_wait_node, local, upstreams.number);
        return noted_wait_test != nullptr && noted_wait_test(noted_wait_node, local);
    };
    // The walk itself, made for each of the choices that hold for the whole list, so that an entry
    // pays only for the checks its own state decides. A node's record of its requests sits at the
    // same place of each one's mirror (they passed the same nodes in the same order), so each is
    // looked for first where the last was found.
    //
    // Where the node's notes are tested, an entry's note is tested before its state is read: most
    // of the entries such a walk reads wait over many passes, and the note sits in the entry, while
    // the state sits in the request's own memory, seldom in cache. That skips the entry exactly as
    // the state's read would: the test reads only the note and what the node keeps of its waits,
    // never the state, and an entry whose note passes it is passed over whatever its state (one
    // completed or not reserved here is passed over on its state, any other on its note). What the
    // state's read would have marked is only a record for later walks, which read the state
    // themselves while it is not marked.
    auto walk_entries = [&]<bool UnreservedAsked, bool ReadsSender, bool Named, NoteTest Test>() {
        EntriesRead reading(taken, passed_over, first, tests_notes ? ReadFirst::Note : ReadFirst::State);
        std::size_t place = 0;
        for (std::size_t at = reading.next(); at < count; at = reading.next()) {
            auto& [key, local] = entries[at];
            if constexpr (Test != NoteTest::None) {
                if ((Test != NoteTest::Mixed || tests_notes) && wait_stands.template operator()<Test>(local))
                    continue;
            }
            std::optional<RequestState> state;
            if constexpr (Named) state = local.query_request_state_for_node(*node_id, place);
            if (state == RequestState::Completed) {
                mark_seen(marks[at], state);
                continue;
            }
            if constexpr (!UnreservedAsked) {
                if (!state || *state == RequestState::Initial || *state == RequestState::AwaitingResources) {
                    marks[at].unreserved = true;
                    continue;
                }
            }
            const std::shared_ptr<IRequestListProcessor>& sender =
                ReadsSender ? walk_senders.of(key.request_id) : kNoSender;
            auto done = processor->execute(sender, local);
            if (!done) [[unlikely]] {
                failure = done.error();
                cancel_from(at, sender);
                return;
            }
            if constexpr (Named) {
                if (*done) continue;
                bool completed = false;
                {
                    auto request = local.write_request();
                    if (request->query_request_state_for_node(*node_id) == RequestState::Executing)
                        completed =
                            request->update_state_for_node(*node_id, RequestState::Completed).has_value();
                }
                if (completed) {
                    mark_seen(marks[at], RequestState::Completed);
                    (void)local.read_request()->notify();
                }
            }
        }
    };
    auto walk_named = [&]<bool UnreservedAsked, bool ReadsSender>() {
        if (!node_id) {
            walk_entries.template operator()<UnreservedAsked, ReadsSender, false, NoteTest::Mixed>();
            return;
        }
        switch (note_test) {
            case NoteTest::None:
                walk_entries.template operator()<UnreservedAsked, ReadsSender, true, NoteTest::None>();
                return;
            case NoteTest::Standing:
                walk_entries.template operator()<UnreservedAsked, ReadsSender, true, NoteTest::Standing>();
                return;
            case NoteTest::Noted:
                walk_entries.template operator()<UnreservedAsked, ReadsSender, true, NoteTest::Noted>();
                return;
            case NoteTest::NotedWalk:
                walk_entries.template operator()<UnreservedAsked, ReadsSender, true, NoteTest::NotedWalk>();
                return;
            case NoteTest::Mixed:
                walk_entries.template operator()<UnreservedAsked, ReadsSender, true, NoteTest::Mixed>();
                return;
        }
    };
    auto walk_sending = [&]<bool UnreservedAsked>() {
        if (reads_sender)
            walk_named.template operator()<UnreservedAsked, true>();
        else
            walk_named.template operator()<UnreservedAsked, false>();
    };
    if (unreserved_asked)
        walk_sending.template operator()<true>();
    else
        walk_sending.template operator()<false>();
    request_list->write()->put_back_requests(std::move(taken));
    if (failure) {
        transition_to_failed("execute", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::cancel(const std::shared_ptr<IUnknown>&, const SharedRequestList&) {
    if (auto admitted = require_pipeline_state(); !admitted) return admitted;
    const PipelineState pipeline = gather_pipeline_state();
    Mapping replay;
    if (resolve_state_propagator()) replay = gather_replay_mappings();
    if (cancel_trace_enabled()) {
        std::string deliveries;
        for (const MappedRequests& entry : replay) {
            if (!deliveries.empty()) deliveries += ", ";
            const std::size_t size = list_size(entry.request_list);
            deliveries += fmt::format("pin {} len={}{}", uuid_to_string(entry.input_pin_id), size,
                                      size == 0 ? " SKIPPED" : "");
        }
        if (replay.empty()) deliveries = fmt::format("broadcast({} pins)", pipeline.input_pins.size());
        fmt::print(stderr, "[cancel] node {} cancel: own_list={} deliveries={}\n",
                   optional_id_text(resolve_node_id()), list_size(pipeline.request_list), deliveries);
    }
    if (auto forwarded =
            forward_phase<Phase::Cancel>(pipeline.input_pins.get(), pipeline.request_list, &replay);
        !forwarded)
        return forwarded;

    const std::optional<Uuid> node_id = resolve_node_id();
    const SenderSnapshot senders = snapshot_senders();
    auto processor = upgrade_processor();
    if (!processor) return std::unexpected(processor.error());
    RequestList::Requests taken = pipeline.request_list->write()->take_requests();
    std::optional<KestrelError> failure;
    for (std::size_t at = 0; at < taken.size(); ++at) {
        auto& [key, local] = taken.begin()[at];
        hook_given(taken.marks(at));
        auto done = (*processor)->cancel(query_snapshot_sender(senders, key.request_id), local);
        if (!done) {
            failure = done.error();
            break;
        }
        record_canceled_in_ledger(pipeline.request_list, node_id, local);
    }
    pipeline.request_list->write()->put_back_requests(std::move(taken));
    if (failure) {
        transition_to_failed("cancel", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

KestrelResult<void> RequestListExecutor::complete_range(const std::shared_ptr<IUnknown>&,
                                                        const SharedRequestList&) {
    auto phase = start_phase(Phase::CompleteRange);
    if (!phase) return std::unexpected(phase.error());
    const SharedRequestList& request_list = *phase->request_list;
    // The replay mappings only for a node that propagates state.
    const Mapping* replay = phase->propagates ? &phase->setup->replay.get() : nullptr;
    const ForwardTargets* targets = current_forward_targets(*phase);
    if (auto forwarded = forward_phase<Phase::CompleteRange>(phase->pins(), request_list, replay, targets);
        !forwarded)
        return forwarded;

    if (auto walked = finish_walk_state(phase->walk); !walked) return walked;
    const WalkState* walk = &phase->walk;
    if (!phase->setup->complete_range_per_request) return {};
    if (auto held = hold_processor(phase->walk); !held) return held;
    const SenderSnapshot& senders = walk->senders;
    const std::shared_ptr<IRequestProcessor>& processor = walk->processor;
    // The requests are taken out for the walk, as in the other phases, so the node's hook runs
    // without the list's lock and may ask its executor (a pin's state) without nesting the two.
    std::optional<KestrelError> failure;
    WalkSenders walk_senders(senders);
    RequestList::Requests taken = request_list->write()->take_requests();
    for (std::size_t at = 0; at < taken.size(); ++at) {
        auto& [key, local] = taken.begin()[at];
        hook_given(taken.marks(at));
        auto done = processor->complete_range(walk_senders.of(key.request_id), local);
        if (!done) {
            failure = done.error();
            break;
        }
    }
    request_list->write()->put_back_requests(std::move(taken));
    if (failure) {
        transition_to_failed("complete_range", *failure);
        return std::unexpected(*failure);
    }
    return {};
}

}  // namespace kestrel
