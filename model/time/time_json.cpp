#include "model/time/time_json.hpp"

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

std::expected<velmora::Meter, Error> Codec<velmora::Meter>::read(const Value& v) {
    // A meter array of any length but two names the record's expectation, a
    // longer one included.
    if (v.is_array() && v.items().size() > 2) {
        return std::unexpected(
            Error::invalid_length(v.items().size(), "struct Meter with 2 elements").at(v.end()));
    }
    velmora::Meter m;
    StructReader r(v, "Meter");
    r.field("beats", m.beats);
    r.field("unit", m.unit);
    if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
    return m;
}

void Codec<velmora::Meter>::write(Writer& w, velmora::Meter m) {
    w.begin_object();
    w.field("beats", m.beats);
    w.field("unit", m.unit);
    w.end_object();
}

}  // namespace velmora::json
