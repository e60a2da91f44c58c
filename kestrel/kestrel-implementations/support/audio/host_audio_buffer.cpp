/*
 * Implements an audio buffer whose planes lie either back to back in one heap block or in one
 * allocation per channel, where a missing allocation stands for silence. Each initializer goes
 * through `adopt`, which checks the storage against the descriptor and keeps raw data pointers
 * beside the storage that owns the bytes. Plane views are then made from those pointers without
 * locking the allocations again. The free functions further down build such buffers: around a
 * given block, with chosen channels allocated, or by joining existing buffers end to end.
 */
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "base/dynamic_type.hpp"
#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/cache_access.hpp"
#include "kestrel/kestrel-interfaces/recycled_blocks.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

// Read by query_interface's fallback and returned as a view by get_supported_interface_ids; its
// static storage keeps that view valid.
constexpr std::array<const InterfaceId*, 3> kBufferIds{&IID_IHostAudioBuffer, &IID_IResourceReservation,
                                                       &IID_ICacheable};

constexpr std::string_view kSparseFunction =
    "kestrel_implementations::support::audio::host_audio_buffer::allocate_sparse_planar_buffer";
constexpr std::string_view kConcatFunction =
    "kestrel_implementations::support::audio::host_audio_buffer::concat_audio_buffers";

// The zero level of a sample byte: 0x80 for unsigned 8-bit, else 0.
std::uint8_t silence_byte(AudioSampleFormat format) noexcept {
    return format == AudioSampleFormat::U8 ? std::uint8_t{0x80} : std::uint8_t{0};
}

// The zero block of the signed formats: zero-initialized static storage, which the program never
// writes, so its pages cost nothing until they are read.
std::uint8_t signed_zero[kSilenceBlockBytes];

// The read-only silence block of the format, kept for the process; unsigned 8-bit's is filled on
// its first use.
const std::uint8_t* silence_block(AudioSampleFormat format) {
    // All-zero bytes mean the value 0 in S16, S32 and F32 alike, so one block serves all three.
    if (format != AudioSampleFormat::U8) return signed_zero;
    // A function-local static is initialized once even when several threads arrive together, so no
    // reader sees a half-filled block. The array skips zeroing because the memset writes every
    // byte.
    static const std::unique_ptr<std::uint8_t[]> unsigned_zero = [] {
        auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kSilenceBlockBytes);
        std::memset(block.get(), 0x80, kSilenceBlockBytes);
        return block;
    }();
    return unsigned_zero.get();
}

// a * b, or the largest value when the product does not fit.
std::uint64_t product(std::uint64_t a, std::uint64_t b) noexcept {
    // Saturating keeps an oversized request from turning into a small one: 2^63 * 2 would wrap to
    // 0 and pass a size check, while UINT64_MAX makes the comparison in `adopt` refuse the
    // storage.
    std::uint64_t out;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

bool is_planar(const HostAudioBufferDescriptor& d) noexcept {
    return d.channel_packing == AudioChannelPacking::Planar;
}

// Counts the planes of the layout, silent ones included. An interleaved buffer has one plane
// whatever its channel count; a planar one with 0 channels has none.
std::uint64_t plane_count(const HostAudioBufferDescriptor& d) noexcept {
    return is_planar(d) ? d.channels : 1;
}

// Bytes of one plane: one channel when planar, every channel interleaved otherwise.
std::uint64_t plane_length(const HostAudioBufferDescriptor& d) noexcept {
    // For 480 samples of S16 in 2 channels, the length is 960 bytes when planar and 1920 when
    // interleaved.
    const std::uint64_t per_channel = product(bytes_per_sample(d.sample_format), d.sample_count);
    return is_planar(d) ? per_channel : product(per_channel, d.channels);
}

// The data pointer of an allocation, read under its write guard, which is released at once.
std::uint8_t* data_pointer(IHostHeapAllocation& allocation) {
    // Callers keep the pointer after the guard is gone, so the allocation's bytes must stay at one
    // address for as long as a buffer holds it.
    auto guard = allocation.lock_for_write();
    return guard->data();
}

// The storage of plane `index`, or null when it is out of range or has none. Heap-allocated planar
// planes lie back to back in the block.
std::uint8_t* plane_start(const HostAudioBuffer::Detail& d, std::uint64_t index) {
    // This test comes before the arithmetic below, which would otherwise produce a pointer beyond
    // the last plane. With 960-byte planes, plane 1 starts at block + 960.
    if (index >= plane_count(d.descriptor)) return nullptr;
    if (d.block != nullptr) return d.block + index * plane_length(d.descriptor);
    if (index < d.plane_pointers.size()) return d.plane_pointers[static_cast<std::size_t>(index)];
    return nullptr;
}

// `Byte` decides whether the view is read-only or writable. The initializer is positional, so its
// order has to follow the fields of BasicHostAudioPlane; the fourth value is the number of
// channels interleaved in this one plane.
template <class Byte>
BasicHostAudioPlane<Byte> make_plane(const HostAudioBufferDescriptor& d, std::uint64_t index, Byte* data,
                                     std::uint64_t length) {
    return BasicHostAudioPlane<Byte>{index,
                                     d.sample_count,
                                     bytes_per_sample(d.sample_format),
                                     is_planar(d) ? 1 : d.channels,
                                     0,
                                     std::span<Byte>(data, static_cast<std::size_t>(length))};
}

// Gives nothing both for an index out of range and for a plane without storage. A caller that must
// tell the two apart has to check the range itself, as realize_for_read does.
template <class Byte>
std::optional<BasicHostAudioPlane<Byte>> plane_view(const HostAudioBuffer::Detail& d, std::uint64_t index) {
    std::uint8_t* start = plane_start(d, index);
    if (start == nullptr) return std::nullopt;
    return make_plane<Byte>(d.descriptor, index, start, plane_length(d.descriptor));
}

// The planes with storage, in plane order, in a list allocated once with room for every plane.
template <class Byte>
std::vector<BasicHostAudioPlane<Byte>> planes_with_data(const HostAudioBuffer::Detail& d) {
    const std::uint64_t count = plane_count(d.descriptor);
    const std::uint64_t length = plane_length(d.descriptor);
    std::vector<BasicHostAudioPlane<Byte>> out;
    if (d.block != nullptr) {
        out.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i)
            out.push_back(make_plane<Byte>(d.descriptor, i, d.block + i * length, length));
        return out;
    }
    const std::size_t listed =
        std::min<std::size_t>(static_cast<std::size_t>(count), d.plane_pointers.size());
    out.reserve(listed);
    // Silent planes are skipped, so a position in the result is not a channel number. If planes 0
    // and 2 of 3 have storage, the second entry carries index 2.
    for (std::size_t i = 0; i < listed; ++i)
        if (std::uint8_t* start = d.plane_pointers[i])
            out.push_back(make_plane<Byte>(d.descriptor, i, start, length));
    return out;
}

}  // namespace

std::uint64_t bytes_per_sample(AudioSampleFormat format) noexcept {
    switch (format) {
        case AudioSampleFormat::U8: return 1;
        case AudioSampleFormat::S16: return 2;
        case AudioSampleFormat::S32:
        case AudioSampleFormat::F32: return 4;
    }
    // Reached when `format` holds a value outside the enumerators, which the switch does not
    // cover.
    return 4;
}

IUnknown* HostAudioBuffer::query_interface(const InterfaceId& iid) {
    // Readers ask by the identifiers' own constants, a few times for every buffer: those are
    // answered by address before any comparison of names.
    if (&iid == &IID_IHostAudioBuffer || &iid == &IID_IResourceReservation)
        return static_cast<IHostAudioBuffer*>(this);
    // ICacheable gets a cast of its own, so the IUnknown pointer is taken through that base and
    // not through IHostAudioBuffer, which serves the two identifiers above.
    if (iid == IID_ICacheable) return static_cast<ICacheable*>(this);
    return answer_query(static_cast<IHostAudioBuffer*>(this), kBufferIds, iid);
}

std::span<const InterfaceId* const> HostAudioBuffer::get_supported_interface_ids() const {
    return kBufferIds;
}

// Up to kHeld pointers sit in the object itself; a larger count goes to the vector. Either way the
// first `count` entries become null, the mark of a plane without storage until a pointer is
// written there.
void HostAudioBuffer::PlanePointers::reset(std::size_t count) {
    count_ = count;
    if (count > kHeld) {
        wide_.assign(count, nullptr);
    } else {
        wide_.clear();
        std::fill_n(held_.begin(), count, nullptr);
    }
}

