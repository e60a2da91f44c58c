/*
 * Turns the devices and event clips of a playback snapshot into what the engine's timeline takes:
 * filters on a clip, MIDI notes and processed event notes. The three author functions work alike:
 * each looks at the device's variant, derives the filter's id from session, device, clip and pass,
 * and writes controls through one FilterAuthor, which remembers the first refusal. Control writes
 * are built in filter_control, so address and value errors take the same form as engine refusals.
 * The rest reads the snapshot without changing it, and bus_effects hands back pointers into it.
 */
#include "engine/devices/devices.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/float_text.hpp"
#include "engine/au_events/au_events.hpp"
#include "engine/audio_unit/audio_unit_services.hpp"
#include "engine/translate/translate.hpp"
#include "kestrel/kestrel-core/control_address.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "model/playback/event_program.hpp"
#include "model/scores/midi_file.hpp"

namespace velmora::engine {

namespace {

using kestrel::ControlValue;
using playback::PlaybackDevice;

// Appends the value's bytes, highest first, as many as Int is wide: a 32-bit pass of 1 adds 00 00
// 00 01. Changing an argument's type therefore changes the ids built from these bytes.
template <class Int>
void append_be(std::vector<std::uint8_t>& out, Int value) {
    // The shift is signed because the loop ends by going below zero, from 0 to -8.
    for (int shift = static_cast<int>(sizeof(Int) * 8) - 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> shift));
}

// Copies the code's bytes unchanged, spaces and zero bytes included, since the string is built
// from a range and not from a terminated text.
std::string four_chars(const plugins::OsType& code) {
    return std::string(code.bytes.begin(), code.bytes.end());
}

// The first byte block of a saved state.
const plugins::Bytes& saved_bytes(const plugins::PluginState& state) {
    // One overload per kind of state, so a kind added to the variant fails to compile until its
    // bytes are chosen here. The result refers into the given state and lives no longer than it.
    struct Visitor {
        const plugins::Bytes& operator()(const plugins::Vst3State& s) const { return s.component; }
        const plugins::Bytes& operator()(const plugins::AudioUnitState& s) const { return s.full_state; }
        const plugins::Bytes& operator()(const plugins::UnknownState& s) const { return s.blob; }
    };
    return std::visit(Visitor{}, state.value);
}

// Creates the filter and writes each control in order; after the first refusal nothing more is
// written and result() answers it.
class FilterAuthor {
public:
    // The kind is kept as a view and must outlive the author; the callers here pass literals.
    // After construction exactly one of filter_ and error_ is set.
    FilterAuthor(const kestrel::ClipMut& clip, kestrel::element_ids::FilterId id, std::string_view kind)
        : kind_(kind) {
        auto filter = clip.create_filter(id, std::string(kind_));
        if (filter)
            filter_.emplace(*filter);
        else
            error_ = internal_adapter_error(filter.error().message());
    }

    void write(std::string_view control, ControlValue value) {
        // This check also guards the dereference of filter_ further down, which is empty when
        // creation was refused. Callers can thus write a whole list of controls without testing
        // each one.
        if (error_) return;
        auto write = filter_control(kind_, control, std::move(value));
        if (!write) {
            error_ = std::move(write.error());
            return;
        }
        if (auto applied = filter_->with_control(std::move(*write)); !applied)
            error_ = internal_adapter_error(applied.error().message());
    }

    // Callable only on an expiring author, because it moves the stored error out; call it last and
    // once.
    AdapterResult<void> result() && {
        if (error_) return std::unexpected(std::move(*error_));
        return {};
    }

private:
    std::string_view kind_;
    std::optional<kestrel::FilterMut> filter_;
    std::optional<AdapterError> error_;
};

}  // namespace

// The fixed-width fields need no separators: two different triples of device, clip and pass cannot
// give the same bytes. The same triple in the same session names the same filter each time, so a
// clip placed again needs another pass.
kestrel::element_ids::FilterId hosted_filter_uuid(num::u128 session, DeviceId device, ClipId clip,
                                                  std::uint32_t pass) {
    std::vector<std::uint8_t> name{'v', 's', 't', '3'};
    append_be(name, device);
    append_be(name, clip);
    append_be(name, pass);
    return {session_uuid(session, name)};
}

AdapterResult<kestrel::ControlWrite> filter_control(std::string_view kind, std::string_view control,
                                                    std::string text) {
    // Wrapping the text in a ControlValue selects the other overload, which does the work.
    return filter_control(kind, control, ControlValue::of_text(std::move(text)));
}

