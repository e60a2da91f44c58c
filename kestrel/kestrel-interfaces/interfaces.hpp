// The engine's interfaces. Each carries its identifier as `IID`; the operations of an interface
// are declared by the component that defines them, here beside its identifier. Interfaces listed
// without operations are so far identifiers only (markers), or carry no operations of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-core/pixel_format.hpp"
#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-interfaces/ffmpeg_host_frame.hpp"
#include "kestrel/kestrel-interfaces/interface_ids.hpp"
#include "kestrel/kestrel-interfaces/iunknown.hpp"
#include "kestrel/kestrel-interfaces/node_state.hpp"
#include "kestrel/kestrel-interfaces/pin_domains.hpp"
#include "kestrel/kestrel-interfaces/playback.hpp"
#include "kestrel/kestrel-interfaces/recycled_blocks.hpp"

#define KESTREL_INTERFACE(Name) static constexpr const ::kestrel::InterfaceId& IID = ::kestrel::IID_##Name

namespace kestrel {

// ------------------------------------------------------------------ resource domains

// A reservation in a resource domain, held for as long as the resource is in use.
class IResourceReservation : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IResourceReservation);
    // The identifier of the domain the reservation was made in.
    virtual const InterfaceId& get_resource_domain_id() const = 0;
    // The reserved size in the domain's units (bytes for memory, cores for task slots).
    virtual std::uint64_t get_resource_size() const = 0;
};

// Every resource domain: its figures and its identifier.
class IResourceDomain : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IResourceDomain);
    virtual ResourceStatus get_resource_status() const = 0;
    virtual const InterfaceId& get_resource_domain_id() const = 0;
};

// Bytes reserved against the host memory budget; returned to it when the last holder lets go.
class IHostMemoryLedgerReservation : public virtual IResourceReservation {
public:
    KESTREL_INTERFACE(IHostMemoryLedgerReservation);
};

// A memory domain of host memory: reserves byte counts against its budget.
class IHostMemoryLedgerDomain : public virtual IResourceDomain {
public:
    KESTREL_INTERFACE(IHostMemoryLedgerDomain);
    // An object exposing IResourceReservation (IHostMemoryLedgerReservation) for that many bytes,
    // or nothing when the domain cannot reserve them now.
    virtual std::shared_ptr<IUnknown> reserve_memory(std::uint64_t byte_count) = 0;
    // Reservations alive now.
    virtual std::uint64_t get_reservation_count() const = 0;
};

// The allocator of heap buffers' bytes: sizing a buffer leaves its new bytes unwritten (the buffer
// writes them itself, as zeros or as what its first writer puts there).
template <class T>
class UnwrittenAllocator : public std::allocator<T> {
public:
    template <class U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// A zero-filled heap buffer counted against the host memory budget for as long as it lives.
class IHostHeapAllocation : public virtual IResourceReservation {
public:
    KESTREL_INTERFACE(IHostHeapAllocation);
    using Bytes = std::vector<std::uint8_t, UnwrittenAllocator<std::uint8_t>>;
    // Block until the buffer's lock is free: many readers or one writer.
    virtual RwLocked<Bytes>::ReadGuard lock_for_read() const = 0;
    virtual RwLocked<Bytes>::WriteGuard lock_for_write() = 0;
    // lock_for_write for a caller that writes every byte before anything reads them: as the
    // buffer's first access it leaves the zero-filling out; after any other access it is
    // lock_for_write.
    virtual RwLocked<Bytes>::WriteGuard lock_for_overwrite() = 0;
    // The same value as get_resource_size.
    virtual std::uint64_t get_size() const = 0;
};

class IHostHeapAllocatorDomain : public virtual IResourceDomain {
public:
    KESTREL_INTERFACE(IHostHeapAllocatorDomain);
    // Nothing when the budget refuses the bytes (or for 0 bytes, which is logged).
    virtual std::shared_ptr<IHostHeapAllocation> allocate_memory(std::uint64_t byte_count) = 0;
    // Buffers alive now.
    virtual std::uint64_t get_buffers_allocated() const = 0;
};

// Memory the media library holds: reserved from the host memory budget, or a view of memory it
// already owns, credited to the domain's figures only.
class IFfmpegHostMemoryReservation : public virtual IResourceReservation {
public:
    KESTREL_INTERFACE(IFfmpegHostMemoryReservation);
};

// The media library's memory domain: frames and buffers counted against the host memory budget.
class IFfmpegHostDomain : public virtual IResourceDomain {
public:
    KESTREL_INTERFACE(IFfmpegHostDomain);
    // An object exposing IResourceReservation (IFfmpegHostMemoryReservation), or nothing when the
    // budget refuses the bytes (or for 0 bytes, which is logged).
    virtual std::shared_ptr<IUnknown> reserve_memory(std::uint64_t byte_count) = 0;
    // A new frame whose plane bytes are reserved; nothing when the budget refuses them.
    virtual KestrelResult<std::optional<FfmpegHostFrameAllocation>> allocate_frame(
        std::uint64_t width, std::uint64_t height, const PixelFormat& format) = 0;
    // Counts bytes the media library already owns; never refused for lack of budget.
    virtual KestrelResult<std::shared_ptr<IFfmpegHostMemoryReservation>> credit_view(
        std::uint64_t byte_count) = 0;
};

// What a running task polls between units of work.
class ITaskCancellationToken : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ITaskCancellationToken);
    // True once a cancel was asked or the task has ended.
    virtual bool is_cancelled() const = 0;
};

// One step of a cooperative task: true when the task is finished, false to be called again later.
using ExecutorTask = std::move_only_function<KestrelResult<bool>(std::shared_ptr<ITaskCancellationToken>)>;

// Units of the task executor's slot budget, to which one task can be handed.
class ITaskExecutorReservation : public virtual IResourceReservation {
public:
    KESTREL_INTERFACE(ITaskExecutorReservation);
    // Submits the reservation's one task.
    virtual KestrelResult<void> execute(ExecutorTask task) = 0;
    // True when this call canceled the task; a cancel of a running task waits for its step.
    virtual bool cancel() = 0;
    virtual bool is_complete() const = 0;
    virtual bool is_canceled() const = 0;
};

