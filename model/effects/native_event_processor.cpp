/*
 * Maps the settings of the three note effects to normalized parameters and back. Reading goes
 * through params_of, which builds the descriptors from the stored fields; writing goes through
 * set_field, which turns a normalized value into the nearest stored one. The two must agree on ids
 * and scales, because set_param finds a parameter through the first and changes it through the
 * second. The variant's current alternative selects the overload in both directions.
 */
#include "model/effects/native_event_processor.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/enum_name.hpp"
#include "base/numbers.hpp"

namespace velmora::effects {
namespace {

// These tables follow the enumerator order, and they also serve as the choice lists, so entry k
// must name position k of the parameter.
constexpr std::array<std::string_view, 4> kRateShown{"1/4", "1/8", "1/16", "1/32"};
constexpr std::array<std::string_view, 4> kPatternShown{"up", "down", "up/down", "played"};
constexpr std::array<std::string_view, 4> kScaleShown{"chromatic", "C major", "C minor", "C pentatonic"};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A 16-bit level as a normalized value: divided in single precision, then widened.
double level_fraction(std::uint16_t level) { return static_cast<double>(Level{level}.normalized()); }

std::string percent(std::uint16_t level) { return percent_text(level_fraction(level)); }

template <std::size_t N>
std::vector<std::string> choice_list(const std::array<std::string_view, N>& names) {
    return {names.begin(), names.end()};
}

// The numeric id ends up in the descriptor's index field and the name in its id field. The value
// is held to 0..1 on the way.
NativeParam make(std::string name, std::uint64_t id, double value, std::string display, std::uint32_t steps,
                 std::vector<std::string> choices = {}) {
    NativeParam p = native_param(id, std::move(name), std::move(display), steps, value);
    p.choices = std::move(choices);
    return p;
}

// Semitones from -24 to 24 spread over 48 steps: 0 sits at 0.5, and +12 gives 36 / 48 = 0.75,
// shown as "+12 st".
std::vector<NativeParam> params_of(const Transposer& t) {
    return {make("semitones", 0, (t.semitones + 24) / 48.0, fmt::format("{:+} st", t.semitones), 48),
            make("scale", 1, static_cast<double>(t.scale) / 3.0, std::string(shown_name(t.scale)), 3,
                 choice_list(kScaleShown))};
}

// Octaves 1 to 4 sit at 0, 1/3, 2/3 and 1; a stored 0 takes the same place as 1.
std::vector<NativeParam> params_of(const Arpeggiator& a) {
    const int octaves = std::max<int>(a.octaves, 1);
    return {make("rate", 0, static_cast<double>(a.rate) / 3.0, std::string(shown_name(a.rate)), 3,
                 choice_list(kRateShown)),
            make("octaves", 1, (octaves - 1) / 3.0, fmt::format("{}", a.octaves), 3),
            make("gate", 2, level_fraction(a.gate), percent(a.gate), 0),
            make("pattern", 3, static_cast<double>(a.pattern) / 3.0, std::string(shown_name(a.pattern)), 3,
                 choice_list(kPatternShown))};
}

std::vector<NativeParam> params_of(const Quantizer& q) {
    return {make("grid", 0, static_cast<double>(q.grid) / 3.0, std::string(shown_name(q.grid)), 3,
                 choice_list(kRateShown)),
            make("strength", 1, level_fraction(q.strength), percent(q.strength), 0),
            make("swing", 2, (q.swing + 50) / 100.0, fmt::format("{:+}%", q.swing), 100)};
}

// The position on a stepped scale. With v in 0..1 the result stays in 0..times, which keeps the
// enum casts in set_field on real enumerators.
int rounded(double v, int times) { return num::round_to<int>(v * times); }

std::uint16_t level_of(double v) { return Level::from_normalized(static_cast<float>(v)).value; }

// Undoes the scaling of params_of: 0.75 × 48 − 24 gives +12 again. The overloads expect v already
// clamped and not NaN, and change nothing for an unknown id.
bool set_field(Transposer& t, std::uint64_t id, double v) {
    switch (id) {
        case 0: t.semitones = static_cast<std::int8_t>(rounded(v, 48) - 24); return true;
        case 1: t.scale = static_cast<Scale>(rounded(v, 3)); return true;
        default: return false;
    }
}

bool set_field(Arpeggiator& a, std::uint64_t id, double v) {
    switch (id) {
        case 0: a.rate = static_cast<NoteRate>(rounded(v, 3)); return true;
        case 1: a.octaves = static_cast<std::uint8_t>(rounded(v, 3) + 1); return true;
        case 2: a.gate = level_of(v); return true;
        case 3: a.pattern = static_cast<ArpPattern>(rounded(v, 3)); return true;
        default: return false;
    }
}

bool set_field(Quantizer& q, std::uint64_t id, double v) {
    switch (id) {
        case 0: q.grid = static_cast<NoteRate>(rounded(v, 3)); return true;
        case 1: q.strength = level_of(v); return true;
        case 2: q.swing = static_cast<std::int8_t>(rounded(v, 100) - 50); return true;
        default: return false;
    }
}

}  // namespace

NativeParam native_param(std::uint64_t index, std::string id, std::string display, std::uint32_t steps,
                         double value) {
    return NativeParam{{}, std::move(id), std::move(display), index, clamp01(value), steps};
}

std::string percent_text(double normalized) { return fmt::format("{:.0f}%", clamp01(normalized) * 100.0); }

std::vector<NativeParam> Arpeggiator::params() const { return params_of(*this); }
std::vector<NativeParam> Quantizer::params() const { return params_of(*this); }
std::vector<NativeParam> Transposer::params() const { return params_of(*this); }

std::string_view json_name(NoteRate rate) { return enum_name(rate, kNoteRateJsonNames); }
std::string_view json_name(ArpPattern pattern) { return enum_name(pattern, kArpPatternJsonNames); }
std::string_view json_name(Scale scale) { return enum_name(scale, kScaleJsonNames); }
std::string_view shown_name(NoteRate rate) { return enum_name(rate, kRateShown); }
std::string_view shown_name(ArpPattern pattern) { return enum_name(pattern, kPatternShown); }
std::string_view shown_name(Scale scale) { return enum_name(scale, kScaleShown); }

double quarter_beats(NoteRate rate) {
    switch (rate) {
        case NoteRate::Quarter: return 1.0;
        case NoteRate::Eighth: return 0.5;
        case NoteRate::Sixteenth: return 0.25;
        case NoteRate::ThirtySecond: return 0.125;
    }
    // Reached only by a value outside the enumerators, which then counts as a quarter note.
    return 1.0;
}

NativeEventProcessor NativeEventProcessor::arpeggiator() { return {Arpeggiator{}}; }
NativeEventProcessor NativeEventProcessor::quantizer() { return {Quantizer{}}; }
NativeEventProcessor NativeEventProcessor::transposer() { return {Transposer{}}; }

// The visitor default-constructs the type it is handed, so the member initializers in the header
// are the single source of factory values.
NativeEventProcessor NativeEventProcessor::factory() const {
    return std::visit([](const auto& p) { return NativeEventProcessor{std::decay_t<decltype(p)>{}}; }, value);
}

std::vector<NativeParam> NativeEventProcessor::params() const {
    return std::visit([](const auto& p) { return params_of(p); }, value);
}

std::optional<NativeParam> NativeEventProcessor::param(std::uint64_t id) const {
    for (auto& p : params())
        if (p.index == id) return p;
    return std::nullopt;
}

// The old value is read before the write and returned as the stored field expressed it. Stepped
// fields snap: 0.76 for semitones is 36.48 steps, stored as +12, and param then reports 0.75.
std::optional<double> NativeEventProcessor::set_param(std::uint64_t id, std::optional<double> given) {
    const auto before = param(id);
    if (!before) return std::nullopt;
    double v;
    if (given && !std::isnan(*given)) {
        v = clamp01(*given);
    } else {
        // The dereference holds because factory() keeps the same variant, and params_of lists the
        // same ids whatever the settings are.
        v = factory().param(id)->value;
    }
    // The result of set_field can be dropped, since the lookup above has already ruled out unknown
    // ids.
    std::visit([&](auto& p) { set_field(p, id, v); }, value);
    return before->value;
}

}  // namespace velmora::effects
