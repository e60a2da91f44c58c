/*
 * Converts the delivery types to and from JSON, with a read and a write for each. Types with a
 * kind pass through read_tagged and begin_tagged, which match the tag's text to the enumerator by
 * its position in a name table; then just the fields of that kind are read or written. Plain
 * enumerations use the same sort of table, and most records describe their fields in one list for
 * both directions. Nested values go through the codec of their own type. A failed read returns an
 * Error and no partly filled value.
 */
#include "model/delivery/delivery_json.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>

#include "base/json/json.hpp"
#include "model/routing/routing_json.hpp"
#include "model/time/time_json.hpp"
#include "model/tracks/tracks_json.hpp"

namespace velmora::json {

namespace {

namespace d = velmora::delivery;

// T appears only in the return type and cannot be deduced, so callers must name it.
template <class T>
std::expected<T, Error> delivery_fail(Error e) {
    return std::unexpected(std::move(e));
}

// In these tables a name's position is the numeric value of its enumerator: "role" at position 1
// reads as the filter kind with value 1. The order must therefore follow the enumeration, and a
// new enumerator needs its name at the matching position. The texts are what documents store, so
// renaming one makes existing documents unreadable here.
constexpr std::array<std::string_view, 3> kFilterTags{"all", "role", "only"};
constexpr std::array<std::string_view, 4> kSourceTags{"mix", "bus", "group", "each"};
constexpr std::array<std::string_view, 3> kSpanTags{"timeline", "content", "marked"};
constexpr std::array<std::string_view, 3> kTailTags{"none", "fixed", "until_quiet"};
constexpr std::array<std::string_view, 4> kContainerNames{"wav", "aiff", "caf", "flac"};
constexpr std::array<std::string_view, 2> kDepthNames{"sixteen", "twenty_four"};
constexpr std::array<std::string_view, 3> kDitherNames{"none", "tpdf", "tpdf_shaped"};
constexpr std::array<std::string_view, 3> kEncodingTags{"pcm_int", "pcm_float32", "flac"};
constexpr std::array<std::string_view, 2> kRateTags{"session", "convert"};
constexpr std::array<std::string_view, 3> kCollisionNames{"refuse", "suffix", "overwrite"};
constexpr std::array<std::string_view, 3> kNormalizeTags{"off", "to_target", "to_peak"};
constexpr std::array<std::string_view, 2> kChainNames{"print", "bypass"};

// Reads an internally tagged value: `fields(reader, index, out)` binds the
// fields of the variant found (nothing for a variant without data).
template <class T, class Fields>
std::expected<T, Error> read_tagged(const Value& v, std::string_view tag,
                                    std::span<const std::string_view> names, std::string_view enum_name,
                                    const Fields& fields) {
    // The tag is resolved first because it decides which other fields the object should have. An
    // unknown tag ends the read before any field is bound.
    TaggedReader t(v, tag, names, enum_name);
    auto index = t.variant();
    if (!index) return delivery_fail<T>(std::move(index.error()));
    // Starts from the defaults, so the fields of the kinds not chosen keep their default values.
    T out;
    out.kind = static_cast<typename T::Kind>(*index);
    StructReader r(v, enum_name);
    // The callback returns nothing, so a bad field does not show here. Such errors come out of the
    // finish below, and out may be returned only after that has succeeded.
    fields(r, out);
    if (auto done = t.finish(r); !done) return delivery_fail<T>(std::move(done.error()));
    return out;
}

// Opens the object of a tagged value and writes its tag; the caller writes the
// variant's fields and closes it.
void begin_tagged(Writer& w, std::string_view tag, std::string_view name) {
    // The object stays open on return, so each caller must end with end_object, even for a kind
    // that has no fields.
    w.begin_object();
    w.key(tag);
    w.string(name);
}

template <class E, std::size_t N>
std::string_view name_of(E value, const std::array<std::string_view, N>& names) {
    // The index is not checked against N: the value must be one of the enumerators that the table
    // covers.
    return names[static_cast<std::size_t>(value)];
}

// The generic parameters let one list serve reading and writing, so keys and order cannot differ
// between the two. A range without "handles" or "tail" still reads, giving zero handles and a
// default Tail, while "span" has no such fallback.
constexpr auto range_fields = [](auto& f, auto& x) {
    f.field("span", x.span).field_or("handles", x.handles, Samples{}).field_or("tail", x.tail, d::Tail{});
};

constexpr auto format_fields = [](auto& f, auto& x) {
    f.field("container", x.container)
        .field("encoding", x.encoding)
        .field("rate", x.rate)
        .field("layout", x.layout);
};

constexpr auto naming_fields = [](auto& f, auto& x) {
    f.field("pattern", x.pattern).field("on_collision", x.on_collision);
};

// Of these fields loudness alone may be null, which stands for an artifact that has no target of
// its own.
constexpr auto artifact_fields = [](auto& f, auto& x) {
    f.field("id", x.id)
        .field("name", x.name)
        .field("enabled", x.enabled)
        .field("source", x.source)
        .field("range", x.range)
        .field("format", x.format)
        .field("naming", x.naming)
        .nullable("loudness", x.loudness)
        .field("normalize", x.normalize)
        .field("master_chain", x.master_chain);
};

constexpr auto stamp_fields = [](auto& f, auto& x) {
    f.field("date", x.date).field("at", x.at).field("machine", x.machine);
};

// A file that was not measured has null under "measured".
constexpr auto record_fields = [](auto& f, auto& x) {
    f.field("at", x.at)
        .field("artifact", x.artifact)
        .field("file_name", x.file_name)
        .field("format", x.format)
        .field("range", x.range)
        .field("revision", x.revision)
        .nullable("measured", x.measured);
};

// A true peak: a finite number, or null for the minus infinity of silence.
std::expected<float, Error> read_true_peak(const Value& v) {
    // JSON has no number for infinity. Null has to be handled before read_finite_f32, which is
    // there for ordinary numbers.
    if (v.is_null()) return -std::numeric_limits<float>::infinity();
    return read_finite_f32(v);
}

}  // namespace

// ------------------------------------------------------------ tagged values

std::expected<d::TrackFilter, Error> Codec<d::TrackFilter>::read(const Value& v) {
    return read_tagged<d::TrackFilter>(v, "filter", kFilterTags, "TrackFilter",
                                       [](StructReader& r, d::TrackFilter& x) {
                                           // "all" needs no further field, so neither condition
                                           // holds and the tag alone is enough.
                                           if (x.kind == d::TrackFilter::Role) r.field("role", x.role);
                                           if (x.kind == d::TrackFilter::Only) r.field("tracks", x.tracks);
                                       });
}

void Codec<d::TrackFilter>::write(Writer& w, const d::TrackFilter& x) {
    // The conditions here must match those in read. A field written for the wrong kind, or left
    // out for the right one, would break the round trip.
    begin_tagged(w, "filter", name_of(x.kind, kFilterTags));
    if (x.kind == d::TrackFilter::Role) w.field("role", x.role);
    if (x.kind == d::TrackFilter::Only) w.field("tracks", x.tracks);
    w.end_object();
}

std::expected<d::ArtifactSource, Error> Codec<d::ArtifactSource>::read(const Value& v) {
    return read_tagged<d::ArtifactSource>(v, "of", kSourceTags, "ArtifactSource",
                                          [](StructReader& r, d::ArtifactSource& x) {
                                              // The key is "id" although the member is bus; write
                                              // uses the same key.
                                              if (x.kind == d::ArtifactSource::Bus) r.field("id", x.bus);
                                              if (x.kind == d::ArtifactSource::Group)
                                                  r.field("members", x.members);
                                              if (x.kind == d::ArtifactSource::Each)
                                                  r.field("filter", x.filter);
                                          });
}

void Codec<d::ArtifactSource>::write(Writer& w, const d::ArtifactSource& x) {
    begin_tagged(w, "of", name_of(x.kind, kSourceTags));
    if (x.kind == d::ArtifactSource::Bus) w.field("id", x.bus);
    if (x.kind == d::ArtifactSource::Group) w.field("members", x.members);
    // The filter is a tagged object of its own, so the key "filter" occurs at two levels: {"of":
    // "each", "filter": {"filter": "all"}}.
    if (x.kind == d::ArtifactSource::Each) w.field("filter", x.filter);
    w.end_object();
}

std::expected<d::RangeSpan, Error> Codec<d::RangeSpan>::read(const Value& v) {
    return read_tagged<d::RangeSpan>(v, "span", kSpanTags, "RangeSpan", [](StructReader& r, d::RangeSpan& x) {
        if (x.kind == d::RangeSpan::Marked) r.field("start", x.start).field("end", x.end);
    });
}

void Codec<d::RangeSpan>::write(Writer& w, const d::RangeSpan& x) {
    begin_tagged(w, "span", name_of(x.kind, kSpanTags));
    // Start and end mean something for a marked span only, so the other kinds write just their
    // tag.
    if (x.kind == d::RangeSpan::Marked) {
        w.field("start", x.start);
        w.field("end", x.end);
    }
    w.end_object();
}

std::expected<d::Tail, Error> Codec<d::Tail>::read(const Value& v) {
    return read_tagged<d::Tail>(v, "tail", kTailTags, "Tail", [](StructReader& r, d::Tail& x) {
        if (x.kind == d::Tail::Fixed) r.field("length", x.length);
        // The floor must be a finite number, hence its own reader; hold and cap use the ordinary
        // readers of their types.
        if (x.kind == d::Tail::UntilQuiet)
            r.field_with("floor_dbfs", x.floor_dbfs, read_finite_f32)
                .field("hold", x.hold)
                .field("cap", x.cap);
    });
}

void Codec<d::Tail>::write(Writer& w, const d::Tail& x) {
    // A tail of kind None passes both conditions below and becomes {"tail": "none"}.
    begin_tagged(w, "tail", name_of(x.kind, kTailTags));
    if (x.kind == d::Tail::Fixed) w.field("length", x.length);
    if (x.kind == d::Tail::UntilQuiet) {
        w.field("floor_dbfs", x.floor_dbfs);
        w.field("hold", x.hold);
        w.field("cap", x.cap);
    }
    w.end_object();
}

std::expected<d::Encoding, Error> Codec<d::Encoding>::read(const Value& v) {
    return read_tagged<d::Encoding>(v, "encoding", kEncodingTags, "Encoding",
                                    [](StructReader& r, d::Encoding& x) {
                                        // Integer PCM has a depth and a dither, FLAC has a depth
                                        // only, and 32-bit float has neither. A FLAC encoding is
                                        // stored as {"encoding": "flac", "depth": "twenty_four"}.
                                        if (x.kind == d::Encoding::PcmInt)
                                            r.field("depth", x.depth).field("dither", x.dither);
                                        if (x.kind == d::Encoding::Flac) r.field("depth", x.depth);
                                    });
}

void Codec<d::Encoding>::write(Writer& w, const d::Encoding& x) {
    begin_tagged(w, "encoding", name_of(x.kind, kEncodingTags));
    if (x.kind == d::Encoding::PcmInt) {
        w.field("depth", x.depth);
        w.field("dither", x.dither);
    }
    // The dither of a FLAC encoding is not stored, so a value set there comes back as the default
    // after a round trip.
    if (x.kind == d::Encoding::Flac) w.field("depth", x.depth);
    w.end_object();
}

std::expected<d::RateChoice, Error> Codec<d::RateChoice>::read(const Value& v) {
    return read_tagged<d::RateChoice>(v, "rate", kRateTags, "RateChoice",
                                      [](StructReader& r, d::RateChoice& x) {
                                          // The session's rate is stored as a tag without a
                                          // number; hz then keeps its default.
                                          if (x.kind == d::RateChoice::Convert) r.field("hz", x.hz);
                                      });
}

void Codec<d::RateChoice>::write(Writer& w, const d::RateChoice& x) {
    begin_tagged(w, "rate", name_of(x.kind, kRateTags));
    if (x.kind == d::RateChoice::Convert) w.field("hz", x.hz);
    w.end_object();
}

std::expected<d::Normalization, Error> Codec<d::Normalization>::read(const Value& v) {
    return read_tagged<d::Normalization>(v, "normalize", kNormalizeTags, "Normalization",
                                         [](StructReader& r, d::Normalization& x) {
                                             // Only a peak target stores a level. "to_target"
                                             // carries none here.
                                             if (x.kind == d::Normalization::ToPeak)
                                                 r.field_with("dbfs", x.dbfs, read_finite_f32);
                                         });
}

void Codec<d::Normalization>::write(Writer& w, const d::Normalization& x) {
    begin_tagged(w, "normalize", name_of(x.kind, kNormalizeTags));
    if (x.kind == d::Normalization::ToPeak) w.field("dbfs", x.dbfs);
    w.end_object();
}

// ------------------------------------------------------------ plain names

#define VELMORA_DELIVERY_ENUM(T, names)                                                       \
    std::expected<T, Error> Codec<T>::read(const Value& v) { return read_enum<T>(v, names); } \
    void Codec<T>::write(Writer& w, const T& x) { write_enum(w, x, names); }

// Each use expands to both a read and a write over the same table, so the two directions cannot
// disagree. These values are bare strings: the first master chain value is stored as "print", the
// second as "bypass".
VELMORA_DELIVERY_ENUM(d::Container, kContainerNames)
VELMORA_DELIVERY_ENUM(d::BitDepth, kDepthNames)
VELMORA_DELIVERY_ENUM(d::Dither, kDitherNames)
VELMORA_DELIVERY_ENUM(d::OnCollision, kCollisionNames)
VELMORA_DELIVERY_ENUM(d::MasterChain, kChainNames)

#undef VELMORA_DELIVERY_ENUM

// ------------------------------------------------------------ records

VELMORA_JSON_RECORD_CODEC(d::ExportRange, "ExportRange", range_fields)
VELMORA_JSON_RECORD_CODEC(d::ExportFormat, "ExportFormat", format_fields)
VELMORA_JSON_RECORD_CODEC(d::NameTemplate, "NameTemplate", naming_fields)
VELMORA_JSON_RECORD_CODEC(d::ExportArtifact, "ExportArtifact", artifact_fields)
VELMORA_JSON_RECORD_CODEC(d::DeliveryStamp, "DeliveryStamp", stamp_fields)
VELMORA_JSON_RECORD_CODEC(d::DeliveryRecord, "DeliveryRecord", record_fields)

std::expected<d::LoudnessSpec, Error> Codec<d::LoudnessSpec>::read(const Value& v) {
    d::LoudnessSpec out;
    StructReader r(v, "LoudnessSpec");
    r.field("name", out.name)
        .field_with("target_lufs", out.target_lufs, read_finite_f32)
        .field_with("true_peak_ceiling_dbtp", out.true_peak_ceiling_dbtp, read_finite_f32)
        .nullable("max_lra", out.max_lra);
    // The reader must finish before max_lra is examined, because only then is it known that the
    // value had the right shape and its fields were read.
    if (auto done = r.finish(); !done) return delivery_fail<d::LoudnessSpec>(std::move(done.error()));
    // The nullable binding takes no custom reader, so the finite check made for the other two
    // numbers is done here by hand. An absent limit passes.
    if (out.max_lra && !std::isfinite(*out.max_lra)) {
        // A record may also arrive as an array, with its fields by position: name 0, target 1,
        // ceiling 2, max_lra 3. The index depends on the binding order above and must change with
        // it. The lookup by key finds an entry, since max_lra holds a value only if one was given.
        const Value* given = v.is_array() ? &v.items()[3] : v.find("max_lra");
        return delivery_fail<d::LoudnessSpec>(Error::invalid_value(*given, "f32"));
    }
    return out;
}

void Codec<d::LoudnessSpec>::write(Writer& w, const d::LoudnessSpec& x) {
    // Written as an object even if it was read from an array.
    w.begin_object();
    w.field("name", x.name);
    w.field("target_lufs", x.target_lufs);
    w.field("true_peak_ceiling_dbtp", x.true_peak_ceiling_dbtp);
    w.field("max_lra", x.max_lra);
    w.end_object();
}

std::expected<d::LoudnessReading, Error> Codec<d::LoudnessReading>::read(const Value& v) {
    d::LoudnessReading out;
    StructReader r(v, "LoudnessReading");
    // The true peak is the one level here that may be null; the other three must be finite
    // numbers.
    r.field_with("integrated_lufs", out.integrated_lufs, read_finite_f32)
        .field_with("short_term_max_lufs", out.short_term_max_lufs, read_finite_f32)
        .field_with("lra", out.lra, read_finite_f32)
        .field_with("true_peak_dbtp", out.true_peak_dbtp, read_true_peak)
        .field("overs", out.overs);
    return r.finish(std::move(out));
}

void Codec<d::LoudnessReading>::write(Writer& w, const d::LoudnessReading& x) {
    w.begin_object();
    w.field("integrated_lufs", x.integrated_lufs);
    w.field("short_term_max_lufs", x.short_term_max_lufs);
    w.field("lra", x.lra);
    w.field("true_peak_dbtp", x.true_peak_dbtp);  // minus infinity: null
    w.field("overs", x.overs);
    w.end_object();
}

std::expected<d::Delivery, Error> Codec<d::Delivery>::read(const Value& v) {
    d::Delivery out;
    StructReader r(v, "Delivery");
    // Both keys may be missing: an empty object reads as a set with no artifacts and no loudness
    // target.
    r.field_or("artifacts", out.artifacts, std::vector<d::ExportArtifact>{})
        .optional("loudness", out.loudness);
    return r.finish(std::move(out));
}

void Codec<d::Delivery>::write(Writer& w, const d::Delivery& x) {
    w.begin_object();
    w.field("artifacts", x.artifacts);
    w.field("loudness", x.loudness);
    w.end_object();
}

}  // namespace velmora::json