// The shared path of all three initializers. `data_of(index, allocation)` supplies the data
// pointer of each allocation present: one caller locks the allocation to get it, the other two
// hand over a pointer they already have.
template <class DataOf>
void HostAudioBuffer::adopt(const HostAudioBufferDescriptor& descriptor, HostAudioStorage storage,
                            DataOf data_of) {
    auto d = detail_.write();
    // A buffer is initialized once. Replacing its storage could free the bytes that plane views
    // already handed out still point to.
    if (!d->storage.is_none()) velmora::invariant_broken("HostAudioBuffer already initialized");
    if (storage.is_none())
        velmora::invariant_broken("HostAudioBuffer initialized with HostAudioStorage::None");
    const std::uint64_t bps = bytes_per_sample(descriptor.sample_format);
    if (const auto* heap = storage.heap()) {
        // The total is the same for planar and interleaved data, since the one block holds all
        // channels: 480 samples, 2 channels and S16 need 1920 bytes. A larger block is accepted,
        // and block_len keeps its full size.
        const std::uint64_t required = product(product(descriptor.sample_count, descriptor.channels), bps);
        const std::uint64_t size = (*heap)->get_size();
        if (size < required) {
            velmora::invariant_broken(fmt::format(
                "HostAudioBuffer storage length {} is less than descriptor requires {}", size, required));
        }
        d->block = data_of(0, **heap);
        d->block_len = size;
        // Of the block pointer and the pointer list one is filled and the other emptied;
        // plane_start tries the block first.
        d->plane_pointers.reset(0);
    } else {
        const auto& planes = *storage.sparse();
        // Entry i of the list is the storage of channel i, which has a meaning in a planar layout
        // alone.
        if (descriptor.channel_packing != AudioChannelPacking::Planar)
            velmora::invariant_broken("SparsePlanar storage requires Planar packing");
        if (planes.size() != descriptor.channels) {
            velmora::invariant_broken(fmt::format("SparsePlanar plane count {} does not equal channels {}",
                                                  planes.size(), descriptor.channels));
        }
        // Here each allocation holds one channel, so the channel count stays out of the product:
        // 480 samples of S16 need 960 bytes per plane.
        const std::uint64_t required = product(descriptor.sample_count, bps);
        d->plane_pointers.reset(planes.size());
        // The list's bounds are read once: the pointers written below cannot move them.
        const std::size_t count = planes.size();
        const std::shared_ptr<IHostHeapAllocation>* entries = planes.data();
        for (std::size_t i = 0; i < count; ++i) {
            const auto& plane = entries[i];
            // The pointer stays null from the reset above, so the channel later reads as silence.
            if (!plane) continue;
            if (plane->get_size() < required) {
                velmora::invariant_broken(
                    fmt::format("SparsePlanar plane allocation {} is less than the {} bytes a plane requires",
                                plane->get_size(), required));
            }
            d->plane_pointers[i] = data_of(i, *plane);
        }
        d->block = nullptr;
        d->block_len = 0;
    }
    d->descriptor = descriptor;
    // Moved last because `planes` and `entries` refer into `storage`. The allocations themselves
    // stay where they are, so the pointers gathered above remain good.
    d->storage = std::move(storage);
}

void HostAudioBuffer::initialize_host_audio_buffer(const HostAudioBufferDescriptor& descriptor,
                                                   HostAudioStorage storage) {
    // Takes each allocation's write lock once to learn where its bytes are. The sized variants
    // below spare that lock for callers that have already held it.
    adopt(descriptor, std::move(storage),
          [](std::size_t, IHostHeapAllocation& plane) { return data_pointer(plane); });
}

// `data` must hold, at the index of each non-null plane, that plane's own data pointer. The sizes
// are still checked, but the pointers are used as given.
void HostAudioBuffer::initialize_sized_sparse(const HostAudioBufferDescriptor& descriptor,
                                              HostAudioStorage::Sparse planes, const PlanePointers& data) {
    adopt(descriptor, HostAudioStorage::sparse_planar(std::move(planes)),
          [&](std::size_t i, IHostHeapAllocation&) { return data[i]; });
}

// `data` must be the start of `block`'s bytes. It stays usable because the buffer takes over a
// share in the block.
void HostAudioBuffer::initialize_sized_heap(const HostAudioBufferDescriptor& descriptor,
                                            std::shared_ptr<IHostHeapAllocation> block, std::uint8_t* data) {
    adopt(descriptor, HostAudioStorage::heap_allocated(std::move(block)),
          [data](std::size_t, IHostHeapAllocation&) { return data; });
}

HostAudioBufferDescriptor HostAudioBuffer::get_host_audio_buffer_descriptor() const {
    return detail_.read()->descriptor;
}

// The returned storage shares ownership of the allocations, so they live on if the caller keeps it
// longer than the buffer.
HostAudioStorage HostAudioBuffer::get_audio_storage() const { return detail_.read()->storage; }

