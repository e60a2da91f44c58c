// The placeholder source: silent audio and solid-colour video frames in whatever format its two
// output pins (video first, then audio) were negotiated to. Every video frame is a view of one
// painted template image that only its presentation time tells apart.
//
// The template is built by the first video request that finds committed dimensions and pixel
// format and enough memory, dropped by a cancelled video request or once the video pin is
// Completed, and built again, with the stored colour, by the next video request. The fill colour
// can be set only before the first build.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "kestrel/kestrel-implementations/nodes/sources/source_frame.hpp"

namespace kestrel {

struct PlaceholderSourceDetail final : SourceDetail {
    // Alpha, red, green, blue as given; clamped to 0..1 only when painted.
    std::array<float, 4> fill_argb{0.0f, 0.0f, 0.0f, 0.0f};
    std::shared_ptr<IHostImage> video_template;
    std::shared_ptr<IHostMemoryLedgerDomain> memory_domain;
    std::optional<Uuid> video_pin_id;
    // Set by the first build and never cleared.
    bool template_built = false;
};

// One colour component as a byte: min(255, round(clamp(c, 0, 1) * 255)), halves away from zero.
std::uint8_t fill_component_byte(float component) noexcept;

class PlaceholderSource final : public SourceNode, public IPlaceholderSource {
public:
    // Made by construct_placeholdersource.
    PlaceholderSource(std::shared_ptr<IHostHeapAllocatorDomain> heap,
                      std::shared_ptr<IHostMemoryLedgerDomain> ledger);

    const InterfaceId& get_primary_interface_id() const override { return IID_IPlaceholderSource; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    KestrelResult<void> set_argb_fill_color(float alpha, float red, float green, float blue) override;

    // Video, Audio or nothing for the recorded requesting pin.
    std::optional<MediaType> classify_request_pin(const std::optional<Uuid>& pin_id) const override;
    // The output pin of that kind; InternalError "PlaceholderSource: {} output pin not found".
    KestrelResult<std::shared_ptr<IOutputPin>> get_output_pin(MediaType kind) const;
    // True once a template is held; false when its memory could not be had (the caller waits).
    KestrelResult<bool> ensure_video_template_built();

private:
    friend std::shared_ptr<IUnknown> construct_placeholdersource();

    using Read = DetailRead<PlaceholderSourceDetail>;
    using Write = DetailWrite<PlaceholderSourceDetail>;

    std::string pin_not_found_text() const override;
    void hash_request_inputs(KEHasher& hasher) const override;
    KestrelResult<bool> reserve_video(LocalRequest& request, const Uuid& node) override;
    KestrelResult<bool> execute_video(LocalRequest& request) override;
    KestrelResult<void> fill_audio(IHostAudioBuffer& buffer, const CommittedAudioFormat& format,
                                   const LocalRequest& request) override;
    bool fills_planes() const override { return false; }
    KestrelResult<void> check_output_property(const Property& value) const override;
    void on_cancel(std::optional<MediaType> kind) override;
    KestrelResult<void> complete_request_range(const LocalRequest& request) override;
};

// The class registry's constructor: the node with its video and audio pins, Initialized. Stops the
// program when a domain is missing; nothing (with a warning) when a pin cannot be built.
std::shared_ptr<IUnknown> construct_placeholdersource();

// Installs construct_placeholdersource under IPlaceholderSource's identifier, with the casts.
void register_implementation_placeholdersource();

}  // namespace kestrel
