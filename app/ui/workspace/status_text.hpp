// The read-out texts of a project window's status bar, from the models they describe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {
struct Session;
struct Selection;
namespace help {
struct HelpSubject;
}
namespace editing {
enum class Tool : std::uint8_t;
}
}  // namespace velmora

namespace velmora::ui {

struct ProjectStatus;

// "SEL —", "SEL — · 2 tracks", "SEL Bass", "SEL Bass · Riff", "SEL Bass · 3 clips".
std::string selection_text(const Selection& selection, const Session& session);
// "44 KHZ · 24-BIT": the rate in whole kilohertz, remainder dropped.
std::string sample_format_text(std::uint32_t sample_rate, std::uint8_t bit_depth);
// A plain decimal: "120", "93.75".
std::string tempo_text(double tempo);
// "UNSAVED", "SAVING…", "SAVED", "SAVE FAILED — {}".
std::string save_state_text(const ProjectStatus& status);
// The active tool's banner; none for the pointer.
std::optional<std::string_view> tool_banner(editing::Tool tool);
// "HELP · POINT AT A CONTROL", or "HELP · " and the subject's legend in upper case.
std::string help_banner(const std::optional<help::HelpSubject>& subject);

}  // namespace velmora::ui
