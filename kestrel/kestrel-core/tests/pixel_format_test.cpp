/*
 * Pins down the pixel format descriptions: the definition behind each named format, plane lookup
 * and byte sizes, equality and hashing, and the debug texts. Named formats are checked against a
 * hand-written table, while custom ones are built from a packed RGB definition that the tests then
 * alter one field at a time. Equality, hash and debug text are examined on the same few formats,
 * so that a named format, a custom copy of it and a slightly changed custom one can be told apart
 * by each.
 */
#include "kestrel/kestrel-core/pixel_format.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {
namespace {

using C = Component;
using N = NamedPixelFormat;

// Runs one format through a fresh hasher, so two results differ only through what the format
// itself feeds in.
Hash128 content_hash(const PixelFormat& f) {
    KEHasher h;
    f.hash(h);
    return h.finish_u128();
}

// Each row spells out the full expected definition by hand instead of deriving it, so a change to
// any field of a named format shows up as a mismatch here.
TEST(PixelFormat, NamedDefinitionsTable) {
    struct Row {
        N format;
        ColorModel model;
        // The outer list is the planes in order and the inner one the components within a plane:
        // {{Y}, {Cb, Cr}} is two planes, the second shared.
        std::vector<std::vector<Component>> planes;
        ComponentArrangement arrangement;
        ChromaSubsampling chroma;
        ComponentType type;
        // Significant bits against the bits each component occupies in storage; the 10-bit formats
        // take 16.
        int bits, stored;
        // Not derivable from the planes: ZRGB lists an Alpha component in first position, yet its
        // flag is false, and this flag is what separates its row from that of ARGB, apart from the
        // name.
        bool alpha;
        ComponentEndianness endianness;
    };
    using A = ComponentArrangement;
    using S = ChromaSubsampling;
    using T = ComponentType;
    const auto L = ComponentEndianness::Little;
    // The planar 8-bit and 10-bit rows use the line-interleaved arrangement when chroma is
    // subsampled 4:2:0 or 4:2:2, but plain Planar for 4:4:4. P010LE and P010BE differ only in name
    // and endianness.
    const std::vector<Row> rows = {
        {N::RGB24,
         ColorModel::RGB,
         {{C::Red, C::Green, C::Blue}},
         A::Interleaved,
         S::None,
         T::Unsigned8,
         8,
         8,
         false,
         L},
        {N::BGR24,
         ColorModel::RGB,
         {{C::Blue, C::Green, C::Red}},
         A::Interleaved,
         S::None,
         T::Unsigned8,
         8,
         8,
         false,
         L},
        {N::RGBA,
         ColorModel::RGB,
         {{C::Red, C::Green, C::Blue, C::Alpha}},
         A::Interleaved,
         S::None,
         T::Unsigned8,
         8,
         8,
         true,
         L},
        {N::BGRA,
         ColorModel::RGB,
         {{C::Blue, C::Green, C::Red, C::Alpha}},
         A::Interleaved,
         S::None,
         T::Unsigned8,
         8,
         8,
         true,
         L},
        {N::ARGB,
         ColorModel::RGB,
         {{C::Alpha, C::Red, C::Green, C::Blue}},
         A::Interleaved,
         S::None,
         T::Unsigned8,
         8,
         8,
         true,
         L},
        {N::ABGR,
         ColorModel::RGB,
         {{C::Alpha, C::Blue, C::Green, C::Red}},
         A::Interleaved,
         S::None,
         T::Unsigned8,
         8,
         8,
         true,
         L},
        {N::ZRGB,
         ColorModel::RGB,
         {{C::Alpha, C::Red, C::Green, C::Blue}},
         A::Interleaved,
         S::None,
         T::Unsigned8,
         8,
         8,
         false,
         L},
        {N::RGBZ,
         ColorModel::RGB,
         {{C::Red, C::Green, C::Blue, C::Alpha}},
         A::Interleaved,
         S::None,
         T::Unsigned8,
         8,
         8,
         false,
         L},
        {N::ZBGR,
         ColorModel::RGB,
         {{C::Alpha, C::Blue, C::Green, C::Red}},
         A::Interleaved,
         S::None,
         T::Unsigned8,
         8,
         8,
         false,
         L},
        {N::BGRZ,
         ColorModel::RGB,
         {{C::Blue, C::Green, C::Red, C::Alpha}},
         A::Interleaved,
         S::None,
         T::Unsigned8,
         8,
         8,
         false,
         L},
        {N::YUV420P,
         ColorModel::YCbCr,
         {{C::Y}, {C::Cb}, {C::Cr}},
         A::PlanarCbCrLineInterleaved,
         S::Subsampled420,
         T::Unsigned8,
         8,
         8,
         false,
         L},
        {N::YUV422P,
         ColorModel::YCbCr,
         {{C::Y}, {C::Cb}, {C::Cr}},
         A::PlanarCbCrLineInterleaved,
         S::Subsampled422,
         T::Unsigned8,
         8,
         8,
         false,
         L},
        {N::YUV444P,
         ColorModel::YCbCr,
         {{C::Y}, {C::Cb}, {C::Cr}},
         A::Planar,
         S::Subsampled444,
         T::Unsigned8,
         8,
         8,
         false,
         L},
        {N::YUV420P10LE,
         ColorModel::YCbCr,
         {{C::Y}, {C::Cb}, {C::Cr}},
         A::PlanarCbCrLineInterleaved,
         S::Subsampled420,
         T::Unsigned10,
         10,
         16,
         false,
         L},
        {N::YUV422P10LE,
         ColorModel::YCbCr,
         {{C::Y}, {C::Cb}, {C::Cr}},
         A::PlanarCbCrLineInterleaved,
         S::Subsampled422,
         T::Unsigned10,
         10,
         16,
         false,
         L},
        {N::YUV444P10LE,
         ColorModel::YCbCr,
         {{C::Y}, {C::Cb}, {C::Cr}},
         A::Planar,
         S::Subsampled444,
         T::Unsigned10,
         10,
         16,
         false,
         L},
        {N::NV12,
         ColorModel::YCbCr,
         {{C::Y}, {C::Cb, C::Cr}},
         A::PlanarCbCrComponentInterleaved,
         S::Subsampled420,
         T::Unsigned8,
         8,
         8,
         false,
         L},
        {N::P010LE,
         ColorModel::YCbCr,
         {{C::Y}, {C::Cb, C::Cr}},
         A::PlanarCbCrComponentInterleaved,
         S::Subsampled420,
         T::Unsigned10,
         10,
         16,
         false,
         L},
        {N::P010BE,
         ColorModel::YCbCr,
         {{C::Y}, {C::Cb, C::Cr}},
         A::PlanarCbCrComponentInterleaved,
         S::Subsampled420,
         T::Unsigned10,
         10,
         16,
         false,
         ComponentEndianness::Big},
    };
    // Stops the test when the table and the number of named formats disagree, so a format added to
    // the count needs a row here too.
    ASSERT_EQ(rows.size(), kNamedPixelFormatCount);
    for (const auto& r : rows) {
        const PixelFormatDefinition& d = PixelFormat(r.format).to_pixel_format_definition();
        // Adds the format's name to any failure below, since the expectations themselves don't
        // show which row was being checked.
        SCOPED_TRACE(std::string(debug(r.format)));
        EXPECT_EQ(d.name, debug(r.format));
        EXPECT_EQ(d.color_model, r.model);
        EXPECT_EQ(d.planar_component_order, r.planes);
        EXPECT_EQ(d.component_arrangement, r.arrangement);
        EXPECT_EQ(d.chroma_subsampling, r.chroma);
        EXPECT_EQ(d.component_type, r.type);
        EXPECT_EQ(d.bits_per_component, r.bits);
        EXPECT_EQ(d.stored_bits_per_component, r.stored);
        EXPECT_EQ(d.supports_alpha, r.alpha);
        EXPECT_EQ(d.component_endianness, r.endianness);
    }
}

TEST(PixelFormat, EdgeCases) {
    // NV12's second plane carries Cb then Cr; the lookup for Cr finds it.
    auto nv12 = ImageDescriptor::for_format(N::NV12, 1920, 1080);
    // Fatal, because the lookups that follow make sense only with a separate luma and chroma
    // plane.
    ASSERT_EQ(nv12.planes.size(), 2u);
    auto cr = nv12.find_plane_with_component(C::Cr);
    ASSERT_TRUE(cr.has_value());
    // The lookup returns the whole plane that contains the component, so asking for Cr also brings
    // back Cb.
    EXPECT_EQ(cr->components, (std::vector<Component>{C::Cb, C::Cr}));
    EXPECT_EQ(nv12.find_plane_with_component(C::Y)->components, std::vector<Component>{C::Y});
    // A component that no plane carries gives an empty result rather than a fallback plane.
    EXPECT_FALSE(ImageDescriptor::for_format(N::YUV420P, 2, 2).find_plane_with_component(C::Alpha));

    struct Bytes {
        N format;
        std::uint32_t bytes;
    };
    // The size follows the stored bits, not the significant ones: 10-bit samples stored in 16 bits
    // take 2 bytes, while RGB24 takes 1 because the figure is per component, not per pixel.
    for (auto [format, bytes] : std::vector<Bytes>{{N::RGB24, 1}, {N::YUV420P10LE, 2}, {N::P010BE, 2}}) {
        EXPECT_EQ(PixelFormat(format).get_bytes_per_component(), bytes) << debug(format);
    }
    EXPECT_EQ(PixelFormat(N::YUV422P).get_chroma_subsampling(), ChromaSubsampling::Subsampled422);
    EXPECT_EQ(PixelFormat(N::RGBA).get_chroma_subsampling(), ChromaSubsampling::None);

    PixelFormatDefinition own = packed_32bit_rgb_definition("XRGB", {C::Alpha, C::Red, C::Green, C::Blue});
    // Twelve is not a whole number of bytes, so this tests rounding up: 12 bits need 2 bytes,
    // where a truncating division by 8 would give 1.
    own.stored_bits_per_component = 12;
    PixelFormat custom = PixelFormat::custom(own);
    EXPECT_EQ(custom.to_pixel_format_definition(), own);
    EXPECT_EQ(custom.get_bytes_per_component(), 2u);
    // A custom format reports no named counterpart.
    EXPECT_FALSE(custom.named().has_value());
}

TEST(PixelFormat, EqualityHashAndDebug) {
    PixelFormatDefinition a = packed_32bit_rgb_definition("XRGB", {C::Alpha, C::Red, C::Green, C::Blue});
    PixelFormatDefinition b = a;
    // The single difference between the two definitions, so the inequality and the differing
    // hashes below can come from nothing else.
    b.bits_per_component = 6;
    PixelFormat ca = PixelFormat::custom(a);
    PixelFormat ca2 = PixelFormat::custom(a);
    PixelFormat cb = PixelFormat::custom(b);
    EXPECT_EQ(ca, ca2);
    EXPECT_NE(ca, cb);
    // The named ZRGB has the same fields but another name: not equal.
    EXPECT_NE(ca, PixelFormat(N::ZRGB));
    // Here even the name matches, so equality must also look at whether a format is named or
    // custom, not just at the definition's fields.
    EXPECT_NE(PixelFormat::custom(PixelFormat(N::ZRGB).to_pixel_format_definition()), PixelFormat(N::ZRGB));
    EXPECT_EQ(PixelFormat(N::NV12), PixelFormat(N::NV12));
    EXPECT_NE(PixelFormat(N::NV12), PixelFormat(N::P010LE));

    // Equal formats hash alike; different custom definitions (here one field apart) hash apart,
    // and a custom copy of a named format hashes apart from the named one.
    EXPECT_EQ(content_hash(ca), content_hash(ca2));
    EXPECT_NE(content_hash(ca), content_hash(cb));
    PixelFormatDefinition planes_moved = a;
    // Flattened, the components still read Alpha, Red, Green, Blue; only the plane boundary is
    // new. The hash therefore has to take in how the components are grouped, not merely their
    // sequence.
    planes_moved.planar_component_order = {{C::Alpha, C::Red}, {C::Green, C::Blue}};
    EXPECT_NE(content_hash(ca), content_hash(PixelFormat::custom(planes_moved)));
    EXPECT_NE(content_hash(PixelFormat::custom(PixelFormat(N::ZRGB).to_pixel_format_definition())),
              content_hash(PixelFormat(N::ZRGB)));
    EXPECT_NE(content_hash(PixelFormat(N::NV12)), content_hash(PixelFormat(N::P010LE)));
    KEHasher name;
    name.write_str("NV12");
    // Fixes the exact input of a named format's hash: its name written as a string and nothing
    // more. Feeding in a tag or an enum value as well would change the hash and fail here.
    EXPECT_EQ(content_hash(PixelFormat(N::NV12)), name.finish_u128());

    EXPECT_EQ(PixelFormat(N::YUV420P10LE).debug(), "YUV420P10LE");
    // The named format prints as its bare name, while a custom one prints every field. Field
    // order, spacing and quoting are all part of the expected text, and it also shows the values
    // the packed RGB helper fills in, such as supports_alpha false and 8 stored bits.
    EXPECT_EQ(ca.debug(),
              "Custom(PixelFormatDefinition { name: \"XRGB\", color_model: RGB, component_type: "
              "Unsigned8, chroma_subsampling: None, component_arrangement: Interleaved, "
              "planar_component_order: [[Alpha, Red, Green, Blue]], component_endianness: Little, "
              "supports_alpha: false, bits_per_component: 8, stored_bits_per_component: 8 })");
}

// Compares enum texts exactly, so renaming a value's text fails here, and then checks the defaults
// of a descriptor that nobody has filled in.
TEST(PixelFormat, ImageSignalDescriptionTexts) {
    const std::vector<std::pair<FieldOrder, std::string_view>> orders = {
        {FieldOrder::Unspecified, "Unspecified"},
        {FieldOrder::Progressive, "Progressive"},
        {FieldOrder::InterlacedTopFieldFirst, "InterlacedTopFieldFirst"},
        {FieldOrder::InterlacedBottomFieldFirst, "InterlacedBottomFieldFirst"},
        {FieldOrder::FieldSeparatedTopFieldFirst, "FieldSeparatedTopFieldFirst"},
        {FieldOrder::FieldSeparatedBottomFieldFirst, "FieldSeparatedBottomFieldFirst"},
    };
    for (const auto& [order, text] : orders) EXPECT_EQ(debug(order), text);
    EXPECT_EQ(debug(ColorRange::Limited), "Limited");
    EXPECT_EQ(debug(ColorSpace::Bt2020Ncl), "Bt2020Ncl");

    // A fresh descriptor is full range, unspecified space and order, at time zero; planes compare
    // by their layout as well as their components.
    ImageDescriptor d;
    EXPECT_EQ(d.color_range, ColorRange::Full);
    EXPECT_EQ(d.color_space, ColorSpace::Unspecified);
    EXPECT_EQ(d.field_order, FieldOrder::Unspecified);
    EXPECT_EQ(d.presentation_time.samples, 0.0);
    ImagePlane a{{C::Y}, 1920, 1080, 0, 1, 1920};
    // Starting from a copy leaves the stride as the one possible cause of the inequality.
    ImagePlane b = a;
    b.line_stride = -1920;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrel
