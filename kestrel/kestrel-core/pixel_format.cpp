/*
 * Describes pixel formats, turns them into text and hash input, and builds image descriptors from
 * them. A PixelFormat is either an enum value or a shared immutable definition; lookups go through
 * to_pixel_format_definition, which picks the custom definition if there is one and otherwise
 * indexes a static table by the enum value. The table, the name lists and the enums are therefore
 * tied together by position and have to change together. Plane order in a definition carries
 * through to hashing, equality, the debug text and the planes of a descriptor.
 */
#include "kestrel/kestrel-core/pixel_format.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/enum_name.hpp"
#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {

namespace {

// These lists follow the declaration order of their enums, because a value finds its text by
// position: Component::Cb has value 5 and is the sixth entry here. Inserting or moving an
// enumerator without the same change here would print wrong names.
constexpr std::string_view kComponentNames[] = {"Luma", "Red", "Green", "Blue", "Y", "Cb", "Cr", "Alpha"};
constexpr std::string_view kComponentTypeNames[] = {"Unsigned8",  "Signed8",  "Unsigned10", "Unsigned12",
                                                    "Unsigned16", "Signed16", "Unsigned32", "Signed32",
                                                    "Float16",    "Float32"};
constexpr std::string_view kChromaNames[] = {"None", "Subsampled411", "Subsampled420", "Subsampled422",
                                             "Subsampled444"};
constexpr std::string_view kEndiannessNames[] = {"Little", "Big"};
constexpr std::string_view kArrangementNames[] = {"Interleaved", "Planar", "PlanarCbCrComponentInterleaved",
                                                  "PlanarCbCrLineInterleaved"};
constexpr std::string_view kColorModelNames[] = {"RGB", "YCbCr"};
constexpr std::string_view kColorRangeNames[] = {"Full", "Limited"};
constexpr std::string_view kColorSpaceNames[] = {"Unspecified", "Rgb",      "Bt601",
                                                 "Bt709",       "Bt2020Cl", "Bt2020Ncl"};
constexpr std::string_view kFieldOrderNames[] = {"Unspecified",
                                                 "Progressive",
                                                 "InterlacedTopFieldFirst",
                                                 "InterlacedBottomFieldFirst",
                                                 "FieldSeparatedTopFieldFirst",
                                                 "FieldSeparatedBottomFieldFirst"};
constexpr std::string_view kPixelFormatNames[] = {
    "RGB24",       "BGR24",       "RGBA", "BGRA",    "ARGB",    "ABGR",    "ZRGB",
    "RGBZ",        "ZBGR",        "BGRZ", "YUV420P", "YUV422P", "YUV444P", "YUV420P10LE",
    "YUV422P10LE", "YUV444P10LE", "NV12", "P010LE",  "P010BE"};
// The array's size comes from its initialiser, so a name added or dropped without changing the
// count stops the build. Only the number is checked; the order still has to match NamedPixelFormat
// by hand.
static_assert(std::size(kPixelFormatNames) == kNamedPixelFormatCount);

using C = Component;

// Shared base of the 8-bit RGB formats, with and without alpha. The name is kept as a view, so the
// text passed in must outlive the definition; the table passes literals.
PixelFormatDefinition interleaved_rgb(std::string_view name, std::vector<Component> order, bool alpha) {
    PixelFormatDefinition d;
    d.name = name;
    d.color_model = ColorModel::RGB;
    d.component_type = ComponentType::Unsigned8;
    d.chroma_subsampling = ChromaSubsampling::None;
    d.component_arrangement = ComponentArrangement::Interleaved;
    // The outer braces make a list of one plane that holds all the components, so RGB24 becomes
    // [[Red, Green, Blue]] and not three planes.
    d.planar_component_order = {std::move(order)};
    d.component_endianness = ComponentEndianness::Little;
    d.supports_alpha = alpha;
    d.bits_per_component = 8;
    d.stored_bits_per_component = 8;
    return d;
}

// The caller gives both widths because they can differ: bits is the significant part of a sample,
// stored the space it takes in memory. P010LE passes 10 and 16, so a component takes two bytes
// although its type is Unsigned10.
PixelFormatDefinition ycbcr(std::string_view name, std::vector<std::vector<Component>> planes,
                            ComponentArrangement arrangement, ChromaSubsampling chroma, ComponentType type,
                            std::uint8_t bits, std::uint8_t stored,
                            ComponentEndianness endianness = ComponentEndianness::Little) {
    PixelFormatDefinition d;
    d.name = name;
    d.color_model = ColorModel::YCbCr;
    d.component_type = type;
    d.chroma_subsampling = chroma;
    d.component_arrangement = arrangement;
    d.planar_component_order = std::move(planes);
    d.component_endianness = endianness;
    d.supports_alpha = false;
    d.bits_per_component = bits;
    d.stored_bits_per_component = stored;
    return d;
}

// Built once, on the first lookup; read-only afterwards.
const std::array<PixelFormatDefinition, kNamedPixelFormatCount>& named_table() {
    // A function-local static is initialised under the language's own guard, so several threads
    // may make the first lookup at once. References into the table stay valid until static
    // destruction.
    static const std::array<PixelFormatDefinition, kNamedPixelFormatCount> table = [] {
        using A = ComponentArrangement;
        using S = ChromaSubsampling;
        using T = ComponentType;
        // The two plane layouts of the YCbCr formats: one plane per component, or Y followed by a
        // plane holding Cb and Cr, Cb first. Each entry gets its own copy, as ycbcr takes the
        // planes by value.
        const std::vector<std::vector<Component>> three = {{C::Y}, {C::Cb}, {C::Cr}};
        const std::vector<std::vector<Component>> semi = {{C::Y}, {C::Cb, C::Cr}};
        // Entries must stand in NamedPixelFormat order, since the enum value is the index: NV12 is
        // value 16 and so the seventeenth entry. A short list would still compile, and the missing
        // tail would be default definitions with an empty name and no planes.
        return std::array<PixelFormatDefinition, kNamedPixelFormatCount>{
            interleaved_rgb("RGB24", {C::Red, C::Green, C::Blue}, false),
            interleaved_rgb("BGR24", {C::Blue, C::Green, C::Red}, false),
            interleaved_rgb("RGBA", {C::Red, C::Green, C::Blue, C::Alpha}, true),
            interleaved_rgb("BGRA", {C::Blue, C::Green, C::Red, C::Alpha}, true),
            interleaved_rgb("ARGB", {C::Alpha, C::Red, C::Green, C::Blue}, true),
            interleaved_rgb("ABGR", {C::Alpha, C::Blue, C::Green, C::Red}, true),
            packed_32bit_rgb_definition("ZRGB", {C::Alpha, C::Red, C::Green, C::Blue}),
            packed_32bit_rgb_definition("RGBZ", {C::Red, C::Green, C::Blue, C::Alpha}),
            packed_32bit_rgb_definition("ZBGR", {C::Alpha, C::Blue, C::Green, C::Red}),
            packed_32bit_rgb_definition("BGRZ", {C::Blue, C::Green, C::Red, C::Alpha}),
            ycbcr("YUV420P", three, A::PlanarCbCrLineInterleaved, S::Subsampled420, T::Unsigned8, 8, 8),
            ycbcr("YUV422P", three, A::PlanarCbCrLineInterleaved, S::Subsampled422, T::Unsigned8, 8, 8),
            ycbcr("YUV444P", three, A::Planar, S::Subsampled444, T::Unsigned8, 8, 8),
            ycbcr("YUV420P10LE", three, A::PlanarCbCrLineInterleaved, S::Subsampled420, T::Unsigned10, 10,
                  16),
            ycbcr("YUV422P10LE", three, A::PlanarCbCrLineInterleaved, S::Subsampled422, T::Unsigned10, 10,
                  16),
            ycbcr("YUV444P10LE", three, A::Planar, S::Subsampled444, T::Unsigned10, 10, 16),
            ycbcr("NV12", semi, A::PlanarCbCrComponentInterleaved, S::Subsampled420, T::Unsigned8, 8, 8),
            ycbcr("P010LE", semi, A::PlanarCbCrComponentInterleaved, S::Subsampled420, T::Unsigned10, 10, 16),
            ycbcr("P010BE", semi, A::PlanarCbCrComponentInterleaved, S::Subsampled420, T::Unsigned10, 10, 16,
                  ComponentEndianness::Big),
        };
    }();
    return table;
}

}  // namespace

