/*
 * Checks authored control writes against one node and turns them into time-keyed sets that can be
 * applied to it. Both resolve_control_sets overloads feed resolve_one, which checks the address,
 * then the value, and builds a one-point set for a constant or goes through build_keyframe_set for
 * keyframes. Resolving touches no node: set_resolved_controls does that afterwards, so a bad write
 * is found before the first change. Removal needs the addresses alone.
 */
#include "kestrel/kestrel-timeline/control_sets.hpp"

#include <fmt/format.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

KestrelResult<ControlSet> build_keyframe_set(const std::vector<ClipControlPoint>& points,
                                             std::string_view label) {
    constexpr std::string_view kFunction =
        "kestrel_timeline::realize_graph::control_sets::build_keyframe_set";
    if (points.empty())
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, kFunction,
                          fmt::format("{}: keyframes is an empty list — give at least one point", label)));
    // Folds over the points to find the finest timebase, so no point is converted to a coarser one
    // than its own. The first point only seeds the fold, which is why the list must not be empty.
    Timebase timebase = points.front().at.timebase;
    for (const ClipControlPoint& point : points) timebase = timebase.highest_resolution(point.at.timebase);

    ControlSet set(timebase);
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::int64_t position = points[i].at.convert_to_timebase(timebase).whole_samples();
        // The comparison is made after conversion, so times that differ as authored can still
        // collide. With 33 ticks at 1000 per second followed by 1 tick at 30 per second, the
        // second becomes 33.33, is cut to 33 and is refused. The first point is exempt, so
        // position 0 passes although previous also starts at 0.
        if (i > 0 && position <= previous)
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, kFunction,
                fmt::format("{}: keyframe offsets must be strictly increasing (sample {} follows {})", label,
                            position, previous)));
        if (auto inserted = set.set(ControlPoint{points[i].value, position}); !inserted)
            return std::unexpected(inserted.error());
        previous = position;
    }
    return set;
}

}  // namespace kestrel

