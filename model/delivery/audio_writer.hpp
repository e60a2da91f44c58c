// The interfaces through which a delivery writes audio files: a writer for one
// delivery folder, and one file being written.
//
// AudioWriter::open(name, format, on_collision)
//     starts one file; the caller owns it. The collision rule is kept for the
//     file's finish: overwrite replaces a file of the final name, refuse fails
//     with `WriteError::Exists` when one is there, suffix takes the first free
//     name of "stem-2.ext", "stem-3.ext", ...
// AudioWriter::containers()   the containers the writer produces.
// AudioWriter::exists(name)   anything at the folder joined with the name.
// AudioWriter::writable()     whether a file can be created in the folder.
//
// OpenFile: calls in the order open, any number of writes, then exactly one of
// finish or discard; after a finish only a discard, after a discard nothing.
// OpenFile::write(samples, frames)   appends min(samples, frames x channels)
//     interleaved samples; a failure leaves the frame count as it was.
// OpenFile::finish()    completes the file under its final name and answers it.
// OpenFile::discard()   removes the temporary file, or after a finish the
//                       finished file (a result that no one recorded); never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "model/delivery/files.hpp"

namespace velmora::delivery {

struct ExportFormat;
enum class OnCollision : std::uint8_t;

class OpenFile {
public:
    virtual ~OpenFile() = default;
    virtual std::expected<void, WriteError> write(std::span<const float> samples, std::size_t frames) = 0;
    virtual std::expected<FileName, WriteError> finish() = 0;
    virtual void discard() = 0;
};

class AudioWriter {
public:
    virtual ~AudioWriter() = default;
    virtual std::expected<std::unique_ptr<OpenFile>, WriteError> open(std::string_view name,
                                                                      const ExportFormat& format,
                                                                      OnCollision on_collision) const = 0;
    virtual std::vector<Container> containers() const = 0;
    virtual bool exists(std::string_view name) const = 0;
    virtual std::expected<void, WriteError> writable() const = 0;
};

}  // namespace velmora::delivery
