/*
 * Gives media properties their text, hash, equality and range rules, and turns timeline formats
 * into records that write themselves as JSON. A property pairs an id with a variant payload: text
 * and hash visit the payload through the overload sets near the top, while the range test switches
 * on the id and derives the payload type from it. A properties map caches its content hash, and
 * its mutating methods drop that cache. Timeline formats are written in two steps: to_raw builds a
 * plain record with names in place of enumerators, and the record's write_json emits the fields.
 */
#include "kestrel/kestrel-core/media_properties.hpp"

#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "base/enum_name.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/text.hpp"
#include "kestrel/kestrel-core/core_support.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kPropertyNames[] = {
    "Void",
    "AudioBitrate",
    "AudioChannelPacking",
    "AudioChannelPositions",
    "AudioChannels",
    "AudioCodec",
    "AudioDuration",
    "AudioMixMatrix",
    "AudioSampleFormat",
    "AudioSampleRate",
    "AudioStreamCount",
    "AudioStreamIndex",
    "AudioTimebase",
    "Domain",
    "TimelineExtent",
    "Uri",
    "VideoAverageFrameRate",
    "VideoBitrate",
    "VideoCodec",
    "VideoDimensions",
    "VideoDuration",
    "VideoFrameRate",
    "VideoNominalFrameRate",
    "VideoPixelAspectRatio",
    "VideoPixelFormat",
    "VideoPosition2D",
    "VideoScaling",
    "VideoStreamCount",
    "VideoStreamIndex",
    "VideoTimebase",
    "VideoTransform2D",
};
// Checks the number of names but not their order, which has to be kept in step with PropertyId by
// hand.
static_assert(std::size(kPropertyNames) == kPropertyIdCount);

constexpr std::string_view kPackingNames[] = {"Interleaved", "Planar"};
constexpr std::string_view kSampleFormatNames[] = {"U8", "S16", "S32", "F32"};
// The spelling that to_raw puts into the JSON record; the capitalised names above serve debug
// text.
constexpr std::string_view kSampleFormatRaw[] = {"u8", "s16", "s32", "f32"};
constexpr std::string_view kScalingNames[] = {"Fit", "Fill", "Stretch", "None"};
constexpr std::string_view kMediaTypeNames[] = {"Video", "Audio", "Metadata"};

// Treats two NaNs as equal, and -0.0 as equal to +0.0. KEHasher::write_f32 merges the same values,
// so vectors and matrices that compare equal also hash equal.
bool float_same(float a, float b) noexcept { return (std::isnan(a) && std::isnan(b)) || a == b; }

std::string float_list(const float* values, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ", ";
        out += detail::debug_f32(values[i]);
    }
    return out;
}

// Overloads used through std::visit.
std::string value_debug_of(const std::monostate&) { return "()"; }
std::string value_debug_of(std::uint64_t v) { return std::to_string(v); }
std::string value_debug_of(AudioChannelPacking v) { return std::string(debug(v)); }
std::string value_debug_of(AudioSampleFormat v) { return std::string(debug(v)); }
std::string value_debug_of(ScalingMode v) { return std::string(debug(v)); }
std::string value_debug_of(const std::string& v) { return velmora::text::debug(v); }
// Takes the payload types that have a debug() member. The plain overloads above win for the types
// they name, so a new payload type needs either that member or its own overload.
template <class T>
std::string value_debug_of(const T& v) {
    return v.debug();
}

