// Mapping a request list that changes a little between mappings: a mapper that has mapped the same
// list before takes in only what came, left or finished since, and must end where a mapping of the
// whole list ends. Each mapper kind maps one list kept and changed in place beside a twin that is
// handed a new copy of the list every time (so it never has a previous mapping of that list to
// build on), and both mappings are compared after every step.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/downstream_switch/downstream_switch.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_format_converter/audio_format_converter.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/routing_rig.hpp"
#include "kestrel/kestrel-implementations/support/per_input_child_requests.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::seconds;

// A mapping as its content reads, without the identities of the lists and of the child requests
// (each mapper makes children of its own): per entry the range, the rate, the input pin's place
// among the node's inputs and the list's entries in order.
struct ChildView {
    Timestamp local;
    std::uint64_t counter = 0;
    Timestamp global;
    std::uint64_t duration = 0;
    friend bool operator==(const ChildView&, const ChildView&) = default;
};
struct EntryView {
    std::optional<TimeRange> range;
    std::optional<PlayRate> rate;
    std::size_t input = 0;
    std::vector<ChildView> children;
    // How many removals the list has logged: a request that stays must not be taken out and put
    // back, which the upstream would see as one that left and a new one.
    std::size_t removals = 0;
    friend bool operator==(const EntryView&, const EntryView&) = default;
};

std::string describe(const std::vector<EntryView>& mapping) {
    std::string out;
    for (const EntryView& entry : mapping) {
        out += "input " + std::to_string(entry.input) + (entry.range ? " ranged" : "") + ", " +
               std::to_string(entry.removals) + " removals:";
        for (const ChildView& child : entry.children)
            out += " " + std::to_string(child.local.whole_samples()) + "/" + std::to_string(child.counter) +
                   "/" + std::to_string(child.duration);
        out += "\n";
    }
    return out;
}

// `inputs`: the node's input pins in their order.
std::vector<EntryView> view_of(const MappedRequestsList& mapping, const std::vector<Uuid>& inputs) {
    std::vector<EntryView> out;
    for (const MappedRequests& entry : mapping) {
        EntryView view{entry.time_range, entry.play_rate, inputs.size(), {}};
        for (std::size_t index = 0; index < inputs.size(); ++index) {
            if (inputs[index] == entry.input_pin_id) view.input = index;
        }
        auto list = entry.request_list->read();
        view.removals = list->removal_count();
        for (const auto& [key, local] : list->requests()) {
            auto request = local.read_request();
            view.children.push_back(ChildView{local.local_timestamp, request->counter(),
                                              request->global_timestamp(), request->duration()});
        }
        out.push_back(std::move(view));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const EntryView& a, const EntryView& b) { return a.input < b.input; });
    return out;
}

std::vector<Uuid> input_ids(INode& node) {
    std::vector<Uuid> ids;
    for (const auto& pin : node.get_input_pins()) ids.push_back(pin->get_pin_id());
    return ids;
}

// The list's entries in a list of their own.
SharedRequestList copy_of(const SharedRequestList& list) {
    SharedRequestList copy = RequestList::new_shared();
    auto from = list->read();
    auto into = copy->write();
    for (const auto& [key, local] : from->requests()) {
        LocalRequest entry = LocalRequest::new_with_global(local.request());
        entry.local_timestamp = local.local_timestamp;
        into->insert(std::move(entry));
    }
    return copy;
}

using MapFn = std::function<MappedRequestsList(const SharedRequestList&)>;
using Held = std::vector<std::shared_ptr<void>>;

// Two mappers of one kind: `kept` maps the list it is given as it changes, `whole` maps it
// without a previous mapping to build on, yet with the same history. `nodes` are the mapping
// nodes' identifiers, at which a request finishes "here".
struct Twins {
    std::function<std::vector<EntryView>(const SharedRequestList&)> kept;
    std::function<std::vector<EntryView>(const SharedRequestList&)> whole;
    std::vector<Uuid> nodes;
    Held held;
};

// Its output sits 10 s into its input; another output covers what comes after it.
std::pair<std::shared_ptr<INode>, MapFn> downstream_switch(Held& held) {
    std::shared_ptr<INode> node = construct_from<INode>(IID_IDownstreamSwitch);
    auto* ds = dynamic_cast<DownstreamSwitch*>(node.get());
    auto upstream = std::make_shared<test::MockUpstream>(test::mono_format());
    held.push_back(upstream);
    auto input = ds->query_input_pin();
    EXPECT_TRUE(upstream->output->connect_to_input_pin(input));
    EXPECT_TRUE(input->connect_to_output_pin(upstream->output));
    std::shared_ptr<IOutputPin> mapped;
    for (double start : {10.0, 40.0}) {
        auto pin = ds->create_output();
        EXPECT_TRUE(pin);
        EXPECT_TRUE(ds->attach_output(*pin, TimeRange{seconds(start), seconds(30)}));
        if (!mapped) mapped = *pin;
    }
    const Uuid output = mapped->get_pin_id();
    return {node, [ds, output](const SharedRequestList& list) { return ds->map_requests(output, list); }};
}

// Its input at 44.1 kHz, so that every request is converted.
std::pair<std::shared_ptr<INode>, MapFn> format_converter(Held& held) {
    auto converter =
        make_audio_format_converter(query_resource_domain_from_manager<IHostHeapAllocatorDomain>(),
                                    query_resource_domain_from_manager<ITaskExecutorDomain>());
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(44100));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::S16));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved));
    properties.insert(Property::of<PropertyId::AudioChannels>(2));
    auto upstream = std::make_shared<test::MockUpstream>(std::move(properties));
    held.push_back(upstream);
    auto input = converter->get_input_pins().front();
    EXPECT_TRUE(upstream->output->connect_to_input_pin(input));
    EXPECT_TRUE(input->connect_to_output_pin(upstream->output));
    return {converter,
            [converter](const SharedRequestList& list) { return converter->map_requests({}, list); }};
}