// The task executor: one reservation is one core's task slot.
class ITaskExecutorDomain : public virtual IResourceDomain {
public:
    KESTREL_INTERFACE(ITaskExecutorDomain);
    // A one-core task slot reservation (exposing IResourceReservation), or nothing when no slot is
    // free.
    virtual std::shared_ptr<IUnknown> reserve_task_slot() = 0;
    // Nothing when the budget cannot hold the claim.
    virtual std::shared_ptr<ITaskExecutorReservation> reserve_task_slot_for_cores(std::uint64_t cores) = 0;
    // Reserved units (not running tasks).
    virtual std::uint64_t get_active_task_count() const = 0;
};

// ------------------------------------------------------------------ host audio buffers

// The description of a host audio buffer, copied in and out.
struct HostAudioBufferDescriptor {
    Timestamp presentation_time;
    std::uint64_t sample_count = 0;  // frames (samples per channel)
    std::uint64_t channels = 0;
    std::uint64_t sample_rate = 0;
    AudioSampleFormat sample_format = AudioSampleFormat::F32;
    AudioChannelPacking channel_packing = AudioChannelPacking::Interleaved;
};

// A view of one plane of a host audio buffer; `Byte` is const for the read forms. The bytes of a
// sample frame in this plane are channels * bytes_per_sample.
template <class Byte>
struct BasicHostAudioPlane {
    std::uint64_t index = 0;
    std::uint64_t sample_count = 0;
    std::uint64_t bytes_per_sample = 0;
    std::uint64_t channels = 0;  // channels interleaved in this plane
    std::uint64_t offset = 0;
    std::span<Byte> data;  // empty for a plane without sample storage
};
using HostAudioPlane = BasicHostAudioPlane<const std::uint8_t>;
using HostAudioPlaneMut = BasicHostAudioPlane<std::uint8_t>;

// What backs a host audio buffer's bytes: nothing (an uninitialized buffer), one heap block
// holding every sample, or one optional heap block per channel (a null entry is a dead channel,
// read as silence).
struct HostAudioStorage {
    // Room for a buffer's planes is made from recycled blocks: buffers are made on every pass, up
    // to the widest layout (a bus's) wide.
    using Sparse =
        std::vector<std::shared_ptr<IHostHeapAllocation>,
                    RecyclingAllocator<std::shared_ptr<IHostHeapAllocation>, kMaxChannelPositions>>;
    std::variant<std::monostate, std::shared_ptr<IHostHeapAllocation>, Sparse> holder;

    static HostAudioStorage none();
    static HostAudioStorage heap_allocated(std::shared_ptr<IHostHeapAllocation> allocation);
    static HostAudioStorage sparse_planar(Sparse planes);
    bool is_none() const noexcept { return holder.index() == 0; }
    const std::shared_ptr<IHostHeapAllocation>* heap() const noexcept {
        return std::get_if<std::shared_ptr<IHostHeapAllocation>>(&holder);
    }
    const Sparse* sparse() const noexcept { return std::get_if<Sparse>(&holder); }
};

// A run of PCM audio in host memory, initialized once; its bytes belong to heap allocations.
class IHostAudioBuffer : public virtual IResourceReservation {
public:
    KESTREL_INTERFACE(IHostAudioBuffer);
    virtual void initialize_host_audio_buffer(const HostAudioBufferDescriptor& descriptor,
                                              HostAudioStorage storage) = 0;
    virtual HostAudioBufferDescriptor get_host_audio_buffer_descriptor() const = 0;
    // A copy sharing the allocations.
    virtual HostAudioStorage get_audio_storage() const = 0;
    // channels when planar, else 1.
    virtual std::uint64_t get_planes_count() const = 0;
    // The single heap block's bytes; empty for any other storage.
    virtual std::span<const std::uint8_t> get_sample_data() const = 0;
    // The planes that have storage, in plane order.
    virtual std::vector<HostAudioPlane> get_planes_with_data() const = 0;
    // The plane and its bytes; nothing when the index is out of range or the plane has no storage.
    virtual std::optional<HostAudioPlane> query_plane_with_data(std::uint64_t index) const = 0;
    // The planes, in plane order, for writing.
    virtual std::vector<HostAudioPlaneMut> get_planes_with_data_mut() = 0;
    virtual std::optional<HostAudioPlaneMut> query_plane_with_data_mut(std::uint64_t index) = 0;
    // The plane's bytes, or silence of the buffer's format where it has no storage.
    virtual HostAudioPlane realize_for_read(std::uint64_t index) const = 0;
    // The planes with storage as a position-indexed layout.
    virtual ChannelPositions query_live_positions() const = 0;
};

// ------------------------------------------------------------------ host images

// One image plane with its whole data (height * line_stride bytes from the plane's offset).
template <class Byte>
struct BasicImagePlaneData {
    ImagePlane plane;
    std::span<Byte> data;
};
using ImagePlaneData = BasicImagePlaneData<const std::uint8_t>;
using ImagePlaneDataMut = BasicImagePlaneData<std::uint8_t>;

// The shared owner of one FFmpeg video frame: the last holder frees the frame (av_frame_free).
using FfmpegFrameHandle = std::shared_ptr<AVFrame>;

// What holds a host image's pixels: nothing, a heap allocation, or an FFmpeg frame (shared; the
// last holder frees it).
struct HostImageStorage {
    std::variant<std::monostate, std::shared_ptr<IHostHeapAllocation>, FfmpegFrameHandle> holder;

    static HostImageStorage none();
    static HostImageStorage heap_allocated(std::shared_ptr<IHostHeapAllocation> allocation);
    static HostImageStorage ffmpeg_video_frame(FfmpegFrameHandle frame);
    bool is_none() const noexcept { return holder.index() == 0; }
    // The bare variant name: "None", "HeapAllocated" or "FfmpegVideoFrame".
    std::string_view debug() const noexcept;
};

// A host image's description: its storage (shared by copies), its image descriptor and the raw
// address of its first byte.
struct HostImageDescriptor {
    HostImageStorage storage;
    ImageDescriptor image;
    std::uint64_t base_address = 0;
};