// Feeds nothing: Property::hash has already written the id and the presence word.
void hash_value(KEHasher&, const std::monostate&) {}
void hash_value(KEHasher& h, std::uint64_t v) { h.write_u64(v); }
// Fed as one byte, whereas ScalingMode below takes a 64-bit word. The width is part of the digest,
// so changing it changes the hash of the properties that hold such a value.
void hash_value(KEHasher& h, AudioChannelPacking v) { h.write_u8(static_cast<std::uint8_t>(v)); }
void hash_value(KEHasher& h, AudioSampleFormat v) { h.write_u8(static_cast<std::uint8_t>(v)); }
void hash_value(KEHasher& h, ScalingMode v) { h.write_usize(static_cast<std::size_t>(v)); }
void hash_value(KEHasher& h, const ChannelPositions& v) { v.hash(h); }
// A length word comes before the four bytes, 12 bytes in all, and zero bytes in a short code are
// fed too.
void hash_value(KEHasher& h, const FourCC& v) {
    h.write_usize(4);
    h.write(v.bytes.data(), 4);
}
void hash_value(KEHasher& h, const Timestamp& v) { v.hash(h); }
void hash_value(KEHasher& h, const LaneMixMatrix& v) { v.hash(h); }
void hash_value(KEHasher& h, const Timebase& v) { v.hash(h); }
// Both parts are fed because equality of identifiers compares both. The name brings its own end
// mark, and the UUID has a fixed size and needs none.
void hash_value(KEHasher& h, const InterfaceId& v) {
    h.write_str(v.name);
    h.write(v.uuid.data(), v.uuid.size());
}
void hash_value(KEHasher& h, const std::string& v) { h.write_str(v); }
void hash_value(KEHasher& h, const Dimensions& v) {
    h.write_u32(v.w);
    h.write_u32(v.h);
}
void hash_value(KEHasher& h, const PixelAspectRatio& v) {
    h.write_u32(v.first);
    h.write_u32(v.second);
}
void hash_value(KEHasher& h, const PixelFormat& v) { v.hash(h); }
void hash_value(KEHasher& h, const Vec2f32& v) {
    h.write_f32(v.x);
    h.write_f32(v.y);
}
// The number of elements is fixed, so no length is written; the order of m is part of the digest.
void hash_value(KEHasher& h, const Mat3f32& v) {
    for (float f : v.m) h.write_f32(f);
}

// Lower bound of a rate comparison: equal by cross-multiplication, or lo's rate <= hi's rate in
// single precision.
bool rate_at_most(const Timebase& lo, const Timebase& hi) noexcept {
    // Cross-multiplying finds equal rates exactly, even when they are written differently:
    // 1001/30000 against 2002/60000 gives 1001*60000 = 30000*2002 = 60060000. The rounded
    // quotients in the next test then can't make equal rates look unequal.
    std::int64_t lhs = std::int64_t{lo.ticks_per_sample} * std::int64_t{hi.ticks_per_second};
    std::int64_t rhs = std::int64_t{lo.ticks_per_second} * std::int64_t{hi.ticks_per_sample};
    return lhs == rhs || lo.sample_rate() <= hi.sample_rate();
}

// Inclusive at both ends. The comparison is passed in, so a type can be ranged by something other
// than its own operators.
template <class T, class Less>
bool between(const T& v, const T& lo, const T& hi, Less at_most) {
    return at_most(lo, v) && at_most(v, hi);
}

}  // namespace

std::string_view display(PropertyId id) noexcept { return velmora::enum_name(id, kPropertyNames); }
std::string_view debug(AudioChannelPacking v) noexcept { return velmora::enum_name(v, kPackingNames); }
std::string_view debug(AudioSampleFormat v) noexcept { return velmora::enum_name(v, kSampleFormatNames); }
std::string_view debug(ScalingMode v) noexcept { return velmora::enum_name(v, kScalingNames); }
std::string_view debug(MediaType v) noexcept { return velmora::enum_name(v, kMediaTypeNames); }
std::string_view raw_name(AudioSampleFormat v) noexcept { return velmora::enum_name(v, kSampleFormatRaw); }

// -------------------------------------------------------------- small values

FourCC FourCC::from(std::string_view text) noexcept {
    FourCC code;
    // Longer text is cut, so "h264x" gives "h264"; with shorter text the remaining bytes keep what
    // a default FourCC holds.
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i) code.bytes[i] = text[i];
    return code;
}

std::string FourCC::debug() const {
    // The length is passed explicitly, so a zero byte in the code does not end the text early.
    return velmora::text::debug(std::string_view(bytes.data(), bytes.size()));
}

std::string Dimensions::debug() const { return fmt::format("Dimensions {{ w: {}, h: {} }}", w, h); }

std::string PixelAspectRatio::debug() const { return fmt::format("({}, {})", first, second); }

std::string Vec2f32::debug() const {
    float v[2] = {x, y};
    return "Vec2f32(" + float_list(v, 2) + ")";
}

