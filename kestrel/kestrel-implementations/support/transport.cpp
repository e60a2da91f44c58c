/*
 * Turns play, pause, stop, skim and step commands into a playback position and into seek requests
 * for a pipeline. poll_commands hands the command source a snapshot of the state and executes what
 * it returns; commands that move the position or need the pipeline to change post a numbered
 * request to the SeekSlot and signal pipeline_wake_. The position is the target of a pending seek,
 * else anchor_, to which a running clock adds the time since clock_base_ times the rate. Acks come
 * back through the same slot under the request's generation. The show and sound gates mark a
 * landing whose picture or sound is still awaited.
 */
#include "kestrel/kestrel-implementations/support/transport.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/overloaded.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"

namespace kestrel::support::transport {
namespace {

constexpr std::string_view kTransportLogTarget = "kestrel_implementations::support::transport";
constexpr std::int64_t kMaxSpeed = 16;
// How long after the ack the show and sound gates may stay up before poll_commands drops them
// itself.
constexpr auto kSkimGateFallback = std::chrono::milliseconds(500);

using velmora::Overloaded;

bool is_paused_rate(const PlayRate& rate) { return rate.ratio.numerator() == 0; }

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

// The cells sit behind a shared_ptr so that the posting and the taking side can hold slots that
// reach the same ones.
SeekSlot::SeekSlot() : cells_(std::make_shared<Cells>()) {}

// Holds one request: a new one replaces one not yet taken. If generation 6 is posted before 5 is
// taken, the taker sees just 6.
void SeekSlot::post(SeekRequest request) {
    std::lock_guard lock(cells_->request_mutex);
    cells_->request = std::move(request);
}

// Empties the slot as it reads it, so a request is handed out once.
std::optional<SeekRequest> SeekSlot::take_request() {
    std::lock_guard lock(cells_->request_mutex);
    return std::exchange(cells_->request, std::nullopt);
}

// The generation is stored last, with release order: a reader that sees it with acquire also finds
// the ack and the hold flag already written. It is copied out first because the ack is moved from.
void SeekSlot::publish_ack(SeekAck ack) {
    const std::uint64_t generation = ack.generation;
    const bool hold = ack.kind != SeekKind::OntoHint || ack.revert;
    {
        std::lock_guard lock(cells_->ack_mutex);
        cells_->ack = std::move(ack);
    }
    if (hold) cells_->hold.store(true, std::memory_order_release);
    cells_->acked_generation.store(generation, std::memory_order_release);
}

// The atomic check spares the lock while the ack is still to come. The second comparison is needed
// because a later ack replaces an earlier one: asking for 4 once 5 is acked passes the first check
// but yields nothing.
std::optional<SeekAck> SeekSlot::query_ack(std::uint64_t generation) const {
    if (cells_->acked_generation.load(std::memory_order_acquire) < generation) return std::nullopt;
    std::lock_guard lock(cells_->ack_mutex);
    if (cells_->ack && cells_->ack->generation == generation) return cells_->ack;
    return std::nullopt;
}

bool seek_stage_lines_enabled() {
    const char* v = std::getenv("KE_TRACE_SEEK");
    return v != nullptr && std::string_view(v) == "1";
}

std::string gesture_log_line(const TransportCommand& command, std::uint64_t ms) {
    return std::visit(
        Overloaded{
            [&](const TransportCommand::PlayWithSpeed& c) {
                return fmt::format("[gesture] +{}ms play rate={}/{}", ms, c.rate.ratio.numerator(),
                                   c.rate.ratio.denominator());
            },
            [&](const TransportCommand::Pause&) { return fmt::format("[gesture] +{}ms pause", ms); },
            [&](const TransportCommand::Stop&) { return fmt::format("[gesture] +{}ms stop", ms); },
            [&](const TransportCommand::Skim& c) {
                // The sample count is a floating-point value; the saturating cast keeps one
                // outside the 64-bit range from being undefined behaviour.
                return fmt::format("[gesture] +{}ms skim sample={} tb={}/{}", ms,
                                   velmora::num::saturating_cast<std::int64_t>(c.time.samples),
                                   c.time.timebase.ticks_per_second, c.time.timebase.ticks_per_sample);
            },
            [&](const TransportCommand::Step& c) {
                return fmt::format("[gesture] +{}ms step count={}", ms, c.count);
            },
            [&](const TransportCommand::SkimMode& c) {
                return fmt::format("[gesture] +{}ms skim-mode mode={}", ms,
                                   c.video_only ? "video-only" : "video-with-audio");
            },
        },
        command.command);
}

void record_gesture(const TransportCommand& command) {
    // Set by the first gesture recorded, so the logged times count from that gesture and not from
    // program start.
    static const auto origin = std::chrono::steady_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin);
    print_line(gesture_log_line(command, static_cast<std::uint64_t>(std::max<std::int64_t>(ms.count(), 0))));
}

Transport::Transport(std::shared_ptr<TransportCommandSource> commands, std::shared_ptr<OutputSurface> surface,
                     std::shared_ptr<audio::AudioDevice> audio_device, std::shared_ptr<clock::Clock> clock,
                     Timestamp duration, Timebase presentation_timebase, Timebase position_timebase,
                     SeekSlot seek_slot, std::shared_ptr<Semaphore> pipeline_wake, clock::MonotonicSource now)
    : commands_(std::move(commands)),
      surface_(std::move(surface)),
      audio_device_(std::move(audio_device)),
      clock_(std::move(clock)),
      seek_slot_(std::move(seek_slot)),
      pipeline_wake_(std::move(pipeline_wake)),
      now_(std::move(now)),
      duration_(duration.convert_to_timebase(position_timebase)),
      presentation_timebase_(presentation_timebase),
      position_timebase_(position_timebase),
      anchor_{0.0, position_timebase},
      pending_target_{0.0, position_timebase},
      skim_audio_end_{0.0, presentation_timebase},
      gesture_log_(gesture_log_enabled()) {}

// Brings a position into 0..bound, in the bound's timebase: with a bound of 100, 250 gives 100 and
// -3 gives 0. NaN is turned into 0 first, since std::clamp would let it through, and a negative
// bound would break std::clamp's precondition.
Timestamp Transport::clamp(Timestamp position, Timestamp bound) const {
    velmora::invariant(!(bound.samples < 0.0), "a transport position's bound is not negative");
    Timestamp p = position.convert_to_timebase(bound.timebase);
    if (std::isnan(position.samples) || std::isnan(p.samples)) p.samples = 0.0;
    p.samples = std::clamp(p.samples, 0.0, bound.samples);
    return p;
}

Timestamp Transport::to_presentation_clamped(Timestamp pts) const {
    return clamp(pts, duration_.convert_to_timebase(presentation_timebase_));
}

Timestamp Transport::clock_time() { return clock_->get_time(); }

// For example, with the anchor at 10 s, 2 s on the clock since clock_base_ and a rate of 3/2, the
// position is 13 s; at rate -1 it is 8 s.
Timestamp Transport::get_current_position() {
    if (seek_pending) return pending_target_;
    if (play_state_ != PlayState::Playing || !clock_started) return anchor_;
    const std::int64_t now_us = clock_time().microseconds();
    const std::int64_t base_us = clock_base_.microseconds();
    __extension__ using i128 = __int128;
    // Multiplied before dividing to keep the fraction of the rate, and in 128 bits because
    // microseconds times the numerator can exceed 64.
    const i128 scaled =
        (static_cast<i128>(now_us) - base_us) * rate_.ratio.numerator() / rate_.ratio.denominator();
    // Limited before the cast, as a value that does not fit would be cut to its low 64 bits and
    // could change sign.
    const auto us = static_cast<std::int64_t>(std::clamp<i128>(
        scaled, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
    const Timestamp moved = Timestamp::from_microseconds(us).convert_to_timebase(position_timebase_);
    return clamp(Timestamp{anchor_.samples + moved.samples, anchor_.timebase}, duration_);
}

Timestamp Transport::get_current_pts() {
    return get_current_position().convert_to_timebase(presentation_timebase_);
}

TransportState Transport::get_state() {
    TransportState state;
    state.rate = rate_;
    state.raw_position = get_current_position();
    state.position = state.raw_position.convert_to_timebase(presentation_timebase_);
    // Until a frame has been presented there is nothing on display to report, so the position
    // stands in.
    state.displayed = last_presented_.value_or(state.position);
    state.duration = duration_.convert_to_timebase(presentation_timebase_);
    state.play_state = play_state_;
    state.seek_pending = seek_pending;
    state.show_pending = show_pending;
    state.sound_pending = sound_pending;
    state.settled = !show_pending;
    state.video_only_skim = video_only_skim;
    return state;
}

// The gate check comes first so that the snapshot below already shows the gates cleared. The gates
// open once more than 500 ms have passed since the ack: 500 keeps them, 501 drops them.
KestrelResult<void> Transport::poll_commands() {
    if (skim_ack_time) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - *skim_ack_time);
        if (since > kSkimGateFallback) {
            VELMORA_WARN(kTransportLogTarget,
                         "[transport] skim show/sound gate open {} ms after the ack (show_pending={}, "
                         "sound_pending={}) — clearing the gate so stepping does not freeze",
                         since.count(), show_pending, sound_pending);
            if (seek_stage_lines_enabled())
                print_line(
                    fmt::format("[transport] skim gate fallback-cleared: {}ms after ack (show_pending={}, "
                                "sound_pending={})",
                                since.count(), show_pending, sound_pending));
            show_pending = false;
            sound_pending = false;
            skim_ack_time.reset();
        }
    }
    // One snapshot serves the whole batch: a later command was chosen without seeing what an
    // earlier one in the same batch does.
    const TransportState state = get_state();
    std::vector<TransportCommand> commands;
    {
        // Covers the fetch alone; the commands are executed after the lock is released.
        std::unique_lock lock(commands_mutex_);
        commands = commands_->get_transport_commands(state);
    }
    for (const TransportCommand& command : commands) {
        if (gesture_log_) record_gesture(command);
        execute(command);
    }
    return {};
}

void Transport::execute(const TransportCommand& command) {
    std::visit(Overloaded{
                   [&](const TransportCommand::PlayWithSpeed& c) { play_with_speed(c.rate); },
                   [&](const TransportCommand::Pause&) {
                       // Runs while play_state_ still says Playing; set to Paused first, the time
                       // played since the last anchor would be lost.
                       freeze();
                       play_state_ = PlayState::Paused;
                   },
                   [&](const TransportCommand::Stop&) {
                       freeze();
                       play_state_ = PlayState::Stopped;
                       // Comes after the state change, so post_seek treats it as a seek of a
                       // transport that is not playing.
                       post_seek(anchor_, std::nullopt);
                   },
                   [&](const TransportCommand::Skim& c) {
                       land_at(clamp(c.time.convert_to_timebase(position_timebase_), duration_),
                               std::nullopt);
                   },
                   [&](const TransportCommand::Step& c) { step(c.count); },
                   [&](const TransportCommand::SkimMode& c) { video_only_skim = c.video_only; },
               },
               command.command);
}

// Folds the time played so far into anchor_. This must precede the change of rate_, which
// get_current_position multiplies by.
void Transport::freeze() {
    if (play_state_ == PlayState::Playing) {
        anchor_ = get_current_position();
        if (clock_started) clock_->pause();
    }
    rate_ = PlayRate::paused();
}

// Starts playing or changes speed, and a zero rate means pause. What follows depends on the state:
// playing moves the anchor, paused resumes the clock or seeks, stopped seeks.
void Transport::play_with_speed(PlayRate rate) {
    if (is_paused_rate(rate)) {
        freeze();
        play_state_ = PlayState::Paused;
        return;
    }
    if (is_checked_build()) {
        // The magnitude is taken in 128 bits, where negating the smallest 64-bit value can't
        // overflow. Both ends are allowed: 1/16 passes as 16 < 16 is false, while 1/17 fails as 16
        // < 17.
        const __int128 n = rate.ratio.numerator() < 0 ? -static_cast<__int128>(rate.ratio.numerator())
                                                      : static_cast<__int128>(rate.ratio.numerator());
        const __int128 d = rate.ratio.denominator();
        if (n * kMaxSpeed < d || n > d * kMaxSpeed)
            velmora::invariant_broken(fmt::format(
                "PlayWithSpeed rate {} is outside the transport's speed range (1/{}× … {}×, or paused)",
                rate.display(), kMaxSpeed, kMaxSpeed));
    }
    // Compared with the rate last posted, not with rate_, which freeze sets to paused. Pausing at
    // 1x and playing at 1x again is thus no change.
    const bool changed = !(rate == posted_rate_);
    // The pending request carries the old rate, so it is replaced by one to the same target. rate_
    // is set first because post_seek reads it.
    if (changed && seek_pending) {
        rate_ = rate;
        post_seek(pending_target_, std::nullopt);
    }
    switch (play_state_) {
        case PlayState::Playing:
            // Position first, at the old rate, then the new base and rate. After 4 s at 1x from 0,
            // a change to 2x anchors at 4 s and reads 6 s one second later; without the new
            // anchor, 2x would apply to the first 4 s too.
            anchor_ = get_current_position();
            clock_base_ = clock_time();
            rate_ = rate;
            if (!seek_pending && changed) {
                // A rate change takes a generation but leaves seek_pending alone, so the position
                // keeps running while the ack is awaited.
                ++generation_;
                awaited_rate_ack_ = generation_;
                posted_rate_ = rate;
                seek_slot_.post(SeekRequest{std::nullopt, generation_, anchor_, rate, false,
                                            SeekKind::RateChange, std::nullopt});
                (void)pipeline_wake_->signal();
            }
            break;
        case PlayState::Paused:
            if (changed) reseek_on_resume_ = true;
            rate_ = rate;
            // Playing ends the wait for a skim's sound; if the picture is not awaited either, the
            // call below also forgets the ack time.
            sound_pending = false;
            skim_audio_end_ = anchor_.convert_to_timebase(presentation_timebase_);
            settle_skim_pending_clock();
            // The clock can't simply be resumed after a skim span or a change that asked for a
            // reseek. Playing is set before post_seek, which reads it to choose the request's kind
            // and flags.
            if ((skim_span_ran || reseek_on_resume_) && !seek_pending) {
                play_state_ = PlayState::Playing;
                post_seek(anchor_, std::nullopt);
            } else if (clock_started && !seek_pending) {
                clock_->resume();
                // Taken anew, so the time spent paused is not added to anchor_.
                clock_base_ = clock_time();
                play_state_ = PlayState::Playing;
            } else {
                play_state_ = PlayState::Playing;
            }
            break;
        case PlayState::Stopped:
            rate_ = rate;
            play_state_ = PlayState::Playing;
            // Stop has already posted a seek to the anchor; if that one is still pending, a second
            // would be redundant.
            if (!(seek_pending && pending_target_ == anchor_)) post_seek(anchor_, std::nullopt);
            break;
    }
}

// Moves by count ticks of the presentation timebase, from the displayed frame unless playing. When
// not playing it goes at least one tick past the anchor: with frame 98 still on display and the
// anchor at 100, a step of 1 gives max(99, 101) = 101, so quick steps don't stall on a late
// picture.
void Transport::step(std::int64_t count) {
    if (count == 0) return;
    const bool playing = play_state_ == PlayState::Playing;
    const Timestamp cur = !playing && last_presented_ ? *last_presented_ : get_current_pts();
    const double anchor_p = anchor_.convert_to_timebase(cur.timebase).samples;
    const double a = cur.samples + static_cast<double>(count);
    double target = a;
    if (!playing) target = count > 0 ? std::max(a, anchor_p + 1.0) : std::min(a, anchor_p - 1.0);
    // With a duration of 250 ticks the last position is 249; an empty duration gives 0.
    const double last = std::max(duration_.convert_to_timebase(cur.timebase).samples - 1.0, 0.0);
    target = std::clamp(target, 0.0, last);
    const double reference = playing ? cur.samples : anchor_p;
    // Nothing is posted if clamping left no progress in the step's direction, as for a step of 1
    // at 249 of 250.
    if (count > 0 ? !(target > reference) : !(target < reference)) return;
    std::optional<Timestamp> hint;
    if (!playing) {
        // Guesses that the next step repeats this one: landing on 101 with count 1 hints 102.
        // Beyond either end there is no hint.
        const double h = target + static_cast<double>(count);
        if (h >= 0.0 && h <= last) hint = Timestamp{h, cur.timebase};
    }
    land_at(Timestamp{target, cur.timebase}, hint);
}

// Moves the position and raises the gates for the new picture and sound. Landing again on the
// anchor does nothing unless playing or with a seek pending.
void Transport::land_at(Timestamp position, std::optional<Timestamp> hint) {
    if (play_state_ != PlayState::Playing && !seek_pending && position == anchor_) return;
    // Read before anchor_ and the pending target change, or it would give the new position.
    const Timestamp prior = get_current_position();
    if (play_state_ == PlayState::Playing && clock_started) clock_->pause();
    anchor_ = position.convert_to_timebase(position_timebase_);
    post_seek(position, hint);
    // From here on the order matters: post_seek clears the gates and landed_from_ on an ordinary
    // seek, so they are set after it.
    video_only_at_landing_ = video_only_skim;
    show_pending = true;
    sound_pending = !video_only_skim && play_state_ == PlayState::Paused && audio_device_ != nullptr;
    landed_from_ = prior;
}

// A seek from rest to the exact hint of the previous request is posted as OntoHint. After a step
// to 101 with hint 102, the next step to 102 takes that path once the first seek is no longer
// pending.
void Transport::post_seek(Timestamp target, std::optional<Timestamp> hint) {
    const bool playing = play_state_ == PlayState::Playing;
    SeekKind kind = SeekKind::Seek;
    if (!playing && !seek_pending && last_hint && *last_hint == target) {
        kind = SeekKind::OntoHint;
        reseek_on_resume_ = true;
    } else {
        reseek_on_resume_ = !playing;
        skim_span_ran = false;
        show_pending = false;
        sound_pending = false;
        skim_ack_time.reset();
        landed_from_.reset();
    }
    ++generation_;
    seek_pending = true;
    pending_target_ = target.convert_to_timebase(position_timebase_);
    // Replaced even when there is no hint, so that an older one can't match a later target.
    last_hint = hint;
    awaited_rate_ack_.reset();
    // A paused rate is not posted; unity stands in for it, and playing at 1x afterwards then
    // counts as unchanged.
    posted_rate_ = is_paused_rate(rate_) ? PlayRate::unity() : rate_;
    seek_slot_.post(SeekRequest{hint, generation_, target, posted_rate_, !playing, kind, std::nullopt});
    (void)pipeline_wake_->signal();
}

void Transport::on_frame_presented(Timestamp pts) { last_presented_ = to_presentation_clamped(pts); }

void Transport::on_skim_audio_finished(Timestamp end) {
    // While a seek is pending the sound gate belongs to that landing, and the end of an earlier
    // span must not lower it.
    if (seek_pending) return;
    sound_pending = false;
    skim_audio_end_ = to_presentation_clamped(end);
    settle_skim_pending_clock();
}

// Acts once both gates are down. The exchange clears the ack time, so the opening is reported once
// and the fallback in poll_commands has nothing left to time.
void Transport::settle_skim_pending_clock() {
    if (show_pending || sound_pending) return;
    const std::optional<clock::Instant> acked = std::exchange(skim_ack_time, std::nullopt);
    if (acked && seek_stage_lines_enabled())
        print_line(
            fmt::format("[transport] skim gate-open: {}us after ack",
                        std::chrono::duration_cast<std::chrono::microseconds>(now_() - *acked).count()));
}

}  // namespace kestrel::support::transport
