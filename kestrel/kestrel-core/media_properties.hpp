// Media properties of pins and nodes (PropertyId, Property, PropertiesMap, AvailablePropertyValues)
// and the timeline's delivery formats with their plain raw forms.
//
// A Property holds an optional value of its id's type; an absent value means "any value". Equal
// properties always hash alike: timestamps through their nanosecond key, timebases through their
// reduced form, floats canonicalised (-0.0 as +0.0, every NaN alike).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/interface_id.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"
#include "kestrel/kestrel-core/pixel_format.hpp"
#include "kestrel/kestrel-core/time.hpp"

namespace kestrel {

// In this order; the order is also the iteration order of a PropertiesMap.
enum class PropertyId : std::uint8_t {
    Void,
    AudioBitrate,
    AudioChannelPacking,
    AudioChannelPositions,
    AudioChannels,
    AudioCodec,
    AudioDuration,
    AudioMixMatrix,
    AudioSampleFormat,
    AudioSampleRate,
    AudioStreamCount,
    AudioStreamIndex,
    AudioTimebase,
    Domain,
    TimelineExtent,
    Uri,
    VideoAverageFrameRate,
    VideoBitrate,
    VideoCodec,
    VideoDimensions,
    VideoDuration,
    VideoFrameRate,
    VideoNominalFrameRate,
    VideoPixelAspectRatio,
    VideoPixelFormat,
    VideoPosition2D,
    VideoScaling,
    VideoStreamCount,
    VideoStreamIndex,
    VideoTimebase,
    VideoTransform2D,
};
inline constexpr std::size_t kPropertyIdCount = 31;

// The name ("AudioSampleRate").
std::string_view display(PropertyId id) noexcept;

enum class AudioChannelPacking : std::uint8_t { Interleaved, Planar };
enum class AudioSampleFormat : std::uint8_t { U8, S16, S32, F32 };
enum class ScalingMode : std::uint8_t { Fit, Fill, Stretch, None };
enum class MediaType : std::uint8_t { Video, Audio, Metadata };

std::string_view debug(AudioChannelPacking v) noexcept;
std::string_view debug(AudioSampleFormat v) noexcept;
std::string_view debug(ScalingMode v) noexcept;
std::string_view debug(MediaType v) noexcept;

// A four-character code.
struct FourCC {
    std::array<char, 4> bytes{};
    static FourCC from(std::string_view text) noexcept;  // first four bytes, zero-padded
    // The code in double quotes: "\"avc1\"".
    std::string debug() const;
    friend bool operator==(const FourCC&, const FourCC&) = default;
};

struct Dimensions {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    // "Dimensions { w: 1920, h: 1080 }"
    std::string debug() const;
    friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// A pixel aspect ratio as stored (not reduced); ordered as a pair, first numbers first.
struct PixelAspectRatio {
    std::uint32_t first = 1;
    std::uint32_t second = 1;
    // "(4, 3)"
    std::string debug() const;
    friend bool operator==(const PixelAspectRatio&, const PixelAspectRatio&) = default;
    friend auto operator<=>(const PixelAspectRatio&, const PixelAspectRatio&) = default;
};

// Float vectors compare element by element with NaN equal to NaN and -0.0 equal to +0.0.
struct Vec2f32 {
    float x = 0.0f;
    float y = 0.0f;
    // "Vec2f32(1.0, 2.0)"
    std::string debug() const;
    friend bool operator==(const Vec2f32& a, const Vec2f32& b) noexcept;
};

struct Mat3f32 {
    std::array<float, 9> m{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};  // storage order
    // "Mat3f32(1.0, 0.0, ..., 1.0)"
    std::string debug() const;
    friend bool operator==(const Mat3f32& a, const Mat3f32& b) noexcept;
};

// The value type carried by each property id.
template <PropertyId Id>
struct PropertyValueOf;
#define KESTREL_PROPERTY_VALUE(id, T)        \
    template <>                              \
    struct PropertyValueOf<PropertyId::id> { \
        using type = T;                      \
    }
KESTREL_PROPERTY_VALUE(Void, std::monostate);
KESTREL_PROPERTY_VALUE(AudioBitrate, std::uint64_t);
KESTREL_PROPERTY_VALUE(AudioChannelPacking, AudioChannelPacking);
KESTREL_PROPERTY_VALUE(AudioChannelPositions, ChannelPositions);
KESTREL_PROPERTY_VALUE(AudioChannels, std::uint64_t);
KESTREL_PROPERTY_VALUE(AudioCodec, FourCC);
KESTREL_PROPERTY_VALUE(AudioDuration, Timestamp);
KESTREL_PROPERTY_VALUE(AudioMixMatrix, LaneMixMatrix);
KESTREL_PROPERTY_VALUE(AudioSampleFormat, AudioSampleFormat);
KESTREL_PROPERTY_VALUE(AudioSampleRate, std::uint64_t);
KESTREL_PROPERTY_VALUE(AudioStreamCount, std::uint64_t);
KESTREL_PROPERTY_VALUE(AudioStreamIndex, std::uint64_t);
KESTREL_PROPERTY_VALUE(AudioTimebase, Timebase);
KESTREL_PROPERTY_VALUE(Domain, InterfaceId);
KESTREL_PROPERTY_VALUE(TimelineExtent, Timestamp);
KESTREL_PROPERTY_VALUE(Uri, std::string);
KESTREL_PROPERTY_VALUE(VideoAverageFrameRate, Timebase);
KESTREL_PROPERTY_VALUE(VideoBitrate, std::uint64_t);
KESTREL_PROPERTY_VALUE(VideoCodec, FourCC);
KESTREL_PROPERTY_VALUE(VideoDimensions, Dimensions);
KESTREL_PROPERTY_VALUE(VideoDuration, Timestamp);
KESTREL_PROPERTY_VALUE(VideoFrameRate, Timebase);
KESTREL_PROPERTY_VALUE(VideoNominalFrameRate, Timebase);
KESTREL_PROPERTY_VALUE(VideoPixelAspectRatio, PixelAspectRatio);
KESTREL_PROPERTY_VALUE(VideoPixelFormat, PixelFormat);
KESTREL_PROPERTY_VALUE(VideoPosition2D, Vec2f32);
KESTREL_PROPERTY_VALUE(VideoScaling, ScalingMode);
KESTREL_PROPERTY_VALUE(VideoStreamCount, std::uint64_t);
KESTREL_PROPERTY_VALUE(VideoStreamIndex, std::uint64_t);
KESTREL_PROPERTY_VALUE(VideoTimebase, Timebase);
KESTREL_PROPERTY_VALUE(VideoTransform2D, Mat3f32);
#undef KESTREL_PROPERTY_VALUE

template <PropertyId Id>
using PropertyValue = typename PropertyValueOf<Id>::type;

class Property {
public:
    using Payload =
        std::variant<std::monostate, std::uint64_t, AudioChannelPacking, ChannelPositions, FourCC, Timestamp,
                     LaneMixMatrix, AudioSampleFormat, Timebase, InterfaceId, std::string, Dimensions,
                     PixelAspectRatio, PixelFormat, Vec2f32, ScalingMode, Mat3f32>;