// Compares with float_same and not with ==, so a vector that holds NaN still equals its copy. Map
// equality and the duplicate test in add_value depend on this through Property.
bool operator==(const Vec2f32& a, const Vec2f32& b) noexcept {
    return float_same(a.x, b.x) && float_same(a.y, b.y);
}

std::string Mat3f32::debug() const { return "Mat3f32(" + float_list(m.data(), m.size()) + ")"; }

bool operator==(const Mat3f32& a, const Mat3f32& b) noexcept {
    for (std::size_t i = 0; i < a.m.size(); ++i) {
        if (!float_same(a.m[i], b.m[i])) return false;
    }
    return true;
}

// ------------------------------------------------------------------ Property

// The moves are declared noexcept in the header, as the implicit ones were.
static_assert(std::is_nothrow_move_constructible_v<Property::Payload> &&
              std::is_nothrow_move_assignable_v<Property::Payload>);

Property::Property(const Property& other) = default;
Property::Property(Property&& other) noexcept = default;
Property& Property::operator=(const Property& other) = default;
Property& Property::operator=(Property&& other) noexcept = default;
Property::~Property() = default;

// The variant alternative is exactly T, with no conversion chosen by the variant. Nothing here
// checks that T suits the id: the caller must pair them correctly, since in_range picks the type
// to read from the id alone.
template <class T>
Property::Property(PropertyId id, T value)
    : id_(id), present_(true), payload_(std::in_place_type<T>, std::move(value)) {}

// The constructor template is defined in this source, so callers elsewhere can use just the types
// instantiated here. A new payload type needs a line in this list as well as a hash_value
// overload.
template Property::Property(PropertyId, std::monostate);
template Property::Property(PropertyId, std::uint64_t);
template Property::Property(PropertyId, AudioChannelPacking);
template Property::Property(PropertyId, ChannelPositions);
template Property::Property(PropertyId, FourCC);
template Property::Property(PropertyId, Timestamp);
template Property::Property(PropertyId, LaneMixMatrix);
template Property::Property(PropertyId, AudioSampleFormat);
template Property::Property(PropertyId, Timebase);
template Property::Property(PropertyId, InterfaceId);
template Property::Property(PropertyId, std::string);
template Property::Property(PropertyId, Dimensions);
template Property::Property(PropertyId, PixelAspectRatio);
template Property::Property(PropertyId, PixelFormat);
template Property::Property(PropertyId, Vec2f32);
template Property::Property(PropertyId, ScalingMode);
template Property::Property(PropertyId, Mat3f32);

// Makes a property that names an id but holds no value. Its payload stays as default construction
// left it and carries no meaning: text, hash, equality and the range test all look at present_
// first.
Property Property::any(PropertyId id) noexcept {
    Property p;
    p.id_ = id;
    p.present_ = false;
    return p;
}

// Has three outcomes: true or false when the values can be ordered, and nothing when the question
// makes no sense, as with differing ids, a property without a value, or a kind that has no order.
// Callers must not read "nothing" as false.
std::optional<bool> Property::in_range(const Property& value, const Property& min, const Property& max) {
    if (value.id_ != min.id_ || max.id_ != value.id_) return std::nullopt;
    if (!value.present_ || !min.present_ || !max.present_) return std::nullopt;
    switch (value.id_) {
        case PropertyId::AudioBitrate:
        case PropertyId::AudioChannels:
        case PropertyId::AudioSampleRate:
        case PropertyId::AudioStreamCount:
        case PropertyId::AudioStreamIndex:
        case PropertyId::VideoBitrate:
        case PropertyId::VideoStreamCount:
        case PropertyId::VideoStreamIndex: {
            // std::get throws when the payload has another type, so this and the cases below rely
            // on properties built with the type that belongs to their id. Both bounds are
            // included: 48000 lies within 44100 to 48000.
            auto v = std::get<std::uint64_t>(value.payload_);
            return std::get<std::uint64_t>(min.payload_) <= v && v <= std::get<std::uint64_t>(max.payload_);
        }
        case PropertyId::AudioDuration:
        case PropertyId::TimelineExtent:
        case PropertyId::VideoDuration: {
            const auto& v = std::get<Timestamp>(value.payload_);
            return std::get<Timestamp>(min.payload_) <= v && v <= std::get<Timestamp>(max.payload_);
        }
        case PropertyId::AudioTimebase:
        case PropertyId::VideoAverageFrameRate:
        case PropertyId::VideoFrameRate:
        case PropertyId::VideoNominalFrameRate:
        case PropertyId::VideoTimebase:
            // Orders by rate and not by the length of a tick, so the slowest rate is the minimum:
            // 1001/30000, about 29.97 per second, lies between 1/24 and 1/30.
            return between(std::get<Timebase>(value.payload_), std::get<Timebase>(min.payload_),
                           std::get<Timebase>(max.payload_), rate_at_most);
        case PropertyId::VideoPixelAspectRatio: {
            const auto& v = std::get<PixelAspectRatio>(value.payload_);
            return std::get<PixelAspectRatio>(min.payload_) <= v &&
                   v <= std::get<PixelAspectRatio>(max.payload_);
        }
        // There is no value that could fall outside, so the answer is true once the ids and
        // presence agree.
        case PropertyId::Void: return true;
        // Codecs, formats, texts, positions and similar kinds have no order to test against.
        default: return std::nullopt;
    }
}

