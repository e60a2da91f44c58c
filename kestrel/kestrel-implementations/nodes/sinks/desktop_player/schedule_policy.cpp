/*
 * Turns a playback plan into the video and audio requests a run issues, and reads the settings
 * that shape them. The plan's audio is cut into positions, one per video frame or, without video,
 * chunks of fixed length, and a window sets how many requests are kept in a list. The top-up calls
 * fill a list to that window through builders that advance counters in the policy, so one policy
 * object has to be kept throughout a run. They can also issue positions named by the caller, which
 * leaves the place in the normal sequence alone.
 */
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/schedule_policy.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"

namespace kestrel::desktop_player {

namespace num = velmora::num;

namespace {

constexpr std::uint64_t kDefaultWindowMs = 1000;
constexpr std::uint64_t kDefaultChunkMs = 50;
constexpr std::uint64_t kChunkFloorMs = 2;
// Sizes the window when there is no video. A window of 1000 ms then holds up to 24 positions,
// which at 50 ms each is 1.2 s of audio.
constexpr Timebase kCadenceWithoutVideo{1, 24};

std::uint64_t add_u64(std::uint64_t a, std::uint64_t b) { return num::saturating_add(a, b); }

// Values above the signed maximum are held at it, as a plain cast would make them negative.
std::int64_t as_i64(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// Inserts under one write lock.
void insert(const SharedRequestList& list, const SharedRequest& request) { list->write()->insert(request); }

// Marks every entry not yet issued and requests those below `count` through `make`.
template <class Make>
std::size_t top_up_explicit(std::vector<PositionRequest>& positions, std::uint64_t count,
                            const SharedRequestList& list, Make make) {
    std::size_t added = 0;
    for (PositionRequest& entry : positions) {
        // An entry is marked even when its position lies past the end, so it is passed over on
        // later calls. Only requests really inserted are counted in the result.
        if (entry.issued) continue;
        entry.issued = true;
        if (entry.position >= count) continue;
        insert(list, make(entry.position));
        ++added;
    }
    return added;
}

// Builds requests until the list holds max(window / stride, 2) or no position is left.
std::size_t top_up_windowed(SchedulePolicy& policy, const SharedRequestList& list,
                            std::optional<SharedRequest> (SchedulePolicy::*build)()) {
    // A larger stride covers more positions with each request, so fewer are needed: a window of 24
    // gives 24 requests at stride 1 and 3 at stride 8. At stride 24 the floor keeps 2 in the list.
    const std::uint64_t target =
        std::max<std::uint64_t>(policy.window_positions / policy.effective_stride(), 2);
    // The read lock ends with this statement; it must not be held during the inserts below, which
    // take the write lock one by one.
    const std::size_t current = list->read()->size();
    // Returning here also keeps the unsigned target - current below from wrapping.
    if (current >= target) return 0;
    std::size_t added = 0;
    while (added < target - current) {
        std::optional<SharedRequest> request = (policy.*build)();
        if (!request) break;
        insert(list, *request);
        ++added;
    }
    return added;
}

}  // namespace

// ------------------------------------------------------------------ set-up values

std::vector<std::uint64_t> audio_lengths_per_frame(std::int64_t total_samples, std::uint64_t frame_count) {
    std::vector<std::uint64_t> lengths;
    if (total_samples < 1 || frame_count == 0) return lengths;
    // The running product of frame number and sample count is formed in 128 bits, because it can
    // exceed 64.
    const auto total = static_cast<num::u128>(total_samples);
    lengths.reserve(frame_count);
    num::u128 previous = 0;
    for (std::uint64_t i = 0; i < frame_count; ++i) {
        // Each length is the difference between two rounded running ends, so rounding never adds
        // up and the lengths sum to the total. For 10 samples over 4 frames the ends are 2, 5, 7
        // and 10, and the lengths 2, 3, 2 and 3.
        const num::u128 next = (static_cast<num::u128>(i) + 1) * total / frame_count;
        lengths.push_back(static_cast<std::uint64_t>(next - previous));
        previous = next;
    }
    return lengths;
}

std::vector<std::uint64_t> audio_lengths_in_chunks(std::int64_t total_samples, std::uint64_t sample_rate,
                                                   std::uint64_t chunk_ms) {
    std::vector<std::uint64_t> lengths;
    if (total_samples < 1) return lengths;
    // At 48000 Hz and 50 ms a chunk is 2400 samples, so 5000 samples become 2400, 2400 and 200.
    // The minimum of 1 keeps the loop below from running forever on a zero chunk.
    const std::uint64_t chunk = std::max<std::uint64_t>(1, num::saturating_mul(sample_rate, chunk_ms) / 1000);
    auto remaining = static_cast<std::uint64_t>(total_samples);
    lengths.reserve(remaining / chunk + 1);
    while (remaining > 0) {
        const std::uint64_t length = std::min(remaining, chunk);
        lengths.push_back(length);
        remaining -= length;
    }
    return lengths;
}

std::uint64_t window_position_count(std::uint64_t window_ms, const Timebase& cadence_rate,
                                    std::uint64_t count) {
    if (count == 0) return 0;
    // A window of 0 means no limit: every position fits in it.
    if (window_ms == 0) return count;
    if (cadence_rate.ticks_per_sample == 0) return 1;
    const std::uint64_t num = cadence_rate.ticks_per_second;
    const std::uint64_t den =
        static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(cadence_rate.ticks_per_sample))) * 1000;
    const std::uint64_t product = num::saturating_mul(window_ms, num);
    // Rounds up, so that the window covers at least the time asked for. For 1000 ms at 30000 ticks
    // per second and 1001 per sample, 29.97 becomes 30.
    const std::uint64_t positions = add_u64(product, den - 1) / den;
    return std::min(count, std::max<std::uint64_t>(1, positions));
}

