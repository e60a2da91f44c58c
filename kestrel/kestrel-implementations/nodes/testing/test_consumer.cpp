/*
 * Plays the downstream side of a node under test: requests go into one shared list, and prepare,
 * reserve, execute and complete are called with that list on an input pin behind a mock sink.
 * Results are read from the node's own output pin, and progress from the state each request holds
 * for the node or the sink. A consumer is built by connect(), which owns its graph, or by adopt(),
 * which joins the caller's. Requests must be added before the calls that serve them and retired
 * afterwards, or later reserve() calls keep checking them.
 */
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"

#include <algorithm>

#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::testing {

namespace {

KestrelError consumer_error(std::string message) {
    return make_error(ErrorType::InvalidState, std::move(message), "kestrel::testing::TestConsumer");
}

// An empty optional equals none of these states, so a request with no state yet counts as not
// resourced.
bool resourced_or_further(const std::optional<RequestState>& state) {
    return state == RequestState::Resourced || state == RequestState::AwaitingInputs ||
           state == RequestState::Executing || state == RequestState::Completed;
}

}  // namespace

// One hour from zero, counted in samples at 48000 Hz.
TimeRange TestConsumer::default_range() {
    return TimeRange{Timestamp{0.0, {1, 48000}}, Timestamp{48000.0 * 3600.0, {1, 48000}}};
}

// graph_ is built from the members because the parameters have been moved from by then. Members
// initialise in declaration order, so graph_ must stay declared after node_ and sink_node_.
TestConsumer::TestConsumer(std::shared_ptr<INode> node, std::shared_ptr<IOutputPin> output,
                           std::shared_ptr<IMockNode> sink, std::shared_ptr<INode> sink_node,
                           std::shared_ptr<IInputPin> consumer_pin)
    : node_(std::move(node)),
      output_(std::move(output)),
      sink_(std::move(sink)),
      sink_node_(std::move(sink_node)),
      consumer_pin_(std::move(consumer_pin)),
      graph_({NamedNode{"sink", sink_node_}}, {NamedNode{"node", node_}}) {}

namespace {

// A pass-through mock sink: one input the node feeds, one output wired to the consumer's own pin.
struct Sink {
    std::shared_ptr<IMockNode> mock;
    std::shared_ptr<INode> node;
    std::shared_ptr<IInputPin> input;
    std::shared_ptr<IInputPin> consumer_pin;
};

// Returns the sink with its output already wired to the consumer's pin and its input still free,
// for connect() or adopt() to join to the node. Any failing step returns its error and drops the
// parts made so far.
KestrelResult<Sink> make_sink() {
    auto sink = construct_from<IMockNode>(IID_IMockNode);
    auto sink_node = query_interface_from_shared<INode>(sink);
    auto input_pin = construct_from<IMockInputPin>(IID_IMockInputPin);
    auto sink_output = construct_from<IBaseOutputPin>(IID_IBaseOutputPin);
    auto consumer_pin = construct_from<IInputPin>(IID_IMockInputPin);
    // The mock classes must be registered first, as register_engine_once() does.
    if (!sink || !sink_node || !input_pin || !sink_output || !consumer_pin)
        return std::unexpected(consumer_error("the mock classes are not registered"));
    if (auto done = sink->initialize(NodeType::Filter, new_v4_uuid(), {}); !done)
        return std::unexpected(done.error());
    if (auto done = sink->add_input_pin(input_pin); !done) return std::unexpected(done.error());
    if (auto done = sink->add_output_pin(sink_output); !done) return std::unexpected(done.error());
    auto out = query_interface_from_shared<IOutputPin>(sink_output);
    // A link is made from both ends, each pin being told of the other.
    if (auto done = out->connect_to_input_pin(consumer_pin); !done) return std::unexpected(done.error());
    if (auto done = consumer_pin->connect_to_output_pin(out); !done) return std::unexpected(done.error());
    return Sink{std::move(sink), std::move(sink_node), query_interface_from_shared<IInputPin>(input_pin),
                std::move(consumer_pin)};
}

}  // namespace

