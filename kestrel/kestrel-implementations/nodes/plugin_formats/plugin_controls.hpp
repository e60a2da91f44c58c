// The control schemas of the four plug-in-like node families: "vst3" and "audio_unit" (the effect
// hosts and instrument sources), "native_synth" and "native_sampler" (the built-in synthesizer and
// sampler). Every control is single, not keyframeable, Hold where an interpolation applies.
//
//   vst3:           path, uid, state, params (Text ""), bypass, instrument (Bool false)
//   audio_unit:     component_type, component_subtype, manufacturer, state, params (Text ""),
//                   bypass (Bool false), load (Text ""), instrument (Bool false)
//   native_synth:   instrument false, osc 0, cutoff 1.0, resonance 0.0, amp_env 0.0, voices 16
//   native_sampler: path "", instrument false, start 0.0, loop 0.5, filter 1.0, amp_env 0.35,
//                   key_low 0, key_high 127, root 60, voices 8
//
// read_text_control / read_bool_control read a control at time zero: absent or of another type it
// reads as "" / false.
#pragma once

#include <string>

#include "kestrel/kestrel-core/control_address.hpp"

namespace kestrel {

class RootControlNest;

namespace plugin_controls {

inline constexpr Uuid kVst3Root = uuid_literal("b2d4f6a8-1c3e-4a5b-97d9-f1b3d5f7a9c2");
inline constexpr Uuid kVst3Path = uuid_literal("4b0db3d1-afc1-4de4-a06c-cadcdec0d8fb");
inline constexpr Uuid kVst3Uid = uuid_literal("5c1ec4e2-b0d2-4ef5-b17d-dbedefd1e90c");
inline constexpr Uuid kVst3State = uuid_literal("6d2fd5f3-c1e3-4f06-828e-ecfef0e2fa1d");
inline constexpr Uuid kVst3Params = uuid_literal("7e30e604-d2f4-4017-939f-fd0f01f30b2e");
inline constexpr Uuid kVst3Bypass = uuid_literal("8f41f715-e305-4128-a4a0-0e1012041c3f");
inline constexpr Uuid kVst3Instrument = uuid_literal("90520826-f416-4239-b5b1-1f2123152d40");

inline constexpr Uuid kAudioUnitRoot = uuid_literal("a1c3e5f7-0b2d-4f4a-86c8-e0a2c4e6f8b1");
inline constexpr Uuid kAudioUnitType = uuid_literal("c3e5a7b9-2d4f-4b6c-a8ea-a2c4e6a8b0d3");
inline constexpr Uuid kAudioUnitSubtype = uuid_literal("d4f6b8ca-3e5a-4c7d-b9fb-b3d5f7b9c1e4");
inline constexpr Uuid kAudioUnitManufacturer = uuid_literal("e5a7c9db-4f6b-4d8e-8a0c-c4e6a8cad2f5");
inline constexpr Uuid kAudioUnitState = uuid_literal("f6b8daec-5a7c-4e9f-9b1d-d5f7b9dbe3a6");
inline constexpr Uuid kAudioUnitParams = uuid_literal("07c9ebfd-6b8d-4fa0-ac2e-e6a8caecf4b7");
inline constexpr Uuid kAudioUnitLoad = uuid_literal("18daf0ae-7c9e-4ab1-bd3f-f7b9dbfda5c8");
inline constexpr Uuid kAudioUnitBypass = uuid_literal("29ebf1bf-8daf-4bc2-8e4a-a8cabcaeb6d9");
inline constexpr Uuid kAudioUnitInstrument = uuid_literal("3afca2c0-9eb0-4cd3-9f5b-b9dbcdbfc7ea");

inline constexpr Uuid kNativeSynthRoot = uuid_literal("5214d730-7c95-4f6c-8c4e-3491fa599a16");
inline constexpr Uuid kNativeSamplerRoot = uuid_literal("59f4e3f1-2af8-4cfd-9941-a0398aa39724");

// Registers the four roots once per process; later calls change nothing.
void register_plugin_controls();

// The single control `control` directly under `root`.
ControlAddress address(const Uuid& root, const Uuid& control);

std::string read_text_control(const RootControlNest& nest, const Uuid& control);
bool read_bool_control(const RootControlNest& nest, const Uuid& control);

}  // namespace plugin_controls

}  // namespace kestrel
