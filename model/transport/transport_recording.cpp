// Recording: the live MIDI take and the audio passes of the transport.
#include <algorithm>
#include <cmath>

#include "base/numbers.hpp"
#include "gui/core/app.hpp"
#include "model/live/live_input.hpp"
#include "model/playback/playback.hpp"
#include "model/session/noun_count.hpp"
#include "model/transport/transport.hpp"
#include "model/transport/transport_state.hpp"

namespace velmora::transport {

namespace {

// Closes a held note at `end`. A note struck and closed at the same position, or closed after the
// position moved back, gets length 1, which keeps the minimum that TakeNote states.
TakeNote finished(const HeldNote& held, std::uint64_t end, std::uint16_t release) {
    const std::uint64_t length = end > held.start ? end - held.start : 0;
    return TakeNote{
        held.start, std::max<std::uint64_t>(length, 1), held.cents, held.semitone, held.velocity, release,
        held.voice};
}

// Clamps to 0 when the position lies before the start, since the unsigned subtraction would
// otherwise wrap to a huge value.
std::uint64_t relative(std::uint64_t at, std::uint64_t start) { return at > start ? at - start : 0; }

// A controller message's value as a level: the last data byte, or the 14-bit
// value of a pitch bend.
std::uint16_t control_value(const live::LiveOther& e) {
    if (e.size >= 3 && (e.bytes[0] & 0xF0) == 0xE0) {
        // The low seven bits come first: data bytes 0 and 64 give 64 << 7 = 8192. The next line
        // stretches 0..16383 over the 16-bit range.
        const std::uint32_t bend = (e.bytes[1] & 0x7Fu) | ((e.bytes[2] & 0x7Fu) << 7);
        return num::saturating_cast<std::uint16_t>(static_cast<double>(bend) * 65535.0 / 16383.0 + 0.5);
    }
    if (e.size >= 2) return Level::from_midi(static_cast<std::uint8_t>(e.bytes[e.size - 1] & 0x7F)).value;
    return 0;
}

}  // namespace

// Starts a recording, or ends the running one through finish_take. A refused plan or a failed
// audio start returns before recording_ is set, leaving only the error text to show.
void Transport::toggle_record(Cx& cx) {
    if (recording_) {
        finish_take(cx);
        return;
    }
    record_error_.reset();
    auto plan = session_->record_plan();
    if (!plan) {
        record_error_ = plan.error().label();
        cx.notify();
        return;
    }
    const ProjectSettings settings = session_->settings();
    const bool audio_available = audio_input_->is_available();
    if (!audio_available && !plan->audio.empty()) {
        // Missing audio input ends the attempt only when there is no event target. Otherwise the
        // error stays visible and the MIDI take is recorded alone.
        record_error_ = RecordRefusal{RecordRefusal::AudioUnavailable{plan->audio.size()}}.label();
        if (!plan->event_target) {
            cx.notify();
            return;
        }
    }
    pass_counter_ = num::saturating_add(pass_counter_, std::uint64_t{1});
    const std::uint64_t pass = pass_counter_;

    std::vector<routing::AudioCaptureRequest> requests;
    std::vector<TrackId> request_tracks;
    if (audio_available) {
        for (const auto& target : plan->audio) {
            // Take ids run on across passes, so an audio event that arrives late still finds its
            // own pass through capture_takes_.
            take_counter_ = num::saturating_add(take_counter_, std::uint64_t{1});
            requests.push_back({target.endpoint, take_counter_, settings.sample_rate, settings.bit_depth});
            // Grows in step with the requests, so index i below pairs each request with its track.
            request_tracks.push_back(target.track);
        }
    }
    if (!requests.empty()) {
        // Started before any take is registered, so a failure leaves no capture records, waiting
        // ids or previews to undo.
        auto started = audio_input_->start(requests);
        if (!started) {
            record_error_ = std::move(started.error());
            cx.notify();
            return;
        }
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const std::uint64_t take = requests[i].take;
            state_->capture_takes_[take] = CaptureRecord{request_tracks[i], position_, pass};
            // The pass stays open until each id in this set has been captured or has failed;
            // settle_audio_pass takes them out one by one.
            state_->audio_passes_[pass].waiting.insert(take);
            AudioRecordingPreview preview;
            preview.take = take;
            preview.track = request_tracks[i];
            preview.start = position_;
            preview.sample_rate = settings.sample_rate;
            state_->previews_[take] = std::move(preview);
        }
        capture_running_ = true;
    }
    capture_pass_ = pass;
    if (plan->event_target) {
        state_->live_take_ = LiveTake{*plan->event_target, position_, {}, {}, {}};
    } else {
        state_->live_take_.reset();
    }
    recording_ = true;
    if (!playing_) {
        // The pending snapshot is submitted ahead of Play, so the command does not overtake it.
        submit_pending_snapshot(cx);
        send_command(playback::PlaybackCommand{playback::PlaybackCommand::Play{}}, cx);
    }
    cx.notify();
}

