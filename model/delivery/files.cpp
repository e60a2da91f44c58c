/*
 * Holds the text side of delivered files: container names, the check a file name must pass, and
 * the sorting of system errors into WriteError kinds. A failed write goes through from_io, which
 * keeps the few causes worth a fixed sentence and carries the system's own wording for the rest;
 * label then turns either into the text shown.
 */
#include "model/delivery/files.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "model/delivery/export_artifact.hpp"

namespace velmora {

std::string_view container_token(Container container) {
    switch (container) {
        case Container::Wav: return "wav";
        case Container::Aiff: return "aiff";
        case Container::Caf: return "caf";
        case Container::Flac: return "flac";
    }
    return "wav";
}

std::optional<FileName> FileName::create(std::string_view text) {
    if (text::trim(text).empty() || text == "." || text == "..") return std::nullopt;
    // The explicit length of 3 keeps the NUL in the search set; built from the bare literal, the
    // view would stop before it.
    if (text.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return std::nullopt;
    return FileName(std::string(text));
}

std::string WriteError::label() const {
    switch (kind) {
        case Kind::ReadOnly: return "the delivery folder is read-only";
        case Kind::DiskFull: return "the disk is full";
        case Kind::Exists: return "a file of that name is already there";
        case Kind::Unsupported: return fmt::format("this build can't write {}", container_token(container));
        case Kind::NoWriter: return "this build can't write audio files";
        case Kind::Other: return text;
    }
    return text;
}

std::string io_error_text(std::error_code error) { return os_error_text(error); }

WriteError from_io(std::error_code error) {
    // An error number means an errno value only in these two categories; the same number from
    // another category could be something unrelated, so it goes straight to the text.
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        switch (error.value()) {
            case EPERM:
            case EACCES: return WriteError::of(WriteError::ReadOnly);
            case ENOSPC: return WriteError::of(WriteError::DiskFull);
            case EEXIST: return WriteError::of(WriteError::Exists);
            default: break;
        }
    }
    return WriteError::other(io_error_text(error));
}

}  // namespace velmora
