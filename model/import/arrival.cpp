/*
 * Builds the record of a file coming in for import: first a waiting arrival, then one whose
 * reading holds the probe's profile or its error. Each reading fills just the member that belongs
 * to its kind, and the channel question looks at that reading alone.
 */
#include "model/import/arrival.hpp"

#include "base/text.hpp"
#include "model/import/channel_decision.hpp"

namespace velmora::import {

ArrivalReading ArrivalReading::failed(MediaError e) { return {Kind::Failed, std::move(e), {}, {}}; }
ArrivalReading ArrivalReading::waiting() { return {}; }
ArrivalReading ArrivalReading::media(MediaProfile p) { return {Kind::Media, {}, std::move(p), {}}; }
ArrivalReading ArrivalReading::read_events(std::shared_ptr<const ImportedEvents> e) {
    return {Kind::Events, {}, {}, std::move(e)};
}

Arrival Arrival::waiting(std::string_view name, std::string_view path) {
    return Arrival{ArrivalReading::waiting(), text::from_utf8_lossy(name), text::from_utf8_lossy(path)};
}

Arrival Arrival::read(std::string_view name, std::string_view path,
                      std::expected<MediaProfile, MediaError> outcome) {
    // Starting from the waiting form gives both results the same UTF-8 repair of name and path.
    Arrival arrival = waiting(name, path);
    arrival.reading = outcome ? ArrivalReading::media(std::move(*outcome))
                              : ArrivalReading::failed(std::move(outcome.error()));
    return arrival;
}

bool waits_for_channel_decision(const Arrival& arrival) {
    // The empty check must precede front(). Only the first audio stream decides, so a discrete
    // second stream doesn't make the file wait.
    if (arrival.reading.kind != ArrivalReading::Media || arrival.reading.profile.audio.empty()) return false;
    const auto kind = arrival.reading.profile.audio.front().layout.kind();
    return kind == routing::ChannelLayout::Discrete || kind == routing::ChannelLayout::Custom;
}

}  // namespace velmora::import