// Joins the node to a fresh sink through the consumer's own graph, which negotiates the format and
// may return converters, then walks that graph to prepared.
KestrelResult<std::unique_ptr<TestConsumer>> TestConsumer::connect(const std::shared_ptr<INode>& node,
                                                                   const std::shared_ptr<IOutputPin>& output,
                                                                   const std::vector<Property>& wanted) {
    auto sink = make_sink();
    if (!sink) return std::unexpected(sink.error());
    // The wanted properties must be on the sink's input before negotiation, which takes place in
    // connect_and_negotiate() below.
    for (const Property& value : wanted) {
        if (auto asked = sink->input->set_property_value(value); !asked)
            return std::unexpected(asked.error());
    }
    std::shared_ptr<IInputPin> input = sink->input;
    std::unique_ptr<TestConsumer> consumer(new TestConsumer(
        node, output, std::move(sink->mock), std::move(sink->node), std::move(sink->consumer_pin)));
    auto converters = consumer->graph_.connect_and_negotiate(output, input, "consumer");
    if (!converters) return std::unexpected(converters.error());
    // Held by the consumer, so the converters live at least as long as it does.
    consumer->converters_ = std::move(*converters);
    if (auto walked = consumer->graph_.walk_to_prepared(); !walked) return std::unexpected(walked.error());
    return consumer;
}

// Wires the sink straight to the output, with no negotiation and no converters, and hands the sink
// node to the caller's graph. The consumer's own graph is not walked, so preparing the nodes is
// left to the caller.
KestrelResult<std::unique_ptr<TestConsumer>> TestConsumer::adopt(NodeGraph& graph,
                                                                 const std::shared_ptr<INode>& node,
                                                                 const std::shared_ptr<IOutputPin>& output) {
    auto sink = make_sink();
    if (!sink) return std::unexpected(sink.error());
    if (auto done = output->connect_to_input_pin(sink->input); !done) return std::unexpected(done.error());
    if (auto done = sink->input->connect_to_output_pin(output); !done) return std::unexpected(done.error());
    // Copied first, because sink->node is moved into the consumer before the graph needs it.
    std::shared_ptr<INode> sink_node = sink->node;
    std::unique_ptr<TestConsumer> consumer(new TestConsumer(
        node, output, std::move(sink->mock), std::move(sink->node), std::move(sink->consumer_pin)));
    if (auto adopted = graph.adopt_consumer(sink_node, "consumer"); !adopted)
        return std::unexpected(adopted.error());
    return consumer;
}

std::vector<SharedRequest> TestConsumer::add_requests(const std::vector<Timestamp>& starts,
                                                      std::uint64_t length) {
    std::vector<SharedRequest> made;
    for (const Timestamp& start : starts) {
        // next_counter_ runs on across calls, so no two requests of one consumer share a counter
        // value.
        made.push_back(
            Request::new_shared(Semaphore::new_shared(0, 1u << 20), next_counter_++, start, length));
        list_->write()->insert(made.back());
    }
    return made;
}

KestrelResult<void> TestConsumer::prepare(const TimeRange& range) {
    return consumer_pin_->prepare_range(nullptr, range, PlayRate::unity(), list_);
}

// Repeats ledger pass and reserve until every request in the list is resourced or further at the
// sink. An empty list succeeds after one pass; running out of passes is an error.
KestrelResult<void> TestConsumer::reserve(int passes) {
    for (int pass = 0; pass < passes; ++pass) {
        list_->read()->shared_ledger()->write()->begin_pass();
        if (auto reserved = consumer_pin_->reserve(nullptr, list_); !reserved) return reserved;
        // The requests are read under the list's lock, their states after it is released.
        std::vector<SharedRequest> requests;
        {
            auto list = list_->read();
            for (const auto& [key, local] : list->requests()) requests.push_back(local.request());
        }
        if (std::all_of(requests.begin(), requests.end(), [&](const SharedRequest& request) {
                return resourced_or_further(sink_state(request));
            }))
            return {};
    }
    return std::unexpected(consumer_error("requests still wait for resources after every reserve pass"));
}