namespace kestrel {

namespace {

constexpr std::string_view kResolveFunction =
    "kestrel_timeline::realize_graph::control_sets::resolve_control_sets";

// Appends at most one entry to out, and only after each check has passed.
KestrelResult<void> resolve_one(const ControlRootId& node_root, const ControlAddress& address,
                                const AuthoredValue& value, std::string_view label,
                                std::vector<ResolvedControl>& out) {
    if (const ControlValue* constant = value.as_constant()) {
        // Constants are not asked whether the control is keyframeable, so a control that refuses
        // keyframes can still be given a fixed value.
        if (auto valid = validate_address_for_node(address, *constant, node_root, label); !valid)
            return std::unexpected(valid.error());
        ControlSet set(kControlSetTimebase);
        if (auto inserted = set.set(ControlPoint{*constant, 0}); !inserted)
            return std::unexpected(inserted.error());
        out.push_back(ResolvedControl{address, std::move(set)});
        return {};
    }
    // Dereferenced without a test, which relies on a value that is not a constant holding
    // keyframes.
    const std::vector<ClipControlPoint>& points = *value.as_keyframes();
    // This skip comes before the address check, so an empty list is accepted whatever its address,
    // and the empty-list error of build_keyframe_set is not reached from here.
    if (points.empty()) return {};
    if (auto checked = check_address_for_node(address, node_root, label); !checked)
        return std::unexpected(checked.error());
    if (!address.control.is_keyframeable())
        return std::unexpected(KESTREL_ERROR(
            InvalidControlAddress, kResolveFunction,
            fmt::format("Clip {}: control '{}' is not keyframeable", label, address.display())));
    // All values are checked before the set is built, so a wrong type in a late keyframe is
    // reported ahead of an ordering error in an early one.
    for (const ClipControlPoint& point : points)
        if (!address.control.is_value_compatible(point.value))
            return std::unexpected(KESTREL_ERROR(
                InvalidControlValue, kResolveFunction,
                fmt::format("Clip {}: control '{}' was given a keyframe value of the wrong type", label,
                            address.display())));
    auto set = build_keyframe_set(points, fmt::format("Clip {}", label));
    if (!set) return std::unexpected(set.error());
    out.push_back(ResolvedControl{address, std::move(*set)});
    return {};
}

}  // namespace

KestrelResult<void> check_address_for_node(const ControlAddress& address, const ControlRootId& node_root,
                                           std::string_view label) {
    constexpr std::string_view kFunction =
        "kestrel_timeline::realize_graph::control_sets::check_address_for_node";
    if (!(address.root == node_root))
        return std::unexpected(
            KESTREL_ERROR(InvalidControlAddress, kFunction,
                          fmt::format("Clip {}: control address '{}' does not target this node", label,
                                      address.display())));
    // Indexes count from 0, so with a width of 10 index 9 passes and 10 is refused. One nest step
    // out of range is enough to refuse the whole address, even if the control's own index is fine.
    bool past = address.control.index >= kEditableSurfaceWidth;
    for (const ControlNestId& nest : address.nests) past = past || nest.index >= kEditableSurfaceWidth;
    if (past)
        return std::unexpected(KESTREL_ERROR(
            InvalidControlAddress, kFunction,
            fmt::format("Clip {}: control address '{}' indexes past the {}-wide editable surface", label,
                        address.display(), kEditableSurfaceWidth)));
    return {};
}

KestrelResult<void> validate_address_for_node(const ControlAddress& address, const ControlValue& value,
                                              const ControlRootId& node_root, std::string_view label) {
    if (auto checked = check_address_for_node(address, node_root, label); !checked) return checked;
    if (!address.control.is_value_compatible(value))
        return std::unexpected(
            KESTREL_ERROR(InvalidControlValue, "kestrel_timeline::realize_graph::validate_address_for_node",
                          fmt::format("Clip {}: control '{}' was given a value of the wrong type", label,
                                      address.display())));
    return {};
}

KestrelResult<std::vector<ResolvedControl>> resolve_control_sets(const ControlRootId& node_root,
                                                                 const std::vector<ClipControlWrite>& writes,
                                                                 std::string_view label) {
    // On an error this local list is dropped, so the caller gets either the full resolution or
    // none of it.
    std::vector<ResolvedControl> resolved;
    for (const ClipControlWrite& write : writes) {
        auto address = write.control.get_control_address(0);
        if (!address) return std::unexpected(address.error());
        if (auto one = resolve_one(node_root, *address, write.value, label, resolved); !one)
            return std::unexpected(one.error());
    }
    return resolved;
}

KestrelResult<std::vector<ResolvedControl>> resolve_control_sets(const ControlRootId& node_root,
                                                                 const std::vector<ControlWrite>& writes,
                                                                 std::string_view label) {
    // Writes to the same address are not merged. Two constants for one control give two entries,
    // and set_resolved_controls then sets that address twice, in write order.
    std::vector<ResolvedControl> resolved;
    for (const ControlWrite& write : writes)
        if (auto one = resolve_one(node_root, write.address, write.value, label, resolved); !one)
            return std::unexpected(one.error());
    return resolved;
}

KestrelResult<void> set_resolved_controls(const std::shared_ptr<IControllable>& controllable,
                                          const std::vector<ResolvedControl>& resolved) {
    for (const ResolvedControl& control : resolved)
        if (auto applied = controllable->set_control_set(control.address, control.set); !applied)
            return applied;
    return {};
}

// The addresses must be the ones the controls were set under. Removal stops at the first refusal,
// leaving the controls after it on the node.
KestrelResult<void> unset_resolved_controls(const std::shared_ptr<IControllable>& controllable,
                                            const std::vector<ControlAddress>& addresses) {
    for (const ControlAddress& address : addresses)
        if (auto removed = controllable->remove_control(address); !removed) return removed;
    return {};
}

}  // namespace kestrel