void Transport::on_live_event(const live::LiveInputEvent& event, Cx& cx) {
    if (!recording_ || !state_->live_take_) return;
    LiveTake& take = *state_->live_take_;
    const std::uint64_t now = position_;
    if (const auto* on = std::get_if<live::LiveNoteOn>(&event.event.kind)) {
        const std::pair key{on->source, on->note};
        // A second note-on for a key that is still held closes the earlier note here, since the
        // map has room for one held note per source and key.
        if (auto held = take.held.find(key); held != take.held.end()) {
            take.notes.push_back(finished(held->second, now, 0));
            take.held.erase(held);
        }
        take.held[key] =
            HeldNote{now, on->pitch.cents, on->pitch.semitone, on->velocity.value, on->voice.value};
    } else if (const auto* off = std::get_if<live::LiveNoteOff>(&event.event.kind)) {
        const std::pair key{off->source, off->note};
        auto held = take.held.find(key);
        // A note-off without a matching note-on, such as for a key pressed before recording began,
        // is ignored.
        if (held == take.held.end()) return;
        take.notes.push_back(finished(held->second, now, off->release.value));
        take.held.erase(held);
    } else {
        const auto& other = std::get<live::LiveOther>(event.event.kind);
        take.controls.push_back(TakeControl{other, now, control_value(other), 0});
    }
    cx.notify();
}

// Hands over the MIDI take at once. Audio takes follow later: after a successful stop their passes
// stay registered until on_audio_input_event has settled the last one.
void Transport::finish_take(Cx& cx) {
    if (!recording_) return;
    recording_ = false;
    const std::uint64_t now = position_;
    if (capture_running_) {
        // Cleared before the stop, so settling this pass later does not touch recording_, which
        // may by then belong to a new recording.
        capture_running_ = false;
        auto stopped = audio_input_->stop();
        if (!stopped) {
            record_error_ = std::move(stopped.error());
            // The pass is abandoned, but the takes that already ended with a file
            // are handed over: their files are on disk and would otherwise be lost.
            if (auto found = state_->audio_passes_.find(capture_pass_);
                found != state_->audio_passes_.end()) {
                AudioPass abandoned = std::move(found->second);
                state_->audio_passes_.erase(found);
                // Forgetting the waiting takes makes on_audio_input_event ignore anything that
                // still arrives for them.
                for (std::uint64_t take : abandoned.waiting) {
                    state_->capture_takes_.erase(take);
                    state_->previews_.erase(take);
                }
                if (!abandoned.takes.empty()) {
                    cx.emit(TransportEvent{TransportEvent::AudioTakes{std::move(abandoned.takes)}});
                }
            }
        }
    }
    if (state_->live_take_) {
        LiveTake take = std::move(*state_->live_take_);
        state_->live_take_.reset();
        // Notes still sounding are closed at the current position, so a key held through the end
        // is kept.
        for (const auto& [key, held] : take.held) take.notes.push_back(finished(held, now, 0));
        std::uint64_t length = relative(now, take.start);
        for (auto& note : take.notes) {
            note.start = relative(note.start, take.start);
            // The length covers the furthest note end, even if the position has moved back. With a
            // take from 0, a note at 5000 lasting 300 and a current position of 1000, it is 5300.
            length = std::max(length, num::saturating_add(note.start, note.length));
        }
        for (auto& control : take.controls) control.at = relative(control.at, take.start);
        // Notes are enough to emit a take, even with no time elapsed. Controllers alone count only
        // if the position has advanced past the start.
        if (!take.notes.empty() || (!take.controls.empty() && now > take.start)) {
            cx.emit(TransportEvent{
                TransportEvent::Take{std::move(take.notes), std::move(take.controls), take.start, length}});
        }
    }
    cx.notify();
}