// A video frame: geometry and signal description, answered from its descriptor.
class IImage : public virtual IResourceReservation {
public:
    KESTREL_INTERFACE(IImage);
    virtual ImageDescriptor get_image_descriptor() const = 0;
    // Unless overridden, these answer from the descriptor.
    virtual std::uint64_t get_width() const;
    virtual std::uint64_t get_height() const;
    virtual std::optional<PixelFormat> get_pixel_format() const;
    virtual std::optional<PixelFormatDefinition> get_pixel_format_definition() const;
    virtual ColorSpace get_color_space() const;
    virtual ColorRange get_color_range() const;
    virtual FieldOrder get_field_order() const;
    virtual Timestamp get_presentation_time() const;
    virtual std::uint64_t get_planes_count() const;
    virtual std::vector<ImagePlane> get_planes() const;
    // Nothing when the index is not below the plane count.
    virtual std::optional<ImagePlane> query_plane(std::uint64_t index) const;
    // The first plane carrying the component.
    virtual std::optional<ImagePlane> query_plane_by_component(Component component) const;
    // A second image over the same bytes at another presentation time.
    virtual KestrelResult<std::shared_ptr<IImage>> share_image_with_presentation_time(
        const Timestamp& time) const = 0;
};

class IHostImage : public virtual IImage {
public:
    KESTREL_INTERFACE(IHostImage);
    // Replaces the descriptor and the reservation, unchecked.
    virtual void initialize_host_image(HostImageDescriptor descriptor,
                                       std::shared_ptr<IResourceReservation> reservation) = 0;
    virtual HostImageDescriptor get_host_image_descriptor() const = 0;
    virtual HostImageStorage get_image_storage() const;
    virtual std::vector<ImagePlaneData> get_planes_with_data() const = 0;
    // Nothing when the index is out of range; a plane the image describes always has its data.
    virtual std::optional<ImagePlaneData> query_plane_with_data(std::uint64_t index) const = 0;
    virtual std::optional<ImagePlaneData> query_plane_with_data_by_component(Component component) const;
    virtual std::vector<ImagePlaneDataMut> get_planes_with_data_mut() = 0;
    virtual std::optional<ImagePlaneDataMut> query_plane_with_data_mut(std::uint64_t index) = 0;
    virtual std::optional<ImagePlaneDataMut> query_plane_with_data_by_component_mut(Component component);
    // The visible bytes of one line (|element_bytes * width| bytes from the line's start);
    // nothing when the plane or the line is out of range.
    virtual std::optional<std::span<const std::uint8_t>> query_plane_line_data(std::uint64_t plane,
                                                                               std::uint64_t line) const = 0;
    virtual std::optional<std::span<std::uint8_t>> query_plane_line_data_mut(std::uint64_t plane,
                                                                             std::uint64_t line) = 0;
};

// An image whose bytes live in an FFmpeg video frame, accounted in the FFmpeg host domain.
class IFfmpegImage : public virtual IHostImage {
public:
    KESTREL_INTERFACE(IFfmpegImage);
    // Reserves the frame's plane bytes in the FFmpeg host domain and adopts the frame, whose
    // timestamps count in `timebase`.
    virtual KestrelResult<void> initialize(FfmpegFrameHandle frame, const Timebase& timebase) = 0;
    // Adopts the frame with a reservation made elsewhere (an object answering
    // IResourceReservation) whose size must equal the frame's plane bytes.
    virtual KestrelResult<void> initialize_with_reservation(FfmpegFrameHandle frame, const Timebase& timebase,
                                                            std::shared_ptr<IUnknown> reservation) = 0;
};

// A heap image laid out by the image itself from a pixel format.
class IHostHeapImage : public virtual IHostImage {
public:
    KESTREL_INTERFACE(IHostHeapImage);
    virtual KestrelResult<void> initialize(std::uint64_t width, std::uint64_t height,
                                           const PixelFormat& format, ColorSpace color_space,
                                           ColorRange color_range, FieldOrder field_order,
                                           const Timestamp& presentation_time, bool align_to_cache_line) = 0;
};

// ------------------------------------------------------------------ the host cache

enum class CacheWriteOutcome : std::uint8_t { Stored, AlreadyPresent, Declined };

struct CacheStatistics {
    std::uint64_t hit_count = 0;
    std::uint64_t miss_count = 0;
    std::uint64_t write_count = 0;
    std::uint64_t duplicate_count = 0;
    std::uint64_t decline_count = 0;
    std::uint64_t eviction_count = 0;
    friend bool operator==(const CacheStatistics&, const CacheStatistics&) = default;
};

// Per plane, in plane order, the byte ranges that make up the plane's stored bytes, in order.
using CachePlanes = std::vector<std::vector<std::span<const std::uint8_t>>>;
using CachePlanesMut = std::vector<std::vector<std::span<std::uint8_t>>>;

// A key-addressed store of plane bytes. The cache copies into and out of the caller's ranges.
class ICache : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ICache);
    virtual KestrelResult<CacheWriteOutcome> write(Hash128 key, const CachePlanes& planes) = 0;
    // Fills the ranges from the entry of the key; false (ranges untouched) when there is none.
    virtual bool query(Hash128 key, const CachePlanesMut& planes) = 0;
    virtual bool has_entry(Hash128 key) const = 0;
    virtual bool purge(Hash128 key) = 0;
    virtual std::uint64_t get_entry_count() const = 0;
    virtual CacheStatistics get_statistics() const = 0;
};

// A media object that stores its bytes in a cache and fills itself from one.
class ICacheable : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ICacheable);
    virtual KestrelResult<CacheWriteOutcome> write_to_cache(ICache& cache, Hash128 key) const = 0;
    // Whether the key was found; the object's bytes are filled from it when it was.
    virtual bool query_from_cache(ICache& cache, Hash128 key) = 0;
};

// What purge_all removed.
struct CachePurgeOutcome {
    std::uint64_t entries_removed = 0;
    std::uint64_t bytes_released = 0;
    friend bool operator==(const CachePurgeOutcome&, const CachePurgeOutcome&) = default;
};

