// A fresh folder under the system's temporary folder for one test, removed with everything
// in it when the test's `TempFolder` goes; and the whole-file reads and writes tests make in
// such folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::testing {

class TempFolder {
public:
    // Makes "<temporary folder>/<prefix>-XXXXXX" with a fresh suffix; a test failure when it
    // cannot.
    explicit TempFolder(std::string_view prefix = "velmora-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole of a file, byte for byte ("" when it cannot be read).
std::string read_text(const std::filesystem::path& path);
// Writes `text` as the whole of the file, making its folders first.
void write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace velmora::testing
