// A host image for a test double that holds no bytes, written once: the double derives from
// InertHostImage and overrides only the calls it answers. Its image descriptor is its host
// descriptor's; it shares nothing, owns no planes' data and reserves nothing on the heap.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel::testing {

class InertHostImage : public IHostImage {
public:
    HostImageDescriptor get_host_image_descriptor() const override { return {}; }
    ImageDescriptor get_image_descriptor() const override { return get_host_image_descriptor().image; }
    KestrelResult<std::shared_ptr<IImage>> share_image_with_presentation_time(
        const Timestamp&) const override {
        return nullptr;
    }
    void initialize_host_image(HostImageDescriptor, std::shared_ptr<IResourceReservation>) override {}
    std::vector<ImagePlaneData> get_planes_with_data() const override { return {}; }
    std::vector<ImagePlaneDataMut> get_planes_with_data_mut() override { return {}; }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostHeapAllocatorDomain; }
    std::uint64_t get_resource_size() const override { return 0; }
    std::optional<ImagePlaneData> query_plane_with_data(std::uint64_t) const override { return std::nullopt; }
    std::optional<ImagePlaneDataMut> query_plane_with_data_mut(std::uint64_t) override {
        return std::nullopt;
    }
    std::optional<std::span<const std::uint8_t>> query_plane_line_data(std::uint64_t,
                                                                       std::uint64_t) const override {
        return std::nullopt;
    }
    std::optional<std::span<std::uint8_t>> query_plane_line_data_mut(std::uint64_t, std::uint64_t) override {
        return std::nullopt;
    }
};

}  // namespace kestrel::testing
