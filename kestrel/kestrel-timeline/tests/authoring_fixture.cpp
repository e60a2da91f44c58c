/*
 * Builds the ids, formats and clip descriptions that the authoring tests feed to a timeline's
 * verbs, with small numbers in fixed byte positions so that a failing id is easy to recognise. The
 * timeline builder takes its format from the audio builder's default rate and leaves the video
 * block unset.
 */
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"

#include <utility>

namespace kestrel::test {

// The low 16 bits of `n` go into the last two bytes, high byte first: 258 gives 1 in byte 14 and 2
// in byte 15. Numbers that differ by a multiple of 65536 therefore give equal ids.
element_ids::FilterId filter_id(std::uint32_t n) {
    element_ids::FilterId id;
    id.uuid[14] = static_cast<std::uint8_t>(n >> 8);
    id.uuid[15] = static_cast<std::uint8_t>(n);
    id.uuid[0] = 0xF1;
    return id;
}

element_ids::GraphId graph_id(std::uint8_t n) {
    element_ids::GraphId id;
    id.uuid[15] = n;
    return id;
}

TimelineFormat audio_format(std::uint64_t rate) {
    TimelineFormat format;
    format.audio = TimelineAudioFormat{};
    format.audio->sample_rate = rate;
    return format;
}

ClipSpec audio_spec(std::int64_t duration, std::optional<std::int64_t> offset, std::string path) {
    ClipSpec spec;
    spec.source = ClipSource::uri(std::move(path));
    spec.duration = duration;
    spec.timebase = kTicks;
    spec.play_audio = true;
    // Without an offset the field keeps its default, which the tests use for clips whose place on
    // the track is left to the timeline.
    if (offset) spec.offset = Timestamp{static_cast<double>(*offset), kTicks};
    return spec;
}

Timeline audio_timeline(OverlapPolicy policy) {
    TimelineId id;
    id.uuid[0] = 0x11;
    return Timeline(id, audio_format(), policy);
}

}  // namespace kestrel::test