// The audio lengths depend on the frame count, and the window on the number of lengths, so these
// steps have to keep their order.
SchedulePolicy SchedulePolicy::from_plan(const CadencePlan& plan) {
    SchedulePolicy policy;
    policy.request_semaphore = plan.request_semaphore;
    const bool video = plan.video_frame_rate.has_value();
    const Timebase cadence = video ? *plan.video_frame_rate : kCadenceWithoutVideo;
    policy.video_time_base = cadence;
    policy.video_start_frame = plan.video_start_frame;
    policy.video_frame_count = video ? plan.video_frame_count : 0;
    policy.audio_time_base = Timebase{1, static_cast<std::uint32_t>(plan.sample_rate)};
    policy.audio_start_sample = plan.audio_start_sample;
    policy.audio_position_lengths =
        policy.video_frame_count > 0
            ? audio_lengths_per_frame(plan.audio_sample_count, policy.video_frame_count)
            : audio_lengths_in_chunks(plan.audio_sample_count, plan.sample_rate, plan.chunk_ms);
    // Taken from the vector itself, so any position below this count is a valid index into the
    // lengths.
    policy.audio_position_count = policy.audio_position_lengths.size();
    // The larger of the two counts is used, because a missing track yields 0 and must not shrink
    // the other's window.
    policy.window_positions =
        std::max(window_position_count(plan.window_ms, cadence, policy.audio_position_count),
                 window_position_count(plan.window_ms, cadence, policy.video_frame_count));
    return policy;
}

// ------------------------------------------------------------------ requests

std::uint64_t SchedulePolicy::audio_samples_before(std::uint64_t position) const {
    // A position past the end is cut back to it and yields the sum of all lengths.
    const std::uint64_t end = std::min<std::uint64_t>(position, audio_position_lengths.size());
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < end; ++i) sum = add_u64(sum, audio_position_lengths[i]);
    return sum;
}

std::optional<SharedRequest> SchedulePolicy::build_next_audio_request() {
    if (next_audio_position >= audio_position_count) return std::nullopt;
    // One audio request covers a whole stride of positions, so no sound is left out: at stride 4
    // with 2000 samples each it asks for 8000. The last request may cover fewer.
    const std::uint64_t end =
        std::min(audio_position_count, add_u64(next_audio_position, effective_stride()));
    std::uint64_t length = 0;
    for (std::uint64_t i = next_audio_position; i < end; ++i)
        length = add_u64(length, audio_position_lengths[i]);
    // The start comes from the samples issued so far, not from the position. Code that moves
    // next_audio_position has to move issued_audio_samples to match, or the requests drift from
    // their positions.
    const std::int64_t start = num::saturating_add(audio_start_sample, issued_audio_samples);
    SharedRequest request =
        Request::new_shared(request_semaphore, audio_request_counter,
                            Timestamp{static_cast<double>(start), audio_time_base}, length);
    next_audio_position = end;
    audio_request_counter = add_u64(audio_request_counter, 1);
    issued_audio_samples = num::saturating_add(issued_audio_samples, as_i64(length));
    return request;
}

std::optional<SharedRequest> SchedulePolicy::build_next_video_request() {
    if (next_video_frame >= video_frame_count) return std::nullopt;
    const std::int64_t frame = num::saturating_add(as_i64(next_video_frame), video_start_frame);
    SharedRequest request = Request::new_shared(request_semaphore, video_request_counter,
                                                Timestamp{static_cast<double>(frame), video_time_base}, 1);
    video_request_counter = add_u64(video_request_counter, 1);
    // Video skips where audio merges: each request is for a single frame, and at stride 4 the
    // frames are 0, 4, 8 and so on.
    next_video_frame = add_u64(next_video_frame, effective_stride());
    return request;
}

