/*
 * Turns sample positions into clock text as bars, timecode, time or plain samples, turns typed
 * text back into positions, and supplies the step sizes for a ruler. Clock picks the branch by its
 * kind, and ClockBasis brings the sample rate, tempo, meter, frame rate and timecode start, so
 * nothing is remembered between calls. Formatting reduces a position to one count of small units
 * and splits that by division; parsing splits the text into fields, checks their ranges and goes
 * through seconds back to samples. Text that does not fit gives nullopt.
 */
#include "model/time/clock.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/float_text.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "model/time/convert.hpp"

namespace velmora {

namespace {

// Lengthens a step by a billionth, so that a step of exactly one beat or one second still passes a
// test such as r >= 1.0 when the division has left it a hair short.
constexpr double kStepSlack = 1.000000001;
constexpr std::uint64_t kTicksPerBeat = 960;
constexpr double kClockTicks = static_cast<double>(kTicksPerBeat);

// fr: whole timecode frames per second, at least 1.
std::uint64_t whole_frames(double frame_rate) {
    // Rounds the rate, so 29.97 counts as 30 frames a second. The lower bound of 1 keeps the
    // divisions by this number defined.
    return std::max<std::uint64_t>(num::round_to_u64(frame_rate), 1);
}

std::uint64_t trunc_u64(double x) { return num::saturating_cast<std::uint64_t>(x); }

// The whole units (timecode frames, clock ticks) up to a point `units` into a reading. A point
// within `allowance` units before the start of a unit counts that unit: a reading of a position
// in samples allows half a sample, or half a unit where a unit is shorter than that, so the
// sample nearest a unit's start (where typed text and the grid put it) reads as that unit and a
// start that falls on a sample is not lost to the rounding of the division that finds it.
std::uint64_t whole_units(double units, double allowance) { return trunc_u64(std::floor(units + allowance)); }

// Half a sample in units of which there are `units_per_second`, at most half a unit. A hair more
// than half: typed text rounds a start that lies half way between two samples to either of them.
double sample_allowance(double units_per_second, double rate) {
    // For example, 30 frames a second at 48000 Hz gives about 0.0003 of a frame. The cap of 0.5
    // takes over once there are more units than samples in a second, and a rate of 0 gives no
    // allowance instead of a division by zero.
    return rate > 0.0 ? std::min(0.5000001 * units_per_second / rate, 0.5) : 0.0;
}

// A position as bar, beat and tick (960 to a meter beat), all from one count of ticks from the
// session's zero, so they never disagree.
struct BarsReading {
    std::uint64_t bar = 1;
    std::uint64_t beat = 1;
    std::uint64_t tick = 0;
};

BarsReading read_bars(::velmora::Samples position, const ClockBasis& basis) {
    const double rate = static_cast<double>(basis.sample_rate);
    const double s = std::max(static_cast<double>(position.value) / rate, 0.0);
    const double beat_len = beat_seconds(basis.tempo, basis.meter);
    // At 120 BPM in 4/4 and 48000 Hz, sample 60000 is 1.25 s or 2.5 beats, which makes 2400 ticks.
    // That is 2 whole beats and 480 ticks, read as bar 1, beat 3, tick 480.
    const std::uint64_t ticks =
        whole_units(s / beat_len * kClockTicks, sample_allowance(kClockTicks / beat_len, rate));
    // A meter with 0 beats is treated as having 1, because the count is used as a divisor below.
    const std::uint64_t beats = std::max<std::uint64_t>(basis.meter.beats, 1);
    return {num::saturating_add<std::uint64_t>(ticks / kTicksPerBeat / beats, 1),
            ticks / kTicksPerBeat % beats + 1, ticks % kTicksPerBeat};
}

// A reading of t seconds that allows `allowance` frames before a frame's start.
std::string timecode_text(double t, double frame_rate, bool with_frames, double allowance) {
    t = std::max(t, 0.0);
    const std::uint64_t per_second = whole_frames(frame_rate);
    // The allowance is applied once, to the total, before it is split. A reading just short of a
    // minute therefore carries into seconds and minutes together. At 30 frames, 3661.5 s is 109845
    // frames, which gives 01:01:01:15.
    const std::uint64_t total = whole_units(static_cast<double>(per_second) * t, allowance);
    std::uint64_t whole = total / per_second;
    std::uint64_t frames = total % per_second;
    // Hours are not wrapped at 24 and may grow beyond two digits.
    std::uint64_t hours = whole / 3600;
    std::uint64_t minutes = whole / 60 % 60;
    std::uint64_t seconds = whole % 60;
    if (!with_frames) return fmt::format("{:02}:{:02}:{:02}", hours, minutes, seconds);
    return fmt::format("{:02}:{:02}:{:02}:{:02}", hours, minutes, seconds, frames);
}

// Seconds given without a sample rate: a frame's start is allowed only the rounding of the
// arithmetic that reached it.
constexpr double kSecondsAllowance = 1e-7;

std::optional<std::uint64_t> parse_u64(std::string_view s) { return num::parse_int<std::uint64_t>(s); }

// An empty string passes. timecode_fields uses this to read empty text as zeros, and tests the
// fields between colons for emptiness itself.
bool all_ascii_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The loop goes one step past the last character to push the final part, so the result holds at
// least one part, and two separators in a row give an empty one. The parts are views into s and
// must not outlive its characters.
std::vector<std::string_view> split_any(std::string_view s, std::string_view seps) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || seps.find(s[i]) != std::string_view::npos) {
            parts.push_back(s.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    return parts;
}

Samples position_of_seconds(double seconds, std::uint32_t rate) {
    return samples_from_f64(seconds * static_cast<double>(rate));
}

std::optional<Samples> parse_bars(std::string_view t, const ClockBasis& basis) {
    auto parts = split_any(t, ".:|");
    if (parts.size() > 3) return std::nullopt;
    // Beat and tick may be left out: "5" means bar 5, beat 1, tick 0. The 0 for the bar is a
    // placeholder, as there is at least one part to overwrite it.
    std::uint64_t values[3] = {0, 1, 0};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto v = parse_u64(text::trim(parts[i]));
        if (!v) return std::nullopt;
        values[i] = *v;
    }
    std::uint64_t bar = values[0], beat = values[1], tick = values[2];
    if (bar < 1) return std::nullopt;
    if (beat < 1 || beat > basis.meter.beats) return std::nullopt;
    // The same 960 as kTicksPerBeat; a reading shows ticks from 0 to 959.
    if (tick >= 960) return std::nullopt;
    double beats = static_cast<double>(basis.meter.beats);
    // Bars and beats count from 1 and ticks from 0, hence the two subtractions. "3|2" in 4/4 is 2
    // * 4 + 1 = 9 beats, which at 120 BPM is 4.5 s, or sample 216000 at 48000 Hz.
    double seconds = (static_cast<double>(tick) / kClockTicks + beats * static_cast<double>(bar - 1) +
                      static_cast<double>(beat - 1)) *
                     (60.0 / basis.tempo.value) * (4.0 / static_cast<double>(basis.meter.unit));
    return position_of_seconds(seconds, basis.sample_rate);
}

// Fields are counted from the right, so the last one is seconds and may have a fraction: "1:30.5"
// is 90.5 s. The leading field may run over: "90" is 90 seconds and "90:00" is 90 minutes, but
// after a larger field the limit is below 60.
std::optional<Samples> parse_time(std::string_view t, const ClockBasis& basis) {
    auto parts = split_any(t, ":");
    if (parts.size() > 3) return std::nullopt;
    auto last = num::parse_f64(parts.back());
    // Infinity and not-a-number are turned away here, before they can reach the conversion to
    // samples.
    if (!last || !std::isfinite(*last) || *last < 0.0) return std::nullopt;
    if (parts.size() > 1 && !(*last < 60.0)) return std::nullopt;
    std::uint64_t minutes = 0, hours = 0;
    if (parts.size() >= 2) {
        auto m = parse_u64(parts[parts.size() - 2]);
        if (!m) return std::nullopt;
        minutes = *m;
    }
    if (parts.size() == 3) {
        auto h = parse_u64(parts[0]);
        if (!h) return std::nullopt;
        hours = *h;
        if (minutes > 59) return std::nullopt;
    }
    double seconds = *last + 60.0 * static_cast<double>(minutes) + 3600.0 * static_cast<double>(hours);
    return position_of_seconds(seconds, basis.sample_rate);
}

struct TimecodeFields {
    std::uint64_t hours, minutes, seconds, frames;
};

// Accepts four fields with colons or a bare run of digits. The bare form is filled with zeros on
// the left, so the digits typed last are the frames: "10203" becomes 00010203 and reads as 0
// hours, 1 minute, 2 seconds, 3 frames.
std::optional<TimecodeFields> timecode_fields(std::string_view text, double frame_rate) {
    auto parts = split_any(text, ":");
    std::uint64_t f[4];
    if (parts.size() == 1) {
        std::string_view digits = parts[0];
        if (!all_ascii_digits(digits)) return std::nullopt;
        std::string padded;
        if (digits.size() < 8) padded.assign(8 - digits.size(), '0');
        padded.append(digits);
        for (std::size_t i = 0; i < 4; ++i) {
            f[i] = static_cast<std::uint64_t>(padded[2 * i] - '0') * 10 +
                   static_cast<std::uint64_t>(padded[2 * i + 1] - '0');
        }
    } else if (parts.size() == 4) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (parts[i].empty() || !all_ascii_digits(parts[i])) return std::nullopt;
            auto v = parse_u64(parts[i]);
            if (!v) return std::nullopt;
            f[i] = *v;
        }
    } else {
        return std::nullopt;
    }
    // Frames must be below the whole frame rate, so 29 is the highest at 30. Hours have no upper
    // limit here.
    if (f[1] > 59 || f[2] > 59 || f[3] >= whole_frames(frame_rate)) return std::nullopt;
    return TimecodeFields{f[0], f[1], f[2], f[3]};
}

}  // namespace