// The process-wide cache of decoded media in host memory, counted against the host memory budget.
class IHostCacheDomain : public virtual ICache, public virtual IResourceDomain {
public:
    KESTREL_INTERFACE(IHostCacheDomain);
    virtual CachePurgeOutcome purge_all() = 0;
};

// ------------------------------------------------------------------ the engine graph

class RequestList;
class LocalRequest;
struct RequestId;
template <class T>
class RwLocked;
using SharedRequestList = std::shared_ptr<RwLocked<RequestList>>;
class Request;
using SharedRequest = std::shared_ptr<RwLocked<Request>>;
class INode;
class IInputPin;
class IOutputPin;

// One input pin's share of a request list as a node maps it; copies share the child list.
struct MappedRequests {
    std::optional<TimeRange> time_range;  // replaces the phase's range upstream, when present
    std::optional<PlayRate> play_rate;    // replaces the phase's rate upstream, when present
    SharedRequestList request_list;
    Uuid input_pin_id{};
};
// A mapping's answer. Nodes map on every pass, most onto their one input: the room for one
// entry comes from recycled blocks.
using MappedRequestsList = std::vector<MappedRequests, RecyclingAllocator<MappedRequests>>;

// The five pipeline phases, on pins and executors. The sender is the output pin through which the
// call arrived, or nothing when a consumer or an executor calls a pin itself.
class IRequestListProcessor : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IRequestListProcessor);
    virtual KestrelResult<void> prepare_range(const std::shared_ptr<IUnknown>& sender, const TimeRange& range,
                                              const PlayRate& rate, const SharedRequestList& list) = 0;
    virtual KestrelResult<void> reserve(const std::shared_ptr<IUnknown>& sender,
                                        const SharedRequestList& list) = 0;
    virtual KestrelResult<void> execute(const std::shared_ptr<IUnknown>& sender,
                                        const SharedRequestList& list) = 0;
    virtual KestrelResult<void> cancel(const std::shared_ptr<IUnknown>& sender,
                                       const SharedRequestList& list) = 0;
    virtual KestrelResult<void> complete_range(const std::shared_ptr<IUnknown>& sender,
                                               const SharedRequestList& list) = 0;
};

// A node's phase hooks, one request at a time. The sender is the output pin through which the
// request reached the node (as IRequestListProcessor), or nothing.
class IRequestProcessor : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IRequestProcessor);
    using Sender = std::shared_ptr<IRequestListProcessor>;
    virtual KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                                KEHasher& hasher) = 0;
    virtual KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                              const TimeRange& range) = 0;
    virtual KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) = 0;
    // True while the request is still pending at the node, false once the node has finished it.
    virtual KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) = 0;
    // Called while the request is taken out of the node-level list, with no lock of the executor's
    // held: the hook may ask its executor.
    virtual KestrelResult<void> complete_range(const Sender& sender, const LocalRequest& request) = 0;
    virtual KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) = 0;
};

// A node's content hash: its full configuration (hash), its own private data, its version and the
// identity of its type. Has no identifier of its own: nodes answer it through INode.
class IHashable : public virtual IUnknown {
public:
    struct Version {
        std::uint32_t major = 1;
        std::uint32_t minor = 0;
        std::uint32_t patch = 0;
        friend bool operator==(const Version&, const Version&) = default;
    };
    virtual KestrelResult<void> hash(KEHasher& hasher) = 0;
    virtual KestrelResult<void> hash_private_data(KEHasher& hasher) = 0;
    virtual Version get_version() const = 0;
    virtual std::optional<Uuid> query_type_identity() const = 0;
};

class INode : public virtual IRequestProcessor, public virtual IHashable {
public:
    KESTREL_INTERFACE(INode);
    virtual NodeType get_node_type() const = 0;
    virtual NodeState get_node_state() const = 0;
    virtual NodeState get_output_pin_state(const Uuid& pin_id) const = 0;
    // Stable for the node's life; equal identifiers denote one node.
    virtual Uuid get_node_id() const = 0;
    virtual PropertiesMap get_properties() const = 0;
    // In the node's own order.
    virtual std::vector<std::shared_ptr<IOutputPin>> get_output_pins() const = 0;
    virtual std::vector<std::shared_ptr<IInputPin>> get_input_pins() const = 0;
    virtual void set_local_temporal_offset(const Timestamp& offset) = 0;
    virtual Timestamp get_local_temporal_offset() const = 0;
    virtual void set_slice_offset(const Timestamp& offset) = 0;
    virtual Timestamp get_slice_offset() const = 0;
    virtual KestrelResult<void> set_execution_mode(const ExecutionMode& mode) = 0;
    virtual ExecutionMode get_execution_mode() const = 0;
};

class IInputPin : public virtual IRequestListProcessor {
public:
    KESTREL_INTERFACE(IInputPin);
    // The node the pin belongs to, while it lives.
    virtual std::shared_ptr<INode> query_parent_node() const = 0;
    virtual Uuid get_pin_id() const = 0;
    // The upstream output pin this pin pulls from, or nothing.
    virtual std::shared_ptr<IOutputPin> query_connected_output_pin() const = 0;
    virtual KestrelResult<void> connect_to_output_pin(const std::shared_ptr<IOutputPin>& pin) = 0;
    virtual KestrelResult<void> disconnect_from_output_pin() = 0;
    // The values committed on the pin.
    virtual PropertiesMap get_properties() const = 0;
    virtual std::vector<MediaType> get_media_types() const = 0;
    virtual std::optional<Property> query_property_value(PropertyId id) const = 0;
    virtual KestrelResult<void> set_property_value(const Property& value) = 0;
    // The value arriving from upstream, or nothing.
    virtual std::optional<Property> query_input_property_value(PropertyId id) const = 0;
};

class IBaseInputPin : public virtual IInputPin {
public:
    KESTREL_INTERFACE(IBaseInputPin);
    virtual void set_domain_defaults(const std::vector<PinDomainArm>& arms) = 0;
    virtual KestrelResult<void> set_accepted_domains(const std::vector<InterfaceId>& domains) = 0;
    virtual void mirror_downstream_of(const std::shared_ptr<IOutputPin>& pin) = 0;
    // The domains the pin accepts, or nothing when it declares none.
    virtual std::optional<std::vector<InterfaceId>> query_accepted_domains() const = 0;
    virtual std::optional<Property> remove_property_value(PropertyId id) = 0;
    virtual void invalidate_upstream_resolution() = 0;
};