    // A Void property without a value.
    Property() = default;
    // Defined in the source file: copying, moving and destroying the payload visit all of its
    // alternatives, and are compiled there once instead of in every file that holds a Property.
    Property(const Property& other);
    Property(Property&& other) noexcept;
    Property& operator=(const Property& other);
    Property& operator=(Property&& other) noexcept;
    ~Property();

    // A property of the id holding a value.
    template <PropertyId Id>
    static Property of(PropertyValue<Id> value) {
        return Property(Id, std::move(value));
    }
    // A property of the id holding no value: any value.
    static Property any(PropertyId id) noexcept;

    PropertyId get_id() const noexcept { return id_; }
    bool has_value() const noexcept { return present_; }

    // The value when present.
    template <PropertyId Id>
    const PropertyValue<Id>* get() const noexcept {
        if (id_ != Id || !present_) return nullptr;
        return std::get_if<PropertyValue<Id>>(&payload_);
    }

    // min <= value <= max where the id has an order; nothing when the ids differ, any of the three
    // holds no value, or the id has no order.
    static std::optional<bool> in_range(const Property& value, const Property& min, const Property& max);

    // "AudioSampleRate:(48000)", "AudioSampleRate:(ANY)"
    std::string display() const;
    // The value's debug form ("48000", "()" for Void); "ANY" when there is none.
    std::string value_debug() const;

