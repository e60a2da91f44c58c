// Project settings: the values the settings sheet shows and edits in one go,
// snapping to the supported rates and depths, reading the sheet's typed entries,
// printing them, describing a change, and the pickers' cycles and labels. All
// pure; nothing here touches the session.
//
//   ProjectSettings::clamped       the nearest table rate, depth and frame rate
//                                  (ties to the earlier entry; a non-finite frame
//                                  rate gives 23.976); the length raised to one second.
//   SettingsEntry::read            new settings, or the first field that does not read.
//   ProjectSettings::printed       the sheet's six texts.
//   ProjectSettings::changes       one sentence per changed field, in a fixed order.
//   ProjectSettings::change_description
//                                  none, the one sentence, or "Changed project settings".
//   project::next_*                the pickers' next values (the last wraps to the first).
//   project::*_label               "44.1 kHz", "24-bit", "29.97 fps".
//   project::trim_zeros            "120.0000 BPM" -> "120 BPM", "100.0 fps" -> "100 fps".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/keys/key.hpp"
#include "model/time/meter.hpp"
#include "model/time/samples.hpp"
#include "model/time/tempo.hpp"

namespace velmora {

struct PrintedSettings {
    std::string name;
    std::string tempo;
    std::string meter;
    std::string key;
    std::string tc_start;
    std::string length;

    friend bool operator==(const PrintedSettings&, const PrintedSettings&) = default;
};

struct ProjectSettings {
    std::string name;
    std::uint32_t sample_rate = 48000;
    std::uint8_t bit_depth = 24;
    double frame_rate = 30.0;
    Tempo tempo{};
    Meter meter{};
    Key key{};
    Samples tc_start{};
    Samples length{};

    ProjectSettings clamped() const;
    PrintedSettings printed() const;
    static std::vector<std::string> changes(const ProjectSettings& old_settings,
                                            const ProjectSettings& new_settings);
    static std::optional<std::string> change_description(const ProjectSettings& old_settings,
                                                         const ProjectSettings& new_settings);

    friend bool operator==(const ProjectSettings&, const ProjectSettings&) = default;
};

// The first typed field that cannot be read; the name never fails.
enum class FieldProblem : std::uint8_t { Tempo = 0, Meter = 1, Key = 2, TimecodeStart = 3, Length = 4 };

// The sheet while the user types: six texts and three chosen values.
struct SettingsEntry {
    std::string name;
    std::string tempo;
    std::string meter;
    std::string key;
    std::string tc_start;
    std::string length;
    double frame_rate = 30.0;
    std::uint32_t sample_rate = 48000;
    std::uint8_t bit_depth = 24;

    // The settings the entry gives over `current`, or the first field (in the order
    // tempo, meter, key, timecode start, length) that does not read. The length is
    // not raised here.
    std::expected<ProjectSettings, FieldProblem> read(const ProjectSettings& current) const;
};

namespace project {

inline constexpr std::array<std::uint32_t, 6> kSampleRates{44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr std::array<std::uint8_t, 3> kBitDepths{16, 24, 32};
inline constexpr std::array<double, 8> kFrameRates{23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0};

// A value not in the table goes to 48000.
std::uint32_t next_sample_rate(std::uint32_t rate);
// A value not in the table goes to 24.
std::uint8_t next_bit_depth(std::uint8_t depth);
// A table entry is matched within the float epsilon; any other value goes to 24.
double next_frame_rate(double rate);

std::string sample_rate_label(std::uint32_t rate);
std::string bit_depth_label(std::uint8_t depth);
std::string frame_rate_label(double rate);

// The text with the zeros at the end of its first decimal fraction removed, and
// the point when nothing follows it.
std::string trim_zeros(std::string_view text);

}  // namespace project

}  // namespace velmora
