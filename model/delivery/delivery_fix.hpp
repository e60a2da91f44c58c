// The one-click fixes that a delivery's pre-flight findings offer.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/ids.hpp"

namespace velmora::delivery {

struct DeliveryFix {
    // The kinds, in their order.
    enum class Kind : std::uint8_t { ClearSolo, Unmute, BypassMasterChain, RangeToContent, SuffixCollisions };
    using enum Kind;

    Kind kind = Kind::ClearSolo;
    TrackId track = 0;        // Unmute
    ArtifactId artifact = 0;  // BypassMasterChain, RangeToContent, SuffixCollisions

    static DeliveryFix clear_solo() { return {}; }
    static DeliveryFix unmute(TrackId t) { return {Kind::Unmute, t, 0}; }
    static DeliveryFix bypass_master_chain(ArtifactId a) { return {Kind::BypassMasterChain, 0, a}; }
    static DeliveryFix range_to_content(ArtifactId a) { return {Kind::RangeToContent, 0, a}; }
    static DeliveryFix suffix_collisions(ArtifactId a) { return {Kind::SuffixCollisions, 0, a}; }

    // The delivery window's label: "clear solo", "unmute", "bypass", "use content", "suffix".
    std::string_view label() const {
        switch (kind) {
            case Kind::ClearSolo: return "clear solo";
            case Kind::Unmute: return "unmute";
            case Kind::BypassMasterChain: return "bypass";
            case Kind::RangeToContent: return "use content";
            case Kind::SuffixCollisions: return "suffix";
        }
        return {};
    }

    friend bool operator==(const DeliveryFix&, const DeliveryFix&) = default;
};

}  // namespace velmora::delivery
