// The audio channel splitter: one audio input pin and any number of outputs, each carrying a
// selection of the input's channels placed on chosen speaker positions (a ChannelSplitList) over
// one time range of the input stream. Outputs are created, ranged and removed before playback
// (while the node is Initialized, Negotiating or Connected); an output joins the node's output
// pins at its first range, kept in order of (range start, range duration, channel pairs).
//
// Each output pin states the upstream head's format as it was at create_output, made planar, with
// the split's slot count as its channel count and the split's position-indexed positions.
//
// Locks: the detail lock is held only for copies and list updates, never across a call into
// another node's pins; the stream-state lock is never taken while the detail lock is held (the
// detail lock may be read inside it). map_requests reads an output's consumer list, and holds that
// read lock while it takes the stream-state lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-implementations/support/node_base.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

class RequestListExecutor;
struct SplitterStreamState;

struct AudioChannelSplitterOutput {
    std::optional<TimeRange> range;
    ChannelSplitList split;
    std::shared_ptr<IOutputPin> pin;
    // The pin as its requests' senders name it: a sender is matched to its output by address.
    const IRequestListProcessor* processor = nullptr;
    Uuid pin_id{};
    // The split's output slots (its position-indexed layout's slot count), fixed with the split.
    std::uint64_t slot_count = 0;
    // The sample width of the format the pin states (0: none), as read while the node's count of
    // pin changes stood at `width_changes` (0: never read).
    std::uint64_t sample_width = 0;
    std::uint64_t width_changes = 0;
};

// The output record of the pin, matched by its id's two words: the stream asks for an output's
// range, split and width for every request on every pass.
template <class Outputs>
auto find_splitter_output(Outputs& outputs, const Uuid& pin_id) {
    return std::ranges::find_if(
        outputs, [&](const AudioChannelSplitterOutput& output) { return same_uuid(output.pin_id, pin_id); });
}

// The node kind is Splitter.
struct AudioChannelSplitterDetail : NodeDetail {
    std::shared_ptr<IHostHeapAllocatorDomain> heap_domain;
    std::shared_ptr<IHostMemoryLedgerDomain> ledger_domain;
    std::vector<AudioChannelSplitterOutput> outputs;
};

// The key that orders registered outputs: start, then duration (Timestamp ordering), then the
// channel pairs (source, position slot) element by element.
struct SplitterOutputKey {
    Timestamp start;
    Timestamp duration;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;

    static SplitterOutputKey of(const TimeRange& range, const ChannelSplitList& split);
    friend std::strong_ordering operator<=>(const SplitterOutputKey& a, const SplitterOutputKey& b) noexcept;
    friend bool operator==(const SplitterOutputKey& a, const SplitterOutputKey& b) noexcept {
        return (a <=> b) == std::strong_ordering::equal;
    }
};

