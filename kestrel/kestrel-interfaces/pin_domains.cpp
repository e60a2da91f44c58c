#include "kestrel/kestrel-interfaces/pin_domains.hpp"

namespace kestrel {

std::vector<InterfaceId> resolve_pin_domains(std::span<const PinDomainEntry> entries, PinSide side,
                                             std::optional<MediaType> media_type) {
    auto side_matches = [side](const PinDomainEntry& e) { return e.side == side || e.side == PinSide::Both; };
    if (media_type) {
        for (const PinDomainEntry& e : entries) {
            if (side_matches(e) && !e.domains.empty() && e.media_type == media_type) return e.domains;
        }
    }
    for (const PinDomainEntry& e : entries) {
        if (side_matches(e) && !e.domains.empty() && !e.media_type) return e.domains;
    }
    return {};
}

}  // namespace kestrel
