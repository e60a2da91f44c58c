// Channel roles and layouts: the named channels of a multichannel signal and maps keyed by role.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::routing {

// The purpose of one channel of a layout. Roles order by kind first and, for
// the two numbered kinds, by their number; maps keyed by role use that order.
struct ChannelRole {
    enum Kind : std::uint8_t {
        Mono,
        Left,
        Right,
        Center,
        Lfe,
        LeftSurround,
        RightSurround,
        LeftRearSurround,
        RightRearSurround,
        LeftTopFront,
        RightTopFront,
        LeftTopRear,
        RightTopRear,
        Lt,
        Rt,
        AmbisonicAcn,  // number: ACN index (u8)
        Discrete,      // number: channel number counted from 1 (u16)
    };
    static constexpr std::size_t kind_count = 17;

    Kind kind = Mono;
    std::uint16_t number = 0;  // zero unless kind is AmbisonicAcn or Discrete

    constexpr ChannelRole() = default;
    // A role without data. Passing a numbered kind gives number 0.
    constexpr ChannelRole(Kind k) : kind(k) {}  // NOLINT(google-explicit-constructor)
    static constexpr ChannelRole ambisonic_acn(std::uint8_t acn) {
        ChannelRole r(AmbisonicAcn);
        r.number = acn;
        return r;
    }
    static constexpr ChannelRole discrete(std::uint16_t n) {
        ChannelRole r(Discrete);
        r.number = n;
        return r;
    }

    constexpr bool is_numbered() const { return kind == AmbisonicAcn || kind == Discrete; }

    // "L", "Ls", "ACN 3", "D2".
    std::string label() const;
    // The serialized name of the kind: "left", "ambisonic_acn".
    std::string_view serialized_name() const;
    // Debug form: "Left", "AmbisonicAcn(3)", "Discrete(2)".
    std::string debug() const;

    friend constexpr bool operator==(const ChannelRole&, const ChannelRole&) = default;
    friend constexpr std::strong_ordering operator<=>(const ChannelRole& a, const ChannelRole& b) {
        if (auto c = static_cast<int>(a.kind) <=> static_cast<int>(b.kind); c != 0) return c;
        return a.number <=> b.number;
    }
};

// The serialized names of the 17 role kinds, in kind order.
const std::vector<std::string_view>& channel_role_names();

// Per-channel maps (mono files of a channel group, panner positions) hold and
// iterate their entries in role order.
template <class T>
using RoleMap = std::map<ChannelRole, T>;

// A named channel layout.
class ChannelLayout {
public:
    enum Kind : std::uint8_t {
        Mono,
        Stereo,
        LtRt,
        Surround51,
        Surround71,
        Surround714,
        Ambisonic,  // order 0..3
        Discrete,   // count 1..65535
        Custom,     // any other identifier; two channels, left and right
    };

    // Stereo: the layout a stored record takes when its layout key is absent.
    ChannelLayout() = default;

    static ChannelLayout mono() { return ChannelLayout(Mono); }
    static ChannelLayout stereo() { return ChannelLayout(Stereo); }
    static ChannelLayout lt_rt() { return ChannelLayout(LtRt); }
    static ChannelLayout surround51() { return ChannelLayout(Surround51); }
    static ChannelLayout surround71() { return ChannelLayout(Surround71); }
    static ChannelLayout surround714() { return ChannelLayout(Surround714); }
    // None above order 3.
    static std::optional<ChannelLayout> ambisonic(std::uint8_t order);
    // None for a count of 0.
    static std::optional<ChannelLayout> discrete(std::uint16_t count);
    static ChannelLayout custom(std::string name);

    // Never fails: text that names no other layout is a Custom layout.
    static ChannelLayout from_identifier(std::string_view text);

    Kind kind() const { return kind_; }
    // Ambisonic order or discrete count; 0 for the other kinds.
    std::uint16_t value() const { return value_; }
    // The name of a Custom layout; empty for the other kinds.
    const std::string& name() const { return name_; }

    std::string identifier() const;
    std::vector<ChannelRole> roles() const;
    std::size_t channel_count() const;

    friend bool operator==(const ChannelLayout&, const ChannelLayout&) = default;

private:
    explicit ChannelLayout(Kind k) : kind_(k) {}

    Kind kind_ = Stereo;
    std::uint16_t value_ = 0;
    std::string name_;
};

}  // namespace velmora::routing
