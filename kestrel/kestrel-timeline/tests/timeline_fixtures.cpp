/*
 * Builds ids, clip descriptors and tracks from small numbers. The same number gives the same id
 * each time, so a test can name a clip or track again without keeping the object.
 */
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

#include <utility>

namespace kestrel::test {

element_ids::ClipId clip_id(std::uint32_t n) {
    element_ids::ClipId id;
    id.uuid[12] = static_cast<std::uint8_t>(n >> 24);
    id.uuid[13] = static_cast<std::uint8_t>(n >> 16);
    id.uuid[14] = static_cast<std::uint8_t>(n >> 8);
    id.uuid[15] = static_cast<std::uint8_t>(n);
    // The leading byte differs from the one in track_id, so a clip and a track made from the same
    // number never share an id.
    id.uuid[0] = 0xC1;
    return id;
}

element_ids::TrackId track_id(std::int32_t index) {
    element_ids::TrackId id;
    // The unsigned conversion wraps, so index -1 becomes FFFFFFFF and negative indices get ids of
    // their own.
    const auto n = static_cast<std::uint32_t>(index);
    id.uuid[12] = static_cast<std::uint8_t>(n >> 24);
    id.uuid[13] = static_cast<std::uint8_t>(n >> 16);
    id.uuid[14] = static_cast<std::uint8_t>(n >> 8);
    id.uuid[15] = static_cast<std::uint8_t>(n);
    id.uuid[0] = 0x7A;
    return id;
}

ClipDescriptor clip(std::uint32_t n, std::string path, std::int64_t duration,
                    std::optional<std::int64_t> offset, std::int64_t start) {
    ClipSpec spec;
    spec.source = ClipSource::uri(std::move(path));
    spec.duration = duration;
    spec.start = start;
    spec.timebase = kTicks;
    spec.play_audio = true;
    // Without an offset the field stays unset, which is different from an offset of 0.
    if (offset) spec.offset = Timestamp{static_cast<double>(*offset), kTicks};
    return ClipDescriptor::from_spec(clip_id(n), std::move(spec));
}

ClipDescriptor placeholder_clip(std::uint32_t n, std::int64_t duration, std::int64_t offset) {
    // Goes through clip() with an empty path that is replaced next; timing and audio playback stay
    // as set there.
    ClipDescriptor c = clip(n, "", duration, offset);
    c.source = ClipSource::placeholder();
    return c;
}

ClipControlWrite clip_gain(float value) {
    return ClipControlWrite{ClipControl::gain(), AuthoredValue::constant(ControlValue::of_float(value))};
}

authoring::Track track(std::int32_t index, std::vector<ClipDescriptor> clips, bool enabled) {
    authoring::Track t;
    t.id = track_id(index);
    t.index = index;
    t.enabled = enabled;
    t.clips = std::move(clips);
    return t;
}

}  // namespace kestrel::test
