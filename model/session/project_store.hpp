// The project folder and its store: the folder name rule, the manifest
// project.json, and opening, saving and creating a project as plain blocking
// file work (callers run it on background tasks).
//
// Folder layout: "<name>.velmora/project.json" and
// "sessions/<32 hex digits of the session id>/session.json". Every file is
// replaced whole: written under a temporary name of its own ("session.json" as
// "session.<16 random hex digits>.tmp", another random part on a clash), locked
// while the save holds it, forced to disk, renamed over the target, and the
// folder forced to disk after it. Temporary files that a save cut short left
// behind (of that naming, and not locked by a save in flight) are removed when
// the project is next opened or saved; they are never read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/numbers.hpp"
#include "model/session/session.hpp"
#include "model/session/session_document.hpp"

namespace velmora {

inline constexpr std::string_view kProjectExtension = "velmora";
inline constexpr FormatVersion kManifestFormat{1, 1};

// Why the store failed.
struct StoreError {
    enum class Kind : std::uint8_t { NotFound, PermissionDenied, DiskFull, Locked, Other };
    using enum Kind;

    Kind kind = Kind::Other;
    std::string text;  // Other only

    static StoreError other(std::string text) { return {Kind::Other, std::move(text)}; }
    // "not found", "permission denied", "disk full", "locked", or the text.
    std::string display() const;

    friend bool operator==(const StoreError&, const StoreError&) = default;
};

// A system error number as a StoreError; other errors carry the system's own
// (locale-independent) description.
StoreError store_error(int error_number);

// A project name fit to become a folder name: the trimmed text.
class ProjectName {
public:
    enum class Failure : std::uint8_t { Empty, Unusable };

    // Empty after trimming white space; unusable when it is "." or "..", or holds
    // a slash, a backslash or a NUL.
    static std::expected<ProjectName, Failure> create(std::string_view text);

    const std::string& text() const { return text_; }
    // "<name>.velmora".
    std::string directory() const;

private:
    explicit ProjectName(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// A folder that project files are written into, one key (relative path) at a time.
class ProjectStore {
public:
    virtual ~ProjectStore() = default;
    virtual std::expected<void, StoreError> write(std::string_view key, std::string_view bytes) = 0;
};

class FileProjectStore final : public ProjectStore {
public:
    explicit FileProjectStore(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    // The key under the root; "project key escapes its directory" for an
    // absolute key or one with a ".." component.
    std::expected<std::filesystem::path, std::string> path(std::string_view key) const;
    // Replaces the file at `key` whole, creating missing folders. On failure the
    // previous file stays and no temporary file is left.
    std::expected<void, StoreError> write(std::string_view key, std::string_view bytes) override;

private:
    std::filesystem::path root_;
};

// project.json.
struct ProjectManifest {
    FormatVersion format = kManifestFormat;
    std::string name;
    num::u128 session = 0;

    friend bool operator==(const ProjectManifest&, const ProjectManifest&) = default;
};

// What an open, save or create reports besides the session.
struct ProjectSummary {
    num::u128 session = 0;
    std::string name;
    FormatVersion format;
    std::filesystem::path folder;

    friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;
};

struct OpenedProject {
    Session session;
    ProjectSummary summary;
};

// "sessions/<id as 32 lower-case hex digits>/session.json".
std::string session_key(num::u128 session_id);

// Reads the manifest, then the session document it names.
std::expected<OpenedProject, StoreError> open_project(std::filesystem::path&& folder);
std::expected<OpenedProject, StoreError> open_project(const std::filesystem::path& folder);
// Writes the session document, then the manifest.
std::expected<ProjectSummary, StoreError> save_project(const std::filesystem::path& folder,
                                                       const SessionDocument& document);
// Saves into a folder that holds no project yet. Never writes over an existing
// manifest: "<folder> already holds a project", with what this call wrote removed.
std::expected<ProjectSummary, StoreError> create_project(const std::filesystem::path& folder,
                                                         const SessionDocument& document);

namespace store_testing {
// Called before each system call of a file replacement with the step ("mkdir",
// "open", "write", "fsync", "rename", "fsync-folder") and the path it works on;
// a non-zero result fails the step with that error number. Tests only.
using FaultHook = std::function<int(std::string_view step, const std::filesystem::path& path)>;
void set_fault_hook(FaultHook hook);
// Called by create_project after its check, just before the manifest is
// published. Tests only.
void set_before_publish_hook(std::function<void()> hook);
// Gives the random part of the next temporary file names. Tests only.
void set_random_hook(std::function<std::uint64_t()> hook);
}  // namespace store_testing

}  // namespace velmora

namespace velmora::json {

// {"format", "name", "session"}; all three required.
template <>
struct Codec<velmora::ProjectManifest> {
    static std::expected<velmora::ProjectManifest, Error> read(const Value& v);
    static void write(Writer& w, const velmora::ProjectManifest& m);
};

}  // namespace velmora::json
