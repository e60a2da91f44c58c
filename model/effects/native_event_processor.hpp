// The built-in note effects: a transposer, an arpeggiator and a quantizer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/events/resolved.hpp"
#include "model/events/scalars.hpp"
#include "model/time/samples.hpp"

namespace velmora::effects {

// Descriptor of one parameter of a built-in device or note effect.
struct NativeParam {
    std::vector<std::string> choices;  // names of the positions of a stepped parameter
    std::string id;                    // the parameter's stable name ("gate")
    std::string display;               // the value as people read it ("72%")
    std::uint64_t index = 0;           // its address within the device
    double value = 0.0;                // normalized 0..1
    std::uint32_t steps = 0;           // 0 = continuous; n = n + 1 positions k / n

    friend bool operator==(const NativeParam&, const NativeParam&) = default;
};

// One parameter descriptor: the value held to 0..1, no choices.
NativeParam native_param(std::uint64_t index, std::string id, std::string display, std::uint32_t steps,
                         double value);

// The display of a continuous parameter: the value held to 0..1 as a whole
// percentage ("72%").
std::string percent_text(double normalized);

enum class NoteRate : std::uint8_t { Quarter, Eighth, Sixteenth, ThirtySecond };
enum class ArpPattern : std::uint8_t { Up, Down, UpDown, Played };
enum class Scale : std::uint8_t { Chromatic, Major, Minor, Pentatonic };

struct Arpeggiator {
    NoteRate rate = NoteRate::Eighth;
    std::uint8_t octaves = 1;
    std::uint16_t gate = 47185;
    ArpPattern pattern = ArpPattern::Up;
    // The parameters in index order, with the choices of the enumerated ones.
    std::vector<NativeParam> params() const;
    friend bool operator==(const Arpeggiator&, const Arpeggiator&) = default;
};

struct Quantizer {
    NoteRate grid = NoteRate::Sixteenth;
    std::uint16_t strength = 65535;
    std::int8_t swing = 0;
    // The parameters in index order, with the choices of the enumerated ones.
    std::vector<NativeParam> params() const;
    friend bool operator==(const Quantizer&, const Quantizer&) = default;
};

struct Transposer {
    std::int8_t semitones = 0;
    Scale scale = Scale::Chromatic;
    // The parameters in index order, with the choices of the enumerated ones.
    std::vector<NativeParam> params() const;
    friend bool operator==(const Transposer&, const Transposer&) = default;
};

// A key held for the live arpeggiator: the order key rises with each key press.
struct ArpNote {
    std::uint64_t order = 0;
    Pitch pitch{};
    std::uint16_t velocity = 0;
    friend bool operator==(const ArpNote&, const ArpNote&) = default;
};

// One live arpeggiator step: the next step starts `step_length` samples on.
struct ArpStep {
    std::uint64_t step_length = 0;
    std::uint64_t note_length = 0;
    Pitch pitch{};
    std::uint16_t velocity = 0;
    friend bool operator==(const ArpStep&, const ArpStep&) = default;
};

// Automation of an effect's parameters: given a parameter index and a time in
// samples, the automated normalized value there, or nothing.
using ParamLookup = std::function<std::optional<double>(std::uint64_t param, Samples time)>;

// The settings of one built-in note effect; the default-constructed members are
// the factory values.
struct NativeEventProcessor {
    std::variant<Arpeggiator, Quantizer, Transposer> value;

    static NativeEventProcessor arpeggiator();
    static NativeEventProcessor quantizer();
    static NativeEventProcessor transposer();

    // The factory settings of the same variant.
    NativeEventProcessor factory() const;

    std::vector<NativeParam> params() const;
    std::optional<NativeParam> param(std::uint64_t id) const;
    // Moves one field. No value resets it to the factory value; a value that is
    // not a number is treated the same way (it never reaches a field). Returns the
    // parameter's normalized value from before the change, or nothing (and no
    // change) for an id that names no parameter of this variant.
    std::optional<double> set_param(std::uint64_t id, std::optional<double> value);

    // A copy with every parameter the lookup has a value for at `time` set to it.
    NativeEventProcessor automated_at(Samples time, const ParamLookup& lookup) const;

    // Rewrites one window of resolved events (times from the window's origin).
    ResolvedEvents process_automated(ResolvedEvents events, std::uint64_t window_length, double tempo,
                                     std::uint32_t sample_rate, const ParamLookup& lookup) const;

    // Live forms, for the engine's live MIDI thread: they never allocate, lock or log.
    // The pitch a transposer makes of an incoming note; other effects give it back.
    Pitch live_pitch(Pitch pitch) const noexcept;
    // The arpeggiator's step `step` over the held keys; nothing for an empty list
    // or another effect.
    std::optional<ArpStep> live_arpeggio(std::span<const ArpNote> held, std::uint64_t step, double tempo,
                                         std::uint32_t sample_rate) const noexcept;

    friend bool operator==(const NativeEventProcessor&, const NativeEventProcessor&) = default;
};

// Samples of one step: max(1, rounded(60 / tempo * quarter beats * rate)).
std::uint64_t step_length(NoteRate rate, double tempo, std::uint32_t sample_rate) noexcept;
// The pitch a transposer makes of an incoming pitch.
Pitch transposed(const Transposer& t, Pitch pitch) noexcept;

// The stored names of each setting, in enumerator order.
inline constexpr std::array<std::string_view, 4> kNoteRateJsonNames{"quarter", "eighth", "sixteenth",
                                                                    "thirty_second"};
inline constexpr std::array<std::string_view, 4> kArpPatternJsonNames{"up", "down", "up_down", "played"};
inline constexpr std::array<std::string_view, 4> kScaleJsonNames{"chromatic", "major", "minor", "pentatonic"};

std::string_view json_name(NoteRate rate);
std::string_view json_name(ArpPattern pattern);
std::string_view json_name(Scale scale);
std::string_view shown_name(NoteRate rate);
std::string_view shown_name(ArpPattern pattern);
std::string_view shown_name(Scale scale);
// Quarter-note beats of one step.
double quarter_beats(NoteRate rate);

}  // namespace velmora::effects
