/*
 * Holds the out-of-line special members of chains and device kinds, and the placement rule, edits,
 * searches and region queries of a chain. Placement, removal, replacement and regions look at the
 * top-level spine only, while id searches, listing and renumbering descend into container slots.
 * insert and replace do not consult the typing rule, so a caller that wants it kept has to ask
 * accepts_at, insertion_for or accepts_instead_of first. Edges name devices by id, not by
 * position, which is why removing, replacing and renumbering also touch the edge list. The region
 * queries all rest on instrument_position.
 */
#include <algorithm>
#include <map>
#include <type_traits>

#include "model/devices/device.hpp"

namespace velmora::devices {

// Chain holds a vector of Device, which is still incomplete where Chain is declared, so these
// members are defined here, where Device is complete.
Chain::Chain() = default;
Chain::Chain(std::vector<Device> s, std::vector<Edge> e) : spine(std::move(s)), edges(std::move(e)) {}
Chain::Chain(const Chain&) = default;
Chain::Chain(Chain&&) noexcept = default;
Chain& Chain::operator=(const Chain&) = default;
Chain& Chain::operator=(Chain&&) noexcept = default;
Chain::~Chain() = default;

// The moves below are declared noexcept, so an alternative whose move throws would end the program
// at run time; this check makes it a build error instead.
static_assert(std::is_nothrow_move_constructible_v<DeviceKind::variant> &&
              std::is_nothrow_move_assignable_v<DeviceKind::variant>);
DeviceKind::DeviceKind() = default;
DeviceKind::DeviceKind(const DeviceKind&) = default;
DeviceKind::DeviceKind(DeviceKind&&) noexcept = default;
DeviceKind& DeviceKind::operator=(const DeviceKind&) = default;
DeviceKind& DeviceKind::operator=(DeviceKind&&) noexcept = default;
DeviceKind::~DeviceKind() = default;

// Edges are compared in order: two chains with the same edges recorded in a different order are
// unequal. Container slots bring the comparison back here for their own chains.
bool operator==(const Chain& a, const Chain& b) { return a.spine == b.spine && a.edges == b.edges; }
bool operator==(const HostedPlugin&, const HostedPlugin&) = default;
bool operator==(const Device&, const Device&) = default;

bool Device::is_hosted() const { return std::holds_alternative<HostedPlugin>(kind); }
bool Device::is_container() const { return std::holds_alternative<ContainerKind>(kind); }
const HostedPlugin* Device::hosted() const { return std::get_if<HostedPlugin>(&kind); }
const ContainerKind* Device::container() const { return std::get_if<ContainerKind>(&kind); }
ContainerKind* Device::container_mut() { return std::get_if<ContainerKind>(&kind); }
const NativeEventProcessor* Device::event_processor() const {
    return std::get_if<NativeEventProcessor>(&kind);
}

std::optional<Domain> Device::first_input() const {
    if (inputs.empty()) return std::nullopt;
    return inputs.front().domain;
}

std::optional<Domain> Device::first_output() const {
    if (outputs.empty()) return std::nullopt;
    return outputs.front().domain;
}

// A container counts one more than the deepest device in its slots: a container holding a
// container that holds one plain device gives 1 + (1 + 1) = 3.
std::size_t Device::depth() const {
    const auto* c = container();
    if (!c) return 1;
    std::size_t deepest = 0;
    for (const auto& slot : c->slots)
        for (const auto& d : slot.chain.spine) deepest = std::max(deepest, d.depth());
    return 1 + deepest;
}

namespace {

// The domain arriving at spine position p: the first output of the nearest
// device before p that has an output, else the chain's source.
Domain upstream(const std::vector<Device>& spine, std::size_t p, Domain source) {
    // The test comes before the decrement, so the body never sees a wrapped index: p = 2 visits 1,
    // then 0. Devices without outputs are looked through.
    for (std::size_t i = std::min(p, spine.size()); i-- > 0;) {
        if (auto out = spine[i].first_output()) return *out;
    }
    return source;
}

// Whether `device` may be followed by `next`.
bool fits_before(const Device& device, const Device& next) {
    // A next device without inputs takes nothing from its predecessor, so anything may precede it.
    // Unlike in upstream, a device without outputs is not looked through: it cannot stand directly
    // before one that has an input.
    const auto next_in = next.first_input();
    if (!next_in) return true;
    const auto out = device.first_output();
    return out && *out == *next_in;
}

bool is_instrument(const Device& d) {
    if (d.outputs.empty() || d.outputs.front().domain != Domain::Audio) return false;
    // all_of is true for an empty list, so without this line an audio source with no inputs would
    // count as an instrument.
    if (d.inputs.empty()) return false;
    return std::all_of(d.inputs.begin(), d.inputs.end(),
                       [](const Port& p) { return p.domain == Domain::Events; });
}

// ChainT is deduced const or mutable, so one body serves both lookups. The call on spine.front()
// only names the return type and is never evaluated, so an empty spine is fine. The result of
// `found` must test true on success, because an empty result means the search goes on.
template <class ChainT, class F>
auto find_device(ChainT& chain, DeviceId id, F&& found) -> decltype(found(chain.spine.front())) {
    for (auto& d : chain.spine) {
        if (d.id == id) return found(d);
        if (auto* c = std::get_if<ContainerKind>(&d.kind)) {
            for (auto& slot : c->slots) {
                if (auto r = find_device(slot.chain, id, found)) return r;
            }
        }
    }
    return {};
}

// Visits a container before its contents. The visitor must not add or remove devices in a spine
// being walked, since that would invalidate the loop's iterators.
template <class ChainT, class Visit>
void walk(ChainT& chain, Visit&& visit) {
    for (auto& d : chain.spine) {
        visit(d);
        if (auto* c = std::get_if<ContainerKind>(&d.kind))
            for (auto& slot : c->slots) walk(slot.chain, visit);
    }
}

}  // namespace

// Position p means in front of the device now at p, and p == spine.size() means appending. With an
// Events source and a lone instrument in the spine, an audio effect is refused at 0, where events
// arrive, and accepted at 1, where the instrument's audio arrives.
bool Chain::accepts_at(const Device& device, std::size_t p, Domain source) const {
    if (p > spine.size()) return false;
    const auto in = device.first_input();
    if (!in) return false;
    if (*in != upstream(spine, p, source)) return false;
    if (p == spine.size()) return true;
    return fits_before(device, spine[p]);
}

// upstream looks only at positions before p, so the device being replaced has no influence; the
// neighbour to satisfy is the one at p + 1.
bool Chain::accepts_instead_of(const Device& device, std::size_t p, Domain source) const {
    if (p >= spine.size()) return false;
    const auto in = device.first_input();
    if (!in) return false;
    if (*in != upstream(spine, p, source)) return false;
    if (p + 1 == spine.size()) return true;
    return fits_before(device, spine[p + 1]);
}

// Tries every position and keeps the allowed one nearest to `wanted`, or returns nothing if none
// is allowed. With wanted = 1 and only 0 and 2 allowed, both are one step away and the result is
// 2.
std::optional<std::size_t> Chain::insertion_for(const Device& device, std::size_t wanted,
                                                Domain source) const {
    std::optional<std::size_t> best;
    std::size_t best_distance = 0;
    for (std::size_t p = 0; p <= spine.size(); ++p) {
        if (!accepts_at(device, p, source)) continue;
        // Subtracting the smaller from the larger keeps the unsigned distance from wrapping.
        const std::size_t distance = p > wanted ? p - wanted : wanted - p;
        // Positions come in ascending order, so on a tie the later one (after
        // `wanted`) replaces the earlier one.
        if (!best || distance < best_distance || (distance == best_distance && p > wanted)) {
            best = p;
            best_distance = distance;
        }
    }
    return best;
}

// A position past the end appends.
void Chain::insert(std::size_t p, Device device) {
    p = std::min(p, spine.size());
    spine.insert(spine.begin() + static_cast<std::ptrdiff_t>(p), std::move(device));
}

// The id of a device inside a container slot gives nothing. The returned index is where the device
// stood, so insert can put it back, but the edges dropped here are not handed out.
std::optional<std::pair<std::size_t, Device>> Chain::remove(DeviceId id) {
    for (std::size_t i = 0; i < spine.size(); ++i) {
        if (spine[i].id != id) continue;
        Device d = std::move(spine[i]);
        spine.erase(spine.begin() + static_cast<std::ptrdiff_t>(i));
        std::erase_if(edges, [&](const Edge& e) { return e.device == id; });
        return std::pair<std::size_t, Device>{i, std::move(d)};
    }
    return std::nullopt;
}

std::optional<Device> Chain::replace(std::size_t p, Device device) {
    if (p >= spine.size()) return std::nullopt;
    // The old id is read after the swap, from the device taken out. Its edges go even if the
    // replacement carries the same id.
    Device old = std::exchange(spine[p], std::move(device));
    const DeviceId gone = old.id;
    std::erase_if(edges, [&](const Edge& e) { return e.device == gone; });
    return old;
}

void Chain::push_edge(Edge edge) { edges.push_back(std::move(edge)); }

// The pointer aims into a spine vector, so inserting or removing devices in that spine can leave
// it dangling.
const Device* Chain::device(DeviceId id) const {
    return find_device(*this, id, [](const Device& d) -> const Device* { return &d; });
}

Device* Chain::device_mut(DeviceId id) {
    return find_device(*this, id, [](Device& d) -> Device* { return &d; });
}

HostedPlugin* Chain::hosted_mut(DeviceId id) {
    Device* d = device_mut(id);
    return d ? std::get_if<HostedPlugin>(&d->kind) : nullptr;
}

std::optional<bool> Chain::set_bypassed(DeviceId id, bool flag) {
    Device* d = device_mut(id);
    if (!d) return std::nullopt;
    return std::exchange(d->bypassed, flag);
}

std::vector<const Device*> Chain::all_devices() const {
    std::vector<const Device*> out;
    walk(*this, [&](const Device& d) { out.push_back(&d); });
    return out;
}

// Old and new ids are collected first and each edge is then translated once. If ids 1 and 2 become
// 2 and 3, updating edges inside the device loop could carry an edge from 1 to 2 and on to 3. Each
// slot chain handles its own edges; an edge whose device is not in this spine keeps its id.
void Chain::reassign_ids(const std::function<DeviceId()>& fresh) {
    std::vector<std::pair<DeviceId, DeviceId>> pairs;
    for (auto& d : spine) {
        const DeviceId new_id = fresh();
        pairs.emplace_back(d.id, new_id);
        d.id = new_id;
        if (auto* c = d.container_mut())
            for (auto& slot : c->slots) slot.chain.reassign_ids(fresh);
    }
    for (auto& e : edges) {
        auto it =
            std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == e.device; });
        if (it != pairs.end()) e.device = it->second;
    }
}

