/*
 * Turns the words an agent writes into typed values, each reader giving an empty optional for text
 * it cannot read. The fixed words go through one helper that folds ASCII case, while times,
 * numbers, keys and plug-in identities are handed to the parsers of their own types. The readers
 * keep no state, and only the time reader looks at the session, for its timing.
 */
#include "model/catalog/readers.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/time/clock.hpp"

namespace velmora::catalog {
namespace {

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

// `lower` must already be lower case, because only `a` is folded. Bytes outside A to Z are
// compared as they stand.
bool equals_ascii_folded(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = is_ascii_upper(a[i]) ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<Samples> parse_time(std::string_view text, const Session& session) {
    const ClockBasis basis = session::basis_of(session);
    // The order decides ties: a text that two clocks could read goes to the earlier one.
    for (Clock clock : {Clock::Bars, Clock::Timecode, Clock::Time, Clock::Samples})
        if (auto at = clock.parse(text, basis)) return at;
    // Seconds with a unit, as the position note itself shows them.
    const std::string_view trimmed = text::trim(text);
    // The size test keeps a lone "s" from reaching the clock as an empty text.
    if (trimmed.size() > 1 && trimmed.back() == 's')
        return Clock(Clock::Time).parse(trimmed.substr(0, trimmed.size() - 1), basis);
    return std::nullopt;
}

std::optional<ClipEdge> parse_edge(std::string_view text) {
    if (equals_ascii_folded(text, "start")) return ClipEdge::Start;
    if (equals_ascii_folded(text, "end")) return ClipEdge::End;
    return std::nullopt;
}

std::optional<TrackTemplate> parse_template(std::string_view text) {
    if (equals_ascii_folded(text, "audio")) return TrackTemplate::Audio;
    if (equals_ascii_folded(text, "instrument")) return TrackTemplate::Instrument;
    if (equals_ascii_folded(text, "aux")) return TrackTemplate::Aux;
    return std::nullopt;
}

std::optional<library::Shelf> parse_shelf(std::string_view text) {
    // A shelf left out of this list cannot be read, whatever its key.
    for (library::Shelf shelf : {library::Shelf::Events, library::Shelf::Instruments, library::Shelf::Effects,
                                 library::Shelf::Media})
        if (equals_ascii_folded(text, library::key(shelf))) return shelf;
    return std::nullopt;
}

std::optional<KeyChoice> parse_key(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    if (equals_ascii_folded(trimmed, "project")) return KeyChoice{KeyChoice::Project{}};
    if (auto key = Key::parse(trimmed)) return KeyChoice{*key};
    return std::nullopt;
}

std::optional<ItemRef> parse_item_ref(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    // Splits at the first colon, so "plugin:a:b" leaves "a:b" for the identity parser. The kind is
    // matched in exact case: "Device:3" is not read.
    const std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view kind = trimmed.substr(0, colon);
    const std::string_view rest = trimmed.substr(colon + 1);
    if (kind == "device" || kind == "media") {
        const auto row = num::parse_int<std::uint64_t>(rest);
        if (!row) return std::nullopt;
        if (kind == "device") return ItemRef{ItemRef::Device{*row}};
        return ItemRef{ItemRef::Media{*row}};
    }
    if (kind == "plugin") {
        if (auto id = plugins::PluginId::parse(rest)) return ItemRef{*id};
    }
    return std::nullopt;
}

}  // namespace velmora::catalog