std::string_view debug(Component v) noexcept { return velmora::enum_name(v, kComponentNames); }
std::string_view debug(ComponentType v) noexcept { return velmora::enum_name(v, kComponentTypeNames); }
std::string_view debug(ChromaSubsampling v) noexcept { return velmora::enum_name(v, kChromaNames); }
std::string_view debug(ComponentEndianness v) noexcept { return velmora::enum_name(v, kEndiannessNames); }
std::string_view debug(ComponentArrangement v) noexcept { return velmora::enum_name(v, kArrangementNames); }
std::string_view debug(ColorModel v) noexcept { return velmora::enum_name(v, kColorModelNames); }
std::string_view debug(ColorRange v) noexcept { return velmora::enum_name(v, kColorRangeNames); }
std::string_view debug(ColorSpace v) noexcept { return velmora::enum_name(v, kColorSpaceNames); }
std::string_view debug(FieldOrder v) noexcept { return velmora::enum_name(v, kFieldOrderNames); }
std::string_view debug(NamedPixelFormat v) noexcept { return velmora::enum_name(v, kPixelFormatNames); }

// Writes the planes as nested lists first, then fits them into one line with the other fields.
// NV12's planes come out as [[Y], [Cb, Cr]], and a definition without planes gives [].
std::string PixelFormatDefinition::debug() const {
    std::string planes = "[";
    for (std::size_t p = 0; p < planar_component_order.size(); ++p) {
        if (p > 0) planes += ", ";
        planes += "[";
        for (std::size_t c = 0; c < planar_component_order[p].size(); ++c) {
            if (c > 0) planes += ", ";
            // The qualification is needed: inside this member function, a plain debug would find
            // the member and hide the free overloads.
            planes += kestrel::debug(planar_component_order[p][c]);
        }
        planes += "]";
    }
    planes += "]";
    // Doubled braces are fmt's escape for a literal brace. The two std::uint8_t widths print as
    // numbers, because fmt treats unsigned char as an integer.
    return fmt::format(
        "PixelFormatDefinition {{ name: \"{}\", color_model: {}, component_type: {}, "
        "chroma_subsampling: {}, component_arrangement: {}, planar_component_order: {}, "
        "component_endianness: {}, supports_alpha: {}, bits_per_component: {}, "
        "stored_bits_per_component: {} }}",
        name, kestrel::debug(color_model), kestrel::debug(component_type), kestrel::debug(chroma_subsampling),
        kestrel::debug(component_arrangement), planes, kestrel::debug(component_endianness),
        supports_alpha ? "true" : "false", bits_per_component, stored_bits_per_component);
}