AdapterResult<kestrel::ControlWrite> filter_control(std::string_view kind, std::string_view control,
                                                    ControlValue value) {
    // Runs on each call, so the controls are registered before the address is parsed, whoever
    // calls first.
    register_engine_controls();
    auto address = kestrel::ControlAddress::from_str(fmt::format("{}.{}", kind, control));
    if (!address) return std::unexpected(internal_adapter_error(address.error().message()));
    // The value is authored as a constant: it holds for the whole clip and carries no automation.
    auto write = kestrel::ControlWrite::create(std::move(*address),
                                               kestrel::AuthoredValue::constant(std::move(value)));
    if (!write) return std::unexpected(internal_adapter_error(write.error().message()));
    return std::move(*write);
}

std::optional<std::string> vst3_params_text(const playback::HostedSettings& hosted) {
    // Nothing, rather than an empty text, lets the caller leave out the params control altogether.
    if (hosted.params.empty()) return std::nullopt;
    std::string out;
    for (const auto& [id, value] : hosted.params) {
        // Each entry contains at least "=", so a non-empty text means an entry came before and a
        // separator is due; none trails the last one.
        if (!out.empty()) out += ';';
        out += fmt::format("{}={}", id, float_text::display(value));
    }
    return out;
}

AdapterResult<void> author_hosted_filter(const kestrel::ClipMut& clip, num::u128 session,
                                         const PlaybackDevice& device, ClipId clip_id, std::uint32_t pass,
                                         bool instrument) {
    const auto* hosted = std::get_if<playback::HostedSettings>(&device.kind.value);
    if (!hosted) return {};
    // Null for a plug-in that is not an Audio Unit; this one test picks the filter kind, the
    // identifying controls and the form of the parameter text.
    const auto* unit = hosted->plugin.audio_unit_component();
    FilterAuthor author(clip, hosted_filter_uuid(session, device.device, clip_id, pass),
                        unit ? "audio_unit" : "vst3");
    std::optional<std::string> params;
    if (unit) {
        author.write("component_type", ControlValue::of_text(four_chars(unit->kind)));
        author.write("component_subtype", ControlValue::of_text(four_chars(unit->subtype)));
        author.write("manufacturer", ControlValue::of_text(four_chars(unit->manufacturer)));
        params = audio_unit::native_params(hosted->plugin, hosted->params);
    } else {
        author.write("uid", ControlValue::of_text(hosted->plugin.body()));
        if (hosted->path) author.write("path", ControlValue::of_text(*hosted->path));
        params = vst3_params_text(*hosted);
    }
    // Written only when true; an effect's filter leaves the control unset instead of storing
    // false.
    if (instrument) author.write("instrument", ControlValue::of_bool(true));
    // The saved state is binary and the control holds text, hence base64. It is written before
    // params, so the single parameter values follow the state they belong on top of.
    if (hosted->state)
        author.write("state", ControlValue::of_text(base64_encode(saved_bytes(*hosted->state))));
    if (params) author.write("params", ControlValue::of_text(std::move(*params)));
    // Reports the first refusal of the creation or of any write above; a filter already created is
    // not removed here.
    return std::move(author).result();
}

AdapterResult<void> author_native_synth_filter(const kestrel::ClipMut& clip, num::u128 session,
                                               const PlaybackDevice& device, ClipId clip_id,
                                               std::uint32_t pass) {
    const auto* synth = std::get_if<playback::SynthSettings>(&device.kind.value);
    if (!synth) return {};
    FilterAuthor author(clip, hosted_filter_uuid(session, device.device, clip_id, pass), "native_synth");
    author.write("instrument", ControlValue::of_bool(true));
    author.write("osc", ControlValue::of_integer(synth->waveform));
    // The envelope array is read by position: 0 is the cutoff, 1 the resonance, 2 the amplitude
    // envelope. Reordering it where it is filled would swap the controls without an error.
    author.write("cutoff", ControlValue::of_float(synth->envelope[0]));
    author.write("resonance", ControlValue::of_float(synth->envelope[1]));
    author.write("amp_env", ControlValue::of_float(synth->envelope[2]));
    author.write("voices", ControlValue::of_integer(synth->voices));
    return std::move(author).result();
}

AdapterResult<void> author_native_sampler_filter(const kestrel::ClipMut& clip, num::u128 session,
                                                 const PlaybackDevice& device, ClipId clip_id,
                                                 std::uint32_t pass,
                                                 const std::optional<std::string>& sample_path) {
    const auto* sampler = std::get_if<playback::SamplerSettings>(&device.kind.value);
    if (!sampler) return {};
    FilterAuthor author(clip, hosted_filter_uuid(session, device.device, clip_id, pass), "native_sampler");
    author.write("instrument", ControlValue::of_bool(true));
    // Names and sampler values are paired by index, so the order of both must change together; the
    // same holds for the key names and sampler->midi below.
    constexpr std::array<std::string_view, 4> kFloats{"start", "loop", "filter", "amp_env"};
    for (std::size_t i = 0; i < kFloats.size(); ++i)
        author.write(kFloats[i], ControlValue::of_float(sampler->values[i]));
    constexpr std::array<std::string_view, 3> kKeys{"key_low", "key_high", "root"};
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        author.write(kKeys[i], ControlValue::of_integer(sampler->midi[i]));
    author.write("voices", ControlValue::of_integer(sampler->voices));
    // The path comes from the caller, not from the device; without one the filter is still
    // authored, only with no path control.
    if (sample_path) author.write("path", ControlValue::of_text(*sample_path));
    return std::move(author).result();
}

