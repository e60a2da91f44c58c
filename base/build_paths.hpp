// The paths of the build a program was made in that its code names through macros: the programs
// the tests start (VELMORA_PATH, VELMORA_BRIDGE_PATH, the scan programs), the test bundles' folder,
// the engine's golden files and the checkout (VELMORA_SOURCE_DIR, the sample media's fallback).
// A target given them (cmake/Velmora.cmake: velmora_build_paths) defines each macro as one of the
// names below and compiles their values in one small generated file, so the files that name a path
// compile to the same text in every checkout and a clone in another folder hits the compiler cache.
#pragma once

extern "C" {
extern const char velmora_build_path_VELMORA_PATH[];
extern const char velmora_build_path_VELMORA_BRIDGE_PATH[];
extern const char velmora_build_path_VELMORA_VST3_SCAN_PATH[];
extern const char velmora_build_path_VELMORA_AU_SCAN_PATH[];
extern const char velmora_build_path_VELMORA_VST3_TEST_BUNDLES[];
extern const char velmora_build_path_VELMORA_ENGINE_GOLDEN_DIR[];
extern const char velmora_build_path_VELMORA_SOURCE_DIR[];
}
