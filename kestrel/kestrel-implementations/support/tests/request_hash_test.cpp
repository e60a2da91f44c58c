// Node configuration hashes and request hashes.

#include "kestrel/kestrel-implementations/support/request_hash.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/tests/test_graph.hpp"

namespace kestrel::test {
namespace {

// Each call starts a fresh hasher, so two results differ only if the nodes fed it different data.
Hash128 node_hash(ScriptedNode& node) {
    KEHasher hasher;
    EXPECT_TRUE(node.hash(hasher));
    return hasher.finish_u128();
}

// Hashes a request as seen from one output pin, again with a fresh hasher; the sender may be null.
// A failure is recorded with its message and 0 is returned, so the test runs on instead of reading
// a missing value.
Hash128 request_hash(ScriptedNode& node, const std::shared_ptr<IRequestListProcessor>& sender,
                     const LocalRequest& request) {
    KEHasher hasher;
    auto hash = node.hash_request(sender, request, hasher);
    EXPECT_TRUE(hash) << (hash ? "" : hash.error().message());
    return hash.value_or(0);
}

TEST(SortedDomains, AbsentEmptyAndOrderFree) {
    auto fold = [](const std::optional<std::vector<InterfaceId>>& domains) {
        KEHasher hasher;
        fold_sorted_domains(domains, hasher);
        return hasher.finish_u128();
    };
    // No list and an empty list are different settings, so they must not share a hash.
    EXPECT_NE(fold(std::nullopt), fold(std::vector<InterfaceId>{}));
    EXPECT_EQ(fold(std::vector<InterfaceId>{IID_IFfmpegHostDomain, IID_IHostHeapAllocatorDomain}),
              fold(std::vector<InterfaceId>{IID_IHostHeapAllocatorDomain, IID_IFfmpegHostDomain}));
    // Byte 1, the count, then each identifier as length 16 and its bytes.
    KEHasher manual;
    // Rebuilds the fold by hand to fix its layout: a change in the order or width of these writes
    // would change the hashes of nodes that carry domain lists.
    manual.write_u8(1);
    manual.write_u64(1);
    manual.write_u64(16);
    manual.write(IID_INode.uuid.data(), 16);
    EXPECT_EQ(fold(std::vector<InterfaceId>{IID_INode}), manual.finish_u128());
}

class NodeHash : public ::testing::Test {
protected:
    std::shared_ptr<Log> log = std::make_shared<Log>();
    // The pin numbers are the same on each call, so two nodes made here differ in nothing that
    // should be hashed. The node is made controllable because one case below changes its control
    // data.
    std::shared_ptr<ScriptedNode> make() {
        auto node = ScriptedNode::make("N", NodeType::Filter, log, NodeTraits{.controllable = true});
        node->add_input(1);
        node->add_output(2);
        return node;
    }
};

TEST_F(NodeHash, ChangesWithEveryHashedInputAndStaysOtherwise) {
    auto a = make();
    auto b = make();
    EXPECT_EQ(node_hash(*a), node_hash(*b)) << "node identifiers are not hashed";
    a->inputs[0]->accepted = std::vector<InterfaceId>{IID_IFfmpegHostDomain, IID_IHostHeapAllocatorDomain};
    b->inputs[0]->accepted = std::vector<InterfaceId>{IID_IHostHeapAllocatorDomain, IID_IFfmpegHostDomain};
    EXPECT_EQ(node_hash(*a), node_hash(*b)) << "accepted domains are sorted";
    // The base is taken with the domain list already set, so any node compared with it needs the
    // same list.
    const Hash128 base = node_hash(*a);

    // An offset of 48000 ticks of 1/48000 s, one second, must change the hash; going back to zero
    // must restore the base exactly.
    a->set_slice_offset(Timestamp{48000, {1, 48000}});
    EXPECT_NE(node_hash(*a), base);
    a->set_slice_offset(Timestamp{0, {1, 48000}});
    EXPECT_EQ(node_hash(*a), base) << "a zero offset feeds nothing";

    // One input of the hash: its name for the failure message and the edit that changes it.
    struct Change {
        const char* what;
        std::function<void(ScriptedNode&)> apply;
    };
    const std::vector<Change> changes{
        {"private data", [](ScriptedNode& n) { n.private_data = 1; }},
        {"controls", [](ScriptedNode& n) { n.control_data = 1; }},
        {"properties",
         [](ScriptedNode& n) { n.properties.insert(Property::of<PropertyId::AudioSampleRate>(48000)); }},
        {"output properties", [](ScriptedNode& n) { n.outputs[0]->properties_hash = 99; }},
        {"type identity", [](ScriptedNode& n) { n.type_identity = pin_uuid(3); }},
        {"pins", [](ScriptedNode& n) { n.add_input(4); }},
    };
    // A new node for each change keeps the edits from adding up. The check before the edit shows
    // that the node starts at the base, so the difference afterwards comes from that edit alone.
    for (const Change& change : changes) {
        auto node = make();
        node->inputs[0]->accepted = a->inputs[0]->accepted;
        ASSERT_EQ(node_hash(*node), base) << change.what;
        change.apply(*node);
        EXPECT_NE(node_hash(*node), base) << change.what;
    }
}

TEST_F(NodeHash, RequestHashesFollowTheRequestAndTheUpstreamGraph) {
    auto source = ScriptedNode::make("S", NodeType::Source, log);
    source->add_output(1);
    auto filter = make();
    filter->add_output(3);
    // Gives the second output a properties hash of its own, so that the choice of sending pin can
    // show in the request hash.
    filter->outputs[1]->properties_hash = 1234;
    auto request = make_request(1, 480, 480);
    LocalRequest local = LocalRequest::new_with_global(request);

    // Taken before the pins are connected, to show that the upstream graph takes part in the hash.
    const Hash128 disconnected = request_hash(*filter, filter->outputs[0], local);
    connect(source->outputs[0], filter->inputs[0]);
    const Hash128 connected = request_hash(*filter, filter->outputs[0], local);
    EXPECT_NE(connected, disconnected);
    EXPECT_EQ(request_hash(*filter, filter->outputs[0], local), connected) << "stable";
    EXPECT_NE(request_hash(*filter, filter->outputs[1], local), connected)
        << "the other pin's properties differ";
    // A null sender is accepted and gives a hash of its own, not that of the first output.
    EXPECT_NE(request_hash(*filter, nullptr, local), connected);

    // The edit is made on the source although the filter is hashed, so it can only show if the
    // walk reaches through the input pin.
    source->private_data = 5;
    EXPECT_NE(request_hash(*filter, filter->outputs[0], local), connected) << "an upstream node changed";
    // Takes the edit away again, so the next two comparisons differ from connected by the request
    // alone.
    source->private_data = 0;
    // Copies the request and moves only its local timestamp; the global request behind it stays
    // the same.
    LocalRequest moved = local;
    moved.local_timestamp = Timestamp{960, {1, 48000}};
    EXPECT_NE(request_hash(*filter, filter->outputs[0], moved), connected);
    LocalRequest longer = LocalRequest::new_with_global(make_request(1, 480, 960));
    EXPECT_NE(request_hash(*filter, filter->outputs[0], longer), connected);

    // An upstream output pin without a parent node stops the walk.
    auto orphan = std::make_shared<TestOutputPin>(pin_uuid(7), source->executor, std::weak_ptr<INode>());
    // Set directly, this replaces the link to the source with a pin whose parent pointer is empty.
    filter->inputs[0]->upstream = orphan;
    KEHasher hasher;
    // Called without the helper, which would count the expected error as a test failure.
    auto failed = filter->hash_request(filter->outputs[0], local, hasher);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "upstream output pin has no parent node for the request-hash walk");
    EXPECT_EQ(failed.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(failed.error().file(), "kestrel-implementations/support/request_hash");
}

}  // namespace
}  // namespace kestrel::test