class IOutputPin : public virtual IRequestListProcessor {
public:
    KESTREL_INTERFACE(IOutputPin);
    virtual std::shared_ptr<INode> query_parent_node() const = 0;
    virtual Uuid get_pin_id() const = 0;
    virtual std::vector<InterfaceId> get_required_resource_domains() const = 0;
    virtual KestrelResult<void> connect_to_input_pin(const std::shared_ptr<IInputPin>& pin) = 0;
    virtual KestrelResult<void> disconnect_from_input_pin() = 0;
    virtual std::shared_ptr<IInputPin> query_connected_input_pin() const = 0;
    virtual KestrelResult<Hash128> hash_request(const SharedRequest& request, KEHasher& hasher) = 0;
    // The request list of the pin's node that holds the request, or nothing.
    virtual SharedRequestList query_request_list(const RequestId& id) const = 0;
    virtual PropertiesMap get_properties() const = 0;
    virtual Hash128 get_properties_hash() const = 0;
    virtual std::vector<MediaType> get_media_types() const = 0;
    virtual std::optional<Property> query_property_value(PropertyId id) const = 0;
    // What the pin can offer for the property.
    virtual AvailablePropertyValues get_available_property_values(PropertyId id) const = 0;
    virtual KestrelResult<void> set_property_value(const Property& value) = 0;
    virtual KestrelResult<void> set_state(NodeState state) = 0;
    virtual NodeState get_state() const = 0;
    virtual KestrelResult<void> set_execution_mode(const ExecutionMode& mode) = 0;
};

class IRequestListExecutor;

class IBaseOutputPin : public virtual IOutputPin {
public:
    KESTREL_INTERFACE(IBaseOutputPin);
    // Wires the pin to its node's executor, once.
    virtual KestrelResult<void> initialize(const std::shared_ptr<IRequestListExecutor>& executor,
                                           std::optional<PropertiesMap> properties) = 0;
    virtual void set_pin_id(const Uuid& id) = 0;
    virtual void set_properties(PropertiesMap properties) = 0;
    virtual KestrelResult<void> set_available_property_values(PropertyId id,
                                                              AvailablePropertyValues values) = 0;
    virtual void set_domain_defaults(const std::vector<PinDomainArm>& arms) = 0;
    virtual KestrelResult<void> set_produced_domains(const std::vector<InterfaceId>& domains) = 0;
    virtual void clear_produced_domains() = 0;
    virtual std::optional<std::vector<InterfaceId>> query_produced_domains() const = 0;
    // A downstream input pin is stored and still alive.
    virtual bool is_connected() const = 0;
};

// The executor's face to its node's output pins.
class IRequestListExecutor : public virtual IRequestListProcessor {
public:
    KESTREL_INTERFACE(IRequestListExecutor);
    virtual SharedRequestList get_request_list() const = 0;
    virtual KestrelResult<std::shared_ptr<INode>> get_owning_node() const = 0;
    virtual KestrelResult<void> register_output_pin(const std::shared_ptr<IOutputPin>& pin) = 0;
    virtual KestrelResult<void> set_pin_state(const Uuid& pin_id, NodeState state) = 0;
    virtual NodeState get_pin_state(const Uuid& pin_id) const = 0;
    virtual KestrelResult<void> set_state(NodeState state) = 0;
    virtual void invalidate_mapping_cache() = 0;
    virtual void drop_branch_from_mapping_cache(const Uuid& input_pin_id) = 0;
    virtual KestrelResult<void> set_execution_mode(const ExecutionMode& mode) = 0;
};

// A node that routes requests: maps the list that arrived on one output pin onto its input pins.
class IRequestMapper : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IRequestMapper);
    // Possibly empty; never fails.
    virtual MappedRequestsList map_requests(const Uuid& output_pin_id, const SharedRequestList& list) = 0;
};

// A node that chooses the input pins through which a state walk goes on upstream.
class IStatePropagator : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IStatePropagator);
    virtual std::vector<Uuid> input_pin_ids_for_state_propagation(NodeState target) = 0;
};

class INodeStateObserver : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INodeStateObserver);
    virtual void on_state_change(NodeState old_state, NodeState new_state) = 0;
    virtual void on_pin_state_change(const Uuid& pin_id, NodeState old_state, NodeState new_state) = 0;
};

// Implemented by the nodes that can be graph roots or consumers; forwards to their executor.
class INodeStateDriver : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INodeStateDriver);
    virtual KestrelResult<void> set_state(NodeState state) = 0;
};

class CheckedControlSets;
class ControlNest;
class ControlSet;
struct ControlAddress;
struct ControlPoint;
struct ControlRootId;
struct ControlTreeWriter;
struct EvaluatedValue;

// A node's control interface; controllable nodes forward it to their root control nest.
class IControllable : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IControllable);
    // A copy of the node's whole control tree.
    virtual ControlNest get_root_control_nest() const = 0;
    virtual ControlRootId get_root_control_id() const = 0;
    virtual std::optional<ControlSet> query_control_set(const ControlAddress& address) const = 0;
    virtual std::optional<EvaluatedValue> query_control_value_at(const ControlAddress& address,
                                                                 const Timestamp& t) const = 0;
    virtual std::optional<std::vector<EvaluatedValue>> query_control_over_range(
        const ControlAddress& address, const Timestamp& start, const Timestamp& step,
        std::uint64_t count) const = 0;
    virtual KestrelResult<void> set_control_set(const ControlAddress& address, ControlSet set) = 0;
    virtual KestrelResult<void> set_control_value(const ControlAddress& address, ControlPoint point) = 0;
    virtual KestrelResult<void> edit_control_set(const ControlAddress& address,
                                                 const std::function<void(ControlSet&)>& editor) = 0;
    virtual KestrelResult<void> remove_control(const ControlAddress& address) = 0;
    virtual KestrelResult<void> clear_to_default(const ControlAddress& address) = 0;
    virtual KestrelResult<std::uint64_t> remove_control_points_in_range(const ControlAddress& address,
                                                                        const TimeRange& range) = 0;
    virtual KestrelResult<void> build_control_tree(
        const std::function<void(ControlTreeWriter&)>& builder) = 0;
    // The sets as set_control_set writes them, in order; a node may hold valid sets on its own root
    // and land them before its next control read or write, so a list that many nodes take is
    // copied into each only when that node's controls are next used. A held list whose key and
    // addresses a later list repeats is dropped, as the later one overwrites all of it. The first
    // refusal is returned with the earlier sets written. This default writes at once.
    virtual KestrelResult<void> defer_control_sets(std::uint64_t key,
                                                   const std::shared_ptr<const CheckedControlSets>& sets);
    // Folds the node's control nest into the hasher. (Named apart from IHashable::hash, which the
    // same node implements with the same arguments for its full hash.)
    virtual KestrelResult<void> hash_controls(KEHasher& hasher) = 0;
};

