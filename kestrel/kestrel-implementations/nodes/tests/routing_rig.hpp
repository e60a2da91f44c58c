// Routing-node test rigs: an upstream switch from the class registry whose branches are mock
// heads writing sample ramps, and helpers to build and read request lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/source_rig.hpp"
#include "kestrel/kestrel-implementations/nodes/upstream_switch/upstream_switch.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel::test {

Timestamp seconds(double s);
Timestamp samples48k(double n);

// Mono F32 at 48 kHz, interleaved.
PropertiesMap mono_format();

// The ramp value a head writes for frame `frame` of its own time line.
float ramp_value(std::size_t head, std::int64_t frame);

// Makes the head write ramp_value(head, local frame) for each request, mono F32 at 48 kHz.
void produce_ramp(MockUpstream& upstream, std::size_t head);

struct UpstreamSwitchRig {
    std::shared_ptr<INode> node;
    UpstreamSwitch* sw = nullptr;
    std::vector<MockUpstream> heads;
    std::vector<Uuid> pins;  // branch pin ids in attach order

    explicit UpstreamSwitchRig(bool audio = true);
    // A branch of that duration whose head is a new mock of `format`.
    Uuid add(const Timestamp& duration, const PropertiesMap& format = mono_format());
};

// A shared request and a list holding it at its global timestamp.
SharedRequest make_request(const Timestamp& start, std::uint64_t length);
SharedRequestList list_of(const std::vector<SharedRequest>& requests);
// The (local timestamp, request) pairs of a list in its order.
std::vector<std::pair<Timestamp, SharedRequest>> entries_of(const SharedRequestList& list);

}  // namespace kestrel::test
