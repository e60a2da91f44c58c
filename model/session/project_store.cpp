#include "model/session/project_store.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/random.h>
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

std::function<std::uint64_t()>& random_hook() {
    static std::function<std::uint64_t()> hook;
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
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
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

// The random part of a temporary name: 64 bits from the system's generator, or, where it
// cannot give them, from the clock, the process and a counter.
std::uint64_t random_part() {
    if (const auto& hook = random_hook()) return hook();
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    static std::atomic<std::uint64_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (now * 0x9e3779b97f4a7c15u) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
           counter.fetch_add(1, std::memory_order_relaxed);
}

// A name beside `target` for one save: "session.json" becomes "session.<16 hex digits>.tmp".
fs::path temporary_path(const fs::path& target) {
    fs::path tmp = target;
    tmp.replace_extension(fmt::format("{:016x}.tmp", random_part()));
    return tmp;
}

// Whether `name` is a temporary file name of a save of the file with stem `stem`: the stem,
// a dot, hex digits and dots, ".tmp" (the random names, and the "<pid>.<n>" names of older
// builds).
bool is_temporary_name(std::string_view name, std::string_view stem) {
    constexpr std::string_view tail = ".tmp";
    if (name.size() <= stem.size() + 1 + tail.size()) return false;
    if (!name.starts_with(stem) || name[stem.size()] != '.' || !name.ends_with(tail)) return false;
    const std::string_view middle = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - tail.size());
    return std::all_of(middle.begin(), middle.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.'; });
}

// Removes the temporary files that saves of files with stem `stem` left in `folder` when
// they were cut short. A save in flight holds a lock on its file, which is left alone; so is
// anything that is not a regular file. Failures are ignored: the files are never read.
void remove_leftovers(const fs::path& folder, std::string_view stem) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (is_temporary_name(entry->d_name, stem)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const fs::path path = folder / name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        Fd file(fd);
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat opened {};
        struct stat named {};
        if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        // Still the file that was locked: not renamed into place meanwhile, nor replaced.
        if (::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev)
            continue;
        ::unlink(path.c_str());
    }
}

// The leftovers of the project's own files: the manifest's in the folder, the session
// document's in the session's folder.
void remove_project_leftovers(const fs::path& folder, num::u128 session_id) {
    remove_leftovers(folder, "project");
    remove_leftovers((folder / session_key(session_id)).parent_path(), "session");
}

// A temporary file beside `target`, created for this save alone and locked while the save
// holds it, so that no clean-up takes it for a leftover.
struct Temporary {
    fs::path path;
    Fd file;
};

// Tries fresh random names until one is free; nothing, with errno set, on failure.
std::optional<Temporary> create_temporary(const fs::path& target) {
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        fs::path path = temporary_path(target);
        const int fd = step("open", path, [&] {
            return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        });
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        Temporary tmp{std::move(path), Fd(fd)};
        // A clean-up that opened the name first keeps it, or has removed it: take another.
        struct stat info {};
        if (::flock(tmp.file.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(tmp.file.get(), &info) != 0 ||
            info.st_nlink == 0)
            continue;
        return tmp;
    }
    errno = EEXIST;
    return std::nullopt;
}

// Writes `bytes` into the temporary file and forces it to disk; -1 with errno on failure.
int write_all(Temporary& tmp, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = -1;
        if (const int e = injected("write", tmp.path); e != 0) {
            errno = e;
        } else {
            n = ::write(tmp.file.get(), bytes.data() + done, bytes.size() - done);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return step("fsync", tmp.path, [&] { return ::fsync(tmp.file.get()); });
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
    auto tmp = create_temporary(target);
    if (!tmp) return std::unexpected(store_error(errno));
    const auto fail = [&](int error_number) -> std::expected<void, StoreError> {
        ::unlink(tmp->path.c_str());
        return std::unexpected(store_error(error_number));
    };
    if (write_all(*tmp, bytes) != 0) return fail(errno);
    if (publish(tmp->path, target, mode) != 0) return fail(errno);
    // The lock goes with the descriptor, once the file has its final name. Its bytes are on
    // disk already (fsync), so closing has nothing left to report.
    (void)tmp->file.close();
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
    remove_project_leftovers(store.root(), manifest->session);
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
    remove_project_leftovers(folder, document.id);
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
void set_random_hook(std::function<std::uint64_t()> hook) { random_hook() = std::move(hook); }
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
