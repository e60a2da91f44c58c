// Mapping a request list that changes a little between mappings: a mapper that has mapped the same
// list before takes in only what came, left or finished since, and must end where a mapping of the
// whole list ends. Each mapper kind maps one list kept and changed in place beside a twin that is
// handed a new copy of the list every time (so it never has a previous mapping of that list to
// build on), and both mappings are compared after every step.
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
    friend bool operator==(const EntryView&, const EntryView&) = default;
};

std::string describe(const std::vector<EntryView>& mapping) {
    std::string out;
    for (const EntryView& entry : mapping) {
        out += "input " + std::to_string(entry.input) + (entry.range ? " ranged" : "") + ":";
        for (const ChildView& child : entry.children)
            out += " " + std::to_string(child.local.whole_samples()) + "/" + std::to_string(child.counter) +
                   "/" + std::to_string(child.duration);
        out += "\n";
    }
    return out;
}

std::vector<EntryView> view_of(const std::vector<MappedRequests>& mapping, INode& node) {
    const auto inputs = node.get_input_pins();
    std::vector<EntryView> out;
    for (const MappedRequests& entry : mapping) {
        EntryView view{entry.time_range, entry.play_rate, inputs.size(), {}};
        for (std::size_t index = 0; index < inputs.size(); ++index) {
            if (inputs[index]->get_pin_id() == entry.input_pin_id) view.input = index;
        }
        auto list = entry.request_list->read();
        for (const auto& [key, local] : list->requests()) {
            auto request = local.read_request();
            view.children.push_back(ChildView{local.local_timestamp, request->counter(),
                                              request->global_timestamp(), request->duration()});
        }
        out.push_back(std::move(view));
    }
    return out;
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

// One mapper of a kind, its node and how a downstream list is mapped through it.
struct Mapper {
    std::shared_ptr<INode> node;
    std::function<std::vector<MappedRequests>(const SharedRequestList&)> map;
    std::vector<test::MockUpstream> upstreams;
};

Mapper downstream_switch() {
    Mapper made;
    made.node = construct_from<INode>(IID_IDownstreamSwitch);
    auto* ds = dynamic_cast<DownstreamSwitch*>(made.node.get());
    made.upstreams.emplace_back(test::mono_format());
    auto input = ds->query_input_pin();
    EXPECT_TRUE(made.upstreams.back().output->connect_to_input_pin(input));
    EXPECT_TRUE(input->connect_to_output_pin(made.upstreams.back().output));
    // The mapped output sits 10 s into its input; another output covers what comes after it.
    std::shared_ptr<IOutputPin> mapped;
    for (double start : {10.0, 40.0}) {
        auto pin = ds->create_output();
        EXPECT_TRUE(pin);
        EXPECT_TRUE(ds->attach_output(*pin, TimeRange{seconds(start), seconds(30)}));
        if (!mapped) mapped = *pin;
    }
    const Uuid output = mapped->get_pin_id();
    made.map = [ds, output](const SharedRequestList& list) { return ds->map_requests(output, list); };
    return made;
}

Mapper format_converter() {
    Mapper made;
    auto converter =
        make_audio_format_converter(query_resource_domain_from_manager<IHostHeapAllocatorDomain>(),
                                    query_resource_domain_from_manager<ITaskExecutorDomain>());
    made.node = converter;
    PropertiesMap properties;
    properties.insert(Property::of<PropertyId::AudioSampleRate>(44100));
    properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::S16));
    properties.insert(Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved));
    properties.insert(Property::of<PropertyId::AudioChannels>(2));
    made.upstreams.emplace_back(std::move(properties));
    auto input = converter->get_input_pins().front();
    EXPECT_TRUE(made.upstreams.back().output->connect_to_input_pin(input));
    EXPECT_TRUE(input->connect_to_output_pin(made.upstreams.back().output));
    made.map = [converter](const SharedRequestList& list) { return converter->map_requests({}, list); };
    return made;
}

Mapper mixer() {
    auto rig = std::make_shared<test::MixerRig>();
    rig->set_output(2, std::nullopt, false);
    for (int input = 0; input < 3; ++input) rig->attach({2, std::nullopt, std::nullopt});
    Mapper made;
    made.node = rig->node;
    const Uuid output = rig->node->get_output_pins().front()->get_pin_id();
    made.map = [rig, output](const SharedRequestList& list) {
        return rig->mixer->map_requests(output, list);
    };
    return made;
}

TEST(IncrementalMapping, AListChangedInPlaceMapsLikeTheWholeList) {
    struct Kind {
        std::string name;
        std::function<Mapper()> make;
    };
    const std::vector<Kind> kinds{
        {"downstream switch", downstream_switch},
        {"audio format converter", format_converter},
        {"audio mixer's per-input children", mixer},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Mapper kept = kind.make();
        Mapper fresh = kind.make();
        const Uuid elsewhere = new_v4_uuid();
        SharedRequestList list = RequestList::new_shared();
        std::vector<SharedRequest> requests;
        for (std::uint64_t n = 0; n < 8; ++n)
            requests.push_back(Request::new_shared(Semaphore::new_shared(0, 16), n + 1,
                                                   seconds(0.05 * static_cast<double>(n)), 2400));
        auto id = [&](std::size_t n) { return requests[n]->read()->request_id(); };
        auto add = [&](std::size_t n) { list->write()->insert(requests[n]); };
        auto leave = [&](std::size_t n) { ASSERT_TRUE(list->write()->remove_request(id(n))); };
        // Finished at the mapping node (each twin's own), or elsewhere.
        auto finish_here = [&](std::size_t n) {
            for (const Mapper* mapper : {&kept, &fresh})
                ASSERT_TRUE(requests[n]->write()->update_state_for_node(mapper->node->get_node_id(),
                                                                        RequestState::Canceled));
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
            const std::vector<EntryView> incremental = view_of(kept.map(list), *kept.node);
            const std::vector<EntryView> whole = view_of(fresh.map(copy_of(list)), *fresh.node);
            EXPECT_EQ(incremental, whole) << step.what << "\nkept list:\n"
                                          << describe(incremental) << "whole list:\n"
                                          << describe(whole);
        }
    }
}

}  // namespace
}  // namespace kestrel