// A node mapping the list itself beside a twin node handed a new copy of it every time.
Twins node_twins(std::pair<std::shared_ptr<INode>, MapFn> (*make)(Held&)) {
    Twins twins;
    auto [kept_node, kept_map] = make(twins.held);
    auto [whole_node, whole_map] = make(twins.held);
    twins.held.push_back(kept_node);
    twins.held.push_back(whole_node);
    twins.nodes = {kept_node->get_node_id(), whole_node->get_node_id()};
    twins.kept = [map = kept_map, inputs = input_ids(*kept_node)](const SharedRequestList& list) {
        return view_of(map(list), inputs);
    };
    twins.whole = [map = whole_map, inputs = input_ids(*whole_node)](const SharedRequestList& list) {
        return view_of(map(copy_of(list)), inputs);
    };
    return twins;
}

// The children a mixer gives its three inputs; the twin is handed the pins in another order each
// time, so it never finds them as its last mapping left them.
Twins per_input_children() {
    Twins twins;
    auto kept = std::make_shared<PerInputChildRequests>();
    auto whole = std::make_shared<PerInputChildRequests>();
    twins.held = {kept, whole};
    const Uuid node = new_v4_uuid();
    twins.nodes = {node};
    const std::vector<Uuid> pins{new_v4_uuid(), new_v4_uuid(), new_v4_uuid()};
    twins.kept = [kept, node, pins](const SharedRequestList& list) {
        return view_of(kept->map_requests(node, pins, list), pins);
    };
    twins.whole = [whole, node, pins, turn = std::size_t{0}](const SharedRequestList& list) mutable {
        std::vector<Uuid> order = pins;
        turn = (turn + 1) % order.size();
        std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(turn), order.end());
        return view_of(whole->map_requests(node, order, list), pins);
    };
    return twins;
}

TEST(IncrementalMapping, AListChangedInPlaceMapsLikeTheWholeList) {
    struct Kind {
        std::string name;
        std::function<Twins()> make;
    };
    const std::vector<Kind> kinds{
        {"downstream switch", [] { return node_twins(downstream_switch); }},
        {"audio format converter", [] { return node_twins(format_converter); }},
        {"audio mixer's per-input children", per_input_children},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Twins twins = kind.make();
        const Uuid elsewhere = new_v4_uuid();
        SharedRequestList list = RequestList::new_shared();
        std::vector<SharedRequest> requests;
        for (std::uint64_t n = 0; n < 8; ++n)
            requests.push_back(Request::new_shared(Semaphore::new_shared(0, 16), n + 1,
                                                   seconds(0.05 * static_cast<double>(n)), 2400));
        auto id = [&](std::size_t n) { return requests[n]->read()->request_id(); };
        auto add = [&](std::size_t n) { list->write()->insert(requests[n]); };
        auto leave = [&](std::size_t n) { ASSERT_TRUE(list->write()->remove_request(id(n))); };
        // Finished at the mapping node (each twin's), or elsewhere.
        auto finish_here = [&](std::size_t n) {
            for (const Uuid& node : twins.nodes)
                ASSERT_TRUE(requests[n]->write()->update_state_for_node(node, RequestState::Canceled));
        };
        auto busy_elsewhere = [&](std::size_t n) {
            ASSERT_TRUE(
                requests[n]->write()->update_state_for_node(elsewhere, RequestState::AwaitingResources));
        };
        auto finish_elsewhere = [&](std::size_t n) {
            ASSERT_TRUE(requests[n]->write()->update_state_for_node(elsewhere, RequestState::Canceled));
        };

        struct Step {
            std::string what;
            std::function<void()> change;
        };
        const std::vector<Step> steps{
            {"the first request comes", [&] { add(0); }},
            {"two more come",
             [&] {
                 add(1);
                 add(2);
             }},
            {"nothing changed", [] {}},
            {"one finishes while listed", [&] { finish_here(0); }},
            {"one leaves still at work elsewhere",
             [&] {
                 busy_elsewhere(1);
                 leave(1);
             }},
            {"one comes while another waits", [&] { add(3); }},
            {"the one that left finishes elsewhere", [&] { finish_elsewhere(1); }},
            {"a finished one leaves and one comes",
             [&] {
                 leave(0);
                 add(4);
             }},
            {"one leaves and comes back between mappings",
             [&] {
                 leave(2);
                 add(2);
             }},
            {"one at work elsewhere leaves",
             [&] {
                 busy_elsewhere(3);
                 leave(3);
             }},
            {"it comes back", [&] { add(3); }},
            {"several come and go at once",
             [&] {
                 add(5);
                 add(6);
                 leave(4);
                 add(7);
                 leave(6);
             }},
            {"everything leaves finished",
             [&] {
                 for (std::size_t n : {2u, 3u, 5u, 7u}) {
                     finish_elsewhere(n);
                     leave(n);
                 }
             }},
        };
        for (const Step& step : steps) {
            step.change();
            const std::vector<EntryView> incremental = twins.kept(list);
            const std::vector<EntryView> whole = twins.whole(list);
            EXPECT_EQ(incremental, whole) << step.what << "\nkept list:\n"
                                          << describe(incremental) << "whole list:\n"
                                          << describe(whole);
        }
    }
}

}  // namespace
}  // namespace kestrel
