// The control identifier registry: the vocabulary of every node kind's control tree.
//
// A control root names one node kind's tree; nests (sub-structures such as one mixer input) and
// controls (the leaves) are declared under a root with a short token, a fixed UUID and a kind:
// `Single` (one slot, index 0) or `Indexed` (an open list). The structure store records which
// nests and controls each root or nest declares; defaults and keyframe permission are kept per
// control. Four stores, each behind its own mutex, filled at start-up through explicit register_…
// calls and only read afterwards. Conflicting declarations stop the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-core/interface_id.hpp"

namespace kestrel {

enum class IdKind : std::uint8_t { Indexed, Single };

// "Indexed", "Single".
std::string_view debug(IdKind kind) noexcept;

struct ControlRootId {
    Uuid uuid{};

    // The token, or the hyphenated UUID when unregistered.
    std::string display() const;
    friend bool operator==(const ControlRootId&, const ControlRootId&) = default;
};

// One slot of a nest or control identifier. Ordered by the UUID bytes, then the index.
struct ControlSlotId {
    Uuid uuid{};
    std::uint32_t index = 0;

    // "output" (Single), "input[2]" (Indexed), "<uuid>[3]" (unregistered).
    std::string display() const;
    friend bool operator==(const ControlSlotId&, const ControlSlotId&) = default;
    friend auto operator<=>(const ControlSlotId&, const ControlSlotId&) = default;
};

struct ControlNestId : ControlSlotId {
    // "ControlNestId { uuid: <uuid>, index: 2 }"
    std::string debug() const;
};

struct ControlId : ControlSlotId {
    // Only the UUID takes part below; the index is ignored.
    // Unregistered controls are keyframeable.
    bool is_keyframeable() const;
    // The registered default; a control without one stops the program.
    ControlValue get_default_value() const;
    std::optional<ControlValue> query_default_value() const;
    // True without a default; otherwise the value has the default's variant.
    bool is_value_compatible(const ControlValue& value) const;
};

// One child declared under a root or nest.
struct ControlChildDeclaration {
    bool is_nest = false;
    Uuid uuid{};
    bool indexed = false;
};

// ------------------------------------------------------------------ registration

void register_control_root(const Uuid& root, std::string_view token);
void register_control_id(const Uuid& root, const Uuid& id, std::string_view token, IdKind kind);
void register_control_structure(const Uuid& root, const Uuid& node,
                                const std::vector<ControlChildDeclaration>& children);
void register_control_default(const Uuid& control, ControlValue value);
void register_control_keyframeable(const Uuid& control, bool keyframeable);

// ------------------------------------------------------------------ queries

std::optional<Uuid> query_root_uuid(std::string_view token);
std::optional<std::pair<Uuid, IdKind>> query_control_uuid(const Uuid& root, std::string_view token);
std::optional<std::pair<std::string_view, IdKind>> query_control_token(const Uuid& id);
std::optional<ControlValue> query_control_default(const Uuid& control);

// One root's declarations: node UUID (the root or a nest) to what it declares.
struct ControlNodeDeclaration {
    std::vector<Uuid> nests;     // declared child nests, in first-declaration order
    std::vector<Uuid> controls;  // declared child controls
    std::unordered_map<Uuid, bool, UuidHash> indexed;
};
using ControlStructureMap = std::unordered_map<Uuid, ControlNodeDeclaration, UuidHash>;

// The node reached by following the nest path from `start`, or nothing when a hop is not a
// declared nest of its parent.
std::optional<Uuid> walk_declared_nests(const ControlStructureMap& structure, const Uuid& start,
                                        const std::vector<Uuid>& path);
// A root without structure declarations accepts every path and address.
bool is_nest_path_structure_valid(const Uuid& root, const std::vector<Uuid>& path);
bool is_address_structure_valid(const Uuid& root, const std::vector<Uuid>& path, const Uuid& control);

}  // namespace kestrel
