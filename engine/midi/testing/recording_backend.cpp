/*
 * Turns every command sent to it into one line of text, stored under a mutex, and wakes the
 * threads waiting for lines. Live events are spelled out by kind, other commands appear by name. A
 * stamp function and a refusal count, both set by the test, change how later sends are written and
 * answered.
 */
#include "engine/midi/testing/recording_backend.hpp"

#include <fmt/format.h>

#include "base/overloaded.hpp"

namespace velmora::engine::testing {
namespace {

std::string source_text(std::uint32_t source) {
    // 65535 is written as "65535", 65536 as "0x10000".
    return source > 0xFFFF ? fmt::format("{:#x}", source) : fmt::format("{}", source);
}

}  // namespace

std::string describe(const live::LiveEvent& event) {
    return std::visit(Overloaded{
                          [](const live::LiveNoteOn& on) {
                              return fmt::format("on src={} key={:#x} ch={} pitch={} vel={}",
                                                 source_text(on.source), on.note, on.voice.value,
                                                 on.pitch.semitone, on.velocity.value);
                          },
                          [](const live::LiveNoteOff& off) {
                              return fmt::format("off src={} key={:#x} vel={}", source_text(off.source),
                                                 off.note, off.release.value);
                          },
                          [](const live::LiveOther& other) {
                              std::string text = fmt::format("other src={}", source_text(other.source));
                              // Only the first `size` entries of `bytes` belong to the message;
                              // each is written as two digits, so 4 becomes "04".
                              for (std::size_t i = 0; i < other.size; ++i)
                                  text += fmt::format(" {:02x}", other.bytes[i]);
                              return text;
                          },
                      },
                      event.kind);
}

std::expected<void, std::string> RecordingBackend::send(playback::PlaybackCommand command) {
    std::string line = fmt::format("{}", command.name());
    if (const auto* live = command.as<playback::PlaybackCommand::Live>()) line = describe(live->event);
    std::lock_guard lock(mutex_);
    // The stamp is taken under the lock, so stamps follow the order of the lines. The function
    // must not call this backend, which would lock the same mutex again.
    if (stamp_) line = stamp_() + " " + line;
    const bool refused = refusals_ > 0;
    if (refused) {
        --refusals_;
        line += " (refused)";
    }
    // Refused sends are stored too and count towards `wait_for`.
    lines_.push_back(std::move(line));
    written_.notify_all();
    if (refused) return std::unexpected(std::string("the monitor worker has stopped"));
    return {};
}

gui::Receiver<playback::PlaybackState> RecordingBackend::subscribe() {
    // The sending half is destroyed on return, so the subscriber never receives a state.
    return gui::channel<playback::PlaybackState>().second;
}

void RecordingBackend::set_stamp(std::function<std::string()> stamp) {
    std::lock_guard lock(mutex_);
    stamp_ = std::move(stamp);
}

void RecordingBackend::refuse_next(std::size_t count) {
    std::lock_guard lock(mutex_);
    // Replaces any refusals still pending instead of adding to them.
    refusals_ = count;
}

std::vector<std::string> RecordingBackend::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> RecordingBackend::wait_for(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // Checks the count before sleeping, so lines already there are enough. A timeout is not
    // reported: the caller gets the lines written so far and must check how many there are.
    written_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= count; });
    return lines_;
}

}  // namespace velmora::engine::testing
