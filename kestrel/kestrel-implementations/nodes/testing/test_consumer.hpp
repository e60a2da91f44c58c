// A consumer for node tests: wires one output pin of the node under test to the input pin of a
// MockNode sink through NodeGraph::connect_and_negotiate (the sink's input first asks for the
// wanted property values), walks the graph to Prepared and pulls requests through the five phases
// as a player does, through the sink's output pin:
//
//   auto consumer = TestConsumer::connect(node, node->get_output_pins()[0], {rate, channels, ...});
//   auto pulled = (*consumer)->pull(Timestamp{0, {1, 48000}}, 480);   // produced resources
//
// One request list lives as long as the consumer; requests join it for a pull and leave it once
// completed or cancelled. Reserve runs in ledger passes until every request of the pull is
// Resourced at the sink (or a pass limit is reached). An open ledger pass lets each node reserve
// one request, so a node that pulls several requests upstream for one of its own (a splitter
// catching up from its anchor) has them reserved over later passes: `pull` keeps running
// reserve and execute pass after pass, as a player does, until the request is produced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-node-graph/node_graph.hpp"

namespace kestrel::testing {

class TestConsumer {
public:
    // The phase range every pull passes: one hour from 0 at 48 kHz.
    static TimeRange default_range();

    // The sink's input asks for each of `wanted` before the link is negotiated.
    static KestrelResult<std::unique_ptr<TestConsumer>> connect(const std::shared_ptr<INode>& node,
                                                                const std::shared_ptr<IOutputPin>& output,
                                                                const std::vector<Property>& wanted);

    // For a graph already walked to Prepared: the sink's input is wired to `output` as it stands (no
    // negotiation) and the sink is adopted as the graph's consumer, which walks it in.
    static KestrelResult<std::unique_ptr<TestConsumer>> adopt(NodeGraph& graph,
                                                              const std::shared_ptr<INode>& node,
                                                              const std::shared_ptr<IOutputPin>& output);

    // New requests, one per start, each `length` samples long, added to the consumer's list.
    std::vector<SharedRequest> add_requests(const std::vector<Timestamp>& starts, std::uint64_t length);
    // The five phases over the consumer's list.
    KestrelResult<void> prepare(const TimeRange& range = default_range());
    // Ledger passes until every request of the list is Resourced (or further) at the sink; fails
    // when `passes` passes do not get there.
    KestrelResult<void> reserve(int passes = 64);
    KestrelResult<void> execute();
    // One player pass over the list: a ledger pass of reserve, then execute.
    KestrelResult<void> pass();
    KestrelResult<void> complete();
    KestrelResult<void> cancel();
    // Takes the requests out of the list (the nodes drop them at the next phase).
    void retire(const std::vector<SharedRequest>& requests);

    // What the node produced for the request, at its output pin.
    std::vector<std::shared_ptr<IResourceReservation>> produced(const SharedRequest& request) const;
    // The request's state at the node under test, and at the sink.
    std::optional<RequestState> node_state(const SharedRequest& request) const;
    std::optional<RequestState> sink_state(const SharedRequest& request) const;

    // One request through prepare, reserve, execute (further passes while nothing is produced, up
    // to `passes`) and complete; what the node produced for it.
    KestrelResult<std::vector<std::shared_ptr<IResourceReservation>>> pull(const Timestamp& start,
                                                                           std::uint64_t length,
                                                                           int passes = 64);

    NodeGraph& graph() { return graph_; }
    const std::shared_ptr<IMockNode>& sink() const { return sink_; }
    const std::vector<std::shared_ptr<IConverter>>& converters() const { return converters_; }
    const SharedRequestList& list() const { return list_; }

private:
    TestConsumer(std::shared_ptr<INode> node, std::shared_ptr<IOutputPin> output,
                 std::shared_ptr<IMockNode> sink, std::shared_ptr<INode> sink_node,
                 std::shared_ptr<IInputPin> consumer_pin);

    std::shared_ptr<INode> node_;
    std::shared_ptr<IOutputPin> output_;
    std::shared_ptr<IMockNode> sink_;
    std::shared_ptr<INode> sink_node_;
    std::shared_ptr<IInputPin> consumer_pin_;
    NodeGraph graph_;
    std::vector<std::shared_ptr<IConverter>> converters_;
    SharedRequestList list_ = RequestList::new_shared();
    std::uint64_t next_counter_ = 1;
};

}  // namespace kestrel::testing