std::uint64_t HostAudioBuffer::get_planes_count() const { return plane_count(detail_.read()->descriptor); }

// Empty for sparse storage, which has no single run of bytes. For a heap block the span covers the
// whole allocation, which may be longer than the samples need, so readers take their length from
// the descriptor.
std::span<const std::uint8_t> HostAudioBuffer::get_sample_data() const {
    auto d = detail_.read();
    if (d->block == nullptr) return {};
    return {d->block, static_cast<std::size_t>(d->block_len)};
}

std::vector<HostAudioPlane> HostAudioBuffer::get_planes_with_data() const {
    return planes_with_data<const std::uint8_t>(*detail_.read());
}

// Fills as many entries as `out` has room for but returns the layout's plane count, so a caller
// can see that its array was too short: 2 entries for 6 planes are both written and 6 is returned.
// Entries beyond the plane count are left as they were.
std::uint64_t HostAudioBuffer::read_plane_bytes(std::span<std::span<const std::uint8_t>> out) const {
    auto d = detail_.read();
    const std::uint64_t count = plane_count(d->descriptor);
    const auto length = static_cast<std::size_t>(plane_length(d->descriptor));
    const std::size_t listed = static_cast<std::size_t>(std::min<std::uint64_t>(count, out.size()));
    if (d->block != nullptr) {
        for (std::size_t i = 0; i < listed; ++i) out[i] = {d->block + i * length, length};
        return count;
    }
    // The entries past the listed pointers have no storage.
    const std::size_t held = std::min(listed, d->plane_pointers.size());
    for (std::size_t i = 0; i < held; ++i) {
        const std::uint8_t* start = d->plane_pointers[i];
        out[i] =
            start != nullptr ? std::span<const std::uint8_t>(start, length) : std::span<const std::uint8_t>();
    }
    for (std::size_t i = held; i < listed; ++i) out[i] = {};
    return count;
}

std::optional<HostAudioPlane> HostAudioBuffer::query_plane_with_data(std::uint64_t index) const {
    return plane_view<const std::uint8_t>(*detail_.read(), index);
}

// The write guard lasts for this call and not for the life of the views, so it does not keep other
// users of the same bytes out while the caller writes.
std::vector<HostAudioPlaneMut> HostAudioBuffer::get_planes_with_data_mut() {
    return planes_with_data<std::uint8_t>(*detail_.write());
}

std::optional<HostAudioPlaneMut> HostAudioBuffer::query_plane_with_data_mut(std::uint64_t index) {
    return plane_view<std::uint8_t>(*detail_.write(), index);
}

// Unlike the query, this hands back a readable plane even where the channel has no storage, by
// pointing it at the shared silence block. That block serves every buffer of the format, which is
// why the view is read-only.
HostAudioPlane HostAudioBuffer::realize_for_read(std::uint64_t index) const {
    auto d = detail_.read();
    const std::uint64_t count = plane_count(d->descriptor);
    const std::uint8_t* silence = silence_block(d->descriptor.sample_format);
    if (index >= count) {
        if (is_checked_build()) {
            velmora::invariant_broken(
                fmt::format("realize_for_read: index {} is beyond the layout width {}", index, count));
        }
        // Outside checked builds a bad index gives a plane with no samples and no bytes. Its
        // pointer is still the silence block and not null.
        HostAudioPlane empty = make_plane<const std::uint8_t>(d->descriptor, index, silence, 0);
        empty.sample_count = 0;
        return empty;
    }
    if (auto plane = plane_view<const std::uint8_t>(*d, index)) return *plane;
    const std::uint64_t needed = plane_length(d->descriptor);
    if (needed > kSilenceBlockBytes && is_checked_build()) {
        velmora::invariant_broken(
            fmt::format("realize_for_read: plane needs {} bytes of silence, over the {}-byte ceiling", needed,
                        kSilenceBlockBytes));
    }
    // The minimum keeps the view inside the silence block when the plane is longer than it. The
    // view's sample_count remains the descriptor's, so the bounds for reading come from its data
    // span.
    return make_plane<const std::uint8_t>(d->descriptor, index, silence,
                                          std::min(needed, kSilenceBlockBytes));
}

ChannelPositions HostAudioBuffer::query_live_positions() const {
    auto d = detail_.read();
    std::vector<ChannelPosition> live;
    for (std::uint64_t i = 0; i < plane_count(d->descriptor); ++i) {
        // Position codes start at 1 for plane 0: storage on planes 0 and 2 gives the codes 1 and
        // 3. An interleaved buffer has a single plane and can give no code but 1.
        if (plane_start(*d, i) != nullptr)
            live.push_back(position_from_code(static_cast<std::uint8_t>(i + 1)));
    }
    return ChannelPositions::position_indexed(live);
}

