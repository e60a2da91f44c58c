// A track's devices as engine filters on its clips (hosted Audio Units and VST3 plug-ins, the
// built-in synthesizer and sampler, each with the controls that identify and set it up), the
// effects of the buses a track feeds, an event clip's notes as an engine MIDI sequence, and an
// event clip's program run through its hosted event processors.
//
//   hosted_filter_uuid(s, device, clip, pass)  "vst3" + device + clip + pass (big-endian), for
//                                              every filter kind.
//   bus_effects(snapshot, track)               active hosted effects of each bus the track feeds,
//                                              nearest first; a routing cycle ends the walk.
//   hosted_event_notes(...)                    the program's notes; each new fault text becomes a
//                                              kind-13 warning "event processor {device}: {text}".
//
// Every engine refusal becomes internal_adapter_error's kind-0 finding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/validate/validate.hpp"
#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-timeline/element_ids.hpp"
#include "model/playback/snapshot.hpp"

namespace kestrel {
class ClipMut;
struct ControlWrite;
}  // namespace kestrel

namespace velmora::engine {

kestrel::element_ids::FilterId hosted_filter_uuid(num::u128 session, DeviceId device, ClipId clip,
                                                  std::uint32_t pass);

// The write of `value` to "{kind}.{control}".
AdapterResult<kestrel::ControlWrite> filter_control(std::string_view kind, std::string_view control,
                                                    std::string text);
AdapterResult<kestrel::ControlWrite> filter_control(std::string_view kind, std::string_view control,
                                                    kestrel::ControlValue value);

// Each does nothing for a device of another type.
AdapterResult<void> author_hosted_filter(const kestrel::ClipMut& clip, num::u128 session,
                                         const playback::PlaybackDevice& device, ClipId clip_id,
                                         std::uint32_t pass, bool instrument);
AdapterResult<void> author_native_synth_filter(const kestrel::ClipMut& clip, num::u128 session,
                                               const playback::PlaybackDevice& device, ClipId clip_id,
                                               std::uint32_t pass);
AdapterResult<void> author_native_sampler_filter(const kestrel::ClipMut& clip, num::u128 session,
                                                 const playback::PlaybackDevice& device, ClipId clip_id,
                                                 std::uint32_t pass,
                                                 const std::optional<std::string>& sample_path);

// "1=0.5;7=1": each stored parameter's id and shortest value text, in stored order; nothing
// without parameters.
std::optional<std::string> vst3_params_text(const playback::HostedSettings& hosted);

std::vector<const playback::PlaybackDevice*> bus_effects(const playback::PlaybackSnapshot& snapshot,
                                                         const playback::PlaybackTrack& track);

AdapterResult<kestrel::MidiSequence> midi_sequence(std::span<const ResolvedNote> notes,
                                                   const kestrel::Timebase& timebase);

std::optional<std::vector<ResolvedNote>> hosted_event_notes(const playback::PlaybackSnapshot& snapshot,
                                                            TrackId track, const playback::PlaybackClip& clip,
                                                            const playback::EventProgram& program,
                                                            std::vector<AdapterDiagnostic>& warnings);

}  // namespace velmora::engine
