// New projects from the home view: the folder they go to, an unused folder name in it, and
// the blank and sample projects written there (sample media copied into the project).
//
//   projects_location(app)      the settings' project location; else HOME/Music/Velmora;
//                               else "." when HOME is unset
//   unused_directory(loc, name) "<name>.velmora" in loc, else "<name> 2.velmora" ... up to
//                               " 999"; when all exist, the unsuffixed path again (which the
//                               project store then refuses if it holds a project)
//   new_session_id()            nanoseconds since the epoch (0 before it) with the process id
//                               in bits 96 to 127
//
// create_blank and materialize do blocking file work: callers run them on background tasks.
// The result types are in app/shell/materialized.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/numbers.hpp"

namespace velmora {
struct OpenedProject;
struct StoreError;
namespace gui {
class App;
}
}  // namespace velmora

namespace velmora::samples {

struct SampleProject;
struct Materialized;

inline constexpr std::string_view kBlankProjectName = "Untitled Session";

num::u128 new_session_id(std::chrono::system_clock::time_point now, std::uint32_t pid);
num::u128 new_session_id();

std::filesystem::path projects_location(const gui::App& app);

std::filesystem::path unused_directory(const std::filesystem::path& location, std::string_view name);

// The blank "Untitled Session" in an unused folder of `location`.
std::expected<OpenedProject, StoreError> create_blank(const std::filesystem::path& location);

// Where the sample media lie: the "Resources" folder two levels above the running executable
// when it holds "examples", else the source tree when it does; else none.
std::optional<std::filesystem::path> examples_root();

// The sample project in an unused folder of `location`, its media copied from the examples
// root into the project's "assets" folder.
std::expected<Materialized, StoreError> materialize(const SampleProject& sample,
                                                    const std::filesystem::path& location);
std::expected<Materialized, StoreError> materialize(const SampleProject& sample,
                                                    const std::filesystem::path& location,
                                                    const std::optional<std::filesystem::path>& examples);

}  // namespace velmora::samples