const Device* Chain::instrument() const {
    auto p = instrument_position();
    return p ? &spine[*p] : nullptr;
}

std::optional<std::size_t> Chain::instrument_position() const {
    for (std::size_t i = 0; i < spine.size(); ++i)
        if (is_instrument(spine[i])) return i;
    return std::nullopt;
}

SpineRange Chain::segment(ChainRegion region, Domain source) const {
    const std::size_t n = spine.size();
    // With the instrument at position 1 of 4 devices, the regions are [0, 1), [1, 2) and [2, 4),
    // whatever the source.
    if (auto i = instrument_position()) {
        switch (region) {
            case ChainRegion::EventProcessors: return {0, *i};
            case ChainRegion::Instrument: return {*i, *i + 1};
            case ChainRegion::AudioEffects: return {*i + 1, n};
        }
    }
    // Without an instrument the whole spine falls to one region, chosen by the source: three
    // devices on an events track give EventProcessors [0, 3) and leave the others empty.
    const bool events = source == Domain::Events;
    switch (region) {
        case ChainRegion::EventProcessors: return events ? SpineRange{0, n} : SpineRange{0, 0};
        case ChainRegion::Instrument: return {0, 0};
        case ChainRegion::AudioEffects: return events ? SpineRange{0, 0} : SpineRange{0, n};
    }
    return {0, 0};
}