namespace clock {

std::optional<std::string> normalize_timecode(std::string_view text, double frame_rate) {
    auto f = timecode_fields(text, frame_rate);
    if (!f) return std::nullopt;
    return fmt::format("{:02}:{:02}:{:02}:{:02}", f->hours, f->minutes, f->seconds, f->frames);
}

std::optional<Samples> parse_timecode(std::string_view text, std::uint32_t sample_rate, double start_seconds,
                                      double frame_rate) {
    auto normal = normalize_timecode(text, frame_rate);
    if (!normal) return std::nullopt;
    auto f = timecode_fields(*normal, frame_rate);
    if (!f) return std::nullopt;
    // The start is taken off because format_at adds it when showing a position. With a start of
    // 3600 s, 01:00:00:15 at 30 frames a second is 0.5 s, or sample 24000 at 48000 Hz.
    double seconds = static_cast<double>(f->hours) * 3600.0 + static_cast<double>(f->minutes) * 60.0 +
                     static_cast<double>(f->seconds) +
                     static_cast<double>(f->frames) / static_cast<double>(whole_frames(frame_rate)) -
                     start_seconds;
    return position_of_seconds(seconds, sample_rate);
}

std::uint64_t bar_number(Samples position, const ClockBasis& basis) { return read_bars(position, basis).bar; }

std::string format_timecode(double seconds, double offset, double frame_rate) {
    return timecode_text(seconds + offset, frame_rate, true, kSecondsAllowance);
}

}  // namespace clock

