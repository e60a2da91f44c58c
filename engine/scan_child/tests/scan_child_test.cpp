/*
 * Runs the built VST3 scan program on small test bundles and checks exit status, standard output
 * and standard error separately. Keeping the two streams apart shows that the report stays
 * parseable whatever a bundle prints. The second test then looks at the report's text itself,
 * without a JSON parser.
 */
#include "engine/scan_child/scan_child.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/build_paths.hpp"
#include "base/child_process.hpp"

namespace velmora::engine::vst3 {
namespace {

namespace fs = std::filesystem;

std::string bundle(const char* name) {
    return (fs::path(VELMORA_VST3_TEST_BUNDLES) / (std::string(name) + ".vst3")).string();
}

// A child that cannot be run is recorded as a failure and gives a default result, so the
// comparisons after it still execute.
child_process::RunResult scan(std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_VST3_SCAN_PATH);
    auto result = child_process::run(args);
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : child_process::RunResult{};
}

// An empty text passes too; the check of the closing quote in the caller is what fixes the length.
bool all_upper_hex(const std::string& text) {
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(ScanChild, CommandLinesAndOutcomes) {
    const auto usage = scan({});
    EXPECT_EQ(usage.status.text(), "exit status: 2");
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err, "usage: velmora-vst3-scan <path-to-bundle.vst3>\n");

    // A bundle that reports no classes is a success with an empty array, not an error.
    const auto none = scan({bundle("velmora_test_none"), "ignored", "too"});
    EXPECT_EQ(none.status.text(), "exit status: 0");
    EXPECT_EQ(none.out, "[]\n");
    EXPECT_EQ(none.err, "");

    const auto refused = scan({bundle("velmora_test_refuse")});
    EXPECT_EQ(refused.status.text(), "exit status: 1");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "ModuleEntry failed\n");

    // The chatty bundle's own print goes to standard error; the report stays clean.
    const auto chatty = scan({bundle("velmora_test_chatty")});
    EXPECT_EQ(chatty.status.text(), "exit status: 0");
    EXPECT_EQ(chatty.err, "hello from ModuleEntry\n");
    EXPECT_TRUE(chatty.out.starts_with(R"([{"uid":"56454C4D4D414E590000000000000000","name":"Gain",)"))
        << chatty.out;
}

TEST(ScanChild, TheTestBundleReportsOneLineOfClasses) {
    const auto report = scan({bundle("velmora_test")});
    EXPECT_EQ(report.status.text(), "exit status: 0");
    ASSERT_TRUE(report.out.ends_with("\n"));
    // The first line feed is also the last character, so the report is a single line.
    EXPECT_EQ(report.out.find('\n'), report.out.size() - 1);
    EXPECT_TRUE(report.out.starts_with(
        R"([{"uid":"56454C4D4741494E4546464500000001","name":"Velmora Gain","vendor":"Velmora Tests",)"
        R"("version":"1.0.0","category":"Audio Module Class","subcategories":"Fx","sdk_version":"VST 3.7.2"},)"))
        << report.out;
    std::size_t uids = 0;
    for (std::size_t at = report.out.find(R"("uid":")"); at != std::string::npos;
         at = report.out.find(R"("uid":")", at + 1)) {
        // The searched key with its opening quote is 7 characters long, so the identifier starts
        // at at + 7, and after its 32 digits the closing quote must stand at at + 39.
        const std::string uid = report.out.substr(at + 7, 32);
        EXPECT_TRUE(all_upper_hex(uid)) << uid;
        EXPECT_EQ(report.out[at + 39], '"');
        ++uids;
    }
    // The exact count also proves that the loop ran; with no match the checks inside it would pass
    // unseen.
    EXPECT_EQ(uids, 7u);
    // The 189-byte name is cut to 127 bytes; the cut character shows as a replacement.
    std::string euros;
    // A euro sign takes 3 bytes in UTF-8, so 42 of them fill 126 bytes. Byte 127 is the lead byte
    // of the next sign, and that fragment becomes the single U+FFFD before the closing quote.
    for (int i = 0; i < 42; ++i) euros += "\u20AC";
    EXPECT_NE(report.out.find(R"("name":")" + euros + "\uFFFD\""), std::string::npos);
}

}  // namespace
}  // namespace velmora::engine::vst3
