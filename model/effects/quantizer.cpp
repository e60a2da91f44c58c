/*
 * Pulls note starts towards a grid with swing and strength, each note under the parameters in
 * force at its original start. Notes that land at or beyond the window's end are dropped and the
 * others are cut there. The first walk records each shift by note instance; the second walk uses
 * it to move that note's controls along, while channel controls stay where they are. Both lists
 * are sorted again because moves can change their order.
 */
#include <algorithm>
#include <map>

#include "base/numbers.hpp"
#include "model/effects/effect_steps.hpp"
#include "model/events/resolved_order.hpp"

namespace velmora::effects::detail {

ResolvedEvents quantize_events(const NativeEventProcessor& self, ResolvedEvents events, std::uint64_t window,
                               double tempo, std::uint32_t rate, const ParamLookup& lookup) {
    // The shift of every note that stayed inside the window, for its per-note controls.
    std::map<NoteInstance, __int128> shifts;
    std::vector<ResolvedNote> kept;
    for (auto n : events.notes) {
        const auto eff = std::get<Quantizer>(self.automated_at(n.start, lookup).value);
        const std::uint64_t g = step_length(eff.grid, tempo, rate);
        const std::uint64_t start = n.start.value;
        const std::uint64_t k = num::round_to_u64(static_cast<double>(start) / static_cast<double>(g));
        __int128 target = static_cast<__int128>(k) * g;
        // Swing delays the odd grid steps by a percentage of the step: 50 on a grid of 6000 adds
        // 3000.
        if (k % 2 == 1)
            target += num::round_to_i64(static_cast<double>(eff.swing) * static_cast<double>(g) / 100.0);
        const double s = static_cast<double>(Level{eff.strength}.normalized());
        // Strength blends between the old start and the target: at about half, a note at 5000 with
        // its target at 6000 goes to 5500.
        const double moved =
            s * (static_cast<double>(target) - static_cast<double>(start)) + static_cast<double>(start);
        const std::uint64_t next = num::round_to_u64(moved);
        if (next >= window) continue;
        // The check above ensures next < window, so the subtraction cannot wrap.
        n.length = Samples{std::min(n.length.value, window - next)};
        shifts[n.instance] = static_cast<__int128>(next) - static_cast<__int128>(start);
        n.start = Samples{next};
        if (n.length.value > 0) kept.push_back(n);
    }
    sort_by_start(kept);
    std::vector<ResolvedControl> controls;
    // A window of 0 gives 0 here instead of wrapping.
    const std::uint64_t last = std::max<std::uint64_t>(window, 1) - 1;
    for (auto c : events.controls) {
        if (c.target.kind != ResolvedTarget::Note) {
            controls.push_back(c);
            continue;
        }
        auto it = shifts.find(c.target.note);
        // A note dropped above left no shift, so its controls are dropped too.
        if (it == shifts.end()) continue;
        const __int128 at = static_cast<__int128>(c.at.value) + it->second;
        c.at = Samples{static_cast<std::uint64_t>(std::clamp<__int128>(at, 0, last))};
        controls.push_back(c);
    }
    sort_by_time(controls);
    events.notes = std::move(kept);
    events.controls = std::move(controls);
    return events;
}

}  // namespace velmora::effects::detail
