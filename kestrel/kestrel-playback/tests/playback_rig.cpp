/*
 * Builds the inputs for the player tests and collects their output. Ids, clip specs and timelines
 * are made from small numbers, and media files are filled from file_sample, so a test can compute
 * the sample it expects instead of reading the file back. CollectingTap places each rendered block
 * by its position, and at reads it back by frame and channel.
 */
#include "kestrel/kestrel-playback/tests/playback_rig.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"

namespace kestrel::playback_test {

// The first byte differs from the one clip_id sets, so a track and a clip with the same n never
// share a UUID.
element_ids::TrackId track_id(std::uint8_t n) {
    element_ids::TrackId id;
    id.uuid[0] = 0x7A;
    id.uuid[15] = n;
    return id;
}

element_ids::ClipId clip_id(std::uint8_t n) {
    element_ids::ClipId id;
    id.uuid[0] = 0xC1;
    id.uuid[15] = n;
    return id;
}

element_ids::GraphId graph_id(std::uint8_t n) {
    element_ids::GraphId id;
    id.uuid[15] = n;
    return id;
}

float file_sample(std::uint32_t seed, std::int64_t frame, int channel) {
    // A different slow ramp per file and side, exact in F32, within [-0.5, 0.5).
    const std::int64_t step = static_cast<std::int64_t>(seed) * 7 + channel * 3 + 1;
    return static_cast<float>((frame * step) % 4096 - 2048) / 4096.0f;
}

std::filesystem::path write_stereo_file(const std::string& name, std::uint32_t seed, std::int64_t frames) {
    // The name alone decides the path, so tests that may run at the same time need different
    // names.
    const auto path = std::filesystem::temp_directory_path() / name;
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(frames) * 2);
    for (std::int64_t t = 0; t < frames; ++t)
        for (int c = 0; c < 2; ++c) samples.push_back(file_sample(seed, t, c));
    testing::TestAudioFormat format;
    format.codec = testing::TestAudioCodec::PcmF32;
    format.channels = 2;
    // A failed write is recorded as a test failure, but the path is still returned and the caller
    // goes on.
    EXPECT_TRUE(testing::write_test_audio(path, format, samples));
    return path;
}

std::filesystem::path write_video_file(const std::string& name, std::uint32_t seed, std::int64_t frames) {
    const auto path = std::filesystem::temp_directory_path() / name;
    testing::TestMediaSpec spec;
    testing::TestVideoStream video;
    video.codec = testing::TestVideoCodec::Png;
    video.frame_rate_num = 25;
    // At 48 kHz and 25 pictures a second, one picture lasts 1920 audio frames. The division rounds
    // down: 4800 frames give 2 pictures, and fewer than 1920 give none.
    video.frames = static_cast<int>(frames / 1920);
    spec.video.push_back(video);
    testing::TestAudioStream audio;
    audio.codec = testing::TestStreamCodec::PcmF32;
    for (std::int64_t t = 0; t < frames; ++t)
        for (int c = 0; c < 2; ++c) audio.samples.push_back(file_sample(seed, t, c));
    spec.audio.push_back(std::move(audio));
    EXPECT_TRUE(testing::write_test_media(path, spec));
    return path;
}

ClipSpec file_spec(const std::filesystem::path& path, std::int64_t duration, std::int64_t offset,
                   std::int64_t start) {
    ClipSpec spec;
    spec.source = ClipSource::uri(path.string());
    spec.duration = duration;
    spec.start = start;
    spec.timebase = kTicks;
    spec.play_audio = true;
    // Offset, like duration and start, counts ticks of 1/48000 s, so 48000 is one second.
    spec.offset = Timestamp{static_cast<double>(offset), kTicks};
    return spec;
}

ClipSpec note_spec(std::optional<std::vector<MidiNote>> notes, std::int64_t duration, std::int64_t offset) {
    ClipSpec spec;
    // Only nullopt selects live notes; an empty vector still makes a MIDI clip, one without notes.
    spec.source = notes ? ClipSource::midi(std::move(*notes)) : ClipSource::live_notes();
    spec.duration = duration;
    spec.timebase = kTicks;
    spec.play_audio = true;
    spec.offset = Timestamp{static_cast<double>(offset), kTicks};
    return spec;
}

ClipControlWrite clip_gain(float value) {
    return ClipControlWrite{ClipControl::gain(), AuthoredValue::constant(ControlValue::of_float(value))};
}

TrackControlWrite track_gain(float value) {
    return TrackControlWrite{TrackControl::gain(), AuthoredValue::constant(ControlValue::of_float(value))};
}

Timeline stereo_timeline(bool with_video) {
    TimelineId id;
    id.uuid[0] = 0x77;
    TimelineFormat format;
    // The stereo 48 kHz delivery comes from TimelineAudioFormat's defaults, so changing those
    // changes what these tests render.
    format.audio = TimelineAudioFormat{};
    if (with_video) {
        format.video = TimelineVideoFormat{};
        format.video->width = 64;
        format.video->height = 48;
        format.video->timebase = Timebase{1, 25};
    }
    return Timeline(id, format, OverlapPolicy::Overwrite);
}

void CollectingTap::on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t position) {
    // Until a session has opened, channels is 0 and stereo is assumed; at makes the same choice,
    // and the two must agree for indices to match.
    const std::size_t width = channels == 0 ? 2 : static_cast<std::size_t>(channels);
    const std::size_t count = block.size() / sizeof(float);
    const std::size_t first = static_cast<std::size_t>(position) * width;
    // Grows only when a block reaches past the end, filling gaps with silence. In stereo, 960
    // floats at position 480 start at index 960 and need 1920 samples.
    if (samples.size() < first + count) samples.resize(first + count, 0.0f);
    std::memcpy(samples.data() + first, block.data(), count * sizeof(float));
    // Adds up block lengths without regard to position, so a range delivered twice counts twice.
    rendered_frames += static_cast<std::int64_t>(count / width);
}

float CollectingTap::at(std::int64_t frame, std::size_t channel) const {
    const std::size_t index = static_cast<std::size_t>(frame) * (channels == 0 ? 2 : channels) + channel;
    return index < samples.size() ? samples[index] : 0.0f;
}

}  // namespace kestrel::playback_test