std::vector<const PlaybackDevice*> bus_effects(const playback::PlaybackSnapshot& snapshot,
                                               const playback::PlaybackTrack& track) {
    std::vector<const PlaybackDevice*> out;
    // Starting with the track itself also catches a route that leads back to it. For track 1
    // feeding bus 5, bus 5 feeding bus 7 and bus 7 feeding bus 5, the walk collects the effects of
    // 5, then of 7, and stops at the second 5.
    std::vector<TrackId> visited{track.id};
    const playback::PlaybackTrack* current = &track;
    while (const auto bus = current->output.target()) {
        if (std::find(visited.begin(), visited.end(), *bus) != visited.end()) break;
        visited.push_back(*bus);
        const auto found = std::find_if(snapshot.tracks.begin(), snapshot.tracks.end(),
                                        [&](const playback::PlaybackTrack& t) { return t.id == *bus; });
        // A target that is not in the snapshot ends the walk; the effects found so far are still
        // returned.
        if (found == snapshot.tracks.end()) break;
        // Only the buses' devices are collected, never the starting track's own. The pointers
        // refer into snapshot.tracks, so the snapshot must outlive the result and stay unchanged.
        for (const PlaybackDevice& device : found->devices)
            if (hosted_device(device) && active_device(device) && effect_role(device)) out.push_back(&device);
        current = &*found;
    }
    return out;
}

AdapterResult<kestrel::MidiSequence> midi_sequence(std::span<const ResolvedNote> notes,
                                                   const kestrel::Timebase& timebase) {
    std::vector<kestrel::MidiNote> out;
    out.reserve(notes.size());
    for (const ResolvedNote& note : notes) {
        const kestrel::Timestamp start{static_cast<double>(engine_time(note.start.value)), timebase};
        const kestrel::Timestamp length{static_cast<double>(engine_time(note.length.value)), timebase};
        // Start and length share one timebase after conversion to engine time. A single refused
        // note drops the whole sequence, so no clip plays with notes silently missing.
        auto made = kestrel::MidiNote::create(start, length, note.pitch.nearest_key(),
                                              narrow_velocity(note.velocity));
        if (!made) return std::unexpected(internal_adapter_error(made.error().message()));
        // The low four bits keep the channel within 0 to 15; voices wrap, so voice 17 lands on
        // channel 1 together with voice 1.
        auto channelled = made->with_channel(static_cast<std::uint8_t>(note.voice.value & 0x0F));
        if (!channelled) return std::unexpected(internal_adapter_error(channelled.error().message()));
        out.push_back(std::move(*channelled));
    }
    return kestrel::MidiSequence(std::move(out));
}

std::optional<std::vector<ResolvedNote>> hosted_event_notes(const playback::PlaybackSnapshot& snapshot,
                                                            TrackId track, const playback::PlaybackClip& clip,
                                                            const playback::EventProgram& program,
                                                            std::vector<AdapterDiagnostic>& warnings) {
    std::vector<au_events::HostFault> faults;
    // Called for a hosted stage of the program; it hands the stage's events to the processor with
    // the clip's place and the program's timing, and gathers faults in the vector outside.
    const auto run = [&](const playback::EventStage::Hosted& stage, ResolvedEvents events) {
        const au_events::StageCall call{events,     stage.plugin,         stage.device,        clip.length,
                                        clip.start, program.timing.tempo, program.timing.meter};
        return au_events::run(snapshot.session, snapshot.sample_rate, call, faults);
    };
    ResolvedEvents result = program.realize(run);
    for (const au_events::HostFault& fault : faults) {
        std::string message = fmt::format("event processor {}: {}", fault.device, fault.message);
        // Compares the text alone, against all warnings gathered so far, also those of other
        // clips. If device 4 fails with the same text in two clips, one warning remains and names
        // the first clip.
        const bool known = std::any_of(warnings.begin(), warnings.end(),
                                       [&](const AdapterDiagnostic& d) { return d.message == message; });
        if (known) continue;
        warnings.push_back(
            AdapterDiagnostic{track, clip.clip, std::move(message), diagnostic_kind::kEventProcessor});
    }
    // Faults do not withhold the notes. The explicit move is needed because a member of a local is
    // not moved by itself on return.
    return std::move(result.notes);
}

}  // namespace velmora::engine
