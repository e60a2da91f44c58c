/*
 * Moves finished data to its final name in one step. PartFile::create opens the temporary through
 * create_fresh, write_all fills it, and publish syncs, closes and renames it, so no write may
 * follow publish. Ownership sits in the descriptor and the temporary path: discard, publish and
 * the move constructor reset them, which tells the destructor what is left to clean up. Failures
 * are read from errno before another call can change it.
 */
#include "media/part_file.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/delivery/export_artifact.hpp"

namespace velmora {

namespace {

constexpr int kSuffixes = 10000;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Where the file system cannot refuse to replace in one call, a hard link does:
// it fails when the name is taken.
int system_rename(const char* from, const char* to, bool replace) {
    if (replace) return ::rename(from, to);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // These codes mean the kernel or file system lacks the no-replace flag. Any other failure,
    // above all EEXIST, is a real answer and goes back through errno, where publish reads it.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

// "mix.wav", 3 -> "mix-3.wav"; a name without a dot is all stem.
std::string suffixed(const std::string& name, int n) {
    const auto dot = name.rfind('.');
    const auto stem = dot == std::string::npos ? name : name.substr(0, dot);
    const auto extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return stem + "-" + std::to_string(n) + extension;
}

}  // namespace

const FileCalls& FileCalls::system() {
    static const FileCalls calls{::write, ::fdatasync, system_rename};
    return calls;
}

std::expected<void, WriteError> make_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(from_io(ec));
    return {};
}

std::expected<int, std::error_code> create_fresh(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    // O_EXCL gives an error when something reappears at the path after the unlink, or when unlink
    // could not remove what was there, such as a directory.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    return fd;
}

std::expected<void, WriteError> probe_writable(const std::filesystem::path& folder,
                                               std::string_view probe_name) {
    if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
    const auto probe = folder / probe_name;
    const auto fd = create_fresh(probe);
    if (!fd) return std::unexpected(from_io(fd.error()));
    ::unlink(probe.c_str());
    ::close(*fd);
    return {};
}

bool exists_in(const std::filesystem::path& folder, std::string_view name) {
    // Joined as text: an absolute name must not replace the folder.
    std::string path = folder.native();
    // Folder "/out" and name "/etc/x" give "/out//etc/x" here, where the path operator would give
    // "/etc/x".
    path += '/';
    path += name;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Members are initialised in declaration order, so temporary_ must stay declared after folder_ and
// name_: it reads those members, since the parameters are already moved from.
PartFile::PartFile(std::filesystem::path folder, FileName name, int fd, const FileCalls& calls)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      temporary_(folder_ / ("." + name_.text() + ".part")),
      fd_(fd),
      calls_(calls) {}

// The source keeps an empty path and -1, so its destructor neither deletes nor closes what this
// object now owns.
PartFile::PartFile(PartFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::exchange(other.fd_, -1)),
      calls_(other.calls_) {}

PartFile::~PartFile() { discard(); }

std::expected<PartFile, std::error_code> PartFile::create(const std::filesystem::path& folder,
                                                          const FileName& name, const FileCalls& calls) {
    const auto fd = create_fresh(folder / ("." + name.text() + ".part"));
    if (!fd) return std::unexpected(fd.error());
    return PartFile(folder, name, *fd, calls);
}

std::error_code PartFile::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t w = calls_.write(fd_, bytes.data(), bytes.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // A write may take fewer bytes than offered: if 60 of 100 are accepted, the next round
        // offers the last 40.
        bytes = bytes.subspan(static_cast<std::size_t>(w));
    }
    return {};
}

// Moves the offset only; the length stays, so a shorter rewrite leaves old bytes after it.
std::error_code PartFile::rewind() {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return last_error();
    return {};
}

std::expected<FileName, WriteError> PartFile::publish(delivery::OnCollision rule) {
    std::error_code error;
    // Synced before the rename, so a crash never leaves an empty file in place of a good one.
    if (calls_.sync(fd_) != 0) error = last_error();
    // The close runs even after a failed sync, and the earlier error wins. fd_ becomes -1 first,
    // so discard cannot close the descriptor twice.
    if (::close(std::exchange(fd_, -1)) != 0 && !error) error = last_error();
    if (error) {
        discard();
        return std::unexpected(from_io(error));
    }
    const bool replace = rule == delivery::OnCollision::Overwrite;
    const int tries = rule == delivery::OnCollision::Suffix ? kSuffixes : 1;
    for (int n = 1; n <= tries; ++n) {
        auto name = n == 1 ? std::optional<FileName>(name_) : FileName::create(suffixed(name_.text(), n));
        if (!name) break;
        if (calls_.rename(temporary_.c_str(), (folder_ / name->text()).c_str(), replace) == 0) {
            temporary_.clear();
            return *name;
        }
        // Under refuse the loop has one round, so a taken name leads straight to Exists below.
        if (errno == EEXIST && !replace) continue;
        // Saved before discard, whose system calls may overwrite errno.
        const auto rename_error = last_error();
        discard();
        return std::unexpected(from_io(rename_error));
    }
    discard();
    return std::unexpected(WriteError::of(WriteError::Exists));
}

void PartFile::discard() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace velmora