// ------------------------------------------------------------------ scriptable stand-ins

// A stand-in input pin that wraps a base input pin.
class IMockInputPin : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IMockInputPin);
    virtual KestrelResult<void> set_parent_node(const std::shared_ptr<INode>& node) = 0;
    virtual KestrelResult<void> change_pin_id(const Uuid& pin_id) = 0;
};

// Produces a request's results for a stand-in node.
using MockExecuteHandler =
    std::function<KestrelResult<void>(const std::shared_ptr<IRequestListExecutor>&,
                                      const std::shared_ptr<IHostHeapAllocatorDomain>&, LocalRequest&)>;
// Maps a request list that arrived on an output pin onto the node's input pins.
using MockMapRequestsHandler =
    std::function<MappedRequestsList(const Uuid& output_pin_id, const SharedRequestList& list)>;

// A scriptable stand-in node: how long it keeps a request waiting, when it fails, what it
// produces, how it maps requests and which property values it refuses.
class IMockNode : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IMockNode);
    virtual KestrelResult<void> initialize(NodeType node_type, const Uuid& node_id,
                                           PropertiesMap properties) = 0;
    virtual KestrelResult<void> add_input_pin(const std::shared_ptr<IMockInputPin>& pin) = 0;
    virtual KestrelResult<void> add_output_pin(const std::shared_ptr<IBaseOutputPin>& pin) = 0;
    virtual KestrelResult<void> set_state(NodeState state) = 0;
    virtual KestrelResult<void> set_time_range(const TimeRange& range) = 0;
    virtual KestrelResult<void> set_resource_size(std::uint64_t bytes) = 0;
    // Reservations refused before one is made.
    virtual KestrelResult<void> set_resource_retry_count(std::uint64_t count) = 0;
    // Successful executions after which every execution fails.
    virtual KestrelResult<void> set_execute_fail_after(std::uint64_t count) = 0;
    // Executions deferred before one runs.
    virtual KestrelResult<void> set_execute_retry_count(std::uint64_t count) = 0;
    virtual KestrelResult<void> set_execute_handler(MockExecuteHandler handler) = 0;
    virtual KestrelResult<void> set_map_requests_handler(MockMapRequestsHandler handler) = 0;
    virtual KestrelResult<void> set_property_policy(std::optional<PropertyId> rejected_input,
                                                    std::optional<PropertyId> rejected_output) = 0;
    // Every local range passed to prepare_range, in call order.
    virtual std::vector<TimeRange> get_received_local_time_ranges() const = 0;
    virtual std::shared_ptr<IRequestListExecutor> get_executor() const = 0;
};

// ------------------------------------------------------------------ marker interfaces

// Feeds chosen channels of one audio stream to several outputs. Outputs are created, ranged and
// removed only while the node is Initialized, Negotiating or Connected.
class IAudioChannelSplitter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IAudioChannelSplitter);
    // A new output carrying the split's channels; it joins the node's output pins at its first range.
    virtual KestrelResult<std::shared_ptr<IOutputPin>> create_output(ChannelSplitList split) = 0;
    virtual KestrelResult<void> set_output_range(const Uuid& pin_id, const TimeRange& range) = 0;
    virtual KestrelResult<void> remove_output(const Uuid& pin_id) = 0;
    // Nothing for a pin that is not a created output (and, for the range, one without a range).
    virtual std::optional<ChannelSplitList> query_output_split(const Uuid& pin_id) const = 0;
    virtual std::optional<TimeRange> query_output_range(const Uuid& pin_id) const = 0;
};

class IAudioFormatConverter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IAudioFormatConverter);
};

// Sums any number of audio inputs into one output through a ten-lane canonical bus.
class IAudioMixer : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IAudioMixer);
    // A new input pin; its position in attach order is the input's ordinal in the control tree.
    virtual std::shared_ptr<IInputPin> attach_input() = 0;
};

class IAudioUnitHost : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IAudioUnitHost);
    // The hosted plug-in's last failure text, or nothing while it has none.
    virtual std::optional<std::string> query_plugin_error() const = 0;
};

class IAudioUnitInstrumentSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IAudioUnitInstrumentSource);
    // Replaces the note feed with the sequence (a live queue held before is let go).
    virtual void set_note_sequence(std::vector<MidiNote> notes) = 0;
    // Replaces the note feed with a new, empty live queue; notes held live keep sounding.
    virtual void set_live_note_feed() = 0;
    // The event's ticket (1, 2, ... per feed), also when a full queue drops it. InvalidState
    // "{type}: live notes require a live note feed" without a live feed.
    virtual KestrelResult<std::uint64_t> push_live_note(const LiveNoteEvent& event) = 0;
    // Whether the event with the ticket was taken in by a render; the same error without a live feed.
    virtual KestrelResult<bool> live_note_consumed(std::uint64_t ticket) = 0;
    // The hosted plug-in's last failure text, or nothing while it has none.
    virtual std::optional<std::string> query_plugin_error() const = 0;
};