KestrelResult<void> TestConsumer::execute() { return consumer_pin_->execute(nullptr, list_); }
// One reserve and one execute, without checking that the requests got their resources; pull() uses
// it to go on with a request that has produced nothing yet.
KestrelResult<void> TestConsumer::pass() {
    list_->read()->shared_ledger()->write()->begin_pass();
    if (auto reserved = consumer_pin_->reserve(nullptr, list_); !reserved) return reserved;
    return execute();
}

KestrelResult<void> TestConsumer::complete() { return consumer_pin_->complete_range(nullptr, list_); }
KestrelResult<void> TestConsumer::cancel() { return consumer_pin_->cancel(nullptr, list_); }

// Holds the list's write lock for the whole loop and ignores each removal's result, so one failure
// does not keep the others in the list.
void TestConsumer::retire(const std::vector<SharedRequest>& requests) {
    auto list = list_->write();
    for (const SharedRequest& request : requests) (void)list->remove_request(request->read()->request_id());
}

// Finds the node's own list by request id. No list, or no such request in it, gives an empty
// vector. The returned pointers share ownership, so the resources outlive the request's removal.
std::vector<std::shared_ptr<IResourceReservation>> TestConsumer::produced(
    const SharedRequest& request) const {
    // The id is copied out so that the request's lock is released before the pin is asked.
    const RequestId id = request->read()->request_id();
    SharedRequestList list = output_->query_request_list(id);
    if (!list) return {};
    auto guard = list->read();
    const LocalRequest* local = guard->find_request(id);
    return local ? local->get_produced_resources() : std::vector<std::shared_ptr<IResourceReservation>>{};
}

std::optional<RequestState> TestConsumer::node_state(const SharedRequest& request) const {
    const Uuid id = node_->get_node_id();  // before the request's lock: the node takes its own
    return request->read()->query_request_state_for_node(id);
}

std::optional<RequestState> TestConsumer::sink_state(const SharedRequest& request) const {
    const Uuid id = sink_node_->get_node_id();  // before the request's lock: the node takes its own
    return request->read()->query_request_state_for_node(id);
}

// Takes one request through its whole life and returns what the node produced for it. An empty
// vector is a success: the node made nothing within the allowed passes.
KestrelResult<std::vector<std::shared_ptr<IResourceReservation>>> TestConsumer::pull(const Timestamp& start,
                                                                                     std::uint64_t length,
                                                                                     int passes) {
    std::vector<SharedRequest> requests = add_requests({start}, length);
    // A lambda, so that every early return still reaches retire() and a failed pull leaves no
    // request behind.
    auto run = [&]() -> KestrelResult<std::vector<std::shared_ptr<IResourceReservation>>> {
        if (auto done = prepare(); !done) return std::unexpected(done.error());
        if (auto done = reserve(); !done) return std::unexpected(done.error());
        if (auto done = execute(); !done) return std::unexpected(done.error());
        std::vector<std::shared_ptr<IResourceReservation>> out = produced(requests[0]);
        // `passes` counts executions, the first included: 3 allows the execute() above and two
        // more pass() calls. It does not limit reserve(), which uses its own default.
        for (int pass_count = 1; out.empty() && pass_count < passes; ++pass_count) {
            if (auto done = pass(); !done) return std::unexpected(done.error());
            out = produced(requests[0]);
        }
        // The resources are collected before the range is completed, and the request stays in the
        // list until then.
        if (auto done = complete(); !done) return std::unexpected(done.error());
        return out;
    };
    auto result = run();
    retire(requests);
    return result;
}

}  // namespace kestrel::testing
