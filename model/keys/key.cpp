/*
 * Converts keys between text, signature and pitch spelling. The signature is never stored:
 * sig_of() works it out from letter, accidental and mode, parse() uses it to refuse keys beyond
 * seven accidentals, and from_fifths() solves the same sum backwards. alteration_of() turns the
 * signature into one letter's accidental, and spell() uses that to choose between letter names.
 * The tables are indexed by Letter, so both must keep the order C to B.
 */
#include "model/keys/key.hpp"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "base/numbers.hpp"
#include "base/text.hpp"

namespace velmora {

namespace {

// Signature of the major key on each natural letter. The values cover -1 to 5 without a gap, which
// from_fifths() relies on.
constexpr int kFifths[7] = {0, 2, 4, -1, 1, 3, 5};
constexpr int kNatural[7] = {0, 2, 4, 5, 7, 9, 11};
// Place at which each letter receives its sharp, F first and B last; the flat table is the
// reverse, 6 minus each entry.
constexpr int kSharpOrder[7] = {1, 3, 5, 0, 2, 4, 6};
constexpr int kFlatOrder[7] = {5, 3, 1, 6, 4, 2, 0};

int index(Letter l) { return static_cast<int>(l); }

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Length in bytes of the UTF-8 sequence that starts with `lead`, 1 for a stray byte.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// Decodes the character at s[i]; a malformed sequence decodes as U+FFFD.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto lead = static_cast<unsigned char>(s[i]);
    len = utf8_length(lead);
    // A sequence cut off by the end of the text counts as one bad byte, so nothing is read past
    // the end and a caller stepping by `len` still moves on.
    if (i + len > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    if (len == 1) return lead < 0x80 ? lead : 0xFFFD;
    char32_t c = lead & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    return c;
}

// An accidental moves the signature by seven and minor lowers it by three: B flat minor is 5 - 7 -
// 3 = -5, five flats.
int sig_of(Key key) {
    return kFifths[index(key.tonic.letter)] + 7 * accidental_alter(key.tonic.accidental) -
           3 * (key.mode == Mode::Minor ? 1 : 0);
}

}  // namespace

std::optional<Mode> Mode::parse(std::string_view input) {
    std::string_view t = text::trim(input);
    if (ascii_iequals(t, "major")) return Mode{Mode::Major};
    if (ascii_iequals(t, "minor")) return Mode{Mode::Minor};
    return std::nullopt;
}

std::string_view Mode::text() const { return kind == Kind::Major ? "major" : "minor"; }

std::string_view letter_name(Letter letter) {
    static constexpr std::string_view names[7] = {"C", "D", "E", "F", "G", "A", "B"};
    return names[index(letter)];
}

int accidental_alter(Accidental accidental) {
    switch (accidental) {
        case Accidental::Flat: return -1;
        case Accidental::Natural: return 0;
        case Accidental::Sharp: return 1;
    }
    return 0;
}

std::optional<Tonic> Tonic::parse(std::string_view input) {
    std::string_view t = text::trim(input);
    if (t.empty()) return std::nullopt;
    char c = t[0];
    // Only the letter is folded, not the accidental: "bb" is B flat and "b" is B natural, but "BB"
    // is refused.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    Letter letter;
    switch (c) {
        case 'C': letter = Letter::C; break;
        case 'D': letter = Letter::D; break;
        case 'E': letter = Letter::E; break;
        case 'F': letter = Letter::F; break;
        case 'G': letter = Letter::G; break;
        case 'A': letter = Letter::A; break;
        case 'B': letter = Letter::B; break;
        default: return std::nullopt;
    }
    std::string_view rest = t.substr(1);
    Accidental accidental;
    if (rest.empty()) {
        accidental = Accidental::Natural;
    } else if (rest == "#" || rest == "\u266F") {
        accidental = Accidental::Sharp;
    } else if (rest == "b" || rest == "\u266D") {
        accidental = Accidental::Flat;
    } else {
        return std::nullopt;
    }
    return Tonic{letter, accidental};
}

std::string Tonic::storage_text() const {
    std::string out(letter_name(letter));
    if (accidental == Accidental::Flat) out += "b";
    if (accidental == Accidental::Sharp) out += "#";
    return out;
}

std::string Tonic::display_text() const {
    std::string out(letter_name(letter));
    if (accidental == Accidental::Flat) out += "\u266D";
    if (accidental == Accidental::Sharp) out += "\u266F";
    return out;
}

// The modulo wraps at the octave: C flat is 0 - 1 = -1 and gives 11.
std::uint8_t Tonic::pitch_class() const {
    return static_cast<std::uint8_t>(
        num::euclid_mod(kNatural[index(letter)] + accidental_alter(accidental), 12));
}

std::optional<Key> Key::parse(std::string_view input) {
    std::string_view t = text::trim(input);
    std::string_view tonic_text = t;
    std::optional<Mode> mode = Mode{Mode::Major};
    // Splits at the first white space, stepping by whole characters so that a multi-byte "♯" is
    // not cut. Without white space the whole text is the tonic and the mode stays major, so "Eb"
    // reads as E flat major.
    for (std::size_t i = 0; i < t.size();) {
        std::size_t len = 1;
        char32_t c = decode_at(t, i, len);
        if (text::is_white_space(c)) {
            tonic_text = t.substr(0, i);
            mode = Mode::parse(t.substr(i + len));
            break;
        }
        i += len;
    }
    if (!mode) return std::nullopt;
    auto tonic = Tonic::parse(tonic_text);
    if (!tonic) return std::nullopt;
    Key key{*mode, *tonic};
    // G sharp major would need 1 + 7 = 8 sharps and is refused; G sharp minor needs 5 and passes.
    if (std::abs(sig_of(key)) > 7) return std::nullopt;
    return key;
}

std::optional<Key> Key::from_fifths(std::int16_t fifths, bool minor) {
    if (fifths > 7 || fifths < -7) return std::nullopt;
    int n = fifths + (minor ? 3 : 0);
    // Finds the letter whose table value differs from n by -7, 0 or 7. The seven values are
    // consecutive and n stays within -7 to 10, so exactly one letter matches. For -5 in minor, n
    // is -2 and B gives -2 - 5 = -7, hence B flat.
    for (int l = 0; l < 7; ++l) {
        int d = n - kFifths[l];
        Accidental acc;
        if (d == -7) {
            acc = Accidental::Flat;
        } else if (d == 0) {
            acc = Accidental::Natural;
        } else if (d == 7) {
            acc = Accidental::Sharp;
        } else {
            continue;
        }
        return Key{minor ? Mode{Mode::Minor} : Mode{Mode::Major}, Tonic{static_cast<Letter>(l), acc}};
    }
    return std::nullopt;
}

std::array<Key, 15> Key::offered(Mode mode) {
    std::array<Key, 15> keys{};
    for (int f = -7; f <= 7; ++f) {
        // from_fifths() has a key for each signature from -7 to 7, so the optional is never empty
        // here. The key without accidentals lands at index 7.
        keys[static_cast<std::size_t>(f + 7)] =
            *from_fifths(static_cast<std::int16_t>(f), mode == Mode::Minor);
    }
    return keys;
}

int Key::signature() const { return sig_of(*this); }

Accidental Key::alteration_of(Letter letter) const {
    int s = signature();
    if (s > 0 && kSharpOrder[index(letter)] < s) return Accidental::Sharp;
    if (s < 0 && kFlatOrder[index(letter)] < -s) return Accidental::Flat;
    return Accidental::Natural;
}

SpelledPitch Key::spell(std::uint8_t key_number) const {
    const int pc = key_number % 12;
    const int sig = signature();
    struct Candidate {
        int letter;
        int alter;
    };
    std::vector<Candidate> candidates;
    // Each pitch class is at most one semitone from a natural letter, so there is always a
    // candidate. Key number 61 gives C sharp, D flat and B double sharp.
    for (int l = 0; l < 7; ++l) {
        for (int alter = -2; alter <= 2; ++alter) {
            if (num::euclid_mod(kNatural[l] + alter, 12) == pc) candidates.push_back({l, alter});
        }
    }
    // Rank: the key's own alteration first, then the smaller alteration, then
    // flats in a flat key and sharps otherwise.
    auto rank = [&](const Candidate& c) {
        // For 61 neither C major nor F major has C sharp or D flat in its signature, and both
        // alter by one, so direction decides: C sharp in C major, D flat in F major.
        int own = accidental_alter(alteration_of(static_cast<Letter>(c.letter))) == c.alter ? 0 : 1;
        int direction = sig < 0 ? c.alter : -c.alter;
        return std::tuple{own, std::abs(c.alter), direction};
    };
    const Candidate best =
        *std::min_element(candidates.begin(), candidates.end(),
                          [&](const Candidate& a, const Candidate& b) { return rank(a) < rank(b); });
    // Taking off letter and alteration leaves an exact multiple of 12. Key number 60 in C sharp
    // major is B sharp: (60 - 11 - 1) / 12 - 1 = 3.
    int octave = (static_cast<int>(key_number) - kNatural[best.letter] - best.alter) / 12 - 1;
    return SpelledPitch{static_cast<Letter>(best.letter), static_cast<std::int8_t>(best.alter), octave};
}

std::string Key::storage_text() const { return tonic.storage_text() + " " + std::string(mode.text()); }

std::string Key::display_text() const { return tonic.display_text() + " " + std::string(mode.text()); }

std::string key_refusal(std::string_view input) {
    return text::debug(input) + " is not a key this build can spell";
}

}  // namespace velmora
