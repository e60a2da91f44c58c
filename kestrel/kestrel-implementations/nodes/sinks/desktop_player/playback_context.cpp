/*
 * Settings start as environment text: an EnvReader supplies it, small parsers turn it into numbers
 * or flags, and missing or malformed numbers fall back to defaults. Separate arithmetic turns
 * milliseconds, rates and buffer sizes into limits, thresholds and waits, using saturating
 * products where a large setting could otherwise wrap to a small one. Nothing here is remembered
 * between calls; the data changed in place is the caller's, namely an atomic counter and the bytes
 * of an audio chunk. The remaining functions turn durations and histograms into text for
 * diagnostics.
 */
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/playback_context.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/schedule_policy.hpp"

namespace kestrel::desktop_player {

namespace {

std::uint64_t read_or(const EnvReader& env, std::string_view name, std::uint64_t fallback) {
    return read_env_u64(env, name).value_or(fallback);
}

// Callers divide the product afterwards, so on overflow the largest value still leaves a huge
// limit, where a wrapped product could leave a tiny one.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// Copying through memcpy lets a sample start at any byte address; a cast pointer would need
// alignment and break the aliasing rules.
template <class Sample>
Sample load(const std::uint8_t* at) {
    Sample value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
template <class Sample>
void store(std::uint8_t* at, Sample value) {
    std::memcpy(at, &value, sizeof value);
}

template <class Integer>
Integer scale_integer(Integer value, float factor) {
    // A double holds every 16-bit and 32-bit integer exactly, so precision is lost only in the
    // scaling. The clamp has to precede the cast, because converting an out-of-range floating
    // value to an integer is undefined.
    const double scaled = std::nearbyint(static_cast<double>(value) * static_cast<double>(factor));
    return static_cast<Integer>(std::clamp(scaled, static_cast<double>(std::numeric_limits<Integer>::min()),
                                           static_cast<double>(std::numeric_limits<Integer>::max())));
}

void scale_sample(std::uint8_t* at, AudioSampleFormat format, float factor) {
    switch (format) {
        case AudioSampleFormat::F32: store(at, load<float>(at) * factor); break;
        case AudioSampleFormat::S16: store(at, scale_integer(load<std::int16_t>(at), factor)); break;
        case AudioSampleFormat::S32: store(at, scale_integer(load<std::int32_t>(at), factor)); break;
        case AudioSampleFormat::U8: {
            // Unsigned 8-bit audio has its silence at 0x80, so the sample is shifted to be signed
            // around 0, scaled and shifted back: 200 becomes 72, a third of that is 24, and 152 is
            // stored. The clamp inside uses the 16-bit range, so factors must stay within 0 to 1
            // for the result to fit a byte.
            const auto centred = static_cast<std::int16_t>(static_cast<int>(*at) - 0x80);
            *at = static_cast<std::uint8_t>(scale_integer(centred, factor) + 0x80);
            break;
        }
    }
}

}  // namespace

EnvReader process_env_reader() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise.
        const std::string key(name);
        const char* value = std::getenv(key.c_str());
        if (value == nullptr || !velmora::text::is_valid_utf8(value)) return std::nullopt;
        return std::string(value);
    };
}

std::optional<std::uint64_t> parse_strict_u64(std::string_view text) {
    return velmora::num::parse_int<std::uint64_t>(text);
}

std::optional<std::uint64_t> read_env_u64(const EnvReader& env, std::string_view name) {
    const std::optional<std::string> value = env(name);
    if (!value) return std::nullopt;
    return parse_strict_u64(*value);
}

bool parse_env_bool(const EnvReader& env, std::string_view name, bool fallback) {
    const std::optional<std::string> value = env(name);
    if (!value) return fallback;
    std::string text(velmora::text::trim(*value));
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return !(text.empty() || text == "0" || text == "no" || text == "off" || text == "false");
}

// An absent variable compares unequal to the string, so it reads as off. There is no trimming: "1
// " is off too.
bool env_switch_on(const EnvReader& env, std::string_view name) { return env(name) == std::string("1"); }

