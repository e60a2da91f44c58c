/*
 * Brings control points into the form a lane requires and reads the lane's value at a tick. The
 * ControlLane constructor sorts the points, drops later ones at an equal time and renews unusable
 * ids; from passes through it too. value_at relies on the resulting order for its binary search
 * and on the distinct times for its interpolation.
 */
#include "model/events/note.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/numbers.hpp"

namespace velmora {

bool Note::well_formed() const { return length.value > 0 && velocity.value > 0 && pitch.semitone <= 127; }

ControlLane::ControlLane(ControlTarget target, VoiceId voice, std::vector<ControlPoint> points)
    : target_(target), voice_(voice) {
    std::stable_sort(points.begin(), points.end(),
                     [](const ControlPoint& a, const ControlPoint& b) { return a.at < b.at; });
    points_.reserve(points.size());
    for (const ControlPoint& p : points) {
        // After the sort equal times are neighbours, so comparing with the last kept point is
        // enough. The stable sort leaves the one given first in front.
        if (!points_.empty() && points_.back().at == p.at) continue;
        points_.push_back(p);
    }
    std::uint32_t highest = 0;
    for (const ControlPoint& p : points_) highest = std::max(highest, p.id);
    // Fresh ids count up from above the largest kept id. Past the largest 32-bit
    // id they wrap, and then skip 0 and every id a kept point holds, so a lane
    // never ends up with two equal ids.
    std::uint32_t next = highest + 1;
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(points_.size());
    std::unordered_set<std::uint32_t> kept_ids;
    for (const ControlPoint& p : points_) kept_ids.insert(p.id);
    for (ControlPoint& p : points_) {
        // The first holder of an id keeps it: ids 3, 3, 0 come out as 3, 4, 5.
        if (p.id == 0 || seen.contains(p.id)) {
            while (next == 0 || seen.contains(next) || kept_ids.contains(next)) ++next;
            p.id = next++;
        }
        seen.insert(p.id);
    }
}

ControlLane ControlLane::from(ControlLaneRepr repr) {
    return ControlLane(repr.target, repr.voice, std::move(repr.points));
}

Level ControlLane::value_at(Ticks t) const {
    auto it = std::upper_bound(points_.begin(), points_.end(), t,
                               [](Ticks v, const ControlPoint& p) { return v < p.at; });
    // An empty lane ends here as well, since its begin equals its end.
    if (it == points_.begin()) {
        return Level{static_cast<std::uint16_t>(target_.kind == ControlTarget::Bend ? 32768 : 0)};
    }
    const ControlPoint& a = *(it - 1);
    // After the last point its value holds, whatever its shape.
    if (it == points_.end()) return a.value;
    const ControlPoint& b = *it;
    float f = 0.0f;
    if (b.at.value != a.at.value) {
        f = static_cast<float>(t.value - a.at.value) / static_cast<float>(b.at.value - a.at.value);
    }
    f = std::min(f, 1.0f);
    switch (a.shape.kind) {
        case Shape::Hold: return a.value;
        case Shape::Linear: break;
        case Shape::Bend:
            // The tension sets an exponent: 0 gives 1, a straight line; 50 gives 2, so half way
            // along the segment f is 0.25; -50 gives 0.5, which rises early.
            f = std::pow(f, std::exp2(static_cast<float>(a.shape.tension.value) / 50.0f));
            break;
    }
    const float av = a.value.normalized();
    const float bv = b.value.normalized();
    return Level::from_normalized(av + (bv - av) * f);
}

// Takes the corners in any order, so a drag up or to the left gives the same region as its
// reverse.
NoteRegion::NoteRegion(Ticks time_a, std::uint8_t key_a, Ticks time_b, std::uint8_t key_b)
    : from(std::min(time_a, time_b)),
      to(std::max(time_a, time_b)),
      low(std::min(key_a, key_b)),
      high(std::max(key_a, key_b)) {}

}  // namespace velmora
