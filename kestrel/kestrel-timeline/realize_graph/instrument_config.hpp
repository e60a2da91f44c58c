// Which filter of a clip is its instrument, and the settings of the two built-in instruments read
// from that filter's constant control writes.
//
//   query_instrument_format   "vst3", "audio_unit", "native_sampler", "native_synth" with an unnested
//                             "instrument" constant true (the first "instrument" write decides); else
//                             none: the filter is an effect
//   synth_source_config       "osc" 0..3, "voices" clamped to 1..32 with a warning, finite "cutoff",
//                             "resonance", "amp_env"; the result passed through MidiSynthConfig::clamped
//   sampler_source_config     the floats, the MIDI keys 0..127, "voices" clamped, key_low <= key_high,
//                             then "path": nothing without one, else the load request
// Every refusal is InvalidArgument naming the clip by `label`; the first failing setting in reading
// order is the one reported. Keyframed values are never accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"

namespace kestrel::realize_graph {

enum class InstrumentFormat : std::uint8_t { Vst3, AudioUnit, NativeSampler, NativeSynth };

// What a note clip naming no instrument sounds through: cutoff 1, resonance 0, amp_env 0, 16
// voices, oscillator 0.
MidiSynthConfig default_synth_config() noexcept;

std::optional<InstrumentFormat> query_instrument_format(const authoring::Filter& filter);

KestrelResult<MidiSynthConfig> synth_source_config(const authoring::Filter& filter, std::string_view label);

// The sample path with the program's settings (start 0, loop 0.5, filter 1, amp_env 0.35, keys
// 0..127, root 60, 8 voices unless written); nothing when the filter names no path.
KestrelResult<std::optional<SamplerLoadRequest>> sampler_source_config(const authoring::Filter& filter,
                                                                       std::string_view label);

}  // namespace kestrel::realize_graph
