// How delivered files (audio and scores) reach their folder: written under the
// hidden temporary name "." + name + ".part", synced, then renamed to the name,
// so a reader of the folder sees no file of the final name or a complete one.
//
// make_folder(folder)           the folder and its missing parents, mode 0777
//                               narrowed by the umask; an existing folder is fine.
// create_fresh(path)            a leftover at the path (a file or a planted link) is
//                               removed, then the file is created exclusively, never
//                               through a link, mode 0666 narrowed by the umask.
// probe_writable(folder, name)  makes the folder and the probe file afresh and removes
//                               the probe at once.
// exists_in(folder, name)       anything at the folder joined with the name, links
//                               followed; a failed query counts as absent.
// PartFile::publish(rule)       syncs the data, closes the file and renames it under
//                               the collision rule: overwrite replaces a file of the
//                               final name; refuse never does and fails with
//                               `WriteError::Exists`; suffix takes the first free name
//                               of the name itself, then "stem-2.ext" ... "stem-10000.ext"
//                               (split at the last "."), and `WriteError::Exists`
//                               when none is free. Any failure removes the temporary
//                               file and leaves the final name as it was.
// A PartFile dropped before it is published removes its temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include <sys/types.h>

#include "model/delivery/files.hpp"

namespace velmora {

namespace delivery {
enum class OnCollision : std::uint8_t;
}

// The system calls a delivered file goes through; tests put failing ones in their place.
struct FileCalls {
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*sync)(int fd);
    // Moves `from` to `to`; when `replace` is false an existing `to` fails with EEXIST.
    int (*rename)(const char* from, const char* to, bool replace);

    static const FileCalls& system();
};

std::expected<void, WriteError> make_folder(const std::filesystem::path& folder);
std::expected<int, std::error_code> create_fresh(const std::filesystem::path& path);
std::expected<void, WriteError> probe_writable(const std::filesystem::path& folder,
                                               std::string_view probe_name);
bool exists_in(const std::filesystem::path& folder, std::string_view name);

class PartFile {
public:
    static std::expected<PartFile, std::error_code> create(const std::filesystem::path& folder,
                                                           const FileName& name, const FileCalls& calls);

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    PartFile(const PartFile&) = delete;
    ~PartFile();

    const FileCalls& calls() const { return calls_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& temporary() const { return temporary_; }

    std::error_code write_all(std::span<const std::uint8_t> bytes);
    std::error_code rewind();
    std::expected<FileName, WriteError> publish(delivery::OnCollision rule);
    // Removes the temporary file and closes it.
    void discard();

private:
    PartFile(std::filesystem::path folder, FileName name, int fd, const FileCalls& calls);

    std::filesystem::path folder_;
    FileName name_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    FileCalls calls_;
};

}  // namespace velmora
