/*
 * Answers whether a span's tail can add frames, whether a renderer can write a rate, and what text
 * describes a failed render.
 */
#include "model/delivery/offline_render.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velmora::delivery {

bool RenderSpan::tail_adds_frames() const {
    switch (tail.kind) {
        case Tail::None: return false;
        case Tail::Fixed: return tail.length.value > 0;
        case Tail::UntilQuiet: return tail.cap.value > 0;
    }
    return false;
}

bool RateSupport::can_write(std::uint32_t session_rate, std::uint32_t wanted) const {
    if (session_rate == wanted) return true;
    if (const auto* rates = std::get_if<Rates>(&value))
        return std::ranges::find(rates->hz, wanted) != rates->hz.end();
    // Reached with the session-only alternative, which has no list to search.
    return false;
}

std::string RenderError::label() const {
    if (std::holds_alternative<Cancelled>(value)) return "cancelled";
    if (std::holds_alternative<Unavailable>(value)) return "this build can't render audio";
    // Dividing by 1000.0 keeps the fraction, so 44100 prints as "44.1".
    if (const auto* rate = std::get_if<RateConversion>(&value))
        return fmt::format("this build can't convert {:.1f} kHz to {:.1f} kHz", rate->from / 1000.0,
                           rate->to / 1000.0);
    // The three returns above leave Other as the remaining alternative, so std::get finds it.
    return std::get<Other>(value).text;
}

}  // namespace velmora::delivery
