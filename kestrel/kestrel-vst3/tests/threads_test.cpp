/*
 * Runs four processing threads and two scanning threads together to show that loading, processing
 * and scanning can overlap. Workers report through one atomic counter, which the main thread
 * checks after joining them all.
 */
#include <atomic>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-vst3/scan.hpp"
#include "kestrel/kestrel-vst3/tests/test_bundles.hpp"
#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

namespace kestrel::vst3::testing {
namespace {

using namespace std::chrono_literals;

// Opens, instantiates and processes on several threads at once, one module shared and one opened
// per thread, while scans run beside them.
TEST(Vst3Threads, LoadsBlocksAndScansRunTogether) {
    auto shared = Module::open(test_bundle("velmora_test").string());
    // Asserted before a thread exists, since returning with unjoined threads would terminate the
    // program.
    ASSERT_TRUE(shared.has_value());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it; the rest may be references, as the
        // joins come before those locals go.
        threads.emplace_back([&, t] {
            auto own = Module::open(test_bundle("velmora_test").string());
            if (!own) {
                ++failures;
                return;
            }
            // Even threads run Gain from the shared module, odd ones the instrument from their
            // own.
            Module& module = t % 2 == 0 ? **shared : **own;
            auto instance = module.instantiate(t % 2 == 0 ? kGainUid : kInstrumentUid, 2);
            if (!instance || !(*instance)->activate(256, 48000.0)) {
                ++failures;
                return;
            }
            std::vector<std::vector<float>> data(2, std::vector<float>(256, 0.5f));
            std::vector<std::span<const float>> in(data.begin(), data.end());
            std::vector<std::span<float>> out(data.begin(), data.end());
            // The instrument has no input bus, so it gets no input spans; Gain reads and writes
            // the same data in place.
            if ((*instance)->input_channels() == 0) in.clear();
            const ParamPoint points[] = {{0, 0.5, 0}};
            const NoteEventRecord notes[] = {{false, 10, 60, 0, 0.5f}};
            for (int block = 0; block < 50; ++block) {
                if (!(*instance)->process(in, out, 256, PluginTransport{}, points, notes)) ++failures;
            }
            (*instance)->deactivate();
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            // Expects a Classes outcome, so a scan ending in another kind counts as a failure.
            const auto outcome = scan::scan_one(scan_program(), test_bundle("velmora_test_none"), 20s);
            if (outcome.kind != scan::ScanOutcome::Kind::Classes) ++failures;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kestrel::vst3::testing
