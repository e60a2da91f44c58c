/*
 * Reads and writes a note effect as a JSON object with one key, which names the effect and holds
 * an object of its settings. Reading resolves that key to an index first and lets the index choose
 * which settings to parse. Enumerated settings travel as their stored names, the others as
 * integers in their raw stored form, not as normalized values.
 */
#include "model/effects/native_event_processor_json.hpp"

#include <array>
#include <string_view>

#include "base/json/json.hpp"

namespace velmora::json {

using velmora::effects::Arpeggiator;
using velmora::effects::ArpPattern;
using velmora::effects::NativeEventProcessor;
using velmora::effects::NoteRate;
using velmora::effects::Quantizer;
using velmora::effects::Scale;
using velmora::effects::Transposer;

namespace {

// The order fixes the case numbers in read_payload, and the spellings must match the keys that
// write emits; change all three together.
constexpr std::array<std::string_view, 3> kVariantNames{"arpeggiator", "quantize", "transpose"};
using velmora::effects::kArpPatternJsonNames;
using velmora::effects::kNoteRateJsonNames;
using velmora::effects::kScaleJsonNames;

// The returned lambda holds a reference to the table, so it must be given one that outlives it,
// such as the namespace-scope name arrays.
template <class E, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
    return [&names](const Value& v) { return read_enum<E>(v, names); };
}

// Each case fills a default-constructed effect field by field and wraps it only after finish()
// reports success, so a failed read yields the error and no half-filled effect. The default case
// stands for index 2, the transposer.
std::expected<NativeEventProcessor, Error> read_payload(std::size_t index, const Value& d) {
    switch (index) {
        case 0: {
            Arpeggiator a;
            StructReader r(d, "Arpeggiator");
            r.field_with("rate", a.rate, enum_reader<NoteRate>(kNoteRateJsonNames))
                .field("octaves", a.octaves)
                .field("gate", a.gate)
                .field_with("pattern", a.pattern, enum_reader<ArpPattern>(kArpPatternJsonNames));
            if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
            return NativeEventProcessor{a};
        }
        case 1: {
            Quantizer q;
            StructReader r(d, "Quantizer");
            r.field_with("grid", q.grid, enum_reader<NoteRate>(kNoteRateJsonNames))
                .field("strength", q.strength)
                .field("swing", q.swing);
            if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
            return NativeEventProcessor{q};
        }
        default: {
            Transposer t;
            StructReader r(d, "Transposer");
            r.field("semitones", t.semitones)
                .field_with("scale", t.scale, enum_reader<Scale>(kScaleJsonNames));
            if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
            return NativeEventProcessor{t};
        }
    }
}

}  // namespace

// The variant has to be known before its data can be parsed, so a failure there returns early and
// read_payload does not run.
std::expected<NativeEventProcessor, Error> Codec<NativeEventProcessor>::read(const Value& v) {
    VariantReader r(v, kVariantNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    return r.data("newtype variant", [&](const Value& d) { return read_payload(*index, d); });
}

// The variant holds one alternative, so one branch runs and the outer object gets one key, for
// example {"transpose":{"semitones":-5,"scale":"minor"}}.
void Codec<NativeEventProcessor>::write(Writer& w, const NativeEventProcessor& p) {
    w.begin_object();
    if (const auto* a = std::get_if<Arpeggiator>(&p.value)) {
        w.key("arpeggiator");
        w.begin_object();
        w.key("rate");
        w.string(velmora::effects::json_name(a->rate));
        w.key("octaves");
        w.u64(a->octaves);
        w.key("gate");
        w.u64(a->gate);
        w.key("pattern");
        w.string(velmora::effects::json_name(a->pattern));
        w.end_object();
    } else if (const auto* q = std::get_if<Quantizer>(&p.value)) {
        w.key("quantize");
        w.begin_object();
        w.key("grid");
        w.string(velmora::effects::json_name(q->grid));
        w.key("strength");
        w.u64(q->strength);
        w.key("swing");
        // Swing can be negative, as can semitones below, so both go out as signed numbers.
        w.i64(q->swing);
        w.end_object();
    } else if (const auto* t = std::get_if<Transposer>(&p.value)) {
        w.key("transpose");
        w.begin_object();
        w.key("semitones");
        w.i64(t->semitones);
        w.key("scale");
        w.string(velmora::effects::json_name(t->scale));
        w.end_object();
    }
    w.end_object();
}

}  // namespace velmora::json