// The step is the distance between neighbouring readings, and fields finer than it are dropped. A
// step of 0, which format passes, shows them all.
std::string Clock::format_at(::velmora::Samples position, const ClockBasis& basis,
                             ::velmora::Samples step) const {
    double rate = static_cast<double>(basis.sample_rate);
    double s = std::max(static_cast<double>(position.value) / rate, 0.0);
    double q = static_cast<double>(step.value) / rate * kStepSlack;
    switch (kind) {
        case Kind::Bars: {
            const BarsReading at = read_bars(position, basis);
            // The step in beats. At 120 BPM in 4/4 and 48000 Hz, 96000 samples are 4 beats and
            // show the bar alone, 24000 are 1 beat and show bar and beat, and 12000 show ticks as
            // well.
            double r = std::max(q, 0.0) / beat_seconds(basis.tempo, basis.meter);
            if (r >= static_cast<double>(basis.meter.beats)) return fmt::format("{}", at.bar);
            if (r >= 1.0) return fmt::format("{}|{}", at.bar, at.beat);
            return fmt::format("{}|{}|{:03}", at.bar, at.beat, at.tick);
        }
        case Kind::Timecode: {
            double t =
                static_cast<double>(position.value) / rate + static_cast<double>(basis.tc_start.value) / rate;
            return timecode_text(t, basis.frame_rate, !(q >= 1.0),
                                 sample_allowance(static_cast<double>(whole_frames(basis.frame_rate)), rate));
        }
        case Kind::Time: {
            // Rounded to whole milliseconds before it is split, so 59.9996 s becomes 60000 ms and
            // prints as 0:01:00.000, not as 59 seconds with a four-digit fraction.
            std::uint64_t ms = num::round_to_u64(s * 1000.0);
            std::uint64_t hours = ms / 3600000;
            std::uint64_t minutes = ms / 60000 % 60;
            std::uint64_t seconds = ms / 1000 % 60;
            std::uint64_t millis = ms % 1000;
            if (q >= 1.0) return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
            return fmt::format("{}:{:02}:{:02}.{:03}", hours, minutes, seconds, millis);
        }
        case Kind::Samples: return fmt::format("{}", position.value);
    }
    return {};
}

