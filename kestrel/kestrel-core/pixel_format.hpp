// Pixel formats: nineteen named formats and custom definitions, the small enumerations they are
// built from, and image descriptors with the plane lookup by component.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/time.hpp"

namespace kestrel {

class KEHasher;

enum class Component : std::uint8_t { Luma, Red, Green, Blue, Y, Cb, Cr, Alpha };
enum class ComponentType : std::uint8_t {
    Unsigned8,
    Signed8,
    Unsigned10,
    Unsigned12,
    Unsigned16,
    Signed16,
    Unsigned32,
    Signed32,
    Float16,
    Float32,
};
enum class ChromaSubsampling : std::uint8_t {
    None,
    Subsampled411,
    Subsampled420,
    Subsampled422,
    Subsampled444,
};
enum class ComponentEndianness : std::uint8_t { Little, Big };
enum class ComponentArrangement : std::uint8_t {
    Interleaved,
    Planar,
    PlanarCbCrComponentInterleaved,
    PlanarCbCrLineInterleaved,
};
enum class ColorModel : std::uint8_t { RGB, YCbCr };

// How an image's samples map onto the signal range.
enum class ColorRange : std::uint8_t { Full, Limited };
// The colour space an image's samples are coded in.
enum class ColorSpace : std::uint8_t { Unspecified, Rgb, Bt601, Bt709, Bt2020Cl, Bt2020Ncl };
// Whether and how an image's lines belong to two fields.
enum class FieldOrder : std::uint8_t {
    Unspecified,
    Progressive,
    InterlacedTopFieldFirst,
    InterlacedBottomFieldFirst,
    FieldSeparatedTopFieldFirst,
    FieldSeparatedBottomFieldFirst,
};

// Display and debug forms: the value's name ("Luma", "Subsampled420", "YCbCr", ...).
std::string_view debug(Component v) noexcept;
std::string_view debug(ComponentType v) noexcept;
std::string_view debug(ChromaSubsampling v) noexcept;
std::string_view debug(ComponentEndianness v) noexcept;
std::string_view debug(ComponentArrangement v) noexcept;
std::string_view debug(ColorModel v) noexcept;
std::string_view debug(ColorRange v) noexcept;
std::string_view debug(ColorSpace v) noexcept;
std::string_view debug(FieldOrder v) noexcept;

struct PixelFormatDefinition {
    std::string_view name;  // static text
    ColorModel color_model = ColorModel::RGB;
    ComponentType component_type = ComponentType::Unsigned8;
    ChromaSubsampling chroma_subsampling = ChromaSubsampling::None;
    ComponentArrangement component_arrangement = ComponentArrangement::Interleaved;
    // The planes in memory order; inside each plane the components in storage order.
    std::vector<std::vector<Component>> planar_component_order;
    ComponentEndianness component_endianness = ComponentEndianness::Little;
    bool supports_alpha = false;
    std::uint8_t bits_per_component = 8;
    std::uint8_t stored_bits_per_component = 8;

    // "PixelFormatDefinition { name: \"RGB24\", color_model: RGB, ... }"
    std::string debug() const;

    // All ten fields in order: the name as a text, enumerations as 64-bit indices, the plane list
    // as its length then each plane's length and component indices, the flag and the two widths.
    void hash(KEHasher& hasher) const;

    // Field by field over all ten fields.
    friend bool operator==(const PixelFormatDefinition&, const PixelFormatDefinition&) = default;
};

// The definition of a 4-byte packed RGB format without alpha: one interleaved plane with the four
// components in the given order, Little, no subsampling, Unsigned8, 8 / 8 bits.
PixelFormatDefinition packed_32bit_rgb_definition(std::string_view name,
                                                  const std::array<Component, 4>& components);

enum class NamedPixelFormat : std::uint8_t {
    RGB24,
    BGR24,
    RGBA,
    BGRA,
    ARGB,
    ABGR,
    ZRGB,
    RGBZ,
    ZBGR,
    BGRZ,
    YUV420P,
    YUV422P,
    YUV444P,
    YUV420P10LE,
    YUV422P10LE,
    YUV444P10LE,
    NV12,
    P010LE,
    P010BE,
};
inline constexpr std::size_t kNamedPixelFormatCount = 19;

// "RGB24" ... "P010BE".
std::string_view debug(NamedPixelFormat v) noexcept;

// A named format or a custom definition.
class PixelFormat {
public:
    PixelFormat(NamedPixelFormat named) noexcept : named_(named) {}  // NOLINT: implicit by design
    static PixelFormat custom(PixelFormatDefinition definition);

    bool is_custom() const noexcept { return custom_ != nullptr; }
    // The named format; nothing for a custom one.
    std::optional<NamedPixelFormat> named() const noexcept;

    // A custom format's own definition, else the entry of the process-wide table.
    const PixelFormatDefinition& to_pixel_format_definition() const;
    ChromaSubsampling get_chroma_subsampling() const;
    // stored_bits_per_component rounded up to whole bytes.
    std::uint32_t get_bytes_per_component() const;
    std::vector<std::vector<Component>> get_planar_component_order() const;

    // The name for a named format; "Custom(<definition debug form>)" for a custom one.
    std::string debug() const;

    // Feeds the variant's name as a text ("NV12", "Custom"); a custom format then feeds its whole
    // definition, so two different custom formats hash apart.
    void hash(KEHasher& hasher) const;

    // Same named format, or both custom with equal definitions.
    friend bool operator==(const PixelFormat& a, const PixelFormat& b) noexcept;

private:
    PixelFormat() = default;
    NamedPixelFormat named_ = NamedPixelFormat::RGB24;
    std::shared_ptr<const PixelFormatDefinition> custom_;  // immutable, shared by copies
};

// One plane of an image: the components it carries, in storage order, and its layout. Line y of
// the plane starts at the image's base + offset + y * line_stride; its visible part is
// |element_bytes * width| bytes.
struct ImagePlane {
    std::vector<Component> components;
    std::uint64_t width = 0;         // elements per line
    std::uint64_t height = 0;        // lines
    std::int64_t offset = 0;         // bytes from the image's base to the plane's first line
    std::int64_t element_bytes = 0;  // bytes of one element: bytes per component * components
    std::int64_t line_stride = 0;    // bytes from one line to the next

    friend bool operator==(const ImagePlane&, const ImagePlane&) = default;
};

// Geometry, planes and signal description of one image.
struct ImageDescriptor {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::optional<PixelFormat> pixel_format;
    std::vector<ImagePlane> planes;
    Timestamp presentation_time;
    ColorRange color_range = ColorRange::Full;
    ColorSpace color_space = ColorSpace::Unspecified;
    FieldOrder field_order = FieldOrder::Unspecified;

    // A descriptor whose planes follow the format's plane order.
    static ImageDescriptor for_format(const PixelFormat& format, std::uint64_t width, std::uint64_t height);

    // A copy of the first plane that carries the component; nothing when none does.
    std::optional<ImagePlane> find_plane_with_component(Component component) const;
};

}  // namespace kestrel
