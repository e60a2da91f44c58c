#include "kestrel/kestrel-core/shared_uuid.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace shared_uuid_test {
namespace {

Uuid filled(std::uint8_t byte) {
    Uuid id;
    id.fill(byte);
    return id;
}

TEST(SharedUuid, HoldsWhatWasStoredLast) {
    SharedUuid cell;
    EXPECT_EQ(cell.load(), Uuid{});
    Uuid id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 17 + 1);
    cell.store(id);
    EXPECT_EQ(cell.load(), id);
    EXPECT_EQ(SharedUuid(filled(9)).load(), filled(9));
}

// A writer flips the cell between two identifiers whose halves differ while readers read: every
// read is one of the two whole, never one's first half with the other's second.
TEST(SharedUuid, ReadsNeverMixTwoWrites) {
    SharedUuid cell(filled(0x11));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load(std::memory_order_relaxed)) {
                const Uuid seen = cell.load();
                if (seen != filled(0x11) && seen != filled(0xEE)) torn.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 200000; ++i) cell.store(filled(i % 2 == 0 ? 0xEE : 0x11));
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace shared_uuid_test
}  // namespace kestrel