std::string Property::value_debug() const {
    if (!present_) return "ANY";
    return std::visit([](const auto& v) { return value_debug_of(v); }, payload_);
}

std::string Property::display() const {
    // Two channels read "AudioChannels:(2)", and the same id without a value reads
    // "AudioChannels:(ANY)". The free function needs its namespace because the member of the same
    // name hides it.
    return std::string(kestrel::display(id_)) + ":(" + value_debug() + ")";
}

void Property::hash(KEHasher& hasher) const {
    hasher.write_usize(static_cast<std::size_t>(id_));
    // The presence word keeps a property without a value apart from one with a value. Two audio
    // channels feed three 64-bit words: the id, 1 and 2; without a value the feed ends after the
    // id and 0.
    hasher.write_u64(present_ ? 1 : 0);
    if (!present_) return;
    std::visit([&](const auto& v) { hash_value(hasher, v); }, payload_);
}

bool operator==(const Property& a, const Property& b) noexcept {
    if (a.id_ != b.id_ || a.present_ != b.present_) return false;
    // Two properties without a value are equal once their ids match, whatever their unused
    // payloads hold.
    if (!a.present_) return true;
    return a.payload_ == b.payload_;
}

// ------------------------------------------------------------- PropertiesMap

PropertiesMap::PropertiesMap(Map map) : map_(std::move(map)) {}

bool operator==(const PropertiesMap& a, const PropertiesMap& b) { return a.map_ == b.map_; }

PropertiesMap::Map& PropertiesMap::get_object_mut() {
    // The cache is dropped when the reference is handed out, not when it is written through. A
    // caller that keeps the reference, lets content_hash run and then writes again would leave an
    // outdated hash stored, so fetch it anew for each round of changes.
    hash_.invalidate();
    return map_;
}

void PropertiesMap::insert(Property property) {
    // Read before the move: in a single call the order in which arguments are evaluated is not
    // fixed, and the id could be taken from a moved-from property. An entry that already has this
    // id is replaced.
    PropertyId id = property.get_id();
    get_object_mut().insert_or_assign(id, std::move(property));
}

std::vector<std::pair<PropertyId, Property>> PropertiesMap::into_pairs() && {
    std::vector<std::pair<PropertyId, Property>> out;
    out.reserve(map_.size());
    for (auto& [id, property] : map_) out.emplace_back(id, std::move(property));
    // The entries are moved-from by now, so they are removed and the cached hash goes with them;
    // what remains is a valid empty map.
    map_.clear();
    hash_.invalidate();
    return out;
}

Hash128 PropertiesMap::content_hash() const {
    return hash_.get_or_compute([this] {
        KEHasher hasher = KEHasher::with_seed(kHashSeed);
        for (const auto& [id, property] : map_) {
            // The id goes in here and again inside Property::hash. Both are part of the digest, so
            // dropping the repeated one would change the content hash of every map that isn't
            // empty.
            hasher.write_usize(static_cast<std::size_t>(id));
            property.hash(hasher);
        }
        return hasher.finish_u128();
    });
}

