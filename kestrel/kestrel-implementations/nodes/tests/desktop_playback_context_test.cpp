// The desktop player's run settings: the environment tunables through an injected reader, the
// consumer limits, signal coalescing, the buffered counters' saturating release, the seek envelope
// per sample format and the diagnostic texts.
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/playback_context.hpp"

namespace kestrel::desktop_player {
namespace {

// The returned lambda owns the map it was given, so the reader stays usable after the argument is
// gone. A name missing from the map gives nullopt, while a name set to "" gives an empty string;
// the cases below rely on that difference.
EnvReader env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(DesktopPlaybackTunables, NumbersAreStrictAndTakeTheDefault) {
    struct Case {
        std::optional<std::string> value;
        std::uint64_t expected;
    };
    // Zero is a valid setting here, and a leading plus is accepted, but spaces are not trimmed.
    // The last value is 2^64, one more than 64 bits hold: it must give the default, not wrap to 0.
    const std::vector<Case> cases{{std::nullopt, 1000},
                                  {"abc", 1000},
                                  {"+250", 250},
                                  {" 250", 1000},
                                  {"250 ", 1000},
                                  {"-5", 1000},
                                  {"0", 0},
                                  {"", 1000},
                                  {"18446744073709551616", 1000}};
    for (const Case& c : cases) {
        std::map<std::string, std::string> values;
        // The unset case must leave the key out altogether, since storing an empty string would
        // repeat the "" case.
        if (c.value) values["KE_MAX_CONSUMER_BUFFER_MS"] = *c.value;
        EXPECT_EQ(PlaybackTunables::read(env_of(values)).max_consumer_buffer_ms, c.expected)
            << (c.value ? *c.value : "<unset>");
    }
}

TEST(DesktopPlaybackTunables, BooleansTrimAndLowerCase) {
    struct Case {
        std::optional<std::string> value;
        bool fallback;
        bool expected;
    };
    // Every case but the unset one expects the opposite of its fallback, so a parser that merely
    // returned the fallback would fail. Text outside the off words, such as "2", counts as true.
    // The "no" sits between an ideographic space and a no-break space, so trimming has to cover
    // more than ASCII blanks.
    const std::vector<Case> cases{
        {"  Yes \t", false, true},
        {"", true, false},
        {std::nullopt, true, true},
        {"OFF", true, false},
        {"\u3000no\u00a0", true, false},
        {"False", true, false},
        {"0", true, false},
        {"2", false, true},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> values;
        if (c.value) values["KE_SEEK_ENVELOPE"] = *c.value;
        EXPECT_EQ(parse_env_bool(env_of(values), "KE_SEEK_ENVELOPE", c.fallback), c.expected)
            << (c.value ? *c.value : "<unset>");
    }
    const PlaybackTunables defaults = PlaybackTunables::read(env_of({}));
    EXPECT_FALSE(defaults.seek_envelope);
    EXPECT_TRUE(defaults.draw_every_iter);
    EXPECT_EQ(defaults.redraw_min_interval_ms, 8u);
    EXPECT_EQ(defaults.audio_signal_coalesce_ms, 20u);
    // This setting is on by default, so a variable that is present but empty switches it off.
    EXPECT_FALSE(PlaybackTunables::read(env_of({{"KE_DRAW_EVERY_ITER", ""}})).draw_every_iter);
    EXPECT_TRUE(PlaybackTunables::read(env_of({{"KE_SEEK_ENVELOPE", " Yes "}})).seek_envelope);
    EXPECT_TRUE(env_switch_on(env_of({{"KE_TRACE_SEEK", "1"}}), "KE_TRACE_SEEK"));
    // Unlike the boolean parser, this check does not trim: the same "1" behind a space leaves the
    // switch off.
    EXPECT_FALSE(env_switch_on(env_of({{"KE_TRACE_SEEK", " 1"}}), "KE_TRACE_SEEK"));
}

TEST(DesktopPlaybackTunables, PipelineParkAndTeardownBounds) {
    struct Case {
        std::map<std::string, std::string> env;
        std::uint64_t frames;
        Timebase rate;
        std::uint64_t park;
    };
    // The park time is one frame period in whole milliseconds: 1000 / 24 gives 41, and 1001 /
    // 30000 s gives 33. With no frames or a zero numerator it is 40, and a period of half a
    // millisecond is raised to 1. An override of 0 is ignored, and the legacy wake gives 10 even
    // where an override of 7 is set.
    const std::vector<Case> cases{
        {{}, 0, {1, 24}, 40},
        {{}, 10, {1, 24}, 41},
        {{}, 10, {1001, 30000}, 33},
        {{}, 10, {0, 24}, 40},
        {{}, 10, {1, 2000}, 1},
        {{{"KE_PIPELINE_PARK_TIMEOUT_MS", "7"}}, 10, {1, 24}, 7},
        {{{"KE_PIPELINE_PARK_TIMEOUT_MS", "0"}}, 10, {1, 24}, 41},
        {{{"KE_PIPELINE_PARK_TIMEOUT_MS", "7"}, {"KE_PIPELINE_LEGACY_WAKE", "on"}}, 10, {1, 24}, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PipelineTunables::read(env_of(c.env), c.frames, c.rate).park_timeout_ms, c.park);
    EXPECT_EQ(PipelineTunables::read(env_of({}), 0, {1, 24}).deadline_sec, 30u);
    // Zero is kept as a value here, whereas a zero park timeout or pass count falls back to the
    // default.
    EXPECT_EQ(PipelineTunables::read(env_of({{"KE_PIPELINE_DEADLINE_SEC", "0"}}), 0, {1, 24}).deadline_sec,
              0u);
    EXPECT_EQ(teardown_cancel_max_passes(env_of({})), 50u);
    EXPECT_EQ(teardown_cancel_max_passes(env_of({{"KE_TEARDOWN_CANCEL_MAX_PASSES", "0"}})), 50u);
    // 2^32 is one more than 32 bits hold, and it gives the default of 50.
    EXPECT_EQ(teardown_cancel_max_passes(env_of({{"KE_TEARDOWN_CANCEL_MAX_PASSES", "4294967296"}})), 50u);
    EXPECT_EQ(teardown_cancel_max_passes(env_of({{"KE_TEARDOWN_CANCEL_MAX_PASSES", "+3"}})), 3u);
}

TEST(DesktopPlaybackLimits, ConsumerLimitsAndCoalescing) {
    // 1000 ms at 48 kHz: the requested cap holds.
    AudioConsumerLimit normal = audio_consumer_limit(1000, 48000, 4800, 2400, 50, false);
    // 1000 ms at 48 kHz is 48000 frames, well above the floor of two 2400-frame chunks, so no
    // flooring takes place.
    EXPECT_EQ(normal.limit, 48000u);
    EXPECT_FALSE(normal.floored);
    // 0 with a device: floored to max(prebuffer − ring, 2 × chunk), the video limit is 0.
    AudioConsumerLimit zero = audio_consumer_limit(0, 48000, 9600, 2400, 50, false);
    EXPECT_EQ(zero.requested_cap, 0u);
    // The prebuffer less the ring is 9600 − 2400 = 7200, which beats two 50 ms chunks of 2400
    // frames, 4800 in all.
    EXPECT_EQ(zero.limit, 7200u);
    EXPECT_TRUE(zero.floored);
    EXPECT_EQ(video_consumer_limit(true, 24, 0), 0u);
    // An interactive run does not count the ring toward the gate.
    EXPECT_EQ(audio_consumer_limit(0, 48000, 9600, 2400, 50, true).limit, 9600u);
    // The ring may exceed the prebuffer: the gate stops at 0 and two chunks remain.
    EXPECT_EQ(audio_consumer_limit(0, 48000, 4800, 9600, 50, false).limit, 4800u);

    EXPECT_EQ(video_consumer_limit(true, 24, 1000), 24u);
    // A tenth of the time does not give a tenth of the limit: 2.4 frames become 4. The zero cap
    // above still gives 0, so it is not raised in the same way.
    EXPECT_EQ(video_consumer_limit(true, 24, 100), 4u);
    EXPECT_EQ(video_consumer_limit(false, 24, 1000), 0u);

    // 20 ms at 48 kHz is 960 frames. A limit of 1000 holds the threshold to half of itself, 500,
    // while a limit of 0 does not lower it.
    EXPECT_EQ(signal_coalesce_threshold(20, 48000, 48000), 960u);
    EXPECT_EQ(signal_coalesce_threshold(20, 48000, 1000), 500u);
    EXPECT_EQ(signal_coalesce_threshold(20, 48000, 0), 960u);
    EXPECT_EQ(signal_coalesce_threshold(0, 48000, 1000), 0u);

    // The capacity is four times the window but at least 256. Windows of 64 and 65 sit on either
    // side of the point where the factor takes over: 256 and 260.
    for (auto [window, capacity] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, 256}, {1, 256}, {64, 256}, {65, 260}, {100, 400}})
        EXPECT_EQ(order_buffer_capacity(window), capacity) << window;
}

TEST(DesktopPlaybackLimits, BufferedCounterReleaseSaturatesAtZero) {
    std::atomic<std::uint64_t> counter{100};
    EXPECT_EQ(release_buffered(counter, 60), 60u);
    // The return value is what was really taken off, not what was asked for: 100 − 60 leaves 40.
    EXPECT_EQ(release_buffered(counter, 60), 40u);
    EXPECT_EQ(counter.load(), 0u);
    // A second release of the same chunk cannot wrap the counter.
    EXPECT_EQ(release_buffered(counter, 60), 0u);
    EXPECT_EQ(counter.load(), 0u);
}

// The element type sets the byte count, and memcpy keeps the machine's own byte order, so the
// tests can copy the bytes back into samples unchanged.
std::vector<std::uint8_t> bytes_of(const auto& samples) {
    std::vector<std::uint8_t> bytes(sizeof(samples[0]) * samples.size());
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

TEST(DesktopSeekEnvelope, ScalesEachSampleInItsFormat) {
    // Two F32 frames of one channel: × 0.0 and × 0.33333334.
    std::vector<float> two{0.75f, 0.75f};
    std::vector<std::uint8_t> f32 = bytes_of(two);
    // The envelope rewrites the byte buffer in place, so the samples have to be copied back before
    // they are compared.
    apply_seek_envelope(f32, AudioSampleFormat::F32, 1);
    std::memcpy(two.data(), f32.data(), f32.size());
    EXPECT_EQ(two[0], 0.0f);
    EXPECT_EQ(two[1], 0.75f * 0.33333334f);

    // Four stereo S16 frames: frames 1 to 3 faded as integers, frame 4 untouched.
    std::vector<std::int16_t> s16{3000, -3000, 3000, -3000, 3000, -3000, 3000, -3000};
    std::vector<std::uint8_t> s16_bytes = bytes_of(s16);
    // Both samples of a stereo frame share one factor, which is why the channel count matters:
    // taken as mono, the third sample would be scaled by two thirds instead of one third.
    apply_seek_envelope(s16_bytes, AudioSampleFormat::S16, 2);
    std::memcpy(s16.data(), s16_bytes.data(), s16_bytes.size());
    EXPECT_EQ(s16, (std::vector<std::int16_t>{0, 0, 1000, -1000, 2000, -2000, 3000, -3000}));

    std::vector<std::int32_t> s32{-300000, -300000, -300000};
    std::vector<std::uint8_t> s32_bytes = bytes_of(s32);
    apply_seek_envelope(s32_bytes, AudioSampleFormat::S32, 1);
    std::memcpy(s32.data(), s32_bytes.data(), s32_bytes.size());
    EXPECT_EQ(s32, (std::vector<std::int32_t>{0, -100000, -200000}));

    // U8 fades toward its silence at 0x80.
    std::vector<std::uint8_t> u8{0xE0, 0x20, 0xE0};
    apply_seek_envelope(u8, AudioSampleFormat::U8, 1);
    // The distance from 0x80 is what gets scaled. 0x20 lies 96 below it, and a third of that is
    // 32, giving 0x60; 0xE0 lies 96 above, and two thirds is 64, giving 0xC0.
    EXPECT_EQ(u8, (std::vector<std::uint8_t>{0x80, 0x60, 0xC0}));
}

TEST(DesktopOutputPacing, RingFillAndAudioWait) {
    EXPECT_EQ(query_ring_fill_bytes(std::nullopt, 1000), 0u);
    EXPECT_EQ(query_ring_fill_bytes(400, 0), 0u);
    // More writable bytes than the ring holds must read as empty, as 1000 − 1200 would wrap in
    // unsigned arithmetic.
    EXPECT_EQ(query_ring_fill_bytes(1200, 1000), 0u);
    EXPECT_EQ(query_ring_fill_bytes(400, 1000), 600u);
    // 30 ms in the ring waits 15 ms; 1 ms waits 1 ms; a full second waits at most 20.
    EXPECT_EQ(audio_ring_wait_ms(1440, 48000), 15u);
    // Half of 1 ms is 0 in whole milliseconds, so the result is raised to 1.
    EXPECT_EQ(audio_ring_wait_ms(48, 48000), 1u);
    EXPECT_EQ(audio_ring_wait_ms(48000, 48000), 20u);
}

TEST(DesktopPlaybackTexts, DurationsHistogramsAndLatency) {
    using namespace std::chrono;
    EXPECT_EQ(format_duration(seconds(30)), "30s");
    // The unit is the largest one that the duration fills at least once, and the fraction carries
    // no trailing zeros.
    EXPECT_EQ(format_duration(milliseconds(1500)), "1.5s");
    EXPECT_EQ(format_duration(milliseconds(250)), "250ms");
    EXPECT_EQ(format_duration(seconds(1)), "1s");
    EXPECT_EQ(format_duration(microseconds(12)), "12µs");
    EXPECT_EQ(format_duration(nanoseconds(7)), "7ns");
    EXPECT_EQ(format_histogram({{"Executing", 2}}), "[(\"Executing\", 2)]");
    EXPECT_EQ(format_histogram({}), "[]");
    // 1999.9 ms is cut to 1999, not rounded up to 2000.
    EXPECT_EQ(duration_to_ms(duration_cast<nanoseconds>(duration<double>(1.9999))), 1999u);
}

}  // namespace
}  // namespace kestrel::desktop_player
