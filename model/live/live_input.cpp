/*
 * Gathers notes from MIDI sources, the computer-key row and the pointer piano into one map of held
 * notes and one stream of announcements. Events from the subscription enter at receive, while the
 * two keyboards go through send, which first plays the event on the monitoring path and then calls
 * receive. The held map, keyed by source and note reference, decides whether a keyboard press or
 * release is new. When a source disappears, its held notes are dropped and announced as released.
 */
#include "model/live/live_input.hpp"

#include <algorithm>

#include "gui/core/app.hpp"
#include "gui/core/channel.hpp"

namespace velmora::live {
namespace {

LiveEvent note_on(std::uint32_t note, Pitch pitch, std::uint32_t source) {
    return LiveEvent{LiveNoteOn{VoiceId{0}, Level{kKeyboardVelocity}, note, pitch, source}};
}

LiveEvent note_off(std::uint32_t note, std::uint32_t source) {
    return LiveEvent{LiveNoteOff{Level{0}, note, source}};
}

}  // namespace

// The member sources_ is declared before input_, so the list is read from the pointer before the
// pointer is moved from; swapping the two declarations would call sources() on an emptied pointer.
LiveInput::LiveInput(std::shared_ptr<EventInput> input, Cx& cx)
    : sources_(sources_with_keyboards(input->sources())), input_(std::move(input)) {
    events_task_ = cx.spawn_receiver(
        input_->subscribe(), [](LiveInput& self, LiveEvent event, Cx& rx) { self.receive(event, rx); });
    sources_task_ =
        cx.spawn_receiver(input_->subscribe_sources(),
                          [](LiveInput& self, std::monostate, Cx& rx) { self.on_sources_changed(rx); });
}

gui::Entity<LiveInput> LiveInput::create(std::shared_ptr<EventInput> input, gui::App& app) {
    return app.make<LiveInput>([&](Cx& cx) { return LiveInput(std::move(input), cx); });
}

std::vector<InputSource> LiveInput::sources_with_keyboards(std::vector<InputSource> list) {
    list.push_back(InputSource{"Computer Keyboard", kComputerKeyboardId, true});
    list.push_back(InputSource{"Keyboard Window", kKeyboardWindowId, true});
    return list;
}

void LiveInput::receive(const LiveEvent& event, Cx& cx) {
    if (const auto* on = std::get_if<LiveNoteOn>(&event.kind)) {
        held_[{on->source, on->note}] = HeldNote{on->velocity, on->pitch, on->voice};
    } else if (const auto* off = std::get_if<LiveNoteOff>(&event.kind)) {
        held_.erase({off->source, off->note});
    }
    cx.emit(LiveInputEvent{event});
    cx.notify();
}

void LiveInput::send(const LiveEvent& event, Cx& cx) {
    input_->monitor(event);
    receive(event, cx);
}

bool LiveInput::press_keyboard_note(std::uint8_t slot, Cx& cx) {
    if (slot > KeyboardMap::highest_slot) return false;
    const int pitch = (octave_ + 1) * 12 + slot;
    // A key already down, as with key repeat, counts as handled but does not sound again.
    if (held_.contains({kComputerKeyboardId, slot})) return true;
    send(note_on(slot, Pitch{static_cast<std::uint8_t>(pitch), 0}, kComputerKeyboardId), cx);
    return true;
}

bool LiveInput::release_keyboard_note(std::uint8_t slot, Cx& cx) {
    if (slot > KeyboardMap::highest_slot) return false;
    if (!held_.contains({kComputerKeyboardId, slot})) return true;
    send(note_off(slot, kComputerKeyboardId), cx);
    return true;
}

bool LiveInput::set_keyboard_note(const KeyboardNote& target, bool down, Cx& cx) {
    if (const auto* physical = std::get_if<PhysicalKey>(&target)) {
        return down ? press_keyboard_note(physical->slot, cx) : release_keyboard_note(physical->slot, cx);
    }
    const auto& key = std::get<PointerKey>(target).key;
    // The reference is derived from the key, so a release finds the entry its press made: key 60
    // gives 316.
    const std::uint32_t note = 256u + key.pitch.semitone;
    const bool held = held_.contains({kKeyboardWindowId, note});
    if (down && !held) {
        send(note_on(note, key.pitch, kKeyboardWindowId), cx);
    } else if (!down && held) {
        send(note_off(note, kKeyboardWindowId), cx);
    }
    return true;
}

bool LiveInput::shift_keyboard_octave(std::int32_t delta, Cx& cx) {
    // Adding in 64 bits keeps a large delta from overflowing before the clamp.
    const auto wanted =
        std::clamp<std::int64_t>(std::int64_t{octave_} + delta, lowest_octave, highest_octave);
    if (wanted == octave_) return false;
    // Sending a note-off erases from held_, so the slots are copied out before the first one is
    // sent. Without these releases, a slot still held would make its next press at the new octave
    // return early.
    std::vector<std::uint32_t> slots;
    for (const auto& [key, note] : held_)
        if (key.first == kComputerKeyboardId) slots.push_back(key.second);
    for (auto slot : slots) send(note_off(slot, kComputerKeyboardId), cx);
    octave_ = static_cast<std::int8_t>(wanted);
    cx.notify();
    return true;
}

void LiveInput::on_sources_changed(Cx& cx) {
    auto fresh = sources_with_keyboards(input_->sources());
    if (fresh == sources_) return;
    std::vector<HeldKey> gone;
    for (const auto& [key, note] : held_) {
        const bool present =
            std::any_of(fresh.begin(), fresh.end(), [&](const InputSource& s) { return s.id == key.first; });
        if (!present) gone.push_back(key);
    }
    // The held map and the source list are brought up to date before the note-offs are announced.
    // These are emitted directly rather than through send, so they do not reach the monitoring
    // path.
    for (const auto& key : gone) held_.erase(key);
    sources_ = std::move(fresh);
    for (const auto& [source, note] : gone) cx.emit(LiveInputEvent{note_off(note, source)});
    cx.notify();
}

}  // namespace velmora::live
