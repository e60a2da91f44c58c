// Control addresses: a root, the nest slots from the root down, and the addressed control slot.
// Text form: audio_mixer.input[1].lane[0].coefficient[3]. Every segment is resolved in the root's
// token namespace; the nesting is then checked against the declared structure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/control_ids.hpp"
#include "kestrel/kestrel-core/error.hpp"

namespace kestrel {

struct ControlAddress {
    ControlRootId root;
    std::vector<ControlNestId> nests;
    ControlId control;

    // Parses and validates the text; every failure is InvalidControlAddress.
    static KestrelResult<ControlAddress> from_str(std::string_view text);

    // The text form: root, then "." and each nest, then "." and the control (indices in plain
    // decimal).
    std::string display() const;

    friend bool operator==(const ControlAddress&, const ControlAddress&) = default;
};

// One segment ("input[2]", "mute") resolved under the root: its UUID and index.
KestrelResult<std::pair<Uuid, std::uint32_t>> resolve_segment(const Uuid& root, std::string_view segment);
// The nest chain and the control are declared children, and no single id carries an index.
KestrelResult<void> validate_address(const ControlAddress& address);
bool is_address_nesting_valid(const ControlAddress& address);
bool is_valid_nest_path(const ControlRootId& root, const std::vector<ControlNestId>& nests);

}  // namespace kestrel
