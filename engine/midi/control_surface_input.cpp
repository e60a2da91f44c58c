/*
 * Decides whether a controller message belongs to the control surface and, if so, decodes its
 * value and sends it on. controller_profile gives a port's known elements; offer_to_surface looks
 * the controller up there and takes the coding from learn mode, a claim or the profile, in that
 * order.
 */
#include "engine/midi/control_surface_input.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "model/events/scalars.hpp"

namespace velmora::engine {
namespace {

using control::encoding::Encoding;

bool names_op1(std::string_view port_name) {
    std::string lower(port_name);
    std::ranges::transform(lower, lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower.find("op-1") != std::string::npos;
}

}  // namespace

ControllerProfile controller_profile(std::string_view port_name) {
    if (names_op1(port_name)) {
        return {{1, {"dial.blue", Encoding::RelativeTwosComplement}},
                {2, {"dial.green", Encoding::RelativeTwosComplement}},
                {3, {"dial.white", Encoding::RelativeTwosComplement}},
                {4, {"dial.orange", Encoding::RelativeTwosComplement}}};
    }
    return {{7, {"fader.1", Encoding::Absolute}}, {10, {"vpot.1", Encoding::Absolute}}};
}

bool offer_to_surface(PortShared& shared, std::string_view port_name, control::SurfaceId source_id,
                      const ControllerProfile& profile, std::span<const std::uint8_t> message) {
    // The mask removes the channel, so 0xB0 and 0xB3 are treated alike.
    if (message.size() < 3 || (message[0] & 0xF0) != 0xB0) return false;
    if (!shared.generic_profile_matches(port_name)) return false;
    const std::uint8_t controller = message[1];
    const std::uint8_t value = message[2];
    const auto known = profile.find(controller);
    std::string element = known != profile.end() ? known->second.element
                                                 : fmt::format("cc.{}", static_cast<unsigned>(controller));

    control::SurfaceValue decoded;
    // Learn mode skips claims and profile, so an unknown controller is captured too.
    if (shared.learn.load(std::memory_order_relaxed)) {
        decoded = control::SurfaceValue::absolute(Level::from_midi(value));
    } else {
        std::optional<Encoding> claimed;
        {
            // The claim is copied out, so the lock is released before decoding and sending.
            std::lock_guard lock(shared.claims.mutex);
            if (auto device = shared.claims.by_source.find(source_id);
                device != shared.claims.by_source.end()) {
                if (auto claim = device->second.find(element); claim != device->second.end()) {
                    claimed = claim->second;
                }
            }
        }
        // Past this line a controller without a claim is in the profile, which makes the
        // dereference below valid.
        if (!claimed && known == profile.end()) return false;
        decoded = control::encoding::decode(claimed ? *claimed : known->second.encoding, value);
    }
    shared.surface_inputs.send(control::SurfaceInput{decoded, std::move(element), source_id, std::nullopt});
    return true;
}

}  // namespace velmora::engine
