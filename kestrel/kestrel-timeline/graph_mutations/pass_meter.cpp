/*
 * Keeps a thread-local pointer to the counts of the innermost meter: install() swaps a fresh
 * PassCounts in, the destructor puts the previous one back, and the record functions add through
 * the pointer.
 */
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"

#include <utility>

namespace kestrel {

namespace {

thread_local std::shared_ptr<PassCounts> installed_counts;

template <class Bump>
void count(Bump bump) {
    if (PassCounts* counts = installed_counts.get()) bump(*counts);
}

}  // namespace

PassMeter PassMeter::install() {
    auto counts = std::make_shared<PassCounts>();
    std::shared_ptr<PassCounts> previous = std::exchange(installed_counts, counts);
    return PassMeter(std::move(counts), std::move(previous));
}

PassMeter::PassMeter(PassMeter&& other) noexcept
    : counts_(other.counts_), previous_(std::move(other.previous_)), installed_(other.installed_) {
    // Without this the moved-from meter's destructor would empty the slot while the new owner is
    // still counting.
    other.installed_ = false;
}

PassMeter::~PassMeter() {
    // Nested meters must end in reverse order of install, on the installing thread, or a stale
    // occupant returns.
    if (installed_) installed_counts = std::move(previous_);
}

namespace graph_mutations {

void record_nodes_constructed(std::uint64_t n) {
    count([n](PassCounts& c) { c.nodes_constructed += n; });
}
void record_node_retired() {
    count([](PassCounts& c) { ++c.nodes_retired; });
}
void record_negotiation() {
    count([](PassCounts& c) { ++c.negotiations; });
}
void record_source_open() {
    count([](PassCounts& c) { ++c.source_opens; });
}
void record_state_walk() {
    count([](PassCounts& c) { ++c.state_walks; });
}

}  // namespace graph_mutations

}  // namespace kestrel