struct NodeRequestUpdates;
// What a run's pipeline recorded about its first request: its counter and each node's updates.
using FirstRequestNodeUpdates = std::pair<std::uint64_t, std::vector<std::pair<Uuid, NodeRequestUpdates>>>;

// The sink at the root of a realized graph: configured before a run, then playing the graph on the
// caller's thread through one of its three playback operations. The player answers INode too.
class IDesktopPlayer : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IDesktopPlayer);
    virtual KestrelResult<void> initialize(std::uint32_t width, std::uint32_t height,
                                           const Timestamp& total_duration, bool realtime,
                                           bool has_audio) = 0;
    // Refused while the player is Running or Completed.
    virtual KestrelResult<void> set_total_duration(const Timestamp& duration) = 0;
    virtual KestrelResult<void> set_video_format(std::uint32_t width, std::uint32_t height,
                                                 PixelFormat format, std::int32_t ticks_per_frame,
                                                 std::uint32_t ticks_per_second) = 0;
    virtual KestrelResult<void> set_audio_format(std::int32_t numerator, std::uint32_t denominator,
                                                 std::uint64_t sample_rate, ChannelPositions positions,
                                                 AudioSampleFormat format) = 0;
    virtual KestrelResult<void> set_state(NodeState state) = 0;
    virtual void set_diagnostic_node_names(std::unordered_map<Uuid, std::string, UuidHash> names) = 0;
    virtual PlaybackResult play() = 0;
    virtual PlaybackResult play_with_output_tap(std::shared_ptr<OutputTap> tap) = 0;
    virtual PlaybackResult play_interactive(InteractiveSession session) = 0;
    virtual void enable_request_hash_collection(const Uuid& key) = 0;
    virtual std::optional<std::uint64_t> query_first_frame_latency_ms() const = 0;
    virtual std::optional<FirstRequestNodeUpdates> query_first_request_node_updates() const = 0;
    virtual std::uint64_t get_frames_repeated() const = 0;
    virtual std::shared_ptr<IInputPin> query_video_input_pin() const = 0;
    virtual std::shared_ptr<IInputPin> query_audio_input_pin() const = 0;
};

class IDownstreamSwitch : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IDownstreamSwitch);
    // The local range of one of the switch's outputs, or nothing.
    virtual std::optional<TimeRange> query_output_range(const Uuid& output_pin_id) const = 0;
    // One upstream sub-graph feeding ranged outputs that mirror its head. A new output pin mirroring
    // the upstream head's residency; it joins the outputs when attached.
    virtual KestrelResult<std::shared_ptr<IOutputPin>> create_output() = 0;
    // Appends the output with the range of the input's time line it covers.
    virtual KestrelResult<void> attach_output(const std::shared_ptr<IOutputPin>& pin,
                                              const TimeRange& range) = 0;
    virtual KestrelResult<void> attach_output_at(const std::shared_ptr<IOutputPin>& pin,
                                                 const TimeRange& range, std::uint64_t position) = 0;
    virtual KestrelResult<void> set_output_range(const Uuid& output_pin_id, const TimeRange& range) = 0;
    // Copies the upstream head's format and residency onto every output again.
    virtual KestrelResult<void> remirror_outputs() = 0;
    virtual KestrelResult<void> remove_output(const Uuid& output_pin_id) = 0;
    // The executor's validated state transition.
    virtual KestrelResult<void> set_state(NodeState state) = 0;
};

// The media-file source: a node whose output pins are the audio and video streams of one file,
// made when the file is opened (IFileSystemSource::open_path).
class IFfmpegSource : public virtual INode {
public:
    KESTREL_INTERFACE(IFfmpegSource);
};

class FfmpegSource;
struct FfmpegSourceDetail;

// The media-file source's detail with its read lock held while the access lives.
class FfmpegDetailReadAccess {
public:
    virtual ~FfmpegDetailReadAccess() = default;
    virtual const FfmpegSourceDetail& get() const = 0;
    const FfmpegSourceDetail* operator->() const { return &get(); }
};

// The same with the write lock held.
class FfmpegDetailWriteAccess {
public:
    virtual ~FfmpegDetailWriteAccess() = default;
    virtual FfmpegSourceDetail& get() = 0;
    FfmpegSourceDetail* operator->() { return &get(); }
};

// What the media-file source's decode tasks reach through.
class IFfmpegSourcePrivate : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IFfmpegSourcePrivate);
    // The node, without keeping it alive.
    virtual std::weak_ptr<FfmpegSource> get_weak_self() const = 0;
    virtual std::unique_ptr<FfmpegDetailReadAccess> get_detail() const = 0;
    virtual std::unique_ptr<FfmpegDetailWriteAccess> get_detail_mut() = 0;
};

class IFfmpegVideoScaler : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IFfmpegVideoScaler);
    // Sets the node state through the executor; Running to Completed also frees the cached context.
    virtual KestrelResult<void> set_state(NodeState state) = 0;
};

// A source that reads a file named by its path.
class IFileSystemSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IFileSystemSource);
    // Opens the file once; a second call is refused whatever the first one's outcome.
    virtual KestrelResult<void> open_path(const std::string& path) = 0;
    // The path of the successful open, or nothing before one.
    virtual std::optional<std::string> query_path() const = 0;
};

class IHostToFfmpegDomainConverter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IHostToFfmpegDomainConverter);
};

// The built-in additive synthesizer: plays a note sequence, or live notes pushed while it runs.
class IMidiSynthSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IMidiSynthSource);
    // Replaces the note feed with the sequence (a live queue held before is let go).
    virtual void set_note_sequence(std::vector<MidiNote> notes) = 0;
    // Stores the settings clamped (MidiSynthConfig::clamped); the next render uses them.
    virtual void set_config(MidiSynthConfig config) = 0;
    // Replaces the note feed with a new, empty live queue and silences every live voice at once.
    virtual void set_live_note_feed() = 0;
    // The event's ticket (1, 2, ... per feed), also when a full queue drops it. InvalidState
    // "MidiSynthSource: live notes require a live note feed" without a live feed.
    virtual KestrelResult<std::uint64_t> push_live_note(const LiveNoteEvent& event) = 0;
    // Whether a render has taken the event of that ticket; the same error without a live feed.
    virtual KestrelResult<bool> live_note_consumed(std::uint64_t ticket) = 0;
};

