/*
 * Turns project settings between typed text, sample-based values and printed text, and describes
 * the difference between two sets of them. Typed entries are read only after the chosen rates and
 * depth have been snapped to the tables, because timecode and length become sample counts through
 * those rates. Printing goes the other way through a clock basis made from the settings
 * themselves. The label and change texts share one zero-trimming helper, and the picker functions
 * step through the same tables that snapping uses.
 */
#include "model/session/project_settings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "model/time/clock.hpp"

namespace velmora {

namespace {

// The nearest entry of a table: a later entry wins only when strictly closer.
template <class T, std::size_t N>
T nearest(const std::array<T, N>& table, double value) {
    // Starts from the first entry, so the table needs at least one. The strict comparison settles
    // ties: a rate of 46050 is 1950 from both 44100 and 48000 and gives 44100, and a depth of 20
    // gives 16.
    T best = table[0];
    double best_distance = std::abs(static_cast<double>(best) - value);
    for (std::size_t i = 1; i < N; ++i) {
        const double distance = std::abs(static_cast<double>(table[i]) - value);
        if (distance < best_distance) {
            best = table[i];
            best_distance = distance;
        }
    }
    return best;
}

// The basis starts at zero, not at the settings' own timecode start, because printed() passes that
// start as the position to format and it must not be offset by itself.
ClockBasis settings_basis(const ProjectSettings& s) {
    ClockBasis basis;
    basis.tc_start = Samples{0};
    basis.frame_rate = s.frame_rate;
    basis.tempo = s.tempo;
    basis.sample_rate = s.sample_rate;
    basis.meter = s.meter;
    return basis;
}

}  // namespace

ProjectSettings ProjectSettings::clamped() const {
    ProjectSettings out = *this;
    out.sample_rate = nearest(project::kSampleRates, static_cast<double>(sample_rate));
    out.bit_depth = nearest(project::kBitDepths, static_cast<double>(bit_depth));
    out.frame_rate =
        std::isfinite(frame_rate) ? nearest(project::kFrameRates, frame_rate) : project::kFrameRates[0];
    // One second is measured at the snapped rate, so this has to follow the snapping. A rate of
    // 50000 with a length of 47000 becomes 48000 and 48000.
    if (out.length.value < out.sample_rate) out.length = Samples{out.sample_rate};
    return out;
}

std::expected<ProjectSettings, FieldProblem> SettingsEntry::read(const ProjectSettings& current) const {
    // Used only to snap the three picked values before any text is parsed. Its other fields,
    // including the length that clamped() may have raised, are not carried into the result.
    ProjectSettings chosen = current;
    chosen.frame_rate = frame_rate;
    chosen.sample_rate = sample_rate;
    chosen.bit_depth = bit_depth;
    chosen = chosen.clamped();

    // Built from defaults, not from current, so a field added to ProjectSettings has to be
    // assigned in this method or an edit would reset it.
    ProjectSettings out;
    const std::string_view typed_name = text::trim(name);
    // A blank name keeps the current one, which is why the name has no FieldProblem.
    out.name = typed_name.empty() ? current.name : std::string(typed_name);

    const auto bpm = num::parse_f64(text::trim(tempo));
    // Zero, negative, infinite and NaN tempos are refused, while a positive one outside the limits
    // is pulled to the nearest limit and accepted.
    if (!bpm || !std::isfinite(*bpm) || !(*bpm > 0.0)) return std::unexpected(FieldProblem::Tempo);
    out.tempo.value = std::clamp(*bpm, Tempo::lowest, Tempo::highest);

    const auto parsed_meter = Meter::parse(meter);
    if (!parsed_meter) return std::unexpected(FieldProblem::Meter);
    out.meter = *parsed_meter;

    const auto parsed_key = Key::parse(key);
    if (!parsed_key) return std::unexpected(FieldProblem::Key);
    out.key = *parsed_key;

    const auto start =
        clock::parse_timecode(text::trim(tc_start), chosen.sample_rate, 0.0, chosen.frame_rate);
    if (!start) return std::unexpected(FieldProblem::TimecodeStart);
    out.tc_start = *start;

    // The length is read as time, with a default tempo and meter in the basis, so the tempo and
    // meter just typed play no part in it.
    ClockBasis basis;
    basis.tc_start = Samples{0};
    basis.frame_rate = chosen.frame_rate;
    basis.tempo = Tempo{};
    basis.sample_rate = chosen.sample_rate;
    basis.meter = Meter{};
    const auto parsed_length = Clock(Clock::Time).parse(length, basis);
    if (!parsed_length) return std::unexpected(FieldProblem::Length);
    out.length = *parsed_length;

    out.sample_rate = chosen.sample_rate;
    out.bit_depth = chosen.bit_depth;
    out.frame_rate = chosen.frame_rate;
    return out;
}

PrintedSettings ProjectSettings::printed() const {
    const ClockBasis basis = settings_basis(*this);
    PrintedSettings out;
    out.name = name;
    out.tempo = tempo.label();
    out.meter = fmt::format("{}/{}", meter.beats, meter.unit);
    out.key = fmt::format("{} {}", key.tonic.display_text(), key.mode.text());
    out.tc_start = Clock(Clock::Timecode).format_at(tc_start, basis, Samples{0});
    out.length = Clock(Clock::Time).format_at(length, basis, Samples{0});
    return out;
}

// The sentences quote the values of b, the newer settings, so swapping the arguments would
// describe the change backwards.
std::vector<std::string> ProjectSettings::changes(const ProjectSettings& a, const ProjectSettings& b) {
    std::vector<std::string> out;
    if (a.name != b.name) out.push_back(fmt::format("Renamed the project to {}", b.name));
    // Four decimals are printed and then trimmed: 120.5 goes through 120.5000 and reads 120.5 BPM.
    if (a.tempo != b.tempo)
        out.push_back(
            fmt::format("Set the tempo to {} BPM", project::trim_zeros(text::fixed(b.tempo.value, 4))));
    if (a.meter != b.meter) out.push_back(fmt::format("Set the meter to {}/{}", b.meter.beats, b.meter.unit));
    if (a.key != b.key) out.push_back(fmt::format("Set the key to {}", b.key.display_text()));
    if (a.sample_rate != b.sample_rate)
        out.push_back(fmt::format("Set the sample rate to {}", project::sample_rate_label(b.sample_rate)));
    if (a.bit_depth != b.bit_depth) out.push_back(fmt::format("Set the bit depth to {}-bit", b.bit_depth));
    if (a.frame_rate != b.frame_rate)
        out.push_back(
            fmt::format("Set the frame rate to {} fps", project::trim_zeros(text::fixed(b.frame_rate, 3))));
    if (a.tc_start != b.tc_start) out.emplace_back("Moved the timecode start");
    if (a.length != b.length) out.emplace_back("Set the project length");
    return out;
}

std::optional<std::string> ProjectSettings::change_description(const ProjectSettings& a,
                                                               const ProjectSettings& b) {
    // Not const, so that the single sentence can be moved out. A rename alone returns its own
    // sentence, while a rename with a new tempo returns the general one.
    auto sentences = changes(a, b);
    if (sentences.empty()) return std::nullopt;
    if (sentences.size() == 1) return std::move(sentences.front());
    return std::string("Changed project settings");
}

namespace project {

std::uint32_t next_sample_rate(std::uint32_t rate) {
    // The modulo wraps the last entry: 192000 is at index 5, and (5 + 1) % 6 gives index 0, which
    // is 44100.
    for (std::size_t i = 0; i < kSampleRates.size(); ++i)
        if (kSampleRates[i] == rate) return kSampleRates[(i + 1) % kSampleRates.size()];
    return 48000;
}

std::uint8_t next_bit_depth(std::uint8_t depth) {
    for (std::size_t i = 0; i < kBitDepths.size(); ++i)
        if (kBitDepths[i] == depth) return kBitDepths[(i + 1) % kBitDepths.size()];
    return 24;
}

double next_frame_rate(double rate) {
    // The epsilon is smaller than the gap between neighbouring doubles at these sizes, so only the
    // exact table value matches; 29.9701 falls through to 24.
    for (std::size_t i = 0; i < kFrameRates.size(); ++i)
        if (std::abs(kFrameRates[i] - rate) < std::numeric_limits<double>::epsilon())
            return kFrameRates[(i + 1) % kFrameRates.size()];
    return 24.0;
}

std::string sample_rate_label(std::uint32_t rate) {
    // One decimal is enough for every rate in the table: 88200 gives 88.2 kHz, and 96000 gives
    // 96.0, trimmed to 96 kHz.
    return trim_zeros(text::fixed(static_cast<double>(rate) / 1000.0, 1)) + " kHz";
}

std::string bit_depth_label(std::uint8_t depth) { return fmt::format("{}-bit", depth); }

std::string frame_rate_label(double rate) { return trim_zeros(text::fixed(rate, 3)) + " fps"; }

std::string trim_zeros(std::string_view text) {
    const std::size_t point = text.find('.');
    // Without a point the zeros belong to a whole number, so 100 stays 100.
    if (point == std::string_view::npos) return std::string(text);
    std::size_t end = point;
    while (end < text.size() && (text[end] == '.' || (text[end] >= '0' && text[end] <= '9'))) ++end;
    // Only the run from the point to the last digit is trimmed, and the rest is put back. In
    // "120.0000 BPM" the run ".0000" loses its zeros and then its point, leaving "120" followed by
    // " BPM". The zeros have to go first, since the point is at the end only after that.
    std::string_view run = text.substr(point, end - point);
    while (!run.empty() && run.back() == '0') run.remove_suffix(1);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    std::string out(text.substr(0, point));
    out += run;
    out += text.substr(end);
    return out;
}

}  // namespace project

}  // namespace velmora
