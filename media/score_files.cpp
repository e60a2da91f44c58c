#include "media/score_files.hpp"

#include <cerrno>
#include <new>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.hpp"
#include "model/scores/score_read.hpp"

namespace velmora {

namespace {

constexpr const char* kProbeName = ".velmora-score-probe";

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// The last component of a path as the platform names it: trailing "/" and "."
// components are not components; "" for a path without one or ending in "..".
std::string_view last_component(std::string_view p) {
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") {
            p.remove_suffix(1);
            continue;
        }
        break;
    }
    if (p == "." || p == "/") return {};
    const auto slash = p.rfind('/');
    const auto name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    return name == ".." ? std::string_view{} : name;
}

std::expected<std::string, std::error_code> read_text(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
    char block[1 << 16];
    for (;;) {
        const ssize_t r = ::read(fd, block, sizeof block);
        if (r < 0) {
            if (errno == EINTR) continue;
            const auto error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        if (r == 0) break;
        out.append(block, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return out;
}

// Creates the file afresh: a leftover at the path (a file or a planted link) is
// removed, and the new file is created exclusively, never through a link.
std::expected<int, std::error_code> create_fresh(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    return fd;
}

std::expected<void, WriteError> make_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(from_io(ec));
    return {};
}

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
}

}  // namespace

bool has_extension(const std::filesystem::path& path, std::string_view word) {
    const std::string_view name = last_component(path.native());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() != word.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(ext[i]) != lower(word[i])) return false;
    }
    return true;
}

EventImportResult ScoreReader::read(const std::filesystem::path& path) const {
    if (has_extension(path, "mxl"))
        return std::unexpected(EventImportError::unreadable(std::string(kCompressedScore)));
    auto text = read_text(path);
    if (!text) return std::unexpected(EventImportError::unreadable(io_error_text(text.error())));
    if (!text::is_valid_utf8(*text))
        return std::unexpected(EventImportError::unreadable("stream did not contain valid UTF-8"));
    return read_score(*text);
}

EventImportResult CompositeEventImport::read(const std::filesystem::path& path) const {
    if (has_extension(path, "musicxml") || has_extension(path, "xml") || has_extension(path, "mxl")) {
        return scores_.read(path);
    }
    return midi_.read(path);
}

std::expected<FileName, WriteError> ScoreFileWriter::write(const FileName& name,
                                                           std::string_view bytes) const {
    if (auto made = make_folder(folder_); !made) return std::unexpected(made.error());
    const auto temporary = folder_ / ("." + name.text() + ".part");
    const auto final_path = folder_ / name.text();

    const auto fd = create_fresh(temporary);
    if (!fd) return std::unexpected(from_io(fd.error()));
    std::error_code error = write_all(*fd, bytes);
    // Synced before the rename, so a crash never leaves an empty score in place
    // of a good one.
    if (!error && ::fdatasync(*fd) != 0) error = last_error();
    if (::close(*fd) != 0 && !error) error = last_error();
    if (error) return std::unexpected(from_io(error));

    if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
        const auto rename_error = last_error();
        ::unlink(temporary.c_str());
        return std::unexpected(from_io(rename_error));
    }
    return name;
}

bool ScoreFileWriter::exists(const FileName& name) const {
    struct stat st {};
    return ::stat((folder_ / name.text()).c_str(), &st) == 0;
}

std::expected<void, WriteError> ScoreFileWriter::writable() const {
    if (auto made = make_folder(folder_); !made) return std::unexpected(made.error());
    const auto probe = folder_ / kProbeName;
    const auto fd = create_fresh(probe);
    if (!fd) return std::unexpected(from_io(fd.error()));
    ::unlink(probe.c_str());
    ::close(*fd);
    return {};
}

}  // namespace velmora
