/*
 * Turns channel roles and layouts into names, labels and identifiers, and expands a layout into
 * its ordered roles. Role text comes from one table indexed by the role's kind. from_identifier
 * and identifier convert layouts from and to text, and unrecognised text becomes a custom layout
 * instead of an error. roles and channel_count describe the same layouts separately, so a change
 * to one must be made in the other.
 */
#include "model/routing/channel_layout.hpp"

#include <array>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace velmora::routing {

namespace {

struct RoleInfo {
    std::string_view name;
    std::string_view label;
    std::string_view debug;
};

// Rows must follow the order of ChannelRole's kinds, since the kind is the index. The array size
// comes from kind_count, so a forgotten row would compile and leave empty strings at the end. The
// trailing space in "ACN " separates the label from its number.
constexpr std::array<RoleInfo, ChannelRole::kind_count> role_info{{
    {"mono", "M", "Mono"},
    {"left", "L", "Left"},
    {"right", "R", "Right"},
    {"center", "C", "Center"},
    {"lfe", "LFE", "Lfe"},
    {"left_surround", "Ls", "LeftSurround"},
    {"right_surround", "Rs", "RightSurround"},
    {"left_rear_surround", "Lrs", "LeftRearSurround"},
    {"right_rear_surround", "Rrs", "RightRearSurround"},
    {"left_top_front", "Ltf", "LeftTopFront"},
    {"right_top_front", "Rtf", "RightTopFront"},
    {"left_top_rear", "Ltr", "LeftTopRear"},
    {"right_top_rear", "Rtr", "RightTopRear"},
    {"lt", "Lt", "Lt"},
    {"rt", "Rt", "Rt"},
    {"ambisonic_acn", "ACN ", "AmbisonicAcn"},
    {"discrete", "D", "Discrete"},
}};

constexpr std::string_view ambisonic_prefix = "ambisonic-";
constexpr std::string_view discrete_prefix = "discrete-";

}  // namespace

// Numbered roles append their number: ambisonic channel 3 is "ACN 3" and discrete channel 2 is
// "D2".
std::string ChannelRole::label() const {
    const auto& info = role_info[kind];
    if (is_numbered()) return fmt::format("{}{}", info.label, number);
    return std::string(info.label);
}

std::string_view ChannelRole::serialized_name() const { return role_info[kind].name; }

std::string ChannelRole::debug() const {
    const auto& info = role_info[kind];
    if (is_numbered()) return fmt::format("{}({})", info.debug, number);
    return std::string(info.debug);
}

// Built on the first call and shared afterwards, in table order, so a name's position equals its
// role's kind. The views point at string literals and stay valid for the whole run.
const std::vector<std::string_view>& channel_role_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const auto& info : role_info) v.push_back(info.name);
        return v;
    }();
    return names;
}

std::optional<ChannelLayout> ChannelLayout::ambisonic(std::uint8_t order) {
    // Orders 0 to 3 are accepted, which gives 1, 4, 9 or 16 channels.
    if (order > 3) return std::nullopt;
    ChannelLayout layout(Ambisonic);
    layout.value_ = order;
    return layout;
}

std::optional<ChannelLayout> ChannelLayout::discrete(std::uint16_t count) {
    if (count == 0) return std::nullopt;
    ChannelLayout layout(Discrete);
    layout.value_ = count;
    return layout;
}

ChannelLayout ChannelLayout::custom(std::string name) {
    ChannelLayout layout(Custom);
    layout.name_ = std::move(name);
    return layout;
}

