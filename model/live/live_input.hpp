// The per-window gatherer of notes played now: MIDI devices, the computer-key
// row and the keyboard window. Lives on the UI thread as an observable entity.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "gui/core/task.hpp"
#include "model/live/event_input.hpp"
#include "model/live/keyboard_map.hpp"

namespace velmora::live {

inline constexpr std::uint32_t kComputerKeyboardId = 0xFFFFFFFFu;
inline constexpr std::uint32_t kKeyboardWindowId = 0xFFFFFFFEu;
// The velocity the two keyboards play with: 0.8 of full scale.
inline constexpr std::uint16_t kKeyboardVelocity = 52428;

// What the live input announces: every live event, unchanged.
struct LiveInputEvent {
    LiveEvent event;
    friend bool operator==(const LiveInputEvent&, const LiveInputEvent&) = default;
};

struct HeldNote {
    Level velocity{};
    Pitch pitch{};
    VoiceId voice{};
    friend bool operator==(const HeldNote&, const HeldNote&) = default;
};

// A keyboard-window gesture: a slot of the computer-key row, or a key of the pointer piano.
struct PhysicalKey {
    std::uint8_t slot = 0;
};
struct PointerKey {
    PianoKey key;
};
using KeyboardNote = std::variant<PhysicalKey, PointerKey>;

class LiveInput {
public:
    using Cx = gui::Context<LiveInput>;
    // (source id, note reference)
    using HeldKey = std::pair<std::uint32_t, std::uint32_t>;

    static constexpr std::int8_t lowest_octave = -1;
    static constexpr std::int8_t highest_octave = 8;

    // Reads the sources and starts the two listening tasks on the UI thread.
    LiveInput(std::shared_ptr<EventInput> input, Cx& cx);
    // The live input as an entity of `app`.
    static gui::Entity<LiveInput> create(std::shared_ptr<EventInput> input, gui::App& app);

    static std::vector<InputSource> sources_with_keyboards(std::vector<InputSource> list);

    const std::vector<InputSource>& sources() const { return sources_; }
    const std::map<HeldKey, HeldNote>& held() const { return held_; }
    std::int8_t octave() const { return octave_; }
    const std::shared_ptr<EventInput>& input() const { return input_; }

    void receive(const LiveEvent& event, Cx& cx);
    void on_sources_changed(Cx& cx);
    bool press_keyboard_note(std::uint8_t slot, Cx& cx);
    bool release_keyboard_note(std::uint8_t slot, Cx& cx);
    bool set_keyboard_note(const KeyboardNote& target, bool down, Cx& cx);
    bool shift_keyboard_octave(std::int32_t delta, Cx& cx);

private:
    void send(const LiveEvent& event, Cx& cx);

    std::vector<InputSource> sources_;
    std::shared_ptr<EventInput> input_;
    std::map<HeldKey, HeldNote> held_;
    std::int8_t octave_ = 4;
    gui::Task events_task_;
    gui::Task sources_task_;
};

}  // namespace velmora::live