std::size_t SchedulePolicy::top_up_audio(const SharedRequestList& list,
                                         std::vector<PositionRequest>* explicit_positions) {
    // A null pointer selects the normal windowed sequence. Explicit positions ignore window and
    // stride and move only the request counter, so the normal sequence later goes on where it was.
    if (explicit_positions == nullptr)
        return top_up_windowed(*this, list, &SchedulePolicy::build_next_audio_request);
    return top_up_explicit(*explicit_positions, audio_position_count, list, [&](std::uint64_t position) {
        // The start is summed up from the lengths before the position, since explicit positions
        // may come in any order.
        const std::int64_t start =
            num::saturating_add(audio_start_sample, as_i64(audio_samples_before(position)));
        SharedRequest request = Request::new_shared(request_semaphore, audio_request_counter,
                                                    Timestamp{static_cast<double>(start), audio_time_base},
                                                    audio_position_lengths[position]);
        audio_request_counter = add_u64(audio_request_counter, 1);
        return request;
    });
}

std::size_t SchedulePolicy::top_up_video(const SharedRequestList& list,
                                         std::vector<PositionRequest>* explicit_positions) {
    if (explicit_positions == nullptr)
        return top_up_windowed(*this, list, &SchedulePolicy::build_next_video_request);
    return top_up_explicit(*explicit_positions, video_frame_count, list, [&](std::uint64_t position) {
        const std::int64_t frame = num::saturating_add(as_i64(position), video_start_frame);
        SharedRequest request =
            Request::new_shared(request_semaphore, video_request_counter,
                                Timestamp{static_cast<double>(frame), video_time_base}, 1);
        video_request_counter = add_u64(video_request_counter, 1);
        return request;
    });
}

std::uint64_t SchedulePolicy::get_position_index(const Timestamp& t) const {
    if (video_frame_count > 0) {
        const std::int64_t frame =
            num::saturating_sub(t.convert_to_timebase(video_time_base).whole_samples(), video_start_frame);
        // Times before the range map to the first position, and times past its end to the count,
        // which is one beyond the last position.
        if (frame < 0) return 0;
        return std::min(static_cast<std::uint64_t>(frame), video_frame_count);
    }
    const std::int64_t r =
        num::saturating_sub(t.convert_to_timebase(audio_time_base).whole_samples(), audio_start_sample);
    if (r < 0) return 0;
    const auto offset = static_cast<std::uint64_t>(r);
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < audio_position_count; ++i) {
        sum = add_u64(sum, audio_position_lengths[i]);
        // The sum has to exceed the offset, so a time exactly on a boundary belongs to the later
        // position: with lengths of 2400, offset 2399 gives 0 and 2400 gives 1.
        if (sum > offset) return i;
    }
    return audio_position_count;
}

// ------------------------------------------------------------------ settings

std::optional<std::string_view> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // The view points at the environment's own storage, so it must not be kept across a change to
    // that variable. Text that is not valid UTF-8 counts as unset.
    const std::string_view text(value);
    if (!velmora::text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::uint64_t parse_request_window_ms(std::optional<std::string_view> value) {
    if (!value) return kDefaultWindowMs;
    // A "0" is accepted here and lifts the window limit, while text that does not parse falls back
    // to the default.
    return num::parse_int<std::uint64_t>(*value).value_or(kDefaultWindowMs);
}

std::uint64_t read_request_window_ms() {
    return parse_request_window_ms(environment_text("KE_REQUEST_WINDOW_MS"));
}

std::optional<std::uint64_t> positive_setting(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    const std::optional<std::uint64_t> number = num::parse_int<std::uint64_t>(velmora::text::trim(*value));
    // Zero is treated like a missing value, so callers use their default for it.
    if (!number || *number == 0) return std::nullopt;
    return number;
}

std::uint64_t resolve_audio_chunk_ms(std::optional<std::string_view> value) {
    const std::optional<std::uint64_t> ms = positive_setting(value);
    if (!ms) return kDefaultChunkMs;
    // With a floor of 2, a setting of 1 is raised to 2 with a warning, whereas 0 or unreadable
    // text has already given the default of 50 without one.
    if (*ms < kChunkFloorMs) {
        VELMORA_WARN(
            kPlaybackContextLogTarget,
            "KE_AUDIO_CHUNK_MS={} is below the {} ms floor (per-request overhead dominates below it); "
            "using {}.",
            *ms, kChunkFloorMs, kChunkFloorMs);
        return kChunkFloorMs;
    }
    return *ms;
}

std::uint64_t audio_chunk_ms() {
    // Resolved on the first call and kept for the life of the process, so later changes to the
    // variable have no effect and the warning appears at most once from here. The request window,
    // by contrast, is read anew on each call.
    static const std::uint64_t resolved = resolve_audio_chunk_ms(environment_text("KE_AUDIO_CHUNK_MS"));
    return resolved;
}

}  // namespace kestrel::desktop_player
