// A fresh folder under the system's temporary folder for one test, removed with everything
// in it when the test's `TempFolder` goes.
#pragma once

#include <filesystem>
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

}  // namespace velmora::testing