// The fourth component is listed as Alpha to hold its place in the pixel, while supports_alpha
// stays false. ZRGB thus has the same component order as ARGB and differs in the flag and the
// name. Code that needs to know whether alpha counts must read the flag, not search the
// components.
PixelFormatDefinition packed_32bit_rgb_definition(std::string_view name,
                                                  const std::array<Component, 4>& components) {
    return interleaved_rgb(name, std::vector<Component>(components.begin(), components.end()), false);
}

// The private default constructor leaves named_ at RGB24, which means nothing once custom_ is set;
// the other methods test custom_ first. Copies of the format share the one definition. Its name is
// still a view, so the text behind it must outlive them all.
PixelFormat PixelFormat::custom(PixelFormatDefinition definition) {
    PixelFormat format;
    format.custom_ = std::make_shared<const PixelFormatDefinition>(std::move(definition));
    return format;
}

std::optional<NamedPixelFormat> PixelFormat::named() const noexcept {
    // Without this test a custom format would report the placeholder RGB24.
    if (custom_) return std::nullopt;
    return named_;
}

// For a named format the reference lasts as long as the static table. For a custom one it lasts
// only while some PixelFormat sharing the definition is alive, so don't keep it beyond a
// temporary.
const PixelFormatDefinition& PixelFormat::to_pixel_format_definition() const {
    if (custom_) return *custom_;
    return named_table()[static_cast<std::size_t>(named_)];
}

