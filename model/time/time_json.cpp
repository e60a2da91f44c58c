/*
 * Converts the musical time values to and from JSON. Samples, Ticks and Tempo each borrow the
 * codec of the number they wrap: a read passes that codec's error on unchanged, and a write puts
 * out the bare value. Meter goes through the record helpers instead, after a check on array
 * length.
 */
#include "model/time/time_json.hpp"

#include "base/json/json.hpp"

namespace velmora::json {

std::expected<velmora::Samples, Error> Codec<velmora::Samples>::read(const Value& v) {
    auto r = Codec<std::uint64_t>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return velmora::Samples{*r};
}

void Codec<velmora::Samples>::write(Writer& w, velmora::Samples s) { w.u64(s.value); }

std::expected<velmora::Ticks, Error> Codec<velmora::Ticks>::read(const Value& v) {
    auto r = Codec<std::uint64_t>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return velmora::Ticks{*r};
}

void Codec<velmora::Ticks>::write(Writer& w, velmora::Ticks t) { w.u64(t.value); }

std::expected<velmora::Tempo, Error> Codec<velmora::Tempo>::read(const Value& v) {
    auto r = Codec<double>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    velmora::Tempo t;
    t.value = *r;
    return t;
}

void Codec<velmora::Tempo>::write(Writer& w, velmora::Tempo t) { w.f64(t.value); }

// One list serves both directions, so a name changed here changes reading and writing together.
constexpr auto meter_fields = [](auto& f, auto& x) { f.field("beats", x.beats).field("unit", x.unit); };

std::expected<velmora::Meter, Error> Codec<velmora::Meter>::read(const Value& v) {
    // A meter array of any length but two names the record's expectation, a
    // longer one included.
    if (v.is_array() && v.items().size() > 2) {
        // [3, 4, 8] is refused here with length 3, while [3] goes on to read_record.
        return std::unexpected(
            Error::invalid_length(v.items().size(), "struct Meter with 2 elements").at(v.end()));
    }
    return read_record<velmora::Meter>(v, "Meter", meter_fields);
}

void Codec<velmora::Meter>::write(Writer& w, velmora::Meter m) { write_record(w, m, meter_fields); }

}  // namespace velmora::json
