// The frame every source node is built on: the node object with its detail behind one
// reader-writer lock, the engine interfaces answered the same way by every source, construction
// with its executor and standard output pins, and the request kernel the executor drives.
//
//   SourceNode            the INode, ISource, IHashable, IRequestMapper, INodePropertyPolicy and
//                         INodeHashInvalidation slots of every source, and the IRequestProcessor
//                         slots, which reach the node's NodeRequestKernel. A node adds its own
//                         interface and fills in the hooks below.
//   NodeRequestKernel     the six request operations (hash_request, prepare_range, reserve,
//                         execute, complete_range, cancel). The frame's own kernel serves every
//                         source that renders on the pipeline thread.
//   committed_audio_format, walk_and_push_produced, is_audio_request, write_mono_to_buffer
//                         the helpers the kernel and the instruments share.
//
// Texts begin with the node's type name ("PlaceholderSource: ..."); the same operation in two nodes
// differs only in that name.
//
// Locks: the detail lock is the frame's only lock. It is taken for a short copy in or out and
// released before the executor, a pin, a domain or the shared request is called; a request's lock
// is therefore never taken while the detail lock is held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-implementations/support/node_core.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// The engine's canonical time base: time values made before a stream's own time base is known.
inline constexpr Timebase kCanonicalTimebase{1, 70'560'000u};

// The negotiated format of a node's audio output pin, read from the pin on every use.
struct CommittedAudioFormat {
    std::uint64_t sample_rate = 0;
    std::uint64_t channel_count = 0;
    AudioSampleFormat sample_format = AudioSampleFormat::F32;
    AudioChannelPacking packing = AudioChannelPacking::Interleaved;

    friend bool operator==(const CommittedAudioFormat&, const CommittedAudioFormat&) = default;
};

// What every source's detail holds; a node's own detail derives from it and adds its settings.
struct SourceDetail {
    virtual ~SourceDetail() = default;

    Timestamp start_offset{0.0, kCanonicalTimebase};
    std::shared_ptr<IHostHeapAllocatorDomain> heap_domain;
    NodeCore core;
    NodeType node_type = NodeType::Source;
    Timestamp local_temporal_offset;
    Timestamp slice_offset;
    // Only the media-file source has one; without it every timestamp is admitted.
    std::optional<TimeRange> playable_range;
    std::optional<Uuid> audio_pin_id;
};

// One standard output pin a node builds: its initial property values and what it offers.
struct OutputPinSpec {
    PropertiesMap initial;
    std::vector<std::pair<PropertyId, AvailablePropertyValues>> offers;

    // AudioStreamIndex 0, offering any AudioSampleRate, AudioChannels, AudioSampleFormat and
    // AudioChannelPacking.
    static OutputPinSpec audio();
};

// The six request operations of a node. `pin` is the output pin through which the executor
// received the request, or nothing. reserve and execute answer "pending": true while the node
// waits for resources (reserve) or has produced nothing yet and must be called again (execute).
class NodeRequestKernel {
public:
    using Pin = std::shared_ptr<IRequestListProcessor>;

    virtual KestrelResult<Hash128> hash_request(const Pin& pin, const LocalRequest& request,
                                                KEHasher& hasher) = 0;
    virtual KestrelResult<void> prepare_range(const Pin& pin, LocalRequest& request,
                                              const std::optional<TimeRange>& playable_range) = 0;
    virtual KestrelResult<bool> reserve(const Pin& pin, LocalRequest& request) = 0;
    virtual KestrelResult<bool> execute(const Pin& pin, LocalRequest& request) = 0;
    virtual KestrelResult<void> complete_range(const Pin& pin, const LocalRequest& request) = 0;
    virtual KestrelResult<void> cancel(const Pin& pin, LocalRequest& request) = 0;

    virtual ~NodeRequestKernel() = default;
};