// The fallbacks repeat the member initialisers of the struct, so a changed default must be changed
// in both places. An explicit 0 is kept as a value and does not take the fallback.
PlaybackTunables PlaybackTunables::read(const EnvReader& env) {
    PlaybackTunables tunables;
    tunables.max_consumer_buffer_ms = read_or(env, "KE_MAX_CONSUMER_BUFFER_MS", 1000);
    tunables.audio_signal_coalesce_ms = read_or(env, "KE_AUDIO_SIGNAL_COALESCE_MS", 20);
    tunables.seek_envelope = parse_env_bool(env, "KE_SEEK_ENVELOPE", false);
    tunables.draw_every_iter = parse_env_bool(env, "KE_DRAW_EVERY_ITER", true);
    tunables.redraw_min_interval_ms = read_or(env, "KE_REDRAW_MIN_INTERVAL_MS", 8);
    return tunables;
}

PipelineTunables PipelineTunables::read(const EnvReader& env, std::uint64_t video_frames,
                                        const Timebase& video_time_base) {
    PipelineTunables tunables;
    tunables.deadline_sec = read_or(env, "KE_PIPELINE_DEADLINE_SEC", 30);
    tunables.legacy_wake = parse_env_bool(env, "KE_PIPELINE_LEGACY_WAKE", false);
    // Legacy wake fixes the park at 10 ms and returns before the park variable is read, so that
    // variable has no effect in this mode.
    if (tunables.legacy_wake) {
        tunables.park_timeout_ms = 10;
        return tunables;
    }
    // An explicit 0 is treated like an unset variable and falls through to the derived value.
    if (const auto park = read_env_u64(env, "KE_PIPELINE_PARK_TIMEOUT_MS"); park && *park != 0) {
        tunables.park_timeout_ms = *park;
        return tunables;
    }
    const auto ticks =
        static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(video_time_base.ticks_per_sample)));
    const std::uint64_t per_second = video_time_base.ticks_per_second;
    // Without frames or a usable time base there is no frame duration to derive, and this test
    // also keeps the division from seeing a zero. Otherwise the park lasts one frame: 1001 ticks
    // at 30000 per second give 33 ms, and frames shorter than a millisecond give 1.
    if (video_frames == 0 || ticks == 0 || per_second == 0)
        tunables.park_timeout_ms = 40;
    else
        tunables.park_timeout_ms = std::max<std::uint64_t>(1, ticks * 1000 / per_second);
    return tunables;
}

std::uint32_t teardown_cancel_max_passes(const EnvReader& env) {
    const std::optional<std::string> value = env("KE_TEARDOWN_CANCEL_MAX_PASSES");
    const std::optional<std::uint32_t> passes =
        value ? velmora::num::parse_int<std::uint32_t>(*value) : std::nullopt;
    return passes && *passes != 0 ? *passes : 50;
}

// With 10 ms at 48000 Hz the cap is 480 samples. A prebuffer of 4800, a ring of 960 and 20 ms
// chunks (960 samples) give a gate of 3840 and a two-chunk floor of 1920, so the limit is 3840 and
// floored is set. An interactive run gets 4800.
AudioConsumerLimit audio_consumer_limit(std::uint64_t buffer_ms, std::uint64_t rate, std::uint64_t prebuffer,
                                        std::uint64_t ring_frames, std::uint64_t chunk_ms, bool interactive) {
    AudioConsumerLimit out;
    out.requested_cap = saturating_mul(buffer_ms, rate) / 1000;
    const std::uint64_t gate =
        interactive ? prebuffer : (prebuffer > ring_frames ? prebuffer - ring_frames : 0);
    const std::uint64_t chunk = std::max<std::uint64_t>(1, saturating_mul(rate, chunk_ms) / 1000);
    out.limit = std::max({out.requested_cap, gate, saturating_mul(2, chunk)});
    out.floored = out.limit > out.requested_cap;
    if (out.floored) {
        VELMORA_WARN(kPlaybackContextLogTarget,
                     "KE_MAX_CONSUMER_BUFFER_MS={} would yield cap={} samples; flooring to {} samples so the "
                     "prebuffer gate can satisfy (prebuffer={}, ring={}, chunk={} samples; an interactive "
                     "session's ring holds nothing before the segment opens, so it cannot count toward the "
                     "gate). Lower KE_AUDIO_PREBUFFER_SAMPLES to reach the lead you asked for.",
                     buffer_ms, out.requested_cap, out.limit, prebuffer, ring_frames, chunk);
    }
    return out;
}

std::uint64_t video_consumer_limit(bool has_video, std::uint64_t frame_rate, std::uint64_t buffer_ms) {
    if (!has_video || frame_rate == 0 || buffer_ms == 0) return 0;
    // Low products are raised to four frames: 30 frames per second over 100 ms is 3, so the limit
    // is 4.
    return std::max<std::uint64_t>(4, saturating_mul(frame_rate, buffer_ms) / 1000);
}

