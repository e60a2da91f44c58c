// The engine's host audio buffer: PCM in heap allocations, one contiguous block or one block per
// live channel, with the two builders that make sparse planar buffers and join buffers end to end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// Length of each of the two process-wide silence blocks.
inline constexpr std::uint64_t kSilenceBlockBytes = 7'680'000;

// Bytes of one sample: U8 1, S16 2, S32 and F32 4.
std::uint64_t bytes_per_sample(AudioSampleFormat format) noexcept;

class HostAudioBuffer final : public IHostAudioBuffer, public ICacheable {
public:
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IHostAudioBuffer; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    void initialize_host_audio_buffer(const HostAudioBufferDescriptor& descriptor,
                                      HostAudioStorage storage) override;
    HostAudioBufferDescriptor get_host_audio_buffer_descriptor() const override;
    HostAudioStorage get_audio_storage() const override;
    std::uint64_t get_planes_count() const override;
    std::span<const std::uint8_t> get_sample_data() const override;
    std::vector<HostAudioPlane> get_planes_with_data() const override;
    std::optional<HostAudioPlane> query_plane_with_data(std::uint64_t index) const override;
    std::vector<HostAudioPlaneMut> get_planes_with_data_mut() override;
    std::optional<HostAudioPlaneMut> query_plane_with_data_mut(std::uint64_t index) override;
    HostAudioPlane realize_for_read(std::uint64_t index) const override;
    ChannelPositions query_live_positions() const override;
    // The bytes of every plane, as get_planes_with_data shows them, into `out` by plane index
    // (an empty span for a plane without storage), up to out.size() planes, with nothing
    // allocated: for a reader that takes every plane on each pass. Answers the planes' count.
    std::uint64_t read_plane_bytes(std::span<std::span<const std::uint8_t>> out) const;

    const InterfaceId& get_resource_domain_id() const override;
    std::uint64_t get_resource_size() const override;

    KestrelResult<CacheWriteOutcome> write_to_cache(ICache& cache, Hash128 key) const override;
    bool query_from_cache(ICache& cache, Hash128 key) override;

    // The data pointer of each SparsePlanar entry, null for a dead one: up to kHeld held in place
    // (the ten-channel bus fits), a wider buffer's in a vector.
    class PlanePointers {
    public:
        static constexpr std::size_t kHeld = 16;
        // `count` null entries.
        void reset(std::size_t count);
        std::size_t size() const noexcept { return count_; }
        std::uint8_t*& operator[](std::size_t i) noexcept { return count_ <= kHeld ? held_[i] : wide_[i]; }
        std::uint8_t* operator[](std::size_t i) const noexcept {
            return count_ <= kHeld ? held_[i] : wide_[i];
        }

    private:
        std::array<std::uint8_t*, kHeld> held_{};
        std::vector<std::uint8_t*> wide_;
        std::size_t count_ = 0;
    };

    // initialize_host_audio_buffer for SparsePlanar storage whose planes' bytes their maker has
    // already sized: `data` holds each entry's data pointer, so no plane is locked again.
    void initialize_sized_sparse(const HostAudioBufferDescriptor& descriptor, HostAudioStorage::Sparse planes,
                                 const PlanePointers& data);
    // The same for HeapAllocated storage whose bytes, at `data`, its maker has already sized.
    void initialize_sized_heap(const HostAudioBufferDescriptor& descriptor,
                               std::shared_ptr<IHostHeapAllocation> block, std::uint8_t* data);

    struct Detail {
        PlanePointers plane_pointers;
        HostAudioStorage storage;
        HostAudioBufferDescriptor descriptor;
        std::uint8_t* block = nullptr;  // the HeapAllocated block
        std::uint64_t block_len = 0;
    };

private:
    // Checks and takes `storage`; `data_of(i, plane)` answers SparsePlanar entry i's data pointer,
    // `data_of(0, block)` the HeapAllocated block's.
    template <class DataOf>
    void adopt(const HostAudioBufferDescriptor& descriptor, HostAudioStorage storage, DataOf data_of);

    RwLocked<Detail> detail_;
};

// The resource as a buffer, as query_interface_from_shared<IHostAudioBuffer> answers: for the
// engine's own buffer class without a look at the cast registry, whose cast is a full dynamic cast
// on every buffer a node reads.
std::shared_ptr<IHostAudioBuffer> host_audio_buffer_of(std::shared_ptr<IResourceReservation> resource);
// The buffer as the engine's own buffer class, or null for a buffer of another class.
const HostAudioBuffer* as_engine_buffer(const IHostAudioBuffer& buffer);

// A fresh, uninitialized buffer (the class registry's constructor).
std::shared_ptr<IUnknown> construct_hostaudiobuffer();
// The same as its interface, made without a look at the class registry, for a producer that makes
// one on every request.
std::shared_ptr<IHostAudioBuffer> make_host_audio_buffer();

// A buffer over one heap block that holds every sample, and its first plane for the producer to
// write, made without a look at the new buffer. The block is sized on its first access, zeroed
// unless `overwritten` (for a producer that writes every byte of it), as the buffer's own first
// access would.
struct HeapAudioBuffer {
    std::shared_ptr<IHostAudioBuffer> buffer;
    std::optional<HostAudioPlaneMut> plane;  // query_plane_with_data_mut(0)
};
HeapAudioBuffer make_heap_audio_buffer(const HostAudioBufferDescriptor& descriptor,
                                       std::shared_ptr<IHostHeapAllocation> block, bool overwritten);

// A planar buffer with zeroed storage only for the listed plane indices.
KestrelResult<std::shared_ptr<IHostAudioBuffer>> allocate_sparse_planar_buffer(
    const HostAudioBufferDescriptor& descriptor, const std::vector<std::uint64_t>& live_positions);
// The same for a producer that writes every byte of every listed plane before the buffer is read:
// those planes are not zero-filled first.
KestrelResult<std::shared_ptr<IHostAudioBuffer>> allocate_sparse_planar_buffer_for_overwrite(
    const HostAudioBufferDescriptor& descriptor, const std::vector<std::uint64_t>& live_positions);
// The same, with the bytes of every listed plane handed back for the producer to write
// (`planes[i]` those of `live_positions[i]`), so that it need not look each plane up in the new
// buffer; `planes` has an entry for every listed position.
KestrelResult<std::shared_ptr<IHostAudioBuffer>> allocate_sparse_planar_buffer_for_overwrite(
    const HostAudioBufferDescriptor& descriptor, const std::vector<std::uint64_t>& live_positions,
    std::span<std::span<std::uint8_t>> planes);

// The parts joined end to end in a new buffer starting at `presentation_time`.
KestrelResult<std::shared_ptr<IHostAudioBuffer>> concat_audio_buffers(
    const std::vector<std::shared_ptr<IHostAudioBuffer>>& parts, Timestamp presentation_time);

}  // namespace kestrel
