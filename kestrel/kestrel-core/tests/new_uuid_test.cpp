/*
 * Checks generated ids for their fixed bits, for uniqueness between two threads, and for
 * uniqueness between a parent process and its forked child. The thread test gathers ids in bulk
 * and inspects them afterwards, while the fork test sends one id back through a pipe and compares
 * it with the ids the parent draws next.
 */
#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestrel/kestrel-core/interface_id.hpp"

namespace kestrel {
namespace new_uuid_test {
namespace {

// Enough ids to run through several of the blocks the generator draws from the system at once.
constexpr int kIdsPerRun = 1000;

std::vector<Uuid> fresh_ids(int count) {
    std::vector<Uuid> ids;
    ids.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ids.push_back(new_v4_uuid());
    return ids;
}

TEST(NewV4Uuid, IdsCarryTheVersionAndVariantAndNeverRepeatAcrossThreads) {
    std::vector<Uuid> here = fresh_ids(kIdsPerRun);
    std::vector<Uuid> there;
    std::thread other([&] { there = fresh_ids(kIdsPerRun); });
    // The join must come before any read of the other thread's vector, which that thread assigns
    // without a lock.
    other.join();

    std::set<Uuid> distinct;
    for (const std::vector<Uuid>* ids : {&here, &there}) {
        for (const Uuid& id : *ids) {
            // The high four bits of byte 6 hold the version and the top two of byte 8 the variant:
            // 0x4a >> 4 is 4, and 0xb3 >> 6 is 2.
            EXPECT_EQ(id[6] >> 4, 4) << uuid_to_string(id);
            EXPECT_EQ(id[8] >> 6, 2) << uuid_to_string(id);
            distinct.insert(id);
        }
    }
    EXPECT_EQ(distinct.size(), here.size() + there.size());
    // Random bits are not left zero: some id has each byte's random part set somewhere.
    for (std::size_t byte = 0; byte < sizeof(Uuid); ++byte) {
        const bool any_set = std::any_of(here.begin(), here.end(), [&](const Uuid& id) {
            // Masks out the fixed bits, so a byte 6 of 0x40 counts as having no random bit set.
            const unsigned fixed = byte == 6 ? 0xf0u : byte == 8 ? 0xc0u : 0u;
            return (id[byte] & ~fixed & 0xffu) != 0;
        });
        EXPECT_TRUE(any_set) << "byte " << byte;
    }
}

TEST(NewV4Uuid, ForkedChildDoesNotRepeatTheParentsNextIds) {
    (void)new_v4_uuid();  // the calling thread now holds unused random bytes
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        const Uuid id = new_v4_uuid();
        const bool written = write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
        // _exit skips the exit handlers and stdio flushing that the child inherited from the test
        // runner.
        _exit(written ? 0 : 1);
    }
    // With the parent's write end closed, read returns 0 if the child ends without writing, rather
    // than blocking forever.
    close(pipe_ends[1]);
    Uuid from_child{};
    const ssize_t got = read(pipe_ends[0], from_child.data(), from_child.size());
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, static_cast<ssize_t>(from_child.size()));

    // Drawn after the fork, so a child that had reused the inherited bytes would match one of
    // these.
    const std::vector<Uuid> parent_next = fresh_ids(8);
    EXPECT_EQ(std::ranges::find(parent_next, from_child), parent_next.end()) << uuid_to_string(from_child);
}

}  // namespace
}  // namespace new_uuid_test
}  // namespace kestrel
