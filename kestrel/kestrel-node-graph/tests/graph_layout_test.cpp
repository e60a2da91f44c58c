// Layout hints: connection order, tier membership, pin order paths and the tier lines.

#include "kestrel/kestrel-node-graph/graph_layout.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-node-graph/tests/drawing_nodes.hpp"

namespace kestrel::drawing_test {
namespace {

using Lines = std::vector<std::string>;
using Nodes = std::vector<std::shared_ptr<INode>>;

DrawnConnection connection(std::size_t up, std::uint64_t output, std::size_t down, std::uint64_t input) {
    return DrawnConnection{"", up, output, down, input};
}

TEST(GraphLayout, ConnectionsFollowPinOrderAndCyclesComeLast) {
    struct Case {
        const char* name;
        std::vector<DrawnConnection> connections;
        std::vector<std::size_t> order;
    };
    for (const Case& c : std::vector<Case>{
             {"none", {}, {}},
             {"two arrows out of one node, recorded in reverse pin order",
              {connection(1, 1, 0, 0), connection(1, 0, 2, 0)},
              {1, 0}},
             {"into one node in input order", {connection(1, 0, 0, 2), connection(2, 0, 0, 0)}, {1, 0}},
             // 0 and 1 run between the same nodes with crossed pin orders: a cycle. 2 waits on 1 (same
             // upstream, later output); 3 is free.
             {"parallel connections whose orders disagree",
              {connection(1, 0, 0, 1), connection(1, 1, 0, 0), connection(1, 2, 3, 0),
               connection(2, 0, 4, 0)},
              {3, 0, 1, 2}},
         }) {
        EXPECT_EQ(connection_order(c.connections), c.order) << c.name;
    }
}

TEST(GraphLayout, TierMembersPathsAndLines) {
    // sink <- switch (2 inputs) <- a, b (sources); c is a source that feeds nothing.
    auto sink = DrawNode::make(NodeType::Sink, IID_IDesktopPlayer, 2, 0);
    auto choose = DrawNode::make(NodeType::UpstreamSwitch, IID_IUpstreamSwitch, 2, 1);
    auto a = DrawNode::make(NodeType::Source, IID_IFfmpegSource, 0, 1);
    auto b = DrawNode::make(NodeType::Source, IID_IFfmpegSource, 0, 1);
    auto c = DrawNode::make(NodeType::Source, IID_IFfmpegSource, 0, 1);
    link(choose, 0, sink, 1);
    link(a, 0, choose, 1);
    link(b, 0, choose, 0);
    const Nodes nodes{sink, choose, c, a, b};

    PinOrderMemo memo;
    const Uuid target = sink->get_node_id();
    EXPECT_EQ(query_pin_order_path(sink, target, memo), PinOrderPath{});
    EXPECT_TRUE(memo.empty()) << "the target itself is not remembered";
    EXPECT_EQ(query_pin_order_path(choose, target, memo), PinOrderPath{1});
    EXPECT_EQ(query_pin_order_path(a, target, memo), (PinOrderPath{1, 1}));
    EXPECT_EQ(query_pin_order_path(b, target, memo), (PinOrderPath{1, 0}));
    EXPECT_EQ(query_pin_order_path(c, target, memo), std::nullopt);

    // A tier matching by kind and by interface; a node matching two tiers goes to the first.
    const GraphLayout layout{
        {{TierMember::kind(NodeType::Sink)},
         {TierMember::kind(NodeType::Source)},
         {TierMember::answering(IID_IFfmpegSource), TierMember::answering(IID_IUpstreamSwitch)}}};
    EXPECT_EQ(assign_tier_members(nodes, layout.tiers),
              (std::vector<std::vector<std::size_t>>{{0}, {2, 3, 4}, {1}}));
    // One-node tiers give no line; the sources sort b (path 1,0), a (1,1), then c (none).
    EXPECT_EQ(tier_lines(nodes, layout), (Lines{"  { rank=same; n2; n3; n4; }", "  n4 -> n3 [style=invis];",
                                                "  n3 -> n2 [style=invis];"}));
    EXPECT_TRUE(tier_lines(nodes, GraphLayout::none()).empty());
    const GraphLayout first_only{{{TierMember::kind(NodeType::Source)}}};
    EXPECT_EQ(tier_lines(nodes, first_only), Lines{"  { rank=min; n2; n3; n4; }"})
        << "the first tier gets no invisible edges";
    auto d = DrawNode::make(NodeType::Source, IID_IFfmpegSource, 0, 1);
    const Nodes unreachable{sink, c, d};
    EXPECT_EQ(tier_lines(unreachable, GraphLayout{{{TierMember::kind(NodeType::Sink)},
                                                   {TierMember::kind(NodeType::Source)}}}),
              (Lines{"  { rank=same; n1; n2; }", "  n1 -> n2 [style=invis];"}))
        << "nodes without a path keep index order";
}

TEST(GraphLayout, PathsThroughSingleInputsAndCycles) {
    // a -> f (one input) -> m (input 2 of three) -> t (input 0 of two)
    auto t = DrawNode::make(NodeType::Sink, IID_IDesktopPlayer, 2, 0);
    auto m = DrawNode::make(NodeType::Combiner, IID_IAudioMixer, 3, 1);
    auto f = DrawNode::make(NodeType::Filter, IID_IAudioFormatConverter, 1, 1);
    auto a = DrawNode::make(NodeType::Source, IID_IFfmpegSource, 0, 1);
    link(m, 0, t, 0);
    link(f, 0, m, 2);
    link(a, 0, f, 0);
    PinOrderMemo memo;
    EXPECT_EQ(query_pin_order_path(m, t->get_node_id(), memo), PinOrderPath{0});
    EXPECT_EQ(query_pin_order_path(f, t->get_node_id(), memo), (PinOrderPath{0, 2}));
    EXPECT_EQ(query_pin_order_path(a, t->get_node_id(), memo), (PinOrderPath{0, 2}))
        << "a single-input node adds no position";

    // x and y feed each other; y also reaches t through input 1.
    auto x = DrawNode::make(NodeType::Filter, IID_IAudioFormatConverter, 1, 1);
    auto y = DrawNode::make(NodeType::Tee, IID_IAudioFormatConverter, 1, 2);
    link(x, 0, y, 0);
    link(y, 0, x, 0);
    link(y, 1, t, 1);
    PinOrderMemo cycle;
    EXPECT_EQ(query_pin_order_path(x, t->get_node_id(), cycle), PinOrderPath{1});
    EXPECT_EQ(query_pin_order_path(y, t->get_node_id(), cycle), PinOrderPath{1});
}

}  // namespace
}  // namespace kestrel::drawing_test