// --------------------------------------------------- AvailablePropertyValues

AvailablePropertyValues::AvailablePropertyValues(Kind kind) : kind_(kind) {}

AvailablePropertyValues AvailablePropertyValues::not_carried() {
    return AvailablePropertyValues(Kind::NotCarried);
}
AvailablePropertyValues AvailablePropertyValues::any() { return AvailablePropertyValues(Kind::Any); }

AvailablePropertyValues AvailablePropertyValues::values(std::vector<Property> values) {
    AvailablePropertyValues out(Kind::Values);
    // Goes through add_value, so repeats are dropped and the first occurrence keeps its place: A,
    // B, A becomes A, B.
    for (auto& v : values) out.add_value(std::move(v));
    return out;
}

// Stores exactly two entries, the minimum first. Neither their order nor their ids are checked
// here; Property::in_range gives no answer when the ids differ.
AvailablePropertyValues AvailablePropertyValues::range(Property min, Property max) {
    AvailablePropertyValues out(Kind::Range);
    out.values_.push_back(std::move(min));
    out.values_.push_back(std::move(max));
    return out;
}

// False means that nothing was added, either because this is not a list of values or because an
// equal one is already present. The scan is linear, and properties without a value count as
// duplicates when their ids match.
bool AvailablePropertyValues::add_value(Property value) {
    if (kind_ != Kind::Values) return false;
    for (const auto& existing : values_) {
        if (existing == value) return false;
    }
    values_.push_back(std::move(value));
    return true;
}

// ---------------------------------------------------------- timeline formats

void TimelineVideoFormat::write_json(velmora::json::Writer& out) const { to_raw().write_json(out); }

TimelineVideoFormatRaw TimelineVideoFormat::to_raw() const {
    TimelineVideoFormatRaw raw;
    raw.width = width;
    raw.height = height;
    raw.timebase = TimebaseRaw{timebase.ticks_per_sample, timebase.ticks_per_second};
    if (pixel_format) {
        if (auto named = pixel_format->named()) {
            // Indexed by the enumerator's number, so the order must follow the first ten values of
            // NamedPixelFormat. A planar or custom format finds no name here and leaves
            // raw.pixel_format unset.
            static constexpr std::string_view kPacked[] = {"rgb24", "bgr24", "rgba", "bgra", "argb",
                                                           "abgr",  "zrgb",  "rgbz", "zbgr", "bgrz"};
            auto index = static_cast<std::size_t>(*named);
            if (index < std::size(kPacked)) raw.pixel_format = std::string(kPacked[index]);
        }
    }
    return raw;
}

AudioDelivery::AudioDelivery(std::uint64_t count) : value_(count) {}
AudioDelivery::AudioDelivery(SoundstageDownmix layout) : value_(std::move(layout)) {}

AudioDelivery AudioDelivery::channels(std::uint64_t count) { return AudioDelivery(count); }
AudioDelivery AudioDelivery::downmix(SoundstageDownmix layout) { return AudioDelivery(std::move(layout)); }

std::string AudioDelivery::debug() const {
    // The delivery is built from either a count or a layout, so a null count means that the layout
    // pointer may be dereferenced. The audio format methods below rely on the same rule.
    if (const auto* count = channel_count()) return fmt::format("Channels({})", *count);
    return "Downmix(" + downmix_layout()->debug() + ")";
}

std::uint64_t TimelineAudioFormat::get_channel_count() const {
    if (const auto* count = delivery.channel_count()) return *count;
    // A downmix states no count of its own; it follows from the number of live positions the
    // layout delivers.
    return delivery.downmix_layout()->delivery_live_positions().size();
}

KestrelResult<AudioSampleFormat> TimelineAudioFormat::get_sample_format() const {
    // An explicit format wins and is not compared with bits_per_sample.
    if (sample_format) return *sample_format;
    switch (bits_per_sample) {
        case 8: return AudioSampleFormat::U8;
        case 16: return AudioSampleFormat::S16;
        // 32 bits alone mean float samples, so S32 has to be given explicitly. A width such as 24
        // implies nothing and ends in the error below.
        case 32: return AudioSampleFormat::F32;
        default: break;
    }
    return std::unexpected(KESTREL_ERROR(
        InvalidArgument, "kestrel_core::types::timeline_format::TimelineAudioFormat::get_sample_format",
        fmt::format("a timeline audio format of {} bits per sample names no sample format; only 8, "
                    "16 and 32 bits imply one",
                    bits_per_sample)));
}