const InterfaceId& HostAudioBuffer::get_resource_domain_id() const {
    auto d = detail_.read();
    if (const auto* heap = d->storage.heap()) return (*heap)->get_resource_domain_id();
    if (const auto* sparse = d->storage.sparse()) {
        // The first plane with storage answers for the whole buffer.
        for (const auto& plane : *sparse)
            if (plane) return plane->get_resource_domain_id();
        // With every channel silent there is no allocation to ask, so the host heap's identifier
        // is the answer.
        return IID_IHostHeapAllocatorDomain;
    }
    velmora::invariant_broken("HostAudioBuffer must be initialized before querying its residency");
}

std::uint64_t HostAudioBuffer::get_resource_size() const {
    auto d = detail_.read();
    if (const auto* heap = d->storage.heap()) return (*heap)->get_resource_size();
    if (const auto* sparse = d->storage.sparse()) {
        // Silent channels add nothing, so a buffer of 6 channels with 2 allocated reports the size
        // of those 2, and one with none reports 0.
        std::uint64_t total = 0;
        for (const auto& plane : *sparse)
            if (plane) total += plane->get_resource_size();
        return total;
    }
    velmora::invariant_broken("HostAudioBuffer must be initialized before querying its size");
}

KestrelResult<CacheWriteOutcome> HostAudioBuffer::write_to_cache(ICache& cache, Hash128 key) const {
    return write_audio_to_cache(*this, cache, key);
}

bool HostAudioBuffer::query_from_cache(ICache& cache, Hash128 key) {
    return query_audio_from_cache(*this, cache, key);
}

std::shared_ptr<IHostAudioBuffer> host_audio_buffer_of(std::shared_ptr<IResourceReservation> resource) {
    // A buffer of this class answers IHostAudioBuffer always; its complete object is found from
    // any of its parts without a search of the class's bases.
    if (resource && velmora::dynamic_type(*resource) == typeid(HostAudioBuffer)) {
        // dynamic_cast to void* yields the start of the complete object from whichever base the
        // pointer refers to. The static_cast is valid because the type test above matched this
        // exact class.
        auto* buffer = static_cast<HostAudioBuffer*>(dynamic_cast<void*>(resource.get()));
        // This constructor shares `resource`'s ownership while pointing at the buffer, so no
        // second owner count comes into being. `buffer` has to be worked out before `resource` is
        // moved from.
        return std::shared_ptr<IHostAudioBuffer>(std::move(resource), buffer);
    }
    // A null resource and objects of other classes come this way.
    return query_interface_from_shared<IHostAudioBuffer>(std::move(resource));
}

// The test is for the exact class, so an object of a class derived from HostAudioBuffer gives null
// as well.
const HostAudioBuffer* as_engine_buffer(const IHostAudioBuffer& buffer) {
    return typeid(buffer) == typeid(HostAudioBuffer) ? static_cast<const HostAudioBuffer*>(&buffer) : nullptr;
}

std::shared_ptr<IUnknown> construct_hostaudiobuffer() { return make_host_audio_buffer(); }

// The buffer comes back without storage. One of the initializers has to run before its size or
// domain is asked for, since both of those stop on a buffer without storage.
std::shared_ptr<IHostAudioBuffer> make_host_audio_buffer() {
    return std::allocate_shared<HostAudioBuffer>(RecyclingAllocator<HostAudioBuffer>());
}

// Wraps a block the caller has already allocated and also returns plane 0 for writing. `block`
// must not be null. Passing `overwritten` is the caller's promise to write the samples before
// anyone reads them.
HeapAudioBuffer make_heap_audio_buffer(const HostAudioBufferDescriptor& descriptor,
                                       std::shared_ptr<IHostHeapAllocation> block, bool overwritten) {
    // The pointer is read before `block` is moved away below, and passing it on spares the
    // initializer a lock.
    std::uint8_t* data = overwritten ? block->lock_for_overwrite()->data() : data_pointer(*block);
    auto buffer = std::allocate_shared<HostAudioBuffer>(RecyclingAllocator<HostAudioBuffer>());
    buffer->initialize_sized_heap(descriptor, std::move(block), data);
    // The block holds every sample (initialization checked it): plane 0 is its start.
    HeapAudioBuffer made{std::move(buffer), std::nullopt};
    // A planar descriptor with 0 channels has no plane 0, so `plane` stays empty.
    if (plane_count(descriptor) != 0)
        made.plane = make_plane<std::uint8_t>(descriptor, 0, data, plane_length(descriptor));
    return made;
}

