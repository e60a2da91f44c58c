#include "model/session/project_store.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json/json.hpp"
#include "base/text.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

store_testing::FaultHook& fault_hook() {
    static store_testing::FaultHook hook;
    return hook;
}

std::function<void()>& before_publish_hook() {
    static std::function<void()> hook;
    return hook;
}

// The injected failure of a step, or 0.
int injected(std::string_view step, const fs::path& path) {
    const auto& hook = fault_hook();
    return hook ? hook(step, path) : 0;
}

// Runs a system call step: -1 with errno set when it (or the test hook) fails.
template <class F>
int step(std::string_view name, const fs::path& path, F&& call) {
    if (const int e = injected(name, path); e != 0) {
        errno = e;
        return -1;
    }
    int r = 0;
    do {
        r = call();
    } while (r == -1 && errno == EINTR);
    return r;
}

// Closes a file descriptor once.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; -1 with errno on failure.
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// Creates `folder` and every missing folder above it; those made are appended
// to `made`, outermost first.
std::expected<void, StoreError> make_folders(const fs::path& folder, std::vector<fs::path>* made) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::unexpected(store_error(ENOTDIR));
            break;
        }
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (step("mkdir", *it, [&] { return ::mkdir(it->c_str(), 0777); }) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(store_error(errno));
        }
        if (made) made->push_back(*it);
    }
    return {};
}

// Forces a folder's entries to disk. File systems that cannot sync a folder
// (EINVAL) are taken as done.
int sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    Fd dir(fd);
    if (step("fsync-folder", folder, [&] { return ::fsync(dir.get()); }) != 0 && errno != EINVAL) return -1;
    return 0;
}

// A temporary name beside `target` unique to this process and this save:
// "session.json" becomes "session.<pid>.<n>.tmp".
fs::path temporary_path(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    fs::path tmp = target;
    tmp.replace_extension(fmt::format("{}.{}.tmp", ::getpid(), n));
    return tmp;
}