std::string Clock::format(::velmora::Samples position, const ClockBasis& basis) const {
    return format_at(position, basis, ::velmora::Samples{0});
}

std::optional<::velmora::Samples> Clock::parse(std::string_view input, const ClockBasis& basis) const {
    std::string_view t = text::trim(input);
    switch (kind) {
        case Kind::Samples: {
            auto v = parse_u64(t);
            if (!v) return std::nullopt;
            return ::velmora::Samples{*v};
        }
        case Kind::Timecode:
            return clock::parse_timecode(
                t, basis.sample_rate,
                static_cast<double>(basis.tc_start.value) / static_cast<double>(basis.sample_rate),
                basis.frame_rate);
        case Kind::Bars: return parse_bars(t, basis);
        case Kind::Time: return parse_time(t, basis);
    }
    return std::nullopt;
}

std::optional<std::string> Clock::normalize(std::string_view text, const ClockBasis& basis) const {
    if (kind != Kind::Timecode) return std::nullopt;
    return clock::normalize_timecode(text, basis.frame_rate);
}

// Cleans up text while it is still being typed, so the result may be incomplete and its ranges are
// not checked here.
std::string Clock::align_partial(std::string_view input) const {
    std::string out;
    if (kind == Kind::Timecode) {
        int kept = 0;
        for (char c : input) {
            if (c < '0' || c > '9') continue;
            if (kept == 8) break;
            // The colon goes in when the next digit arrives, not after a full pair, so the text
            // never ends in one: "01023" gives "01:02:3".
            if (kept == 2 || kept == 4 || kept == 6) out.push_back(':');
            out.push_back(c);
            ++kept;
        }
        return out;
    }
    std::string_view keep = kind == Kind::Bars ? "|" : kind == Kind::Time ? ":." : "";
    for (char c : input) {
        bool digit = c >= '0' && c <= '9';
        if (!digit && keep.find(c) == std::string_view::npos) continue;
        // The limit of 12 counts separators too, but not characters that were dropped.
        if (out.size() == 12) break;
        out.push_back(c);
    }
    return out;
}

std::string Clock::units(const ClockBasis& basis) const {
    switch (kind) {
        case Kind::Bars:
            return fmt::format("{} BPM {}", text::fixed(basis.tempo.value, 0), basis.meter.text());
        case Kind::Timecode: return fmt::format("{} FPS NDF", float_text::display(basis.frame_rate));
        case Kind::Time: return "from session zero";
        case Kind::Samples: return fmt::format("{} kHz", basis.sample_rate / 1000);
    }
    return {};
}

// Steps are in seconds from coarse to fine, and each division count says into how many equal parts
// its step is cut.
ClockRungs Clock::rungs(const ClockBasis& basis) const {
    ClockRungs r;
    if (kind == Kind::Bars) {
        const double bar_len = bar_seconds(basis.tempo, basis.meter);
        const double beat_len = beat_seconds(basis.tempo, basis.meter);
        const std::uint8_t beats = std::max<std::uint8_t>(basis.meter.beats, 1);
        constexpr double bars[9] = {256, 128, 64, 32, 16, 8, 4, 2, 1};
        for (std::size_t i = 0; i < 9; ++i) {
            r.steps[i] = bar_len * bars[i];
            r.divisions[i] = beats;
        }
        // The bar's beats over their least factor: the longest run of whole beats that cuts
        // the bar evenly short of the bar itself (one beat when the count is prime).
        std::uint8_t least = beats;
        // Finds the smallest factor by trial up to the square root. Six beats give 2 and so a run
        // of 3; seven find no factor, so least stays 7 and the run is 1.
        for (std::uint8_t f = 2; f * f <= beats; ++f) {
            if (beats % f == 0) {
                least = f;
                break;
            }
        }
        const std::uint8_t run = static_cast<std::uint8_t>(beats / least);
        r.steps[9] = beat_len * run;
        // Cuts the run into half beats. The run is at most 127, from 254 beats, so twice its value
        // still fits in 8 bits.
        r.divisions[9] = static_cast<std::uint8_t>(2 * run);
        r.steps[10] = beat_len;
        r.divisions[10] = 4;
        r.min_spacing = 44.0f;
        return r;
    }
    // The other kinds share one list in seconds, from ten minutes down to half a second, whose
    // five parts are 0.1 s each.
    r.steps = {600, 300, 120, 60, 30, 15, 10, 5, 2, 1, 0.5};
    r.divisions.fill(5);
    r.min_spacing = 78.0f;
    return r;
}

}  // namespace velmora
