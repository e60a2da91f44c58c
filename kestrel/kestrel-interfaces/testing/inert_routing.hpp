// Shape operations of the routing-node interfaces for test doubles that only answer the range
// queries: each operation refuses with NotImplemented and each query answers nothing. A double
// derives from the mixin of each routing interface it answers and keeps its own range queries.
#pragma once

#include <memory>
#include <optional>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel::testing {

// Builds the bare error and leaves the wrapping to callers: std::unexpected of it converts to a
// KestrelResult of void or of a pin pointer alike, so one helper serves both. Being inline lets
// several test sources include this header without a duplicate definition.
inline KestrelError inert_routing_refusal() {
    return make_error(ErrorType::NotImplemented, "a test double does not reshape", "kestrel::testing::inert");
}

// Inheritance is virtual so that a double which also reaches IUpstreamSwitch by another virtual
// path has one such subobject, and the refusals here count as its implementation. Arguments are
// unnamed because none is looked at: a null pin gets the same error as a valid one.
class InertUpstreamSwitch : public virtual IUpstreamSwitch {
public:
    KestrelResult<void> initialize_for_video(std::uint32_t, std::uint32_t, PixelFormat, std::uint32_t,
                                             std::uint32_t) override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> initialize_for_audio(std::uint32_t, std::uint64_t, AudioSampleFormat) override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> add_branch(const std::shared_ptr<IOutputPin>&, const Timestamp&) override {
        return std::unexpected(inert_routing_refusal());
    }
    // Refuses with an error, not with a successful null pointer, so a caller that checks the
    // result doesn't go on to use a missing pin.
    KestrelResult<std::shared_ptr<IInputPin>> create_branch_input() override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> attach_branch(const std::shared_ptr<IInputPin>&, const Timestamp&) override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> attach_branch_at(const std::shared_ptr<IInputPin>&, const Timestamp&,
                                         std::uint64_t) override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> set_branch_duration(const Uuid&, const Timestamp&) override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> remove_branch(const Uuid&) override {
        return std::unexpected(inert_routing_refusal());
    }
    // InertDownstreamSwitch defines set_state with the same signature. A double built from both
    // mixins should override it once in its own class, which replaces both; otherwise a plain call
    // to set_state on the double is ambiguous.
    KestrelResult<void> set_state(NodeState) override { return std::unexpected(inert_routing_refusal()); }
};

class InertDownstreamSwitch : public virtual IDownstreamSwitch {
public:
    KestrelResult<std::shared_ptr<IOutputPin>> create_output() override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> attach_output(const std::shared_ptr<IOutputPin>&, const TimeRange&) override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> attach_output_at(const std::shared_ptr<IOutputPin>&, const TimeRange&,
                                         std::uint64_t) override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> set_output_range(const Uuid&, const TimeRange&) override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> remirror_outputs() override { return std::unexpected(inert_routing_refusal()); }
    KestrelResult<void> remove_output(const Uuid&) override {
        return std::unexpected(inert_routing_refusal());
    }
    KestrelResult<void> set_state(NodeState) override { return std::unexpected(inert_routing_refusal()); }
};

class InertTimelineDelegate : public virtual ITimelineDelegate {
public:
    // Failing here agrees with query_delivered_format, which goes on answering nullopt: no format
    // is accepted and then not reported.
    KestrelResult<void> set_delivery(TimelineMediaFormat) override {
        return std::unexpected(inert_routing_refusal());
    }
    std::optional<MediaType> query_media_type() const override { return std::nullopt; }
    std::optional<TimelineMediaFormat> query_delivered_format() const override { return std::nullopt; }
    KestrelResult<void> set_timeline_extent(const Timestamp&) override {
        return std::unexpected(inert_routing_refusal());
    }
    // A bare null pointer with no result around it, so callers have to test the pointer before
    // using either pin.
    std::shared_ptr<IInputPin> query_input_pin() const override { return nullptr; }
    std::shared_ptr<IOutputPin> query_output_pin() const override { return nullptr; }
};

}  // namespace kestrel::testing