void Transport::on_audio_input_event(const routing::AudioInputEvent& event, Cx& cx) {
    if (const auto* preview = std::get_if<routing::AudioInputPreview>(&event)) {
        auto found = state_->previews_.find(preview->take);
        // Summaries are appended, so each preview event must bring only new ones. An event with a
        // lower frame count than already seen is dropped as out of order.
        if (found != state_->previews_.end() && preview->frames >= found->second.frames) {
            found->second.frames = preview->frames;
            found->second.summaries.insert(found->second.summaries.end(), preview->summaries.begin(),
                                           preview->summaries.end());
        }
        cx.notify();
        return;
    }
    if (const auto* captured = std::get_if<routing::CapturedAudio>(&event)) {
        auto found = state_->capture_takes_.find(captured->take);
        if (found == state_->capture_takes_.end()) return;
        // Copied because the erase on the next line invalidates the iterator, and the pass id is
        // needed afterwards.
        const CaptureRecord record = found->second;
        state_->capture_takes_.erase(found);
        state_->previews_.erase(captured->take);
        // The take joins its pass before settling, because settling the last waiting id emits the
        // list and removes the pass.
        if (auto pass = state_->audio_passes_.find(record.pass); pass != state_->audio_passes_.end()) {
            pass->second.takes.push_back(
                routing::AudioTake::from_captured(*captured, record.track, record.start));
        }
        settle_audio_pass(record.pass, captured->take, cx);
        return;
    }
    const auto& failed = std::get<routing::AudioCaptureFailed>(event);
    auto found = state_->capture_takes_.find(failed.take);
    if (found == state_->capture_takes_.end()) return;
    const CaptureRecord record = found->second;
    state_->capture_takes_.erase(found);
    state_->previews_.erase(failed.take);
    // A failure left over from an earlier pass is not shown while a newer recording runs, but it
    // still settles its own pass below.
    if ((capture_running_ && record.pass == capture_pass_) || !recording_) {
        record_error_ = failed.message;
        cx.notify();
    }
    settle_audio_pass(record.pass, failed.take, cx);
}

// Marks one take as ended and, once none is waiting, emits the files collected. With takes 4 and 5
// waiting, the end of 4 changes nothing visible; the end of 5 emits both, or just the one that
// succeeded.
void Transport::settle_audio_pass(std::uint64_t pass, std::uint64_t take, Cx& cx) {
    auto found = state_->audio_passes_.find(pass);
    if (found == state_->audio_passes_.end()) return;
    found->second.waiting.erase(take);
    if (!found->second.waiting.empty()) return;
    AudioPass settled = std::move(found->second);
    // Removed before emitting, so a later call for the same pass finds nothing and the takes are
    // handed over once.
    state_->audio_passes_.erase(found);
    if (capture_running_ && pass == capture_pass_) {
        capture_running_ = false;
        // If all audio ends by itself, recording stops too, unless a MIDI take is still running.
        if (!state_->live_take_) recording_ = false;
        cx.notify();
    }
    if (!settled.takes.empty()) cx.emit(TransportEvent{TransportEvent::AudioTakes{std::move(settled.takes)}});
}