class SourceNode : public ISource,
                   public IRequestMapper,
                   public INodePropertyPolicy,
                   public INodeHashInvalidation {
public:
    ~SourceNode() override;

    // IUnknown: answers exactly the node's supported list.
    IUnknown* query_interface(const InterfaceId& iid) override;

    // INode
    NodeType get_node_type() const override;
    NodeState get_node_state() const override;
    NodeState get_output_pin_state(const Uuid& pin_id) const override;
    Uuid get_node_id() const override;
    PropertiesMap get_properties() const override;
    std::vector<std::shared_ptr<IOutputPin>> get_output_pins() const override;
    std::vector<std::shared_ptr<IInputPin>> get_input_pins() const override;
    void set_local_temporal_offset(const Timestamp& offset) override;
    Timestamp get_local_temporal_offset() const override;
    void set_slice_offset(const Timestamp& offset) override;
    Timestamp get_slice_offset() const override;
    KestrelResult<void> set_execution_mode(const ExecutionMode& mode) override;
    ExecutionMode get_execution_mode() const override;

    // The node's own property operations.
    std::optional<Property> query_property_value(PropertyId id) const;
    // Replaces a value the node offers (a node may refuse every value instead).
    virtual KestrelResult<void> set_property_value(Property value);
    std::optional<Property> query_input_property_value(const std::shared_ptr<IInputPin>& pin,
                                                       PropertyId id) const;

    // ISource: InvalidArgument "{type}::set_start_offset: start must be non-negative, got {debug}"
    // for a negative start or one that is not finite.
    KestrelResult<void> set_start_offset(const Timestamp& start) override;

    // IHashable
    KestrelResult<void> hash(KEHasher& hasher) override;
    KestrelResult<void> hash_private_data(KEHasher&) override { return {}; }
    Version get_version() const override { return Version{1, 0, 0}; }
    std::optional<Uuid> query_type_identity() const override { return std::nullopt; }

    // IRequestProcessor: each reaches the kernel operation of the same name; prepare_range first
    // checks that the output pins are distinct (checked mode only) and passes the node's own
    // playable range.
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender& sender, const LocalRequest& request) override;
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    // IRequestMapper: a source has no inputs to pass requests to.
    MappedRequestsList map_requests(const Uuid&, const SharedRequestList&) override { return {}; }

    // INodePropertyPolicy. Every input value passes; an output value is refused (InvalidArgument)
    // when it is a single AudioChannels or AudioSampleRate of 0, or when the node's own test
    // refuses it.
    KestrelResult<void> set_input_property_value(const Uuid&, const Property&) override { return {}; }
    KestrelResult<void> set_output_property_value(const Uuid& pin_id, const Property& value) override;

    // INodeHashInvalidation
    void invalidate_node_hash() override { memoized_hash_.invalidate(); }

    std::string_view type_name() const noexcept { return type_name_; }

    // The node's audio output pin's committed format: InternalError "{type}: audio output pin not
    // found" (the node's pin_not_found_text), InvalidState "{type}: audio pin has no committed {}
    // — negotiate before requests" naming the first of AudioSampleRate, AudioChannels,
    // AudioSampleFormat, AudioChannelPacking that is missing or not one value.
    KestrelResult<CommittedAudioFormat> committed_audio_format() const;

    // Moves the request to Executing and attaches what was produced, after releasing the
    // reservation under `tag`. A Completed request drops it; any state but Resourced, Executing
    // and Completed is InvalidState "{type}: unexpected state {} on synchronous complete".
    KestrelResult<void> walk_and_push_produced(LocalRequest& request,
                                               std::shared_ptr<IResourceReservation> produced,
                                               std::optional<std::string_view> tag) const;

    // Whether the request came through the audio pin; false when either id is absent.
    bool is_audio_request(const LocalRequest& request) const;

    Uuid node_id() const;
    // Stops the program with "executor must be initialized" when the node has none.
    std::shared_ptr<RequestListExecutor> executor() const;