KestrelResult<ChannelPositions> TimelineAudioFormat::get_delivery_positions() const {
    // A bare count takes the default layout for that many channels, and a count without one passes
    // its error on to the caller.
    if (const auto* count = delivery.channel_count()) return ChannelPositions::default_for_count(*count);
    return delivery.downmix_layout()->get_delivery_positions();
}

void TimelineAudioFormat::write_json(velmora::json::Writer& out) const { to_raw().write_json(out); }

TimelineAudioFormatRaw TimelineAudioFormat::to_raw() const {
    TimelineAudioFormatRaw raw;
    raw.sample_rate = sample_rate;
    raw.bits_per_sample = bits_per_sample;
    if (sample_format) raw.sample_format = std::string(raw_name(*sample_format));
    // Sets one of the two fields, channels or downmix, and leaves the other empty, so a reader can
    // tell the kinds of delivery apart.
    if (const auto* count = delivery.channel_count()) {
        raw.channels = *count;
    } else {
        const SoundstageDownmix& layout = *delivery.downmix_layout();
        DownmixRaw d;
        if (const ChannelMixMatrix* matrix = layout.custom_matrix()) {
            std::map<std::string, std::vector<float>> rows;
            for (const auto& [input, row] : matrix->rows()) {
                std::uint8_t code = code_of(input);
                // Positions with codes 1 to 10 are written by name and others by number, so code
                // 42 becomes the key "42". The map sorts its keys as text, so the rows may come
                // out in another order than the matrix holds them.
                std::string key = (code >= 1 && code <= 10) ? debug(input) : std::to_string(code);
                rows.emplace(std::move(key), row);
            }
            d.value = std::move(rows);
        } else {
            d.value = std::string(layout.raw_name());
        }
        raw.downmix = std::move(d);
    }
    return raw;
}

void TimebaseRaw::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.key("tks_per_smp");
    out.i64(tks_per_smp);
    out.key("tks_per_sec");
    out.u64(tks_per_sec);
    out.end_object();
}

void TimelineVideoFormatRaw::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.key("width");
    out.u64(width);
    out.key("height");
    out.u64(height);
    out.key("timebase");
    timebase.write_json(out);
    out.optional_field("pixel_format", pixel_format);
    out.end_object();
}

void DownmixRaw::write_json(velmora::json::Writer& out) const {
    // A downmix has two JSON shapes: a plain string for a named layout, or an object whose single
    // key "custom" holds one array of gains for each input position.
    if (const auto* name = std::get_if<std::string>(&value)) {
        out.string(*name);
        return;
    }
    out.begin_object();
    out.key("custom");
    out.begin_object();
    for (const auto& [position, row] : std::get<std::map<std::string, std::vector<float>>>(value)) {
        out.key(position);
        out.begin_array();
        for (float gain : row) out.f32(gain);
        out.end_array();
    }
    out.end_object();
    out.end_object();
}

void TimelineAudioFormatRaw::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("channels", channels);
    out.key("sample_rate");
    out.u64(sample_rate);
    out.key("bits_per_sample");
    out.u64(bits_per_sample);
    out.optional_field("sample_format", sample_format);
    out.optional_field("downmix", downmix);
    out.end_object();
}

void TimelineFormat::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("video", video);
    out.optional_field("audio", audio);
    out.end_object();
}

std::optional<TimelineMediaFormat> TimelineFormat::query_media_format(MediaType media) const {
    switch (media) {
        case MediaType::Video:
            if (video) return TimelineMediaFormat(*video);
            return std::nullopt;
        case MediaType::Audio:
            if (audio) return TimelineMediaFormat(*audio);
            return std::nullopt;
        // Metadata has no timeline format, so it gets the same empty answer as a track that is
        // absent.
        case MediaType::Metadata: break;
    }
    return std::nullopt;
}

}  // namespace kestrel