// Always yields a layout. "ltrt" is accepted as a second spelling, but identifier writes it back
// as "lt_rt".
ChannelLayout ChannelLayout::from_identifier(std::string_view text) {
    if (text == "mono") return mono();
    if (text == "stereo") return stereo();
    if (text == "lt_rt" || text == "ltrt") return lt_rt();
    if (text == "5.1") return surround51();
    if (text == "7.1") return surround71();
    if (text == "7.1.4") return surround714();
    if (text.starts_with(ambisonic_prefix) && text.size() > ambisonic_prefix.size()) {
        auto order = num::parse_int<std::uint8_t>(text.substr(ambisonic_prefix.size()));
        // The range test guarantees that ambisonic returns a value, so it can be dereferenced at
        // once. "ambisonic-4" fails the test and falls through to a custom layout of that name.
        if (order && *order <= 3) return *ambisonic(static_cast<std::uint8_t>(*order));
    } else if (text.starts_with(discrete_prefix)) {
        auto count = num::parse_int<std::uint16_t>(text.substr(discrete_prefix.size()));
        // Zero is tested here for the same reason: "discrete-0" becomes a custom layout instead of
        // dereferencing an empty optional.
        if (count && *count != 0) return *discrete(static_cast<std::uint16_t>(*count));
    }
    return custom(std::string(text));
}

std::string ChannelLayout::identifier() const {
    switch (kind_) {
        case Mono: return "mono";
        case Stereo: return "stereo";
        case LtRt: return "lt_rt";
        case Surround51: return "5.1";
        case Surround71: return "7.1";
        case Surround714: return "7.1.4";
        case Ambisonic: return fmt::format("ambisonic-{}", value_);
        case Discrete: return fmt::format("discrete-{}", value_);
        // The name is the original text, so an identifier that was not recognised is written back
        // unchanged.
        case Custom: return name_;
    }
    return name_;
}

std::vector<ChannelRole> ChannelLayout::roles() const {
    using R = ChannelRole;
    switch (kind_) {
        case Mono: return {R::Mono};
        case Stereo:
        // A custom layout carries just a name, so it is given the left and right roles of stereo.
        case Custom: return {R::Left, R::Right};
        case LtRt: return {R::Lt, R::Rt};
        case Surround51: return {R::Left, R::Right, R::Center, R::Lfe, R::LeftSurround, R::RightSurround};
        case Surround71:
            return {R::Left,         R::Right,         R::Center,           R::Lfe,
                    R::LeftSurround, R::RightSurround, R::LeftRearSurround, R::RightRearSurround};
        case Surround714:
            return {R::Left,         R::Right,         R::Center,           R::Lfe,
                    R::LeftSurround, R::RightSurround, R::LeftRearSurround, R::RightRearSurround,
                    R::LeftTopFront, R::RightTopFront, R::LeftTopRear,      R::RightTopRear};
        case Ambisonic: {
            std::vector<ChannelRole> roles;
            // Order 2 gives (2 + 1) * (2 + 1) = 9 roles, numbered 0 to 8. The highest order, 3,
            // gives 16, so the index fits the cast to 8 bits.
            const unsigned n = (value_ + 1u) * (value_ + 1u);
            for (unsigned i = 0; i < n; ++i) roles.push_back(R::ambisonic_acn(static_cast<std::uint8_t>(i)));
            return roles;
        }
        case Discrete: {
            std::vector<ChannelRole> roles;
            roles.reserve(value_);
            // Discrete roles count from 1, unlike the ambisonic ones. The counter is wider than 16
            // bits because with a count of 65535 a 16-bit i would wrap to 0 and the loop would not
            // end.
            for (unsigned i = 1; i <= value_; ++i)
                roles.push_back(R::discrete(static_cast<std::uint16_t>(i)));
            return roles;
        }
    }
    return {};
}

// Gives the size of roles() without building the list. The two must agree for each kind, because
// AudioSourceRef::validate compares a group's size with this count and then looks up each role; a
// mismatch would make it reject correct groups.
std::size_t ChannelLayout::channel_count() const {
    switch (kind_) {
        case Mono: return 1;
        case Stereo:
        case LtRt:
        case Custom: return 2;
        case Surround51: return 6;
        case Surround71: return 8;
        case Surround714: return 12;
        case Ambisonic: return static_cast<std::size_t>(value_ + 1) * static_cast<std::size_t>(value_ + 1);
        case Discrete: return value_;
    }
    return 2;
}

}  // namespace velmora::routing
