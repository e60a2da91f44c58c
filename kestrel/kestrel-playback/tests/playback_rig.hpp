// Timelines for the player tests: authored through their verbs over generated stereo files, and a
// tap that collects every rendered sample.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel::playback_test {

inline constexpr Timebase kTicks{1, 48000};

element_ids::TrackId track_id(std::uint8_t n);
element_ids::ClipId clip_id(std::uint8_t n);
element_ids::GraphId graph_id(std::uint8_t n);

// A stereo F32 WAV of `frames` frames whose sample (frame, channel) is file_sample(seed, ...).
std::filesystem::path write_stereo_file(const std::string& name, std::uint32_t seed, std::int64_t frames);
float file_sample(std::uint32_t seed, std::int64_t frame, int channel);
// The same audio in a Matroska file beside a 64x48 picture stream at 25 frames a second.
std::filesystem::path write_video_file(const std::string& name, std::uint32_t seed, std::int64_t frames);

ClipSpec file_spec(const std::filesystem::path& path, std::int64_t duration, std::int64_t offset,
                   std::int64_t start = 0);
ClipSpec note_spec(std::optional<std::vector<MidiNote>> notes, std::int64_t duration, std::int64_t offset);

ClipControlWrite clip_gain(float value);
TrackControlWrite track_gain(float value);

// An empty timeline delivering stereo F32 at 48 kHz, and 64x48 pictures at 25 a second when asked.
Timeline stereo_timeline(bool with_video = false);

// Collects the interleaved F32 samples of an offline run by position.
class CollectingTap final : public OutputTap {
public:
    void on_session_open(const TapSession& session) override { channels = session.channel_count; }
    void on_frame_presented(const PresentedFrame&) override { ++frames; }
    void on_audio_delivered(const DeliveredAudio&) override {}
    void on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t position) override;

    // The sample at (frame, channel); 0 where nothing was rendered.
    float at(std::int64_t frame, std::size_t channel) const;

    std::uint64_t channels = 0;
    std::vector<float> samples;  // interleaved from frame 0
    std::int64_t rendered_frames = 0;
    int frames = 0;
};

}  // namespace kestrel::playback_test