protected:
    SourceNode(std::string_view type_name, std::unique_ptr<SourceDetail> detail);

    // The detail seen as the node's own detail type, under the read or the write lock.
    template <class D>
    class DetailRead {
    public:
        explicit DetailRead(const SourceNode& node) : guard_(node.detail_.read()) {}
        const D* operator->() const noexcept { return static_cast<const D*>(guard_->get()); }
        const D& operator*() const noexcept { return *operator->(); }

    private:
        RwLocked<std::unique_ptr<SourceDetail>>::ReadGuard guard_;
    };
    template <class D>
    class DetailWrite {
    public:
        explicit DetailWrite(SourceNode& node) : guard_(node.detail_.write()) {}
        D* operator->() const noexcept { return static_cast<D*>(guard_->get()); }
        D& operator*() const noexcept { return *operator->(); }

    private:
        RwLocked<std::unique_ptr<SourceDetail>>::WriteGuard guard_;
    };

    // Construction, in this order. `node` is the node itself. Creates the executor for the node
    // seen as IRequestProcessor, sets its node kind and one pin domain default per media kind
    // (the host heap allocator domain), and stores it in the core.
    static void install_executor(const std::shared_ptr<SourceNode>& node,
                                 const std::vector<MediaType>& media);
    // The same with the node's own pin domain defaults.
    static void install_executor(const std::shared_ptr<SourceNode>& node, std::vector<PinDomainArm> arms);
    // The standard output pins, in order: each initialised with the executor and its initial
    // properties, offering its values, and appended to the core's pins; their ids in that order.
    // InternalError "construct!(IBaseOutputPin) returned None" when the registry yields no pin.
    KestrelResult<std::vector<Uuid>> build_pins(std::vector<OutputPinSpec> pins);
    // Moves the executor to Initialized; a refusal stops the program.
    void after_build();

    // The kernel every source that renders on the pipeline thread runs; a node with a request
    // kernel of its own installs it at construction and may pass phases on to this one.
    static std::unique_ptr<NodeRequestKernel> make_frame_kernel(SourceNode& node);
    void install_kernel(std::unique_ptr<NodeRequestKernel> kernel) { kernel_ = std::move(kernel); }

    // ---- the node's part of the kernel

    // Which of the node's pins the recorded requesting pin is: Audio for the audio pin, else none.
    virtual std::optional<MediaType> classify_request_pin(const std::optional<Uuid>& pin_id) const;
    // The text of the missing-pin error of committed_audio_format.
    virtual std::string pin_not_found_text() const;
    // Writes the node's request-dependent inputs after the common request fold.
    virtual void hash_request_inputs(KEHasher&) const {}
    // A request from the video pin (only the placeholder has one).
    virtual KestrelResult<bool> reserve_video(LocalRequest&, const Uuid&) { return true; }
    virtual KestrelResult<bool> execute_video(LocalRequest&) { return true; }
    // Fills a new audio buffer of the request's length; `format` is the committed format.
    virtual KestrelResult<void> fill_audio(IHostAudioBuffer& buffer, const CommittedAudioFormat& format,
                                           const LocalRequest& request) = 0;
    // Whether a planar buffer gets storage for every channel (the instruments) or none (silence).
    virtual bool fills_planes() const = 0;
    // How many leading planes get storage when fills_planes: every channel unless a node renders
    // fewer (the instruments render instrument_planes).
    virtual std::uint64_t filled_planes(std::uint64_t channels) const { return channels; }
    // The instruments render F32 only and say so at execute.
    virtual bool f32_only() const { return false; }
    // The node's own output policy, after the common tests.
    virtual KestrelResult<void> check_output_property(const Property&) const { return {}; }
    // Called by cancel, before the request becomes Canceled, with the request's pin kind.
    virtual void on_cancel(std::optional<MediaType>) {}
    virtual KestrelResult<void> complete_request_range(const LocalRequest&) { return {}; }

private:
    friend class SourceKernel;

    std::string_view type_name_;
    MemoizedHash memoized_hash_;
    RwLocked<std::unique_ptr<SourceDetail>> detail_;
    std::unique_ptr<NodeRequestKernel> kernel_;
};

// The first sample of a request at `rate`: its local start and the node's start offset, each
// converted to one tick per sample and truncated, then added (saturating).
std::int64_t first_sample_index(const Timestamp& local_start, const Timestamp& start_offset,
                                std::uint64_t rate) noexcept;

// How many leading channels of `channels` an instrument sounds on: all of one or two, the front
// pair of a wider layout. A signal copied onto every position of the ten-wide soundstage would be
// heard once per position folded into each side of the delivered mix.
constexpr std::uint64_t instrument_planes(std::uint64_t channels) noexcept {
    return channels < 2 ? channels : 2;
}

// Writes one mono signal to the instrument_planes leading channels of a new F32 buffer, the others
// silent: each such plane of a planar buffer (InternalError "{type}: live plane {} missing" when
// one has no storage), or each frame's channels in plane 0 of an interleaved one
// ("{type}: interleaved buffer missing plane 0").
KestrelResult<void> write_mono_to_buffer(IHostAudioBuffer& buffer, const CommittedAudioFormat& format,
                                         std::span<const float> mono, std::string_view type_name);

}  // namespace kestrel
