/*
 * Runs resolved events through a chain's event stages and reports which stages take part.
 * Processing and the hosted check follow the spine in order, skip bypassed devices and enter a
 * container only when its first input carries events. Collecting the live processors enters any
 * container that is not bypassed, whatever its ports.
 */
#include <algorithm>

#include "base/numbers.hpp"
#include "model/devices/device.hpp"

namespace velmora::devices {
namespace {

void collect_live(const Chain& chain, std::vector<NativeEventProcessor>& out) {
    for (const auto& d : chain.spine) {
        if (d.bypassed) continue;
        if (const auto* p = d.event_processor()) out.push_back(*p);
        if (const auto* c = d.container())
            for (const auto& slot : c->slots) collect_live(slot.chain, out);
    }
}

// A note's velocity on the 0..127 scale.
std::uint8_t velocity_127(Level v) {
    const float scaled = v.normalized() * 127.0f;
    return num::round_to<std::uint8_t>(scaled);
}

// A missing zone admits every value. Both ends belong to the zone: 60 to 72 admits 60 and 72,
// while a zone with lo above hi admits nothing.
bool in(const std::optional<Range>& zone, std::uint8_t x) {
    return !zone || (zone->lo <= x && x <= zone->hi);
}

bool in_zones(const ChainSlot& slot, const ResolvedNote& note) {
    return in(slot.key, note.pitch.semitone) && in(slot.vel, velocity_127(note.velocity)) && in(slot.sel, 0);
}

// Both first ports must carry events, so a hosted instrument, events in and audio out, does not
// count.
bool hosted_stage(const Device& d, const std::function<bool(const Device&)>& projectable) {
    return d.is_hosted() && d.first_input() == Domain::Events && d.first_output() == Domain::Events &&
           (!projectable || projectable(d));
}

}  // namespace

std::vector<NativeEventProcessor> Chain::live_event_processors() const {
    std::vector<NativeEventProcessor> out;
    collect_live(*this, out);
    return out;
}

ResolvedEvents Chain::process_events_automated(ResolvedEvents events, std::uint64_t window, double tempo,
                                               std::uint32_t rate, const ChainLookup& lookup) const {
    for (const auto& d : spine) {
        if (d.bypassed) continue;
        if (const auto* p = d.event_processor()) {
            const DeviceId id = d.id;
            effects::ParamLookup own;
            // Without a lookup, `own` stays empty. Otherwise it fixes this device's id, so the
            // processor asks by parameter and time alone. Holding `lookup` by reference is fine
            // because `own` lives only for this loop pass.
            if (lookup) {
                own = [&lookup, id](std::uint64_t param, Samples time) -> std::optional<double> {
                    auto level = lookup(id, param, time);
                    if (!level) return std::nullopt;
                    return static_cast<double>(level->normalized());
                };
            }
            events = p->process_automated(std::move(events), window, tempo, rate, own);
            continue;
        }
        const auto* c = d.container();
        if (!c || d.first_input() != Domain::Events) continue;
        // The first callback decides by zone whether a slot takes a note; the second runs that
        // slot's chain recursively with the same window, tempo, rate and lookup.
        events = play_branches(
            events, c->slots.size(),
            [&](std::size_t i, const ResolvedNote& n) { return in_zones(c->slots[i], n); },
            [&](std::size_t i, ResolvedEvents input) {
                return c->slots[i].chain.process_events_automated(std::move(input), window, tempo, rate,
                                                                  lookup);
            });
    }
    return events;
}

bool Chain::has_hosted_event_processor(const std::function<bool(const Device&)>& projectable) const {
    for (const auto& d : spine) {
        if (d.bypassed) continue;
        if (hosted_stage(d, projectable)) return true;
        const auto* c = d.container();
        if (c && d.first_input() == Domain::Events) {
            for (const auto& slot : c->slots)
                if (slot.chain.has_hosted_event_processor(projectable)) return true;
        }
    }
    return false;
}

}  // namespace velmora::devices