class AudioChannelSplitter final : public IAudioChannelSplitter,
                                   public NodeBase<AudioChannelSplitterDetail>,
                                   public IRequestMapper,
                                   public IStatePropagator,
                                   public INodePropertyPolicy,
                                   public INodeHashInvalidation {
public:
    AudioChannelSplitter(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                         std::shared_ptr<IHostMemoryLedgerDomain> ledger);
    ~AudioChannelSplitter() override;

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IAudioChannelSplitter; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IAudioChannelSplitter
    KestrelResult<std::shared_ptr<IOutputPin>> create_output(ChannelSplitList split) override;
    KestrelResult<void> set_output_range(const Uuid& pin_id, const TimeRange& range) override;
    KestrelResult<void> remove_output(const Uuid& pin_id) override;
    std::optional<ChannelSplitList> query_output_split(const Uuid& pin_id) const override;
    std::optional<TimeRange> query_output_range(const Uuid& pin_id) const override;

    // INode (the rest is NodeBase's): the connected head's properties; empty when the input is not
    // connected.
    PropertiesMap get_properties() const override;
    // Only a zero offset (by its nanosecond key) is accepted.
    KestrelResult<void> set_local_temporal_offset_checked(const Timestamp& offset);
    void set_local_temporal_offset(const Timestamp& offset) override;
    std::optional<Property> query_property_value(PropertyId id) const;
    KestrelResult<void> set_property_value(const Property& value);

    // IRequestProcessor: the shared-pull kernel.
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender&, const LocalRequest&) override { return {}; }
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    // IRequestMapper: the splitter's own pull list on its input pin.
    MappedRequestsList map_requests(const Uuid& output_pin_id, const SharedRequestList& list) override;
    // IStatePropagator
    std::vector<Uuid> input_pin_ids_for_state_propagation(NodeState target) override;
    // INodePropertyPolicy
    KestrelResult<void> set_input_property_value(const Uuid& pin_id, const Property& value) override;
    KestrelResult<void> set_output_property_value(const Uuid& pin_id, const Property& value) override;
    // INodeHashInvalidation
    // Every change of a value on one of the node's pins comes through here.
    void invalidate_node_hash() override {
        memoized_hash_.invalidate();
        pin_changes_.fetch_add(1, std::memory_order_acq_rel);
    }

    // The shared-pull phases with their pending flags.
    KestrelResult<bool> reserve_request(const Sender& sender, LocalRequest& request);

    // Construction.
    static void install_executor(const std::shared_ptr<AudioChannelSplitter>& node);
    void after_build();
    void set_self(const std::weak_ptr<AudioChannelSplitter>& self) { weak_self_ = self; }

    // The stream state, for inspection by tests: a copy of the fields that are plain values.
    struct StreamView {
        std::optional<std::int64_t> pull_anchor;
        std::vector<std::int64_t> pull_starts;
        std::vector<std::uint64_t> pull_lengths;
        std::int64_t drained_floor = 0;
        std::int64_t buffered_end = 0;
        std::uint64_t capacity_frames = 0;
        bool has_delivered = false;
        bool has_reservation = false;
        std::size_t pending_serves = 0;
        std::vector<bool> live_channels;
    };
    StreamView stream_view() const;
    // Samples [start, start + frames) of input channel `channel` as held, or nothing.
    std::optional<std::vector<std::uint8_t>> held_samples(std::size_t channel, std::int64_t start,
                                                          std::uint64_t frames) const;

    std::shared_ptr<IInputPin> query_input_pin() const;

    // Whether execute, asked for `request` in the splitter's execute walk `walk` (`node` is the
    // splitter), would answer it at once from its note as waiting with nothing done: the executor's
    // walk passes such a request over.
    static bool wait_stands_for(const void* node, const LocalRequest& request, std::uint64_t walk) noexcept;

private:
    KestrelResult<void> validate_mutation_window(std::string_view operation) const;
    // Whether execute, asked in execute walk `walk`, finds the request waiting without reading more
    // than the stream's gate and the request's note: most calls of a walk end here.
    bool waits_in_walk(const LocalRequest& request, std::uint64_t walk) const noexcept;
    // The same, read under the stream lock.
    bool waits_in_walk_locked(const LocalRequest& request, std::uint64_t walk) const noexcept;
    // The rest of execute: the deliveries, the serve and the drain. Kept out of line, so that the
    // calls answered above stay small.
    [[gnu::noinline]] KestrelResult<bool> serve_request(LocalRequest& request, std::uint64_t walk);

    // Moved by every change of a value on the node's pins (never 0).
    std::atomic<std::uint64_t> pin_changes_{1};
    // Moved after every change of an output's range and every removal of an output (never 0).
    std::atomic<std::uint64_t> range_changes_{1};
    mutable std::mutex stream_mutex_;
    std::unique_ptr<SplitterStreamState> stream_;
    std::weak_ptr<AudioChannelSplitter> weak_self_;
    // The executor installed at construction and the core's identifier given then: execute, asked
    // for every waiting request on every walk, reads neither under the detail's lock.
    std::shared_ptr<RequestListExecutor> installed_executor_;
    Uuid node_id_{};
};

std::shared_ptr<IUnknown> construct_audiochannelsplitter();
void register_implementation_audiochannelsplitter();

// KE_AUDIO_SPLITTER_BUFFER_MS: an unsigned decimal with an optional leading plus; unset, malformed
// or 0 gives 1000.
std::uint64_t read_splitter_buffer_ms();
std::uint64_t parse_splitter_buffer_ms(const char* text);

}  // namespace kestrel