    // Variant index (8 bytes), presence word, then the value.
    void hash(KEHasher& hasher) const;

    // Same id, and both without a value or both with equal values.
    friend bool operator==(const Property& a, const Property& b) noexcept;

private:
    // A present value of `id`; defined in the source file for each of the payload's alternatives.
    template <class T>
    Property(PropertyId id, T value);

    PropertyId id_ = PropertyId::Void;
    bool present_ = false;
    Payload payload_;
};

// Properties by id, iterated in ascending id order, with a memoized content hash.
class PropertiesMap {
public:
    using Map = std::map<PropertyId, Property>;

    // The content hash family's seed ("PropMap").
    static constexpr std::uint64_t kHashSeed = 0x0050726F704D6170ull;

    PropertiesMap() = default;
    explicit PropertiesMap(Map map);

    const Map& get_object() const noexcept { return map_; }
    // Mutable access; the memoized hash is invalidated first, so any change made through it is
    // seen by the next hash query.
    Map& get_object_mut();
    // Puts the property under its id (through get_object_mut).
    void insert(Property property);

    // The (id, property) pairs in ascending id order; the hash cell is discarded.
    std::vector<std::pair<PropertyId, Property>> into_pairs() &&;

    // For each entry: the id as an enumeration index, then the property; memoized.
    Hash128 content_hash() const;

    friend bool operator==(const PropertiesMap& a, const PropertiesMap& b);

private:
    MemoizedHash hash_;
    Map map_;
};

// What an output pin can produce for one property.
class AvailablePropertyValues {
public:
    enum class Kind : std::uint8_t { NotCarried, Any, Values, Range };

    static AvailablePropertyValues not_carried();
    static AvailablePropertyValues any();
    // Insertion order, each value at most once (later duplicates are dropped).
    static AvailablePropertyValues values(std::vector<Property> values);
    // Inclusive; tested with Property::in_range.
    static AvailablePropertyValues range(Property min, Property max);

    Kind kind() const noexcept { return kind_; }
    const std::vector<Property>& listed_values() const noexcept { return values_; }
    const Property* range_min() const noexcept { return kind_ == Kind::Range ? &values_[0] : nullptr; }
    const Property* range_max() const noexcept { return kind_ == Kind::Range ? &values_[1] : nullptr; }
    // Adds a value to a Values set unless it is there already; false otherwise.
    bool add_value(Property value);

    friend bool operator==(const AvailablePropertyValues&, const AvailablePropertyValues&) = default;

private:
    explicit AvailablePropertyValues(Kind kind);
    Kind kind_;
    std::vector<Property> values_;  // Values: the set; Range: min then max
};

// ------------------------------------------------------------ timeline formats

// A timebase as written: ticks per sample, then ticks per second. The ticks per sample are
// written as they are (a negative count stays negative).
struct TimebaseRaw {
    std::int32_t tks_per_smp = 0;
    std::uint32_t tks_per_sec = 0;

    // {"tks_per_smp": 1, "tks_per_sec": 25}
    void write_json(velmora::json::Writer& out) const;
    friend bool operator==(const TimebaseRaw&, const TimebaseRaw&) = default;
};

struct TimelineVideoFormatRaw {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TimebaseRaw timebase;
    // "rgb24" ... "bgrz" for the ten packed RGB formats; absent otherwise.
    std::optional<std::string> pixel_format;

    // "width", "height", "timebase", then "pixel_format" when present.
    void write_json(velmora::json::Writer& out) const;
    friend bool operator==(const TimelineVideoFormatRaw&, const TimelineVideoFormatRaw&) = default;
};

struct TimelineVideoFormat {
    std::optional<PixelFormat> pixel_format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Timebase timebase;  // the frame timebase