// Only an empty region gets a note. On an events track an empty Instrument region already means
// there is no instrument, so that case need not ask.
std::optional<std::string> Chain::segment_note(ChainRegion region, Domain source) const {
    if (!segment(region, source).empty()) return std::nullopt;
    const bool has_instrument = instrument_position().has_value();
    if (source == Domain::Events) {
        switch (region) {
            case ChainRegion::EventProcessors:
                return has_instrument ? "nothing before the instrument" : "no event processors on this track";
            case ChainRegion::Instrument: return "no instrument \u00B7 these events make no sound";
            case ChainRegion::AudioEffects:
                return has_instrument ? "nothing after the instrument"
                                      : "no audio yet \u00B7 add an instrument first";
        }
    } else {
        switch (region) {
            case ChainRegion::EventProcessors:
                return "this track carries audio \u00B7 nothing arrives as events";
            case ChainRegion::Instrument: return "this track is already audio";
            case ChainRegion::AudioEffects: return "no devices on this track";
        }
    }
    return std::nullopt;
}

bool Chain::draws(ChainRegion region, Domain source) const {
    if (!segment(region, source).empty()) return true;
    const bool events = source == Domain::Events;
    switch (region) {
        case ChainRegion::EventProcessors:
        case ChainRegion::Instrument: return events;
        case ChainRegion::AudioEffects:
            // On an events track, an empty effects region is drawn only once an instrument is
            // there to supply audio.
            return !events || (!spine.empty() && instrument_position().has_value());
    }
    return false;
}

bool Chain::takes(ChainRegion region, Domain source) const {
    // draws is also true for a region that already holds an instrument, so this region is decided
    // separately, and a second instrument is refused.
    if (region == ChainRegion::Instrument) return !instrument_position() && source == Domain::Events;
    return draws(region, source);
}

}  // namespace velmora::devices