namespace {

// The process-wide heap allocator, looked up until it is found and then kept: the domain manager
// keeps a domain it has made for the whole process, and buffers are made on every pass.
IHostHeapAllocatorDomain* heap_allocator() {
    static std::atomic<IHostHeapAllocatorDomain*> kept{nullptr};
    if (IHostHeapAllocatorDomain* found = kept.load(std::memory_order_acquire)) return found;
    std::shared_ptr<IHostHeapAllocatorDomain> domain =
        query_resource_domain_from_manager<IHostHeapAllocatorDomain>();
    // Threads that arrive before the first store each do the lookup. A failed lookup stores null,
    // so the next call tries again instead of remembering the failure.
    kept.store(domain.get(), std::memory_order_release);
    return domain.get();
}

// `written`, when not empty, gets the bytes of each listed plane, in the order listed.
KestrelResult<std::shared_ptr<IHostAudioBuffer>> allocate_sparse_planes(
    const HostAudioBufferDescriptor& descriptor, const std::vector<std::uint64_t>& live_positions,
    bool overwritten, std::span<std::span<std::uint8_t>> written = {}) {
    if (descriptor.channel_packing != AudioChannelPacking::Planar) {
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("allocate_sparse_planar_buffer requires Planar packing, got {}",
                                   debug(descriptor.channel_packing)),
                       kSparseFunction));
    }
    IHostHeapAllocatorDomain* allocator = heap_allocator();
    if (!allocator) {
        return std::unexpected(make_error(
            ErrorType::ResourceError, "allocate_sparse_planar_buffer: IHostHeapAllocatorDomain not available",
            kSparseFunction));
    }
    const std::uint64_t plane_size =
        product(bytes_per_sample(descriptor.sample_format), descriptor.sample_count);
    // Starts with a null entry for each channel, and the loop fills those listed. With 6 channels
    // and live positions 0 and 2, the other four stay null and are silent.
    HostAudioStorage::Sparse planes(static_cast<std::size_t>(descriptor.channels));
    HostAudioBuffer::PlanePointers data;
    data.reset(planes.size());
    for (std::uint64_t position : live_positions) {
        // Checked before the position serves as an index. On this and later failures the planes
        // allocated so far are released as `planes` goes out of scope.
        if (position >= descriptor.channels) {
            return std::unexpected(make_error(
                ErrorType::InvalidArgument,
                fmt::format("allocate_sparse_planar_buffer: live position {} is beyond channels {}", position,
                            descriptor.channels),
                kSparseFunction));
        }
        // A listed channel of 0 samples still gets one byte, because having an allocation is what
        // sets a live channel apart from a silent one.
        auto allocation = allocator->allocate_memory(std::max<std::uint64_t>(plane_size, 1));
        if (!allocation) {
            return std::unexpected(make_error(
                ErrorType::ResourceError,
                fmt::format("allocate_sparse_planar_buffer: failed to allocate {} bytes for position {}",
                            plane_size, position),
                kSparseFunction));
        }
        // The first access sizes the storage, without zeroing it when overwritten; the one byte of
        // an empty plane, which no plane view shows, is zeroed as ever. Its lock is the only one
        // the plane's bytes take here.
        const std::size_t at = static_cast<std::size_t>(position);
        data[at] = overwritten && plane_size != 0 ? allocation->lock_for_overwrite()->data()
                                                  : allocation->lock_for_write()->data();
        planes[at] = std::move(allocation);
    }
    // A position listed twice has the bytes of its last allocation, which the buffer keeps.
    for (std::size_t i = 0; i < written.size() && i < live_positions.size(); ++i)
        written[i] = {data[static_cast<std::size_t>(live_positions[i])],
                      static_cast<std::size_t>(plane_size)};
    auto buffer = std::allocate_shared<HostAudioBuffer>(RecyclingAllocator<HostAudioBuffer>());
    buffer->initialize_sized_sparse(descriptor, std::move(planes), data);
    return std::shared_ptr<IHostAudioBuffer>(std::move(buffer));
}

}  // namespace

KestrelResult<std::shared_ptr<IHostAudioBuffer>> allocate_sparse_planar_buffer(
    const HostAudioBufferDescriptor& descriptor, const std::vector<std::uint64_t>& live_positions) {
    return allocate_sparse_planes(descriptor, live_positions, false);
}

