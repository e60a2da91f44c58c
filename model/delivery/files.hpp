// The delivered file's validated name, why writing a delivered file or a score
// failed, and the one classification of operating-system write errors.
//
// FileName::create(text)   absent when the text is blank after trimming Unicode
//                          white space, is "." or "..", or holds "/", "\" or NUL;
//                          otherwise keeps the whole text, untrimmed.
// from_io(error)           EPERM, EACCES -> ReadOnly; ENOSPC -> DiskFull; EEXIST ->
//                          Exists; anything else -> Other with io_error_text.
// io_error_text(error)     the system's message and code: "Permission denied (os error 13)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora {

namespace delivery {
// The audio containers a delivery names (model/delivery/export_artifact.hpp).
enum class Container : std::uint8_t;
}  // namespace delivery

using delivery::Container;

// "wav", "aiff", "caf", "flac".
std::string_view container_token(Container container);

class FileName {
public:
    static std::optional<FileName> create(std::string_view text);

    const std::string& text() const { return text_; }
    const std::string& display() const { return text_; }

    friend bool operator==(const FileName&, const FileName&) = default;

private:
    explicit FileName(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct WriteError {
    enum class Kind : std::uint8_t { ReadOnly, DiskFull, Exists, Unsupported, NoWriter, Other };
    using enum Kind;

    Kind kind = Kind::Other;
    Container container{};  // for `Unsupported`
    std::string text;       // for `Other`

    static WriteError of(Kind kind) { return WriteError{kind, Container{}, {}}; }
    static WriteError unsupported(Container container) {
        return WriteError{Kind::Unsupported, container, {}};
    }
    static WriteError other(std::string text) {
        return WriteError{Kind::Other, Container{}, std::move(text)};
    }

    // "the delivery folder is read-only", "the disk is full", "a file of that name
    // is already there", "this build can't write wav", "this build can't write
    // audio files", or the carried text.
    std::string label() const;
    std::string display() const { return label(); }

    friend bool operator==(const WriteError&, const WriteError&) = default;
};

std::string io_error_text(std::error_code error);
WriteError from_io(std::error_code error);

}  // namespace velmora
