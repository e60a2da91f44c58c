/*
 * Writes new projects to disk, blank or from a sample. Both ways pick an unused folder, build a
 * session with a fresh id and pass its document to `create_project`. For a sample, a copier first
 * brings the media into the folder and rewrites the session's asset paths, which has to happen
 * before the document is stored so that it holds the new paths.
 */
#include "app/shell/new_projects.hpp"

#include <cstdlib>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <unistd.h>

#include "app/shell/materialized.hpp"
#include "app/shell/settings_store.hpp"
#include "base/build_paths.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/running_executable.hpp"
#include "base/text.hpp"
#include "model/samples/sample_catalog.hpp"

namespace velmora::samples {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNewProjectsTarget = "velmora::samples";

// Looks at the entry itself and not at a link's target, so a dangling symlink still counts as
// taken. Any error gives false, not only a missing entry.
bool metadata_readable(const fs::path& p) {
    std::error_code ec;
    (void)fs::symlink_status(p, ec);
    return !ec;
}

// Follows links, and treats an error as no folder.
bool folder_exists(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Copies the sample media of one project into its "assets" folder. A stored path met again
// (an asset and its media entry) gets the answer it got the first time.
class Copier {
public:
    Copier(const SampleProject& sample, std::optional<fs::path> root, fs::path folder)
        : sample_(sample), root_(std::move(root)), folder_(std::move(folder)) {}

    std::optional<std::string> operator()(const std::string& stored) {
        // Without a root nothing is copied, and the path is not listed as left behind either.
        if (!root_) return std::nullopt;
        if (auto known = answers_.find(stored); known != answers_.end()) return known->second;
        auto answer = copy(stored);
        // Failures are remembered too, so a path met twice is tried, logged and listed once.
        answers_.emplace(stored, answer);
        return answer;
    }

    std::vector<std::string> take_did_not_travel() { return std::move(did_not_travel_); }

private:
    std::optional<std::string> copy(const std::string& stored) {
        const fs::path stored_path(stored);
        const fs::path source = *root_ / stored_path;
        fs::path inside;
        // Drops a leading "examples" for the destination only: "examples/audio/kick.wav" is read
        // from that path under the root and lands in "assets/audio/kick.wav". A path without that
        // prefix is kept whole.
        auto part = stored_path.begin();
        if (part != stored_path.end() && *part == "examples") ++part;
        if (part == stored_path.begin()) {
            inside = stored_path;
        } else {
            for (; part != stored_path.end(); ++part) inside /= *part;
        }
        const fs::path destination = folder_ / "assets" / inside;
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        // Skipped when the folders could not be made, leaving `ec` for the shared branch below.
        // With no options given, `copy_file` fails on an existing destination instead of
        // overwriting it.
        if (!ec) fs::copy_file(source, destination, ec);
        if (ec) {
            VELMORA_WARN(kNewProjectsTarget, "sample {}: {} did not travel — {}", sample_.id, source.native(),
                         os_error_text(ec));
            did_not_travel_.push_back(stored);
            return std::nullopt;
        }
        return text::from_utf8_lossy(destination.native());
    }

    const SampleProject& sample_;
    std::optional<fs::path> root_;
    fs::path folder_;
    std::map<std::string, std::optional<std::string>> answers_;
    std::vector<std::string> did_not_travel_;
};

}  // namespace

num::u128 new_session_id(std::chrono::system_clock::time_point now, std::uint32_t pid) {
    const auto since = now.time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock at or before the epoch gives 0, as a negative count would turn into a huge unsigned
    // number and fill the process id's bits.
    const num::u128 time = nanos > 0 ? static_cast<num::u128>(nanos) : 0;
    // The id is widened before the shift, since a 32-bit value cannot be shifted by 96. With 5
    // nanoseconds and process 1 the result is 2^96 + 5.
    return time | (static_cast<num::u128>(pid) << 96);
}

num::u128 new_session_id() {
    return new_session_id(std::chrono::system_clock::now(), static_cast<std::uint32_t>(::getpid()));
}

fs::path projects_location(const gui::App& app) {
    if (const auto& chosen = settings::current(app).projects.location) return *chosen;
    if (const char* home = std::getenv("HOME")) return fs::path(home) / "Music" / "Velmora";
    return ".";
}

// Only looks for a free name and creates nothing, so the folder is not reserved until
// `create_project` runs.
fs::path unused_directory(const fs::path& location, std::string_view name) {
    const fs::path first = location / fmt::format("{}{}.velmora", name, "");
    if (!metadata_readable(first)) return first;
    for (int n = 2; n <= 999; ++n) {
        fs::path candidate = location / fmt::format("{}{}.velmora", name, fmt::format(" {}", n));
        if (!metadata_readable(candidate)) return candidate;
    }
    return first;
}

std::expected<OpenedProject, StoreError> create_blank(const fs::path& location) {
    const fs::path folder = unused_directory(location, kBlankProjectName);
    // The session keeps the plain name even when its folder got a number, as in "Untitled Session
    // 2.velmora".
    Session session = Session::blank(new_session_id(), std::string(kBlankProjectName));
    auto summary = create_project(folder, session.document());
    if (!summary) return std::unexpected(std::move(summary.error()));
    return OpenedProject{std::move(session), std::move(*summary)};
}

std::optional<fs::path> examples_root() {
    if (const std::optional<fs::path> exe = running_executable()) {
        const fs::path resources = exe->parent_path().parent_path() / "Resources";
        // Returns the parent of "examples", because stored paths are joined to the root with that
        // prefix still on them.
        if (folder_exists(resources / "examples")) return resources;
    }
#ifdef VELMORA_SOURCE_DIR
    const fs::path source(VELMORA_SOURCE_DIR);
    if (folder_exists(source / "examples")) return source;
#endif
    return std::nullopt;
}

std::expected<Materialized, StoreError> materialize(const SampleProject& sample, const fs::path& location) {
    return materialize(sample, location, examples_root());
}

std::expected<Materialized, StoreError> materialize(const SampleProject& sample, const fs::path& location,
                                                    const std::optional<fs::path>& examples) {
    const fs::path folder = unused_directory(location, sample.directory_name());
    Session session = sample.build(new_session_id());
    // A folder that already holds a project is refused by the store below; nothing is copied
    // into it first.
    const bool taken = metadata_readable(folder / "project.json");
    Copier copier(sample, taken ? std::nullopt : examples, folder);
    // The lambda refers to this one copier, so the failures it gathers are still there for
    // `take_did_not_travel` below.
    session.relocate_assets([&](const std::string& stored) { return copier(stored); });
    auto summary = create_project(folder, session.document());
    if (!summary) return std::unexpected(std::move(summary.error()));
    return Materialized{std::move(session), std::move(*summary), copier.take_did_not_travel()};
}

}  // namespace velmora::samples
