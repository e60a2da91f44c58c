// Counting the work of one realization or update pass on the calling thread.
//
//   PassMeter meter = PassMeter::install();   // a fresh zeroed PassCounts in the thread's slot
//   graph_mutations::record_negotiation();    // counts on the innermost meter of this thread
//   meter.counts()->negotiations              // read while or after the pass runs
//
// Meters nest: installing one keeps the slot's previous occupant and dropping it puts that
// occupant back, so an outer meter sees nothing of an inner pass. Counting on a thread without a
// meter does nothing. The counts live as long as any holder of the shared PassCounts.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace kestrel {

struct PassCounts {
    std::uint64_t nodes_constructed = 0;
    std::uint64_t nodes_retired = 0;
    std::uint64_t negotiations = 0;
    std::uint64_t source_opens = 0;
    std::uint64_t state_walks = 0;

    friend bool operator==(const PassCounts&, const PassCounts&) = default;
};

class PassMeter {
public:
    [[nodiscard]] static PassMeter install();
    ~PassMeter();
    PassMeter(PassMeter&& other) noexcept;
    PassMeter(const PassMeter&) = delete;
    PassMeter& operator=(const PassMeter&) = delete;
    PassMeter& operator=(PassMeter&&) = delete;

    const std::shared_ptr<PassCounts>& counts() const noexcept { return counts_; }

private:
    PassMeter(std::shared_ptr<PassCounts> counts, std::shared_ptr<PassCounts> previous)
        : counts_(std::move(counts)), previous_(std::move(previous)) {}
    std::shared_ptr<PassCounts> counts_;
    std::shared_ptr<PassCounts> previous_;
    bool installed_ = true;
};

namespace graph_mutations {

void record_nodes_constructed(std::uint64_t count);
void record_node_retired();
void record_negotiation();
void record_source_open();
void record_state_walk();

}  // namespace graph_mutations

}  // namespace kestrel
