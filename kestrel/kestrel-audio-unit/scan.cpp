/*
 * Keeps a cache of what a scan program reported about each Audio Unit, and runs that program again
 * only where the cache gives no usable answer. scan_components prunes the cache, picks the
 * components to probe and has probe_one run the program in a child process, so a crashing unit
 * ends up as a recorded outcome. The program's report and the cached copy of it go through the
 * same ComponentProbe codec, so the two formats change together. The JSON readers come in pairs
 * with the writers and hand the first error upwards; ScanCache::load turns it into an empty cache.
 * Nothing here saves on its own: the caller loads, scans, then saves.
 */
#include "kestrel/kestrel-audio-unit/scan.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/core.h>

#include "base/atomic_file.hpp"
#include "base/child_process.hpp"
#include "base/error.hpp"
#include "base/json/record.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"

namespace kestrel::audio_unit::scan {

namespace {

// One invalid byte drops the whole text. In probe_one a damaged report then fails as unreadable
// JSON, and damaged error output gives way to the exit status text.
std::string utf8_or_empty(std::string text) {
    return velmora::text::is_valid_utf8(text) ? std::move(text) : std::string();
}

ScanOutcome failed(std::string text) { return ScanOutcome{ScanOutcome::Kind::Failed, {}, std::move(text)}; }

namespace json = velmora::json;

// The position of each name equals the value of its ScanOutcome::Kind: write_outcome indexes by
// the kind and read_outcome casts the index back. Reordering one without the other would swap
// outcomes in stored caches.
constexpr std::string_view kOutcomeNames[] = {"Probed", "Failed", "TimedOut", "Crashed"};
// read_key tests for position 1, so TripleOnly has to stay second.
constexpr std::string_view kKeyNames[] = {"Version", "TripleOnly"};

// The JSON key of the type is "component_type", not the member's name; read_triple expects the
// same three keys.
void write_triple(json::Writer& w, const ComponentTriple& triple) {
    w.begin_object();
    w.key("component_type");
    four_cc_json::write(w, triple.type);
    w.key("subtype");
    four_cc_json::write(w, triple.subtype);
    w.key("manufacturer");
    four_cc_json::write(w, triple.manufacturer);
    w.end_object();
}

std::expected<ComponentTriple, json::Error> read_triple(const json::Value& v) {
    ComponentTriple triple;
    json::StructReader r(v, "ComponentTriple");
    // Builds a reader bound to one member by reference. On a bad code the member keeps its 0 and
    // the error goes back through the StructReader.
    const auto code_into = [](std::uint32_t& out) {
        return [&out](const json::Value& value) -> std::expected<void, json::Error> {
            auto code = four_cc_json::read(value);
            if (!code) return std::unexpected(std::move(code.error()));
            out = *code;
            return {};
        };
    };
    r.field_with("component_type", code_into(triple.type));
    r.field_with("subtype", code_into(triple.subtype));
    r.field_with("manufacturer", code_into(triple.manufacturer));
    // The field calls above are not checked one by one; the result or the error comes out of
    // finish, so it has to come last.
    return r.finish(std::move(triple));
}

void write_component(json::Writer& w, const ComponentInfo& info) {
    w.begin_object();
    w.key("triple");
    write_triple(w, info.triple);
    w.field("name", info.name);
    w.field("version", info.version);
    w.field("is_v3", info.is_v3);
    w.field("can_load_in_process", info.can_load_in_process);
    w.field("requires_async", info.requires_async);
    w.end_object();
}

std::expected<ComponentInfo, json::Error> read_component(const json::Value& v) {
    ComponentInfo info;
    json::StructReader r(v, "ComponentInfo");
    r.field_with("triple", [&info](const json::Value& value) -> std::expected<void, json::Error> {
        auto triple = read_triple(value);
        if (!triple) return std::unexpected(std::move(triple.error()));
        info.triple = *triple;
        return {};
    });
    r.field("name", info.name);
    r.field("version", info.version);
    r.field("is_v3", info.is_v3);
    r.field("can_load_in_process", info.can_load_in_process);
    r.field("requires_async", info.requires_async);
    return r.finish(std::move(info));
}

// A key without a version is the bare string "TripleOnly"; one with version 65536 is the object
// {"Version": 65536}.
void write_key(json::Writer& w, const ScanKey& key) {
    if (!key.version) {
        w.string("TripleOnly");
        return;
    }
    w.begin_object();
    w.field("Version", *key.version);
    w.end_object();
}

// A stored version of 0 is accepted here, though scan_components does not write one. It matches no
// component there, so such a record is probed again.
std::expected<ScanKey, json::Error> read_key(const json::Value& v) {
    json::VariantReader r(v, kKeyNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    if (*index == 1) {
        if (auto unit = r.unit(); !unit) return std::unexpected(std::move(unit.error()));
        return ScanKey{};
    }
    auto version = r.newtype<std::uint32_t>();
    if (!version) return std::unexpected(std::move(version.error()));
    return ScanKey{*version};
}

// Only the part that belongs to the kind is written: the probe for Probed, the text for Failed and
// Crashed, nothing but the name for TimedOut. A probe or text set beside the wrong kind is lost on
// saving.
void write_outcome(json::Writer& w, const ScanOutcome& outcome) {
    switch (outcome.kind) {
        case ScanOutcome::Kind::Probed:
            w.begin_object();
            w.field("Probed", outcome.probe);
            w.end_object();
            return;
        case ScanOutcome::Kind::TimedOut: w.string("TimedOut"); return;
        case ScanOutcome::Kind::Failed:
        case ScanOutcome::Kind::Crashed:
            w.begin_object();
            w.field(kOutcomeNames[static_cast<std::size_t>(outcome.kind)], outcome.text);
            w.end_object();
            return;
    }
}

std::expected<ScanOutcome, json::Error> read_outcome(const json::Value& v) {
    json::VariantReader r(v, kOutcomeNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    switch (*index) {
        case 0: {
            auto probe = r.newtype<ComponentProbe>();
            if (!probe) return std::unexpected(std::move(probe.error()));
            return ScanOutcome{ScanOutcome::Kind::Probed, std::move(*probe), {}};
        }
        case 2: {
            if (auto unit = r.unit(); !unit) return std::unexpected(std::move(unit.error()));
            return ScanOutcome{ScanOutcome::Kind::TimedOut, {}, {}};
        }
        // Failed (1) and Crashed (3) both carry one string, so the index itself gives the kind. A
        // new outcome with another payload needs its own case, or it would be read as a string
        // here.
        default: {
            auto text = r.newtype<std::string>();
            if (!text) return std::unexpected(std::move(text.error()));
            return ScanOutcome{static_cast<ScanOutcome::Kind>(*index), {}, std::move(*text)};
        }
    }
}

std::expected<ScanRecord, json::Error> read_record(const json::Value& v) {
    ScanRecord record;
    json::StructReader r(v, "ScanRecord");
    r.field_with("component", [&record](const json::Value& value) -> std::expected<void, json::Error> {
        auto component = read_component(value);
        if (!component) return std::unexpected(std::move(component.error()));
        record.component = std::move(*component);
        return {};
    });
    r.field_with("key", [&record](const json::Value& value) -> std::expected<void, json::Error> {
        auto key = read_key(value);
        if (!key) return std::unexpected(std::move(key.error()));
        record.key = *key;
        return {};
    });
    r.field_with("outcome", [&record](const json::Value& value) -> std::expected<void, json::Error> {
        auto outcome = read_outcome(value);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        record.outcome = std::move(*outcome);
        return {};
    });
    return r.finish(std::move(record));
}

// One unreadable record fails the whole read, and with it the cache; records are not skipped
// singly. The version is only read here, load judges it.
std::expected<ScanCache, json::Error> read_cache(const json::Value& v) {
    ScanCache cache;
    json::StructReader r(v, "ScanCache");
    r.field("version", cache.version);
    r.field_with("records", [&cache](const json::Value& records) -> std::expected<void, json::Error> {
        if (!records.is_array()) return std::unexpected(json::Error::invalid_type(records, "a sequence"));
        for (const json::Value& item : records.items()) {
            auto record = read_record(item);
            if (!record) return std::unexpected(std::move(record.error()));
            cache.records.push_back(std::move(*record));
        }
        return {};
    });
    return r.finish(std::move(cache));
}

}  // namespace

// Any failure gives a default cache, which already has version 1 and can be filled and saved as it
// is. The price is that the next scan probes each listed component again.
ScanCache ScanCache::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    auto cache = json::parse(text);
    if (!cache) return {};
    auto read = read_cache(*cache);
    if (!read || read->version != 1) return {};
    // The value sits inside the expected, so without the move the records would be copied.
    return std::move(*read);
}

// The version member is written as it stands; a cache saved with anything but 1 would load as
// empty.
std::expected<void, std::error_code> ScanCache::save(const std::filesystem::path& path) const {
    json::Writer w(true);
    w.begin_object();
    w.field("version", version);
    w.key("records");
    w.begin_array();
    for (const ScanRecord& record : records) {
        w.begin_object();
        w.key("component");
        write_component(w, record.component);
        w.key("key");
        write_key(w, record.key);
        w.key("outcome");
        write_outcome(w, record.outcome);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    // Checked before the file is written. Text taken from the scan program has passed through
    // utf8_or_empty, which this relies on.
    velmora::invariant(!w.invalid_text().has_value(), "scan cache serializes");

    return velmora::write_atomically(path, w.str());
}

// The pointer leads into records: adding, erasing or replacing records can invalidate it or change
// what it shows. Null when the triple has no record.
const ScanRecord* ScanCache::query_record(const ComponentTriple& triple) const {
    auto found = std::find_if(records.begin(), records.end(),
                              [&](const ScanRecord& record) { return record.component.triple == triple; });
    return found == records.end() ? nullptr : &*found;
}

// Takes the cache by value and returns the updated one, so the caller's copy is unchanged unless
// it was moved in. Probes run one after another, each blocking for up to kProbeTimeout.
ScanCache scan_components(const std::vector<ComponentInfo>& components, ScanCache cache,
                          const std::filesystem::path& program, bool force, const ScanProgress& progress) {
    // With an empty component list none_of is true for each record, so the cache comes back empty.
    std::erase_if(cache.records, [&](const ScanRecord& record) {
        return std::none_of(components.begin(), components.end(), [&](const ComponentInfo& info) {
            return info.triple == record.component.triple;
        });
    });
    for (std::size_t i = 0; i < components.size(); ++i) {
        const ComponentInfo& component = components[i];
        // Also called for components whose record is then kept, so the position runs from 1 to the
        // count without gaps. An empty function is allowed.
        if (progress) progress(i + 1, components.size(), component);
        // Looked up afresh in each round, since push_back below can invalidate iterators into
        // records. A triple listed twice finds the record its first entry made.
        auto existing = std::find_if(
            cache.records.begin(), cache.records.end(),
            [&](const ScanRecord& record) { return record.component.triple == component.triple; });
        // The outcome plays no part: a failed, timed out or crashed probe is kept like a good one
        // until the version changes or the scan is forced. A record keyed 65536 is kept while the
        // listing says 65536 and probed again at 65537. If the listing says 0, it is probed once
        // more and then keyed TripleOnly, which from then on matches any version, even a later
        // non-zero one. A kept record also keeps its old ComponentInfo.
        if (!force && existing != cache.records.end() &&
            (!existing->key.version ||
             (component.version != 0 && existing->key.version == component.version)))
            continue;
        // Starts as TripleOnly; the next line adds the version only if it is non-zero, because 0
        // cannot tell one release from another.
        ScanRecord record{component, ScanKey{}, probe_one(program, component.triple, kProbeTimeout)};
        if (component.version != 0) record.key.version = component.version;
        if (existing != cache.records.end()) {
            *existing = std::move(record);
        } else {
            cache.records.push_back(std::move(record));
        }
    }
    return cache;
}

// Does not report errors separately: each way a run can end becomes a ScanOutcome, so
// scan_components can store the result without checking it.
ScanOutcome probe_one(const std::filesystem::path& program, const ComponentTriple& triple,
                      std::chrono::milliseconds time_limit) {
    // A code becomes its text, for example 0x61756678 becomes "aufx". Characters above U+007F take
    // two bytes in UTF-8, so an argument can be longer than four bytes.
    const std::array<std::string, 4> argv{program.native(), four_cc_text(triple.type),
                                          four_cc_text(triple.subtype), four_cc_text(triple.manufacturer)};
    auto ran = velmora::child_process::run(argv, {.time_limit = time_limit});
    if (!ran) return failed(fmt::format("scanner did not start: {}", velmora::os_error_text(ran.error())));
    // Must come before the signal check: a process killed for passing the limit could otherwise be
    // recorded as Crashed.
    if (ran->timed_out) return ScanOutcome{ScanOutcome::Kind::TimedOut, {}, {}};
    const velmora::child_process::ExitStatus& status = ran->status;
    if (status.signaled()) return ScanOutcome{ScanOutcome::Kind::Crashed, {}, status.text()};
    // Exit status 0 alone is not enough, the output must also read as a ComponentProbe. Error
    // output is ignored on this path.
    if (status.success()) {
        const std::string out = utf8_or_empty(std::move(ran->out));
        auto probe = velmora::json::from_str<ComponentProbe>(velmora::text::trim(out));
        if (!probe) return failed(fmt::format("unreadable probe report: {}", probe.error().display()));
        return ScanOutcome{ScanOutcome::Kind::Probed, std::move(*probe), {}};
    }
    // Held in a named string because reason is only a view into it; the text is copied before err
    // goes away.
    const std::string err = utf8_or_empty(std::move(ran->err));
    const std::string_view reason = velmora::text::trim(err);
    if (!reason.empty()) return failed(std::string(reason));
    return failed(fmt::format("probe exited with {}", status.text()));
}

}  // namespace kestrel::audio_unit::scan

namespace kestrel::audio_unit::four_cc_json {

void write(velmora::json::Writer& w, std::uint32_t code) { w.string(four_cc_text(code)); }

// The bridge's error becomes a json::Error, so that a bad code travels the same way as any other
// read failure.
std::expected<std::uint32_t, velmora::json::Error> read(const velmora::json::Value& v) {
    auto text = velmora::json::Codec<std::string>::read(v);
    if (!text) return std::unexpected(std::move(text.error()));
    auto code = parse_four_cc(*text);
    if (!code) return std::unexpected(velmora::json::Error::custom(code.error().text));
    return *code;
}

}  // namespace kestrel::audio_unit::four_cc_json

namespace velmora::json {

// read_triple and its siblings sit in an unnamed namespace, so these codec members have to be
// defined in this same source file.
std::expected<kestrel::audio_unit::ComponentTriple, Error> Codec<kestrel::audio_unit::ComponentTriple>::read(
    const Value& v) {
    return kestrel::audio_unit::scan::read_triple(v);
}

void Codec<kestrel::audio_unit::ComponentTriple>::write(Writer& w,
                                                        const kestrel::audio_unit::ComponentTriple& x) {
    kestrel::audio_unit::scan::write_triple(w, x);
}

std::expected<kestrel::audio_unit::ComponentInfo, Error> Codec<kestrel::audio_unit::ComponentInfo>::read(
    const Value& v) {
    return kestrel::audio_unit::scan::read_component(v);
}

void Codec<kestrel::audio_unit::ComponentInfo>::write(Writer& w,
                                                      const kestrel::audio_unit::ComponentInfo& x) {
    kestrel::audio_unit::scan::write_component(w, x);
}

}  // namespace velmora::json

namespace velmora::json {

namespace {

// An object keyed by the address in decimal, read and written in ascending address order.
template <class T>
struct AddressMap {
    using M = std::map<std::uint64_t, T>;
    // Stops at the first bad key or value and returns no partial map.
    static std::expected<M, Error> read(const Value& v) {
        if (!v.is_object()) return std::unexpected(Error::invalid_type(v, "a map"));
        M out;
        for (const Member& member : v.members()) {
            std::uint64_t address = 0;
            const std::string& key = member.key;
            const auto [end, fault] = std::from_chars(key.data(), key.data() + key.size(), address);
            // from_chars stops quietly at the first character that is not a digit, so the end is
            // compared as well: "12a" parses 12 but is refused. "-1", an empty key and
            // 18446744073709551616, one past the 64-bit range, are refused too.
            if (fault != std::errc() || end != key.data() + key.size() || key.empty())
                return std::unexpected(Error::invalid_value(key, "a parameter address"));
            auto value = Codec<T>::read(member.value);
            if (!value) return std::unexpected(std::move(value.error()));
            // Leading zeros are accepted, so "7" and "007" name the same address; the later member
            // wins.
            out.insert_or_assign(address, std::move(*value));
        }
        return out;
    }
    // The map orders addresses as numbers, so 9 is written before 10, and equal maps give equal
    // text.
    static void write(Writer& w, const M& map) {
        w.begin_object();
        for (const auto& [address, value] : map) {
            w.key(std::to_string(address));
            Codec<T>::write(w, value);
        }
        w.end_object();
    }
};

// A generic visitor: f is whatever offers field(name, member), so one list of names can serve
// reading and writing. Renaming a key here makes caches with stored parameters unreadable, and the
// scan program's report has to follow.
constexpr auto param_fields = [](auto& f, auto& x) {
    f.field("address", x.address);
    f.field("identifier", x.identifier);
    f.field("display_name", x.display_name);
    f.field("value", x.value);
    f.field("min_value", x.min_value);
    f.field("max_value", x.max_value);
    f.field("unit", x.unit);
    f.field("flags", x.flags);
};

}  // namespace

VELMORA_JSON_RECORD_CODEC(kestrel::audio_unit::ParamInfo, "ParamInfo", param_fields)

std::expected<kestrel::audio_unit::scan::ComponentProbe, Error>
Codec<kestrel::audio_unit::scan::ComponentProbe>::read(const Value& v) {
    // Reads both the scan program's output and the probe inside a cached record. A new required
    // key therefore turns older caches into empty ones and fails reports that lack it.
    kestrel::audio_unit::scan::ComponentProbe probe;
    StructReader r(v, "ComponentProbe");
    r.field("input_channels", probe.input_channels);
    r.field("output_channels", probe.output_channels);
    r.field("latency_samples", probe.latency_samples);
    r.field("accepts_midi", probe.accepts_midi);
    r.field("params", probe.params);
    // The maps are read through AddressMap and moved into the probe only once they have been read
    // completely.
    r.field_with("value_strings", [&probe](const Value& map) -> std::expected<void, Error> {
        auto read = AddressMap<std::string>::read(map);
        if (!read) return std::unexpected(std::move(read.error()));
        probe.value_strings = std::move(*read);
        return {};
    });
    r.field_with("step_strings", [&probe](const Value& map) -> std::expected<void, Error> {
        auto read = AddressMap<std::vector<std::string>>::read(map);
        if (!read) return std::unexpected(std::move(read.error()));
        probe.step_strings = std::move(*read);
        return {};
    });
    return r.finish(std::move(probe));
}

// Both maps are written even when empty, as empty objects, because the reader asks for their keys.
void Codec<kestrel::audio_unit::scan::ComponentProbe>::write(
    Writer& w, const kestrel::audio_unit::scan::ComponentProbe& x) {
    w.begin_object();
    w.field("input_channels", x.input_channels);
    w.field("output_channels", x.output_channels);
    w.field("latency_samples", x.latency_samples);
    w.field("accepts_midi", x.accepts_midi);
    w.field("params", x.params);
    w.key("value_strings");
    AddressMap<std::string>::write(w, x.value_strings);
    w.key("step_strings");
    AddressMap<std::vector<std::string>>::write(w, x.step_strings);
    w.end_object();
}

}  // namespace velmora::json
