/*
 * Reads events from score or MIDI files and writes score files. The composite reader picks a
 * reader by the path's extension alone; the score reader loads the whole file into memory, checks
 * its encoding and hands the text to read_score. The writer builds on PartFile, so a score is
 * complete in a temporary file before it takes its name.
 */
#include "media/score_files.hpp"

#include <cerrno>
#include <new>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.hpp"
#include "media/part_file.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/import/path_name.hpp"
#include "model/scores/score_read.hpp"

namespace velmora {

namespace {

constexpr const char* kProbeName = ".velmora-score-probe";

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::expected<std::string, std::error_code> read_text(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string out;
    struct stat st {};
    // The size is only a hint that saves reallocations; the loop reads to the end, so a pipe or a
    // file that has grown is read in full too.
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

}  // namespace

bool has_extension(const std::filesystem::path& path, std::string_view word) {
    const std::string_view name = import::last_component(path.native());
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, so ".xml" has no extension.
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
    // Refused by name before the file is opened, so a missing .mxl file gets this error too.
    if (has_extension(path, "mxl"))
        return std::unexpected(EventImportError::unreadable(std::string(kCompressedScore)));
    auto text = read_text(path);
    if (!text) return std::unexpected(EventImportError::unreadable(io_error_text(text.error())));
    // `text` before `::` still names the namespace, because that lookup ignores the local
    // variable.
    if (!text::is_valid_utf8(*text))
        return std::unexpected(EventImportError::unreadable("stream did not contain valid UTF-8"));
    return read_score(*text);
}

EventImportResult CompositeEventImport::read(const std::filesystem::path& path) const {
    // An mxl path goes to the score reader for its specific error; any other extension, or none,
    // goes to the MIDI reader.
    if (has_extension(path, "musicxml") || has_extension(path, "xml") || has_extension(path, "mxl")) {
        return scores_.read(path);
    }
    return midi_.read(path);
}

std::expected<FileName, WriteError> ScoreFileWriter::write(const FileName& name,
                                                           std::string_view bytes) const {
    if (auto made = make_folder(folder_); !made) return std::unexpected(made.error());
    auto part = PartFile::create(folder_, name, calls_);
    if (!part) return std::unexpected(from_io(part.error()));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // An early return drops `part`, whose destructor removes the half-written temporary file.
    if (const auto error = part->write_all({data, bytes.size()})) return std::unexpected(from_io(error));
    return part->publish(delivery::OnCollision::Overwrite);
}

bool ScoreFileWriter::exists(const FileName& name) const { return exists_in(folder_, name.text()); }

std::expected<void, WriteError> ScoreFileWriter::writable() const {
    return probe_writable(folder_, kProbeName);
}

}  // namespace velmora