    TimelineVideoFormatRaw to_raw() const;
    void write_json(velmora::json::Writer& out) const;

    friend bool operator==(const TimelineVideoFormat&, const TimelineVideoFormat&) = default;
};

// A plain channel count, or a named or custom speaker layout.
class AudioDelivery {
public:
    static AudioDelivery channels(std::uint64_t count);
    static AudioDelivery downmix(SoundstageDownmix layout);

    const std::uint64_t* channel_count() const noexcept { return std::get_if<std::uint64_t>(&value_); }
    const SoundstageDownmix* downmix_layout() const noexcept {
        return std::get_if<SoundstageDownmix>(&value_);
    }
    // "Channels(2)", "Downmix(Stereo)"
    std::string debug() const;

    friend bool operator==(const AudioDelivery&, const AudioDelivery&) = default;

private:
    explicit AudioDelivery(std::uint64_t count);
    explicit AudioDelivery(SoundstageDownmix layout);
    std::variant<std::uint64_t, SoundstageDownmix> value_;
};

// A named layout ("stereo") or a custom matrix keyed by input position name ("L", "C", "11"),
// ordered by the name's text.
struct DownmixRaw {
    std::variant<std::string, std::map<std::string, std::vector<float>>> value;

    // The name as a string, or {"custom": {"C": [...], "L": [...]}} (non-finite gains as null).
    void write_json(velmora::json::Writer& out) const;
    friend bool operator==(const DownmixRaw&, const DownmixRaw&) = default;
};

struct TimelineAudioFormatRaw {
    std::optional<std::uint64_t> channels;  // present exactly for a channel-count delivery
    std::uint64_t sample_rate = 0;
    std::uint64_t bits_per_sample = 0;
    std::optional<std::string> sample_format;  // "u8", "s16", "s32", "f32"
    std::optional<DownmixRaw> downmix;         // present exactly for a downmix delivery

    // "channels", "sample_rate", "bits_per_sample", "sample_format", "downmix"; absent ones left out.
    void write_json(velmora::json::Writer& out) const;
    friend bool operator==(const TimelineAudioFormatRaw&, const TimelineAudioFormatRaw&) = default;
};

struct TimelineAudioFormat {
    AudioDelivery delivery = AudioDelivery::channels(2);
    std::uint64_t sample_rate = 48000;
    std::uint64_t bits_per_sample = 32;  // 8, 16 or 32
    std::optional<AudioSampleFormat> sample_format;

    // Channels(n): n; a downmix: the number of its live delivery positions.
    std::uint64_t get_channel_count() const;
    // The explicit format, else 8 bits -> U8, 16 -> S16, 32 -> F32; any other depth without an
    // explicit format is an error.
    KestrelResult<AudioSampleFormat> get_sample_format() const;
    // Channels(n): the default layout for n (fails for 0 or above 32); a downmix: its
    // position-indexed delivery positions.
    KestrelResult<ChannelPositions> get_delivery_positions() const;

    TimelineAudioFormatRaw to_raw() const;
    void write_json(velmora::json::Writer& out) const;

    friend bool operator==(const TimelineAudioFormat&, const TimelineAudioFormat&) = default;
};

using TimelineMediaFormat = std::variant<TimelineVideoFormat, TimelineAudioFormat>;

struct TimelineFormat {
    std::optional<TimelineAudioFormat> audio;
    std::optional<TimelineVideoFormat> video;

    // A copy of the video or audio format when asked for that media type and present; nothing
    // otherwise (always nothing for Metadata).
    std::optional<TimelineMediaFormat> query_media_format(MediaType media) const;
    // {"video": {...}, "audio": {...}}, each present only when its format is.
    void write_json(velmora::json::Writer& out) const;

    friend bool operator==(const TimelineFormat&, const TimelineFormat&) = default;
};

// "u8", "s16", "s32", "f32".
std::string_view raw_name(AudioSampleFormat v) noexcept;

}  // namespace kestrel