ChromaSubsampling PixelFormat::get_chroma_subsampling() const {
    return to_pixel_format_definition().chroma_subsampling;
}

std::uint32_t PixelFormat::get_bytes_per_component() const {
    // Uses the stored width, not the significant one: 8 gives 15 / 8 = 1, and the 10-bit formats
    // store 16, giving 23 / 8 = 2.
    return (std::uint32_t{to_pixel_format_definition().stored_bits_per_component} + 7) / 8;
}

std::vector<std::vector<Component>> PixelFormat::get_planar_component_order() const {
    return to_pixel_format_definition().planar_component_order;
}

std::string PixelFormat::debug() const {
    if (custom_) return "Custom(" + custom_->debug() + ")";
    return std::string(kestrel::debug(named_));
}

// Covers the same fields as the defaulted equality, so equal definitions feed equal input. A field
// added to the struct belongs here too. Enumerations go in by index, so reordering an enum changes
// the hashes of custom formats.
void PixelFormatDefinition::hash(KEHasher& hasher) const {
    hasher.write_str(name);
    hasher.write_usize(static_cast<std::size_t>(color_model));
    hasher.write_usize(static_cast<std::size_t>(component_type));
    hasher.write_usize(static_cast<std::size_t>(chroma_subsampling));
    hasher.write_usize(static_cast<std::size_t>(component_arrangement));
    hasher.write_usize(planar_component_order.size());
    for (const auto& plane : planar_component_order) {
        // The length before each plane keeps the splits apart: [[Y], [Cb, Cr]] feeds 2, 1, 4, 2,
        // 5, 6, while [[Y, Cb], [Cr]] feeds 2, 2, 4, 5, 1, 6.
        hasher.write_usize(plane.size());
        for (Component c : plane) hasher.write_usize(static_cast<std::size_t>(c));
    }
    hasher.write_usize(static_cast<std::size_t>(component_endianness));
    hasher.write_bool(supports_alpha);
    hasher.write_u8(bits_per_component);
    hasher.write_u8(stored_bits_per_component);
}

void PixelFormat::hash(KEHasher& hasher) const {
    if (custom_) {
        hasher.write_str("Custom");
        custom_->hash(hasher);
        return;
    }
    // A named format feeds its name alone, not its index or table entry. A custom format with the
    // same fields as a named one therefore feeds different input, in line with operator==, which
    // holds them unequal.
    hasher.write_str(kestrel::debug(named_));
}

bool operator==(const PixelFormat& a, const PixelFormat& b) noexcept {
    if (a.is_custom() != b.is_custom()) return false;
    // Past the check above both pointers are set, so dereferencing is valid. Copies share one
    // definition and are settled by the pointer comparison; separately built definitions are
    // compared field by field.
    if (a.is_custom()) return a.custom_ == b.custom_ || *a.custom_ == *b.custom_;
    return a.named_ == b.named_;
}

// Planes receive their components and nothing else: their size, offset, element bytes and stride
// stay 0 for the caller to fill in. NV12 yields two planes, the second with Cb and Cr, and neither
// is given the halved chroma size.
ImageDescriptor ImageDescriptor::for_format(const PixelFormat& format, std::uint64_t width,
                                            std::uint64_t height) {
    ImageDescriptor d;
    d.width = width;
    d.height = height;
    d.pixel_format = format;
    for (const auto& plane : format.to_pixel_format_definition().planar_component_order) {
        d.planes.push_back(ImagePlane{plane});
    }
    return d;
}

// The result is a copy, so changing it leaves the descriptor as it was. On NV12, Cb and Cr both
// return the second plane, while Luma returns nothing because the luma plane is listed as Y.
std::optional<ImagePlane> ImageDescriptor::find_plane_with_component(Component component) const {
    for (const auto& plane : planes) {
        if (std::find(plane.components.begin(), plane.components.end(), component) !=
            plane.components.end()) {
            return plane;
        }
    }
    return std::nullopt;
}

}  // namespace kestrel
