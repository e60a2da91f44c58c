// The small widgets the delivery view and its artifact sheet are drawn from, and the texts of
// its counts and sizes. Plain functions of what they show and the theme; none keeps state.
//
//   section / section_frame   fields under a titled rule
//   column_header             a column's title bar with an optional trailing element
//   field                     one sheet key: its label over a key that steps it
//   tally, callout            an LED with a count; a round numbered marker
//   severity_chip             "PASS", "WARN" or "FAIL"
//   figure_key, quick_start   a numbered explanation line; a row that dispatches an action
//   finding_key               an empty pressable key the finding row fills
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/action.hpp"
#include "gui/core/color.hpp"
#include "gui/core/element.hpp"
#include "gui/core/element_id.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/delivery/finding.hpp"

namespace velmora {
class Theme;
}

namespace velmora::ui::deliver {

// The label of a sheet key: "on", "source", "range", ... "normalize".
std::string_view sheet_key_label(delivery::SheetKey key);
// "PASS", "WARN", "FAIL".
std::string_view severity_label(delivery::FindingLevel level);

// "no files", "1 file", "{} files".
std::string file_count_text(std::size_t count);
// "—" for no count; "{:.1} GB" from 10^9 bytes, "{:.0} MB" from 10^6, else "{:.0} kB".
std::string size_text(std::optional<std::uint64_t> bytes);
// "{count} · {size}".
std::string summary_text(std::size_t count, std::optional<std::uint64_t> bytes);

gui::Div section(std::string_view title, std::vector<gui::AnyElement> fields, const Theme& theme);
gui::Div section_frame(std::string_view title, gui::AnyElement body, const Theme& theme);
gui::Div column_header(std::string_view title, std::optional<gui::AnyElement> trailing, const Theme& theme);
// Its key "field-{artifact}-{label}" dispatches StepArtifact {artifact, key}.
gui::Div field(ArtifactId artifact, delivery::SheetKey key, std::string value, const Theme& theme);
// A lit LED in `colour` and the count, "clear" for 0.
gui::Div tally(std::size_t count, gui::Rgba colour, const Theme& theme);
// A 16-point disc holding `number` with at least two digits.
gui::Div callout(std::uint64_t number, const Theme& theme);
gui::Div severity_chip(delivery::FindingLevel level, const Theme& theme);
gui::Div figure_key(std::uint64_t number, std::string_view label, std::string_view description,
                    const Theme& theme);
// An action row with the label as its id; a click dispatches a copy of `action`.
gui::Div quick_start(std::string_view label, std::string_view description, const gui::BoxedAction& action,
                     const Theme& theme);
gui::Div finding_key(gui::ElementId id, const Theme& theme);

}  // namespace velmora::ui::deliver