std::uint64_t signal_coalesce_threshold(std::uint64_t coalesce_ms, std::uint64_t rate,
                                        std::uint64_t audio_limit) {
    const std::uint64_t product = saturating_mul(coalesce_ms, rate);
    std::uint64_t threshold = product / 1000;
    if (audio_limit != 0 && product >= 1000)
        threshold = std::min(threshold, std::max<std::uint64_t>(1, audio_limit / 2));
    return threshold;
}

std::uint64_t order_buffer_capacity(std::uint64_t window) {
    return std::max<std::uint64_t>(256, saturating_mul(4, window));
}

std::uint64_t bytes_per_sample(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::U8: return 1;
        case AudioSampleFormat::S16: return 2;
        case AudioSampleFormat::S32:
        case AudioSampleFormat::F32: return 4;
    }
    return 4;
}

std::uint64_t release_buffered(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
    std::uint64_t current = counter.load(std::memory_order_acquire);
    std::uint64_t taken = 0;
    // A failed exchange reloads current, so taken is worked out again from the fresh value on each
    // try. Releasing 8 from a counter of 5 stores 0 and returns 5.
    do {
        taken = std::min(current, amount);
    } while (!counter.compare_exchange_weak(current, current - taken, std::memory_order_acq_rel));
    return taken;
}

void apply_seek_envelope(std::span<std::uint8_t> bytes, AudioSampleFormat format, std::uint64_t channels) {
    const std::uint64_t width = bytes_per_sample(format);
    const std::uint64_t frame_bytes = width * channels;
    // Zero channels would otherwise divide by zero below.
    if (frame_bytes == 0) return;
    // Only whole frames count, so 10 bytes of 16-bit stereo hold 2 and the trailing bytes stay
    // untouched. The bound of 3 must match the length of kSeekEnvelope, which is indexed by frame.
    const std::uint64_t frames = std::min<std::uint64_t>(3, bytes.size() / frame_bytes);
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
        for (std::uint64_t channel = 0; channel < channels; ++channel)
            scale_sample(bytes.data() + frame * frame_bytes + channel * width, format, kSeekEnvelope[frame]);
    }
}

std::uint64_t query_ring_fill_bytes(std::optional<std::uint64_t> writable, std::uint64_t ring_capacity) {
    if (!writable || ring_capacity == 0 || *writable > ring_capacity) return 0;
    return ring_capacity - *writable;
}

std::uint64_t audio_ring_wait_ms(std::uint64_t ring_fill_frames, std::uint64_t rate) {
    if (rate == 0) return 20;
    // 960 queued frames at 48000 Hz last 20 ms, so the wait is 10 ms. An empty ring still waits 1
    // ms.
    return std::clamp<std::uint64_t>(saturating_mul(ring_fill_frames, 1000) / rate / 2, 1, 20);
}

std::uint64_t duration_to_ms(std::chrono::nanoseconds duration) {
    const auto ns = duration.count();
    // Negative durations become 0 before the cast, which would otherwise turn them into huge
    // unsigned values.
    return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000);
}

std::string format_duration(std::chrono::nanoseconds duration) {
    const std::uint64_t ns = duration.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration.count());
    auto with_fraction = [](std::uint64_t whole, std::uint64_t fraction, int digits, std::string_view unit) {
        std::string text = fmt::format("{}", whole);
        if (fraction != 0) {
            // Padding with leading zeros keeps the place value: 1,050,000 ns has the fraction
            // 50000, padded to "050000" and trimmed to "05", giving "1.05ms". The fraction is
            // nonzero here, so at least one digit survives the trimming.
            std::string decimals = fmt::format("{:0{}}", fraction, digits);
            while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
            text += "." + decimals;
        }
        return text + std::string(unit);
    };
    if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "µs");
    return fmt::format("{}ns", ns);
}

// Entries keep the order of the vector, and names are put between the quotes without escaping.
std::string format_histogram(const std::vector<std::pair<std::string, std::uint64_t>>& histogram) {
    std::string text = "[";
    for (std::size_t i = 0; i < histogram.size(); ++i) {
        if (i != 0) text += ", ";
        text += fmt::format("(\"{}\", {})", histogram[i].first, histogram[i].second);
    }
    return text + "]";
}

}  // namespace kestrel::desktop_player
