// The desktop player's request scheduling: the play range cut into cadence positions (video frames
// and audio chunks), the bounded number of requests kept in flight in the player's audio and video
// request lists, and the map from a time back to a position; with the two settings that shape the
// cadence, KE_AUDIO_CHUNK_MS and KE_REQUEST_WINDOW_MS.
//
// Rules:
//   - A stride of 0 acts as 1 everywhere.
//   - Windowed top-ups aim at max(window_positions / stride, 2) requests in the list, read under
//     the list's read lock; each insertion takes the write lock once. A position is never requested
//     twice by them; an explicit list (during a seek) may request a position again and moves no
//     cursor.
//   - Counters only grow. Sums of lengths saturate.
//   - Setting texts: Unicode white space trimmed (not for the window), then an unsigned decimal with
//     an optional leading "+"; invalid UTF-8 counts as unset.
//
// A policy is built by the play's set-up and from then on used by the pipeline thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {
class Semaphore;
}

namespace kestrel::desktop_player {

inline constexpr std::string_view kPlaybackContextLogTarget =
    "kestrel_implementations::nodes::sinks::desktop_player::playback_context";

// A position asked for explicitly during a seek; `issued` is set once the position was handled.
struct PositionRequest {
    std::uint64_t position = 0;
    bool issued = false;
    friend bool operator==(const PositionRequest&, const PositionRequest&) = default;
};

// What the play's set-up knows when it plans the cadence.
struct CadencePlan {
    std::shared_ptr<Semaphore> request_semaphore;
    std::uint64_t sample_rate = 0;
    std::int64_t audio_start_sample = 0;
    // The play range's length in samples, T; no audio positions when below 1.
    std::int64_t audio_sample_count = 0;
    // The video frame rate (one tick per frame); nothing without video.
    std::optional<Timebase> video_frame_rate;
    std::int64_t video_start_frame = 0;
    std::uint64_t video_frame_count = 0;
    // The request window (read_request_window_ms) and the audio chunk (audio_chunk_ms).
    std::uint64_t window_ms = 1000;
    std::uint64_t chunk_ms = 50;
};

struct SchedulePolicy {
    std::vector<std::uint64_t> audio_position_lengths;
    std::shared_ptr<Semaphore> request_semaphore;
    std::uint64_t window_positions = 0;
    std::uint64_t video_frame_count = 0;
    std::uint64_t next_video_frame = 0;
    std::uint64_t video_request_counter = 0;
    Timebase video_time_base{1, 24};
    std::int64_t video_start_frame = 0;
    std::uint64_t audio_position_count = 0;
    std::uint64_t next_audio_position = 0;
    std::uint64_t audio_request_counter = 0;
    Timebase audio_time_base{};
    std::int64_t audio_start_sample = 0;
    std::int64_t issued_audio_samples = 0;
    std::uint64_t stride = 1;

    // The set-up values: positions, window and time bases; cursors and counters at 0, stride 1.
    // Without video the cadence rate is 24/1 and the audio is cut in chunks of chunk_ms.
    static SchedulePolicy from_plan(const CadencePlan& plan);

    // Requests added to the list: for the explicit positions when given, else windowed.
    std::size_t top_up_audio(const SharedRequestList& list,
                             std::vector<PositionRequest>* explicit_positions = nullptr);
    std::size_t top_up_video(const SharedRequestList& list,
                             std::vector<PositionRequest>* explicit_positions = nullptr);
    // The next `stride` audio positions as one request; nothing once every position is requested.
    std::optional<SharedRequest> build_next_audio_request();
    // The windowed video request at next_video_frame (the cursor then moves by the stride), or
    // nothing past the last frame. Collected hashes and the windowed top-up both build through it.
    std::optional<SharedRequest> build_next_video_request();
    // The position a time falls in: clamped to 0 ... the frame count with video; without it the
    // first audio position whose running end passes the time (the position count past the end).
    std::uint64_t get_position_index(const Timestamp& t) const;

    // The stride in use: at least 1.
    std::uint64_t effective_stride() const noexcept { return stride == 0 ? 1 : stride; }
    // Samples of the audio positions before `position` (all of them past the end).
    std::uint64_t audio_samples_before(std::uint64_t position) const;
};

// Audio position lengths with video: position i holds floor((i+1)·T/F) − floor(i·T/F) samples,
// adding up to T. None when T is below 1 or F is 0.
std::vector<std::uint64_t> audio_lengths_per_frame(std::int64_t total_samples, std::uint64_t frame_count);
// Without video: ceil(T/C) positions of C = max(1, floor(rate·chunk_ms/1000)) samples, the last
// holding what is left. None when T is below 1.
std::vector<std::uint64_t> audio_lengths_in_chunks(std::int64_t total_samples, std::uint64_t sample_rate,
                                                   std::uint64_t chunk_ms);
// How many of `count` positions the window covers at the cadence rate: 0 without positions, all
// of them for a window of 0, 1 at a zero denominator, else min(count, max(1, ceil(W·num/(|den|·1000)))).
std::uint64_t window_position_count(std::uint64_t window_ms, const Timebase& cadence_rate,
                                    std::uint64_t count);

// KE_REQUEST_WINDOW_MS, read at every call, untrimmed: the number (0 included), else 1000.
std::uint64_t read_request_window_ms();
std::uint64_t parse_request_window_ms(std::optional<std::string_view> value);
// The chunk length for a KE_AUDIO_CHUNK_MS value: 50 when unset, malformed or 0; 1 is raised to the
// 2 ms floor with a warning.
std::uint64_t resolve_audio_chunk_ms(std::optional<std::string_view> value);
// KE_AUDIO_CHUNK_MS resolved once per process, at the first call.
std::uint64_t audio_chunk_ms();

// An environment variable's value; nothing when unset or not valid UTF-8.
std::optional<std::string_view> environment_text(const char* name);
// A setting text, trimmed of Unicode white space, as a positive unsigned decimal with an optional
// leading "+"; nothing when unset, malformed, past 64 bits or 0.
std::optional<std::uint64_t> positive_setting(std::optional<std::string_view> value);

}  // namespace kestrel::desktop_player