std::optional<EventRecordingPreview> Transport::event_recording_preview() const {
    if (!state_->live_take_) return std::nullopt;
    const LiveTake& take = *state_->live_take_;
    EventRecordingPreview preview;
    preview.target = take.target;
    preview.start = take.start;
    preview.elapsed = relative(position_, take.start);
    for (auto note : take.notes) {
        note.start = relative(note.start, take.start);
        preview.notes.push_back(note);
    }
    // Held notes are shown as if they ended now, so they grow with the position; the take itself
    // is not changed.
    for (const auto& [key, held] : take.held) {
        TakeNote note = finished(held, position_, 0);
        note.start = relative(note.start, take.start);
        preview.notes.push_back(note);
    }
    return preview;
}

// Returns the preview with the lowest take id for the track. The pointer refers into previews_ and
// is valid only until that take is captured, fails or is abandoned.
const AudioRecordingPreview* Transport::audio_recording_preview(TrackId track) const {
    for (const auto& [take, preview] : state_->previews_)
        if (preview.track == track) return &preview;
    return nullptr;
}

// Maps the timeline range to whole 256-frame summaries and merges them into at most `columns`
// columns; a short range gives fewer. At equal rates, 300..1000 covers summaries 1 to 3. Asked for
// two columns, the first takes summary 1 and the second takes 2 and 3.
std::vector<EnvelopeColumn> AudioRecordingPreview::envelope(std::uint64_t from, std::uint64_t to,
                                                            std::size_t columns,
                                                            std::uint32_t timeline_rate) const {
    const std::uint64_t count = summaries.size();
    if (from >= to || columns == 0 || count == 0) return {};
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (timeline_rate != 0) {
        const auto scale = [&](std::uint64_t at) {
            // The product of a 64-bit position and the sample rate can exceed 64 bits, so it is
            // formed in 128.
            const unsigned __int128 product = static_cast<unsigned __int128>(at) * sample_rate;
            return product / timeline_rate;
        };
        first = static_cast<std::uint64_t>(std::min<unsigned __int128>(scale(from) / 256, UINT64_MAX));
        // Rounds up so that a partly covered last block is included; the start rounds down for the
        // same reason.
        last = static_cast<std::uint64_t>(std::min<unsigned __int128>((scale(to) + 255) / 256, UINT64_MAX));
    }
    // Audio not yet summarised has no columns, so a range wholly beyond the recorded part returns
    // empty.
    last = std::min(last, count);
    if (first >= last) return {};
    const std::uint64_t span = last - first;
    // Never more columns than summaries, so each column has at least one to read.
    const std::uint64_t n = std::max<std::uint64_t>(std::min<std::uint64_t>(span, columns), 1);
    std::vector<EnvelopeColumn> out;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t a = first + i * span / n;
        const std::uint64_t b = std::max(first + (i + 1) * span / n, a + 1);
        EnvelopeColumn column{summaries[a].min, summaries[a].max, 0.0f, false};
        double squares = 0.0;
        for (std::uint64_t k = a; k < b; ++k) {
            const auto& s = summaries[k];
            column.min = std::min(column.min, s.min);
            column.max = std::max(column.max, s.max);
            squares += static_cast<double>(s.rms) * static_cast<double>(s.rms);
            column.clipped = column.clipped || s.clipped;
        }
        // RMS values combine through the mean of their squares: 0 and 1 give about 0.71, not 0.5.
        // Equal weights fit because the summaries cover equal numbers of frames.
        column.rms = static_cast<float>(std::sqrt(squares / static_cast<double>(b - a)));
        out.push_back(column);
    }
    return out;
}

}  // namespace velmora::transport
