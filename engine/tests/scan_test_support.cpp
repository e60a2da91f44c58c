/*
 * Runs the shared checks behind the scanner and inspector tests, reporting through gtest
 * expectations in whichever test calls them.
 */
#include "engine/tests/scan_test_support.hpp"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::engine::test {

void write_script(const std::filesystem::path& path, const std::string& body) {
    // The temporary stream closes the file at the end of this statement; Linux refuses to run a
    // file still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

void expect_inspect_failures(const plugins::PluginInspector& inspector,
                             const std::vector<InspectFailure>& cases) {
    for (const InspectFailure& c : cases) {
        SCOPED_TRACE(c.error);
        const auto reading = inspector.inspect(c.request);
        // A failure here leaves this helper, not the calling test.
        ASSERT_FALSE(reading.has_value());
        EXPECT_EQ(reading.error().display(), c.error);
    }
}

void scan_twice_while_inspecting(const plugins::PluginScanner& first, const plugins::PluginScanner& second,
                                 const std::function<void()>& inspect) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) inspect();
    });
    std::thread a([&] { EXPECT_TRUE(first.scan().has_value()); });
    std::thread b([&] { EXPECT_TRUE(second.scan().has_value()); });
    a.join();
    b.join();
    // Set after both joins, so inspections can overlap the scans to their end.
    done = true;
    reader.join();
}

}  // namespace velmora::engine::test
