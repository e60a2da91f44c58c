// Writes the seed corpus of media_file_fuzz with the test media writer: WAV, MP4, Matroska and
// MPEG-TS files with video and audio streams, start times above 0, and a subtitle-only file.
//   build-fuzz/fuzz/media_file_seeds <folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"

// Returns 2 for a wrong argument count and 1 at the first seed that cannot be written; files
// written before that failure stay in the folder.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: media_file_seeds <folder>\n");
        return 2;
    }
    using kestrel::testing::TestMediaSpec;
    using kestrel::testing::TestStreamCodec;
    const std::filesystem::path folder = argv[1];
    // An existing folder is accepted. Any other failure throws, and nothing here catches it, so
    // the program ends before a seed is written.
    std::filesystem::create_directories(folder);
    auto spec = [](const char* container) {
        TestMediaSpec s;
        s.container = container;
        return s;
    };
    std::vector<std::pair<std::string, TestMediaSpec>> seeds;
    {
        TestMediaSpec s = spec("wav");
        s.audio.push_back({.channels = 1, .samples = kestrel::testing::test_ramp(256, 1)});
        seeds.emplace_back("mono.wav", s);
    }
    // The container name is also the file extension, giving clip.matroska, clip.mp4 and
    // clip.mpegts.
    for (const char* container : {"matroska", "mp4", "mpegts"}) {
        TestMediaSpec s = spec(container);
        // Six frames with a gop of 3 make two groups, so a seek has more than one key frame to
        // land on.
        s.video.push_back({.width = 32, .height = 16, .gop = 3, .frames = 6, .first_frame = 2});
        // The std::string makes == compare characters; two const char pointers would compare
        // addresses.
        s.audio.push_back(
            {.codec = std::string(container) == "matroska" ? TestStreamCodec::Flac : TestStreamCodec::Aac,
             .samples = kestrel::testing::test_ramp(2048)});
        seeds.emplace_back(std::string("clip.") + container, s);
    }
    {
        TestMediaSpec s = spec("matroska");
        s.subtitle = true;
        seeds.emplace_back("subtitles.mkv", s);
    }
    for (const auto& [name, s] : seeds) {
        if (auto written = kestrel::testing::write_test_media(folder / name, s); !written) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), written.error().display().c_str());
            return 1;
        }
    }
    return 0;
}
