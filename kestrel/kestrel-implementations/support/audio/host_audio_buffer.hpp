// The engine's host audio buffer: PCM in heap allocations, one contiguous block or one block per
// live channel, with the two builders that make sparse planar buffers and join buffers end to end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

    const InterfaceId& get_resource_domain_id() const override;
    std::uint64_t get_resource_size() const override;

    KestrelResult<CacheWriteOutcome> write_to_cache(ICache& cache, Hash128 key) const override;
    bool query_from_cache(ICache& cache, Hash128 key) override;

    struct Detail {
        std::vector<std::uint8_t*> plane_pointers;  // per SparsePlanar entry; null for a dead one
        HostAudioStorage storage;
        HostAudioBufferDescriptor descriptor;
        std::uint8_t* block = nullptr;  // the HeapAllocated block
        std::uint64_t block_len = 0;
    };

private:
    RwLocked<Detail> detail_;
};

// A fresh, uninitialized buffer (the class registry's constructor).
std::shared_ptr<IUnknown> construct_hostaudiobuffer();

// A planar buffer with zeroed storage only for the listed plane indices.
KestrelResult<std::shared_ptr<IHostAudioBuffer>> allocate_sparse_planar_buffer(
    const HostAudioBufferDescriptor& descriptor, const std::vector<std::uint64_t>& live_positions);
// The same for a producer that writes every byte of every listed plane before the buffer is read:
// those planes are not zero-filled first.
KestrelResult<std::shared_ptr<IHostAudioBuffer>> allocate_sparse_planar_buffer_for_overwrite(
    const HostAudioBufferDescriptor& descriptor, const std::vector<std::uint64_t>& live_positions);

// The parts joined end to end in a new buffer starting at `presentation_time`.
KestrelResult<std::shared_ptr<IHostAudioBuffer>> concat_audio_buffers(
    const std::vector<std::shared_ptr<IHostAudioBuffer>>& parts, Timestamp presentation_time);

}  // namespace kestrel
