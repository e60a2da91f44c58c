/*
 * Reads what arrives on a node's own pin, refusing a pin that is not listed there, and condenses a
 * picture to 64 bits by hashing its size and then sampled lines of plane 0.
 */
#include "kestrel/kestrel-implementations/support/input_property.hpp"

#include "base/siphash.hpp"

namespace kestrel {

bool lists_pin(const std::vector<std::shared_ptr<IInputPin>>& pins, const Uuid& pin_id) {
    for (const auto& input : pins) {
        if (input->get_pin_id() == pin_id) return true;
    }
    return false;
}

std::optional<Property> resolve_input_property_value(const INode& node, const std::shared_ptr<IInputPin>& pin,
                                                     PropertyId id) {
    if (!lists_pin(node.get_input_pins(), pin->get_pin_id())) return std::nullopt;
    return pin->query_input_property_value(id);
}

std::optional<std::uint64_t> digest_presented_image(const std::shared_ptr<IHostImage>& image) {
    const ImageDescriptor descriptor = image->get_host_image_descriptor().image;
    const std::uint64_t width = descriptor.width;
    const std::uint64_t height = descriptor.height;
    if (width == 0 || height == 0) return std::nullopt;
    velmora::SipHasher13 hasher(0, 0);
    auto write_u64 = [&](std::uint64_t v) {
        // Lowest byte first, so the bytes fed do not depend on the host's byte order.
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
        hasher.write(bytes, sizeof bytes);
    };
    write_u64(width);
    write_u64(height);
    // Rounding up keeps the count within 64: height 1080 gives step 17 and 64 lines, the last at
    // 63 * 17 = 1071; height 65 gives step 2 and 33 lines.
    const std::uint64_t step = height <= 64 ? 1 : (height + 63) / 64;
    const std::uint64_t lines = (height + step - 1) / step;
    std::uint64_t fed = 0;
    for (std::uint64_t k = 0; k < lines; ++k) {
        if (auto data = image->query_plane_line_data(0, k * step)) {
            hasher.write(*data);
            ++fed;
        }
    }
    // With no line fed, the digest would rest on the size alone.
    if (fed == 0) return std::nullopt;
    return hasher.finish();
}

}  // namespace kestrel
