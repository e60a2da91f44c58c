/*
 * Works out the length of a grid step in samples, copies an effect with its parameters as
 * automated at one time, and hands a batch of events to the step function of the effect the
 * variant holds.
 */
#include <algorithm>

#include "base/numbers.hpp"
#include "model/effects/effect_steps.hpp"

namespace velmora::effects {

std::uint64_t step_length(NoteRate rate, double tempo, std::uint32_t sample_rate) noexcept {
    // At tempo 120 and 48000 samples a second a beat lasts 24000 samples, so a rate whose
    // quarter_beats is 0.25 gives 6000.
    const double samples = 60.0 / tempo * quarter_beats(rate) * static_cast<double>(sample_rate);
    // At least 1, because quantize_events divides by this length.
    return std::max<std::uint64_t>(1, num::round_to_u64(samples));
}

NativeEventProcessor NativeEventProcessor::automated_at(Samples time, const ParamLookup& lookup) const {
    NativeEventProcessor copy = *this;
    // An empty lookup means no automation: the copy keeps the stored parameters.
    if (!lookup) return copy;
    for (const auto& p : params())
        if (auto v = lookup(p.index, time)) copy.set_param(p.index, *v);
    return copy;
}

ResolvedEvents NativeEventProcessor::process_automated(ResolvedEvents events, std::uint64_t window,
                                                       double tempo, std::uint32_t rate,
                                                       const ParamLookup& lookup) const {
    if (std::holds_alternative<Transposer>(value))
        return detail::transpose_events(*this, std::move(events), lookup);
    if (std::holds_alternative<Quantizer>(value))
        return detail::quantize_events(*this, std::move(events), window, tempo, rate, lookup);
    // Whatever is neither a Transposer nor a Quantizer goes to the arpeggiator.
    return detail::arpeggiate_events(*this, std::move(events), window, tempo, rate, lookup);
}

}  // namespace velmora::effects