class INegotiableFilter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INegotiableFilter);
    // The order negotiation settles the filter's sides in; 0 for the engine's converters.
    virtual std::uint8_t get_negotiation_order() const = 0;
};

// Told by the node's pins that the node's content hash is stale.
class INodeHashInvalidation : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INodeHashInvalidation);
    virtual void invalidate_node_hash() = 0;
};

// A node's veto on the values committed on its pins; an error refuses the value.
class INodePropertyPolicy : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INodePropertyPolicy);
    virtual KestrelResult<void> set_input_property_value(const Uuid& pin_id, const Property& value) = 0;
    virtual KestrelResult<void> set_output_property_value(const Uuid& pin_id, const Property& value) = 0;
};

class INullDomain : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INullDomain);
};

// A source of silence and solid-colour video frames in whatever format its pins are given.
class IPlaceholderSource : public virtual INode {
public:
    KESTREL_INTERFACE(IPlaceholderSource);
    // The colour of every video frame, components 0..1 (clamped when painted). InvalidArgument
    // when a component is not finite; InvalidState once a video template has been built.
    virtual KestrelResult<void> set_argb_fill_color(float alpha, float red, float green, float blue) = 0;
};

// The sampler: plays one decoded sample, pitched per note, for every note of a note sequence.
class ISamplerSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ISamplerSource);
    // Checks the program, reserves its PCM against the host memory budget and installs it; on an
    // error the installed program stays.
    virtual KestrelResult<void> set_program(SamplerProgram program) = 0;
    // Decodes the named file into a program and installs it as set_program does.
    virtual KestrelResult<void> load_source(const SamplerLoadRequest& request) = 0;
    virtual void set_note_sequence(std::vector<MidiNote> notes) = 0;
};

// Every source node: a node that produces media rather than transforms it.
class ISource : public virtual INode {
public:
    KESTREL_INTERFACE(ISource);
    // Where the node's media starts on its local time line; InvalidArgument for a start that is
    // negative or not finite.
    virtual KestrelResult<void> set_start_offset(const Timestamp& start) = 0;
};

class ITimelineDelegate : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ITimelineDelegate);
    // The boundary node of a realized time line, carrying one media half's delivery format. The
    // first call creates the input and output pins; later calls of the same half re-publish on them.
    virtual KestrelResult<void> set_delivery(TimelineMediaFormat delivery) = 0;
    // Nothing before the first delivery.
    virtual std::optional<MediaType> query_media_type() const = 0;
    // The stored delivery, with a missing pixel format resolved.
    virtual std::optional<TimelineMediaFormat> query_delivered_format() const = 0;
    // Publishes the time line's length on the output pin; InvalidState before any delivery.
    virtual KestrelResult<void> set_timeline_extent(const Timestamp& extent) = 0;
    virtual std::shared_ptr<IInputPin> query_input_pin() const = 0;
    virtual std::shared_ptr<IOutputPin> query_output_pin() const = 0;
};

class IUpstreamSwitch : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IUpstreamSwitch);
    // The global range of the branch that enters through one input pin, or nothing.
    virtual std::optional<TimeRange> query_branch_range(const Uuid& input_pin_id) const = 0;
    // Branches laid end to end on the switch's time axis, joined into one output. Exactly one of the
    // two initializations, once; it creates the output pin.
    virtual KestrelResult<void> initialize_for_video(std::uint32_t width, std::uint32_t height,
                                                     PixelFormat pixel_format, std::uint32_t rate_numerator,
                                                     std::uint32_t rate_denominator) = 0;
    virtual KestrelResult<void> initialize_for_audio(std::uint32_t sample_rate, std::uint64_t channels,
                                                     AudioSampleFormat sample_format) = 0;
    // Wires a new branch input to the head and appends the branch.
    virtual KestrelResult<void> add_branch(const std::shared_ptr<IOutputPin>& head,
                                           const Timestamp& duration) = 0;
    // A new input mirroring the switch's output pin, not yet connected or attached.
    virtual KestrelResult<std::shared_ptr<IInputPin>> create_branch_input() = 0;
    virtual KestrelResult<void> attach_branch(const std::shared_ptr<IInputPin>& input,
                                              const Timestamp& duration) = 0;
    virtual KestrelResult<void> attach_branch_at(const std::shared_ptr<IInputPin>& input,
                                                 const Timestamp& duration, std::uint64_t position) = 0;
    virtual KestrelResult<void> set_branch_duration(const Uuid& input_pin_id, const Timestamp& duration) = 0;
    virtual KestrelResult<void> remove_branch(const Uuid& input_pin_id) = 0;
    // The executor's validated state transition.
    virtual KestrelResult<void> set_state(NodeState state) = 0;
};

class IVideoFrameRateConverter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IVideoFrameRateConverter);
};

class IVst3Host : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IVst3Host);
    // The hosted plug-in's last failure text, or nothing while it has none.
    virtual std::optional<std::string> query_plugin_error() const = 0;
};

class IVst3InstrumentSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IVst3InstrumentSource);
    // Replaces the note feed with the sequence (a live queue held before is let go).
    virtual void set_note_sequence(std::vector<MidiNote> notes) = 0;
    // Replaces the note feed with a new, empty live queue; notes held live keep sounding.
    virtual void set_live_note_feed() = 0;
    // The event's ticket (1, 2, ... per feed), also when a full queue drops it. InvalidState
    // "{type}: live notes require a live note feed" without a live feed.
    virtual KestrelResult<std::uint64_t> push_live_note(const LiveNoteEvent& event) = 0;
    // Whether the event with the ticket was taken in by a render; the same error without a live feed.
    virtual KestrelResult<bool> live_note_consumed(std::uint64_t ticket) = 0;
    // The hosted plug-in's last failure text, or nothing while it has none.
    virtual std::optional<std::string> query_plugin_error() const = 0;
};

// The marker interface of converter nodes: no operations beyond IUnknown. A converter object also
// answers INode and has at least one input and one output pin.
class IConverter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IConverter);
};

}  // namespace kestrel
