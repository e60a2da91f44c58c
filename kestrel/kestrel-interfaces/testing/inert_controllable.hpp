// Controls for a test double that holds none, written once: the double derives from
// InertControllable and overrides only the calls it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kestrel/kestrel-core/control_nest.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel::testing {

// No controls: an empty nest, nothing to query, every change accepted and without effect.
class InertControllable : public IControllable {
public:
    ControlNest get_root_control_nest() const override { return {}; }
    ControlRootId get_root_control_id() const override { return {}; }
    // Setters succeed yet store nothing, so a value written through set_control_set or
    // set_control_value still reads back as nullopt. A double that must show a change has to
    // override the write and the matching query together.
    std::optional<ControlSet> query_control_set(const ControlAddress&) const override { return std::nullopt; }
    std::optional<EvaluatedValue> query_control_value_at(const ControlAddress&,
                                                         const Timestamp&) const override {
        return std::nullopt;
    }
    std::optional<std::vector<EvaluatedValue>> query_control_over_range(const ControlAddress&,
                                                                        const Timestamp&, const Timestamp&,
                                                                        std::uint64_t) const override {
        // Disengaged, not an engaged optional around an empty vector: a caller that tells the two
        // apart takes the no-answer path.
        return std::nullopt;
    }
    KestrelResult<void> set_control_set(const ControlAddress&, ControlSet) override { return {}; }
    KestrelResult<void> set_control_value(const ControlAddress&, ControlPoint) override { return {}; }
    // The callback is dropped without being called, yet the result is success. Work that a caller
    // does inside its edit function therefore doesn't happen.
    KestrelResult<void> edit_control_set(const ControlAddress&,
                                         const std::function<void(ControlSet&)>&) override {
        return {};
    }
    KestrelResult<void> remove_control(const ControlAddress&) override { return {}; }
    KestrelResult<void> clear_to_default(const ControlAddress&) override { return {}; }
    KestrelResult<std::uint64_t> remove_control_points_in_range(const ControlAddress&,
                                                                const TimeRange&) override {
        return 0;
    }
    KestrelResult<void> build_control_tree(const std::function<void(ControlTreeWriter&)>&) override {
        return {};
    }
    // The hasher is left as it came, so controls that a double adds by overriding the queries
    // don't alter the hash until this is overridden too.
    KestrelResult<void> hash_controls(KEHasher&) override { return {}; }
};

}  // namespace kestrel::testing