// Writes `bytes` into a new file at `path` and forces it to disk.
int write_new_file(const fs::path& path, std::string_view bytes) {
    const int fd = step("open", path,
                        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    if (fd < 0) return -1;
    Fd file(fd);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = -1;
        if (const int e = injected("write", path); e != 0) {
            errno = e;
        } else {
            n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    if (step("fsync", path, [&] { return ::fsync(file.get()); }) != 0) return -1;
    return file.close();
}

enum class Publish : std::uint8_t { Replace, Exclusive };

// Moves the temporary file onto the target: replacing it, or only where no file
// is (EEXIST otherwise). Where the file system refuses the no-replace flag, a
// hard link does the same.
int publish(const fs::path& tmp, const fs::path& target, Publish mode) {
    if (mode == Publish::Replace)
        return step("rename", target, [&] { return ::rename(tmp.c_str(), target.c_str()); });
    const int r = step("rename", target, [&] {
        return ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    });
    if (r == 0 || (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)) return r;
    if (step("rename", target, [&] { return ::link(tmp.c_str(), target.c_str()); }) != 0) return -1;
    ::unlink(tmp.c_str());
    return 0;
}

// Replaces (or, exclusively, creates) the file at `target`. On failure the
// temporary file is removed and the previous file stays.
std::expected<void, StoreError> replace_file(const fs::path& target, std::string_view bytes, Publish mode,
                                             std::vector<fs::path>* made_folders) {
    const fs::path parent = target.parent_path();
    if (parent.empty()) return std::unexpected(StoreError::other("project key has no parent"));
    if (auto made = make_folders(parent, made_folders); !made) return made;
    const fs::path tmp = temporary_path(target);
    const auto fail = [&](int error_number) -> std::expected<void, StoreError> {
        ::unlink(tmp.c_str());
        return std::unexpected(store_error(error_number));
    };
    if (write_new_file(tmp, bytes) != 0) return fail(errno);
    if (publish(tmp, target, mode) != 0) return fail(errno);
    if (sync_folder(parent) != 0) return std::unexpected(store_error(errno));
    return {};
}

std::expected<std::string, StoreError> read_file(const fs::path& path) {
    const int fd = step("open", path, [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return std::unexpected(store_error(errno));
    Fd file(fd);
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(store_error(errno));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string manifest_bytes(const SessionDocument& document) {
    return json::to_string_pretty(ProjectManifest{kManifestFormat, document.name, document.id});
}

ProjectSummary summary_of(const ProjectManifest& m, fs::path folder) {
    return ProjectSummary{m.session, m.name, m.format, std::move(folder)};
}

}  // namespace

std::string StoreError::display() const {
    switch (kind) {
        case Kind::NotFound: return "not found";
        case Kind::PermissionDenied: return "permission denied";
        case Kind::DiskFull: return "disk full";
        case Kind::Locked: return "locked";
        case Kind::Other: return text;
    }
    return text;
}

StoreError store_error(int error_number) {
    switch (error_number) {
        case ENOENT: return {StoreError::NotFound, {}};
        case EACCES:
        case EPERM: return {StoreError::PermissionDenied, {}};
        case ENOSPC: return {StoreError::DiskFull, {}};
        default: break;
    }
    const char* description = ::strerrordesc_np(error_number);
    return StoreError::other(description ? std::string(description)
                                         : fmt::format("unknown error {}", error_number));
}

std::expected<ProjectName, ProjectName::Failure> ProjectName::create(std::string_view text) {
    const std::string_view name = text::trim(text);
    if (name.empty()) return std::unexpected(Failure::Empty);
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return std::unexpected(Failure::Unusable);
    if (name == "." || name == "..") return std::unexpected(Failure::Unusable);
    return ProjectName(std::string(name));
}

std::string ProjectName::directory() const { return fmt::format("{}.{}", text_, kProjectExtension); }

std::expected<fs::path, std::string> FileProjectStore::path(std::string_view key) const {
    const fs::path relative(key);
    bool escapes = relative.is_absolute() || relative.has_root_directory();
    for (const auto& part : relative) escapes = escapes || part == "..";
    if (escapes) return std::unexpected(std::string("project key escapes its directory"));
    return root_ / relative;
}

std::expected<void, StoreError> FileProjectStore::write(std::string_view key, std::string_view bytes) {
    auto target = path(key);
    if (!target) return std::unexpected(StoreError::other(std::move(target.error())));
    return replace_file(*target, bytes, Publish::Replace, nullptr);
}

std::string session_key(num::u128 session_id) {
    return fmt::format("sessions/{}/session.json", num::to_hex32(session_id));
}

std::expected<OpenedProject, StoreError> open_project(const fs::path& folder) {
    return open_project(fs::path(folder));
}

std::expected<OpenedProject, StoreError> open_project(fs::path&& folder) {
    const FileProjectStore store(std::move(folder));
    auto manifest_text = read_file(store.root() / "project.json");
    if (!manifest_text) return std::unexpected(std::move(manifest_text.error()));
    auto manifest = json::from_str<ProjectManifest>(*manifest_text);
    if (!manifest)
        return std::unexpected(
            StoreError::other(fmt::format("project manifest is unreadable: {}", manifest.error().display())));
    if (manifest->format.version > kManifestFormat.version ||
        manifest->format.min_reader > kManifestFormat.min_reader) {
        return std::unexpected(
            StoreError::other(fmt::format("project format {} (requires reader {}) is unsupported",
                                          manifest->format.version, manifest->format.min_reader)));
    }
    auto session_path = store.path(session_key(manifest->session));
    if (!session_path) return std::unexpected(StoreError::other(std::move(session_path.error())));
    auto bytes = read_file(*session_path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto document = decode(*bytes);
    if (!document) return std::unexpected(StoreError::other(document.error().display()));
    return OpenedProject{Session::from_document(std::move(*document)), summary_of(*manifest, store.root())};
}

std::expected<ProjectSummary, StoreError> save_project(const fs::path& folder,
                                                       const SessionDocument& document) {
    FileProjectStore store(folder);
    auto bytes = encode(document);
    if (!bytes) return std::unexpected(StoreError::other(bytes.error().display()));
    if (auto written = store.write(session_key(document.id), *bytes); !written)
        return std::unexpected(std::move(written.error()));
    if (auto written = store.write("project.json", manifest_bytes(document)); !written)
        return std::unexpected(std::move(written.error()));
    return summary_of(ProjectManifest{kManifestFormat, document.name, document.id}, folder);
}

std::expected<ProjectSummary, StoreError> create_project(const fs::path& folder,
                                                         const SessionDocument& document) {
    const auto already = [&] {
        return StoreError::other(fmt::format("{} already holds a project", folder.string()));
    };
    const fs::path manifest_path = folder / "project.json";
    struct stat st {};
    if (::lstat(manifest_path.c_str(), &st) == 0) return std::unexpected(already());

    FileProjectStore store(folder);
    auto bytes = encode(document);
    if (!bytes) return std::unexpected(StoreError::other(bytes.error().display()));
    auto session_path = store.path(session_key(document.id));
    if (!session_path) return std::unexpected(StoreError::other(std::move(session_path.error())));

    // Undoes what this call made: the session file and the folders it created.
    std::vector<fs::path> made;
    bool session_written = false;
    const auto undo = [&] {
        if (session_written) ::unlink(session_path->c_str());
        for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
    };

    if (auto written = replace_file(*session_path, *bytes, Publish::Replace, &made); !written) {
        undo();
        return std::unexpected(std::move(written.error()));
    }
    session_written = true;
    if (const auto& hook = before_publish_hook()) hook();
    const ProjectManifest manifest{kManifestFormat, document.name, document.id};
    if (auto published =
            replace_file(manifest_path, json::to_string_pretty(manifest), Publish::Exclusive, &made);
        !published) {
        const bool taken = ::lstat(manifest_path.c_str(), &st) == 0;
        undo();
        return std::unexpected(taken ? already() : std::move(published.error()));
    }
    return summary_of(manifest, folder);
}

namespace store_testing {
void set_fault_hook(FaultHook hook) { fault_hook() = std::move(hook); }
void set_before_publish_hook(std::function<void()> hook) { before_publish_hook() = std::move(hook); }
}  // namespace store_testing

}  // namespace velmora

namespace velmora::json {

namespace {
constexpr auto manifest_fields = [](auto& f, auto& x) {
    f.field("format", x.format).field("name", x.name).field("session", x.session);
};
}  // namespace

VELMORA_JSON_RECORD_CODEC(velmora::ProjectManifest, "ProjectManifest", manifest_fields)

}  // namespace velmora::json