KestrelResult<std::shared_ptr<IHostAudioBuffer>> allocate_sparse_planar_buffer_for_overwrite(
    const HostAudioBufferDescriptor& descriptor, const std::vector<std::uint64_t>& live_positions) {
    // The new planes are not zeroed, so the caller has to write all of their samples before they
    // are read.
    return allocate_sparse_planes(descriptor, live_positions, true);
}

KestrelResult<std::shared_ptr<IHostAudioBuffer>> allocate_sparse_planar_buffer_for_overwrite(
    const HostAudioBufferDescriptor& descriptor, const std::vector<std::uint64_t>& live_positions,
    std::span<std::span<std::uint8_t>> planes) {
    // Too few entries would leave some listed planes without a span for the caller to write
    // through. Entries beyond the listed positions are left untouched.
    velmora::invariant(planes.size() >= live_positions.size(), "every listed plane has room for its bytes");
    return allocate_sparse_planes(descriptor, live_positions, true, planes);
}

namespace {

// The message prints both values, so `T` needs a formatter as well as equality; check_part passes
// the enums as their debug text for that reason.
template <class T>
KestrelResult<void> same_field(std::size_t i, std::string_view field, const T& value, const T& first) {
    if (value == first) return {};
    return std::unexpected(make_error(
        ErrorType::InvalidArgument,
        fmt::format("concat_audio_buffers: parts[{}].{} {} != parts[0].{} {}", i, field, value, field, first),
        kConcatFunction));
}

// Stops at the first difference. Sample counts and presentation times are not compared: lengths
// may differ, and the result is given a time of its own.
KestrelResult<void> check_part(std::size_t i, const HostAudioBufferDescriptor& part,
                               const HostAudioBufferDescriptor& first) {
    if (auto r = same_field(i, "sample_rate", part.sample_rate, first.sample_rate); !r) return r;
    if (auto r = same_field(i, "channels", part.channels, first.channels); !r) return r;
    if (auto r = same_field(i, "sample_format", debug(part.sample_format), debug(first.sample_format)); !r)
        return r;
    return same_field(i, "channel_packing", debug(part.channel_packing), debug(first.channel_packing));
}

// Copies `length` bytes (or writes that much silence when `source` is null) at `*at` in `out`.
void place(std::span<std::uint8_t> out, std::uint64_t& at, const std::uint8_t* source, std::uint64_t length,
           std::uint8_t silence) {
    // The first test keeps the subtraction in the second from wrapping below zero. For a 960-byte
    // plane and a length of 480, `at` may be 480 but not 481.
    velmora::invariant(length <= out.size() && at <= out.size() - length,
                       "a concatenated part fits in its destination plane");
    if (length == 0) return;
    if (source != nullptr) {
        std::memcpy(out.data() + at, source, static_cast<std::size_t>(length));
    } else {
        std::memset(out.data() + at, silence, static_cast<std::size_t>(length));
    }
    // Moves on after silence just as after a copy, so the next part lands at its proper time.
    at += length;
}

}  // namespace

