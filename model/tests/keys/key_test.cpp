/*
 * Checks musical keys from text to notes. Keys are parsed, written in a storage and a display
 * form, built from a count of fifths, used to spell note numbers, and carried through JSON. The
 * storage text ties several tests together: it must parse back to the same key, and it is the
 * string that JSON holds. Keys run from seven flats to seven sharps, and a key beyond that range
 * is refused.
 */
#include "model/keys/key.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/keys/key_json.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

Key key(Letter l, Accidental a, Mode m = Mode::Major) { return Key{m, Tonic{l, a}}; }

constexpr auto Flat = Accidental::Flat;
constexpr auto Natural = Accidental::Natural;
constexpr auto Sharp = Accidental::Sharp;

TEST(KeysParse, Table) {
    struct Case {
        const char* text;
        std::optional<Key> key;
    };
    // Case is ignored in the letter and the mode but not in the accidental: "bb" is B flat, while
    // "CB" is refused because a flat is a lower-case b or the flat sign. A missing mode means
    // major, and Unicode spaces separate words too. Fb major, G# major and E# minor would each
    // need eight accidentals, one more than a signature holds.
    const Case cases[] = {
        {"Eb major", key(Letter::E, Flat)},
        {"eb Minor", key(Letter::E, Flat, Mode::Minor)},
        {"F#  minor", key(Letter::F, Sharp, Mode::Minor)},
        {"Bb", key(Letter::B, Flat)},
        {"bb", key(Letter::B, Flat)},
        {"C", key(Letter::C, Natural)},
        {"Cb major", key(Letter::C, Flat)},
        {"A# minor", key(Letter::A, Sharp, Mode::Minor)},
        {"B\u266D minor", key(Letter::B, Flat, Mode::Minor)},
        {"F\u266F major", key(Letter::F, Sharp)},
        {"D\tminor", key(Letter::D, Natural, Mode::Minor)},
        {"D\u3000minor", key(Letter::D, Natural, Mode::Minor)},
        {"  G MAJOR  ", key(Letter::G, Natural)},
        {"Fb major", std::nullopt},
        {"G# major", std::nullopt},
        {"E# minor", std::nullopt},
        {"H major", std::nullopt},
        {"C maj", std::nullopt},
        {"C## major", std::nullopt},
        {"CB major", std::nullopt},
        {"", std::nullopt},
        {"C major extra", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Key::parse(c.text), c.key) << c.text;
    EXPECT_EQ(Mode::parse(" MiNoR "), Mode{Mode::Minor});
    EXPECT_EQ(Tonic::parse("g\u266D"), (Tonic{Letter::G, Flat}));
}

TEST(KeysText, StorageAndDisplayRoundTrip) {
    Key b_flat_minor = key(Letter::B, Flat, Mode::Minor);
    // Storage text uses plain ASCII b and #, display text the musical signs; parse has to accept
    // both.
    EXPECT_EQ(b_flat_minor.storage_text(), "Bb minor");
    EXPECT_EQ(b_flat_minor.display_text(), "B\u266D minor");
    EXPECT_EQ(Key::parse(b_flat_minor.storage_text()), b_flat_minor);
    EXPECT_EQ(Key::parse(b_flat_minor.display_text()), b_flat_minor);
    EXPECT_EQ(key(Letter::F, Sharp).storage_text(), "F# major");
    for (Mode m : {Mode{Mode::Major}, Mode{Mode::Minor}}) {
        for (const Key& k : Key::offered(m)) {
            EXPECT_EQ(Key::parse(k.storage_text()), k);
            EXPECT_EQ(Key::parse(k.display_text()), k);
        }
    }
}

TEST(KeysFifths, FromFifthsAndOffered) {
    // The count runs from -7 for seven flats to 7 for seven sharps, and the flag selects minor.
    // One step outside either end gives no key.
    EXPECT_EQ(Key::from_fifths(8, false), std::nullopt);
    EXPECT_EQ(Key::from_fifths(-8, true), std::nullopt);
    EXPECT_EQ(Key::from_fifths(-7, true), key(Letter::A, Flat, Mode::Minor));
    EXPECT_EQ(Key::from_fifths(0, true), key(Letter::A, Natural, Mode::Minor));
    EXPECT_EQ(Key::from_fifths(7, false), key(Letter::C, Sharp));
    std::vector<std::string> major, minor;
    for (const Key& k : Key::offered(Mode::Major)) major.push_back(k.tonic.display_text());
    for (const Key& k : Key::offered(Mode::Minor)) minor.push_back(k.tonic.display_text());
    // Keys are offered in order of fifths, flattest first. That makes 15 for each mode, with C or
    // A minor, which have no accidentals, in the middle of its list.
    EXPECT_EQ(major, (std::vector<std::string>{"C♭", "G♭", "D♭", "A♭", "E♭", "B♭", "F", "C", "G", "D", "A",
                                               "E", "B", "F♯", "C♯"}));
    EXPECT_EQ(minor, (std::vector<std::string>{"A♭", "E♭", "B♭", "F", "C", "G", "D", "A", "E", "B", "F♯",
                                               "C♯", "G♯", "D♯", "A♯"}));
    // signature is the inverse of from_fifths. The unchecked arrow is valid because f stays within
    // the range that yields a key.
    for (int f = -7; f <= 7; ++f) {
        EXPECT_EQ(Key::from_fifths(static_cast<std::int16_t>(f), false)->signature(), f);
    }
}

TEST(KeysSpelling, AlterationAndSpellTable) {
    // D major has F and C sharp, B flat major has B and E flat; letters outside the signature stay
    // natural.
    EXPECT_EQ(key(Letter::D, Natural).alteration_of(Letter::C), Sharp);
    EXPECT_EQ(key(Letter::D, Natural).alteration_of(Letter::G), Natural);
    EXPECT_EQ(key(Letter::B, Flat).alteration_of(Letter::E), Flat);
    EXPECT_EQ(key(Letter::B, Flat).alteration_of(Letter::A), Natural);

    struct Case {
        Key key;
        std::uint8_t number;
        // Letter, then alteration in semitones, then octave.
        SpelledPitch want;
    };
    // The octave belongs to the letter, not to the sounding pitch, so it can differ from the
    // octave of the plain note. Number 60 in C sharp major is B sharp 3, as 12 × (3 + 1) + 11 + 1
    // = 60, and 59 in C flat major is C flat 4. Number 0 as B sharp reaches octave -2. Notes
    // outside C major or A minor take a sharp here, such as 63 as D sharp.
    const Case cases[] = {
        {key(Letter::C, Natural), 61, {Letter::C, 1, 4}},
        {key(Letter::F, Natural), 70, {Letter::B, -1, 4}},
        {key(Letter::C, Sharp), 60, {Letter::B, 1, 3}},
        {key(Letter::C, Flat), 59, {Letter::C, -1, 4}},
        {key(Letter::C, Natural), 63, {Letter::D, 1, 4}},
        {key(Letter::E, Flat), 63, {Letter::E, -1, 4}},
        {key(Letter::A, Natural, Mode::Minor), 68, {Letter::G, 1, 4}},
        {key(Letter::C, Natural), 60, {Letter::C, 0, 4}},
        {key(Letter::C, Natural), 0, {Letter::C, 0, -1}},
        {key(Letter::C, Sharp), 0, {Letter::B, 1, -2}},
        {key(Letter::C, Natural), 127, {Letter::G, 0, 9}},
        {key(Letter::G, Flat), 71, {Letter::C, -1, 5}},
    };
    for (const auto& c : cases) {
        // The cast prints the number; a std::uint8_t would be streamed as a character.
        EXPECT_EQ(c.key.spell(c.number), c.want) << c.key.storage_text() << " " << int(c.number);
    }
}

TEST(KeysJson, StringFormAndRefusal) {
    EXPECT_EQ(json::to_string(key(Letter::B, Flat, Mode::Minor)), "\"Bb minor\"");
    EXPECT_EQ(json::from_str<Key>("\"F# major\""), key(Letter::F, Sharp));
    // The refused text contains quotes, which the message must show escaped again.
    auto bad = json::from_str<Key>("\"H \\\"major\\\"\"");
    // Stops the test here, since error() may be read just when no value is present.
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "\"H \\\"major\\\"\" is not a key this build can spell");
    // A wrong JSON type fails in the string reader, before any key parsing, so the message speaks
    // of types.
    auto wrong = json::from_str<Key>("5");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message, "invalid type: integer `5`, expected a string");
    // Two layers are in play: the read succeeds, and the value it gives is an empty optional.
    auto opt = json::from_str<std::optional<Key>>("null");
    ASSERT_TRUE(opt.has_value());
    EXPECT_EQ(*opt, std::nullopt);
}

}  // namespace
}  // namespace velmora
