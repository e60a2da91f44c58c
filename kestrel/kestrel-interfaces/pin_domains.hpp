// Which resource domains a pin accepts or produces, per media type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-core/interface_id.hpp"

namespace kestrel {

// Video, Audio, Metadata; its enumerators live with the media properties.
enum class MediaType : std::uint8_t;

enum class PinSide : std::uint8_t {
    Input = 0,
    Output = 1,
    Both = 2,
    // The same sides under the names the pins use.
    Accept = Input,
    Produce = Output,
};
using PinDomainSide = PinSide;

// One domain declaration of a pin.
struct PinDomainEntry {
    std::vector<InterfaceId> domains;
    std::optional<MediaType> media_type;  // absent: any media type
    PinSide side = PinSide::Both;

    friend bool operator==(const PinDomainEntry&, const PinDomainEntry&) = default;
};
using PinDomainArm = PinDomainEntry;

// The domains of the first entry for `side` (or Both) with a non-empty list whose media type is the
// given one; failing that (or without a media type), of the first such entry for any media type;
// failing that, an empty list. A media-specific entry is preferred over a general one and is never
// chosen when no media type is given.
std::vector<InterfaceId> resolve_pin_domains(std::span<const PinDomainEntry> entries, PinSide side,
                                             std::optional<MediaType> media_type);

}  // namespace kestrel