// Joins the parts in list order. Interleaved parts go into one block; planar parts get an
// allocation for each channel that at least one part has. The parts must not be null, and the
// first one sets the format the others have to match.
KestrelResult<std::shared_ptr<IHostAudioBuffer>> concat_audio_buffers(
    const std::vector<std::shared_ptr<IHostAudioBuffer>>& parts, Timestamp presentation_time) {
    if (parts.empty()) {
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          "concat_audio_buffers called with empty parts slice",
                                          kConcatFunction));
    }
    std::vector<HostAudioBufferDescriptor> descriptors;
    descriptors.reserve(parts.size());
    // Each descriptor is read once, so the checks, the total and the copying below all work from
    // the same sample counts.
    for (const auto& part : parts) descriptors.push_back(part->get_host_audio_buffer_descriptor());
    std::uint64_t total = descriptors[0].sample_count;
    // Starts at 1 because part 0 is the reference. Parts of 480, 480 and 240 samples give a total
    // of 1200.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (auto r = check_part(i, descriptors[i], descriptors[0]); !r) return std::unexpected(r.error());
        total += descriptors[i].sample_count;
    }
    HostAudioBufferDescriptor out = descriptors[0];
    out.presentation_time = presentation_time;
    out.sample_count = total;
    const std::uint64_t bps = bytes_per_sample(out.sample_format);

    IHostHeapAllocatorDomain* allocator = heap_allocator();
    if (!allocator) {
        return std::unexpected(make_error(ErrorType::ResourceError,
                                          "concat_audio_buffers: IHostHeapAllocatorDomain not available",
                                          kConcatFunction));
    }
    auto result = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
    if (!result) {
        return std::unexpected(make_error(ErrorType::InterfaceError,
                                          "concat_audio_buffers: failed to construct IHostAudioBuffer",
                                          kConcatFunction));
    }

    if (!is_planar(out)) {
        // 1200 S16 samples in 2 channels take 4800 bytes. The floor of 1 keeps an allocation
        // behind the buffer even when the total is 0.
        const std::uint64_t bytes = std::max<std::uint64_t>(product(product(out.channels, total), bps), 1);
        auto allocation = allocator->allocate_memory(bytes);
        if (!allocation) {
            return std::unexpected(make_error(
                ErrorType::ResourceError,
                fmt::format("concat_audio_buffers: failed to allocate {} bytes", bytes), kConcatFunction));
        }
        // Initialization has to come before the plane query, which finds the bytes through the
        // pointer kept at that moment.
        result->initialize_host_audio_buffer(out, HostAudioStorage::heap_allocated(std::move(allocation)));
        auto target = result->query_plane_with_data_mut(0);
        if (!target) {
            return std::unexpected(make_error(
                ErrorType::InternalError, "concat_audio_buffers: output buffer missing plane 0 (interleaved)",
                kConcatFunction));
        }
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::span<const std::uint8_t> data = parts[i]->get_sample_data();
            // A part's block may be longer than its samples, so this computed length is what gets
            // copied and any excess is left out.
            const std::uint64_t expected = product(product(descriptors[i].sample_count, out.channels), bps);
            if (data.size() < expected) {
                return std::unexpected(make_error(
                    ErrorType::InvalidArgument,
                    fmt::format(
                        "concat_audio_buffers: parts[{}] data len {} < expected {} for sample_count {}", i,
                        data.size(), expected, descriptors[i].sample_count),
                    kConcatFunction));
            }
            // The silence value goes unused here: a part with too few bytes was refused above, so
            // a null source can occur just with a length of 0, where `place` returns at once.
            place(target->data, at, data.data(), expected, 0);
        }
        return result;
    }

    HostAudioStorage::Sparse planes(static_cast<std::size_t>(out.channels));
    for (std::uint64_t c = 0; c < out.channels; ++c) {
        bool live = false;
        // A channel counts as live if any part has storage for it; the short-circuit stops asking
        // once one is found.
        for (const auto& part : parts) live = live || part->query_plane_with_data(c).has_value();
        // A channel silent in all parts gets no allocation, so the result keeps it silent without
        // spending memory.
        if (!live) continue;
        const std::uint64_t bytes = std::max<std::uint64_t>(product(total, bps), 1);
        auto allocation = allocator->allocate_memory(bytes);
        if (!allocation) {
            return std::unexpected(make_error(
                ErrorType::ResourceError,
                fmt::format("concat_audio_buffers: failed to allocate {} bytes for plane {}", bytes, c),
                kConcatFunction));
        }
        planes[static_cast<std::size_t>(c)] = std::move(allocation);
    }
    // The list is copied and not moved, because the loop below still reads `planes` to see which
    // channels have to be filled.
    result->initialize_host_audio_buffer(out, HostAudioStorage::sparse_planar(planes));
    // For U8 the gaps must be filled with 0x80, since a byte of 0 is the lowest level of that
    // format and not its middle.
    const std::uint8_t silence = silence_byte(out.sample_format);
    for (std::uint64_t c = 0; c < out.channels; ++c) {
        if (!planes[static_cast<std::size_t>(c)]) continue;
        auto target = result->query_plane_with_data_mut(c);
        if (!target) {
            return std::unexpected(
                make_error(ErrorType::InternalError,
                           fmt::format("concat_audio_buffers: output buffer missing plane {} (planar)", c),
                           kConcatFunction));
        }
        // The offset starts again for each channel. With S16 parts of 480 and 240 samples, the
        // first covers bytes 0 to 959 and the second 960 to 1439, whether copied or filled with
        // silence.
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // A part without storage on this channel contributes its whole length of silence.
            const std::uint64_t length = product(descriptors[i].sample_count, bps);
            auto source = parts[i]->query_plane_with_data(c);
            // Checked before the copy, which reads `length` bytes from the source whatever the
            // size of its view.
            velmora::invariant(!source || source->data.size() >= length, "a part's plane holds its samples");
            place(target->data, at, source ? source->data.data() : nullptr, length, silence);
        }
    }
    return result;
}

}  // namespace kestrel
