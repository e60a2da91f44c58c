// The state of the open project-settings sheet (six text fields and the three stepped values)
// and what the sheet shows of it.
//
//   ProjectSettingsState::entry  the sheet's texts and values as a SettingsEntry
//   project_settings::verdict    the status line and whether apply is enabled, from the
//                                entry read against the current settings
//   ProjectSettingsState::verdict  the same, with the session's refusal of the last apply
//   project_settings::problem_text  the hint of a field that does not read
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/core/app.hpp"
#include "gui/core/task.hpp"
#include "model/session/project_settings.hpp"

namespace velmora::ui {

class TextField;

namespace project_settings {

std::string_view problem_text(FieldProblem problem);

inline constexpr std::string_view kRateFixed =
    "The sample rate is fixed once a project holds material — every stored time is counted in it.";
inline constexpr std::string_view kNothingChanged = "nothing on the sheet has changed.";

// What the sheet says of its entry: the status line and whether apply may commit it.
struct Verdict {
    std::string status;
    bool can_apply = false;
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

Verdict verdict(const SettingsEntry& entry, const ProjectSettings& current, bool rate_locked);

}  // namespace project_settings

struct ProjectSettingsState {
    // The six fields, in their order on the sheet.
    enum Field : std::uint8_t { Name, Tempo, Meter, Key, TimecodeStart, Length };
    static constexpr std::size_t kFields = 6;

    std::array<gui::Entity<TextField>, kFields> fields;
    std::uint32_t sample_rate = 48000;
    std::uint8_t bit_depth = 24;
    double frame_rate = 30.0;
    // The project holds material: its sample rate cannot change.
    bool rate_locked = false;
    // The session refused the last apply of `refused` with `refusal`: shown until the entry
    // reads as something else.
    std::optional<ProjectSettings> refused;
    std::string refusal;
    // The Workspace redrawing with each field, and Enter in any applying the sheet.
    std::array<gui::Subscription, kFields> watches;
    std::array<gui::Subscription, kFields> submits;

    // The six texts (empty for a field never made) and the three values.
    SettingsEntry entry(const gui::App& app) const;
    // The verdict on the entry read against `current`, the session's refusal of this very
    // entry in its status line.
    project_settings::Verdict verdict(const gui::App& app, const ProjectSettings& current) const;
};

}  // namespace velmora::ui
