// Keys: a tonic with an accidental and a mode, limited to the fifteen
// signatures from seven flats to seven sharps; key-signature arithmetic and
// spelling of key numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct Mode {
    enum class Kind : std::uint8_t { Major, Minor };
    using enum Kind;

    Kind kind = Kind::Major;

    constexpr Mode() = default;
    constexpr Mode(Kind k) : kind(k) {}  // NOLINT: a mode is its kind
    friend constexpr bool operator==(Mode, Mode) = default;

    // "major" or "minor" in any ASCII case, surrounding white space trimmed.
    static std::optional<Mode> parse(std::string_view text);
    // "major" or "minor".
    std::string_view text() const;
};

enum class Accidental : std::uint8_t { Flat, Natural, Sharp };

// Letter index 0..6 is C, D, E, F, G, A, B.
enum class Letter : std::uint8_t { C, D, E, F, G, A, B };

// "C".."B".
std::string_view letter_name(Letter letter);

// -1 for flat, 0 for natural, 1 for sharp.
int accidental_alter(Accidental accidental);

struct Tonic {
    Letter letter = Letter::C;
    Accidental accidental = Accidental::Natural;

    friend constexpr bool operator==(Tonic, Tonic) = default;

    // A letter A-G in either case followed by nothing, one "#"/"♯" or one "b"/"♭".
    static std::optional<Tonic> parse(std::string_view text);
    // "Bb", "F#", "C".
    std::string storage_text() const;
    // "B♭", "F♯", "C".
    std::string display_text() const;
    // The tonic's pitch class, 0..11.
    std::uint8_t pitch_class() const;
};

// A pitch spelled with a letter: octave 4 holds middle C (key 60).
struct SpelledPitch {
    Letter letter = Letter::C;
    std::int8_t alter = 0;  // -2..2 semitones
    std::int32_t octave = 0;

    friend constexpr bool operator==(SpelledPitch, SpelledPitch) = default;
};

struct Key {
    Mode mode{};
    Tonic tonic{};

    friend constexpr bool operator==(Key, Key) = default;

    // Reads the storage and the display text; absent beyond seven accidentals.
    static std::optional<Key> parse(std::string_view text);
    // The key of a signature (positive sharps, negative flats) and mode.
    static std::optional<Key> from_fifths(std::int16_t fifths, bool minor);
    // The fifteen keys of a mode, from seven flats to seven sharps.
    static std::array<Key, 15> offered(Mode mode);

    // Sharps (positive) or flats (negative) of the key's signature.
    int signature() const;
    // The accidental the signature gives a letter.
    Accidental alteration_of(Letter letter) const;
    // A MIDI key number spelled in this key.
    SpelledPitch spell(std::uint8_t key_number) const;

    // "Bb minor".
    std::string storage_text() const;
    // "B♭ minor".
    std::string display_text() const;
};

// The read error text of a refused key: the text quoted with escapes, then
// " is not a key this build can spell".
std::string key_refusal(std::string_view text);

}  // namespace velmora
