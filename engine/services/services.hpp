// The services of one workspace window: its plug-in scanner and inspector (VST3 first, then
// Audio Unit), its audio input and its MIDI input. Every call makes new service objects.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::plugins {
class PluginScanner;
class PluginInspector;
}  // namespace velmora::plugins

namespace velmora::playback {
class PlaybackBackend;
}  // namespace velmora::playback

namespace velmora::engine {

class MidiDeviceInput;

namespace audio_input {
class CubebAudioInput;
}  // namespace audio_input

std::shared_ptr<const plugins::PluginScanner> plugin_scanner();
std::shared_ptr<const plugins::PluginInspector> plugin_inspector();
// The inspector that hands each request to the inspector of its plug-in's format.
std::shared_ptr<const plugins::PluginInspector> format_inspector(
    std::shared_ptr<const plugins::PluginInspector> vst3, std::shared_ptr<const plugins::PluginInspector> au);

// `takes_folder`: where recorded takes go; none until the project has a folder.
std::shared_ptr<audio_input::CubebAudioInput> audio_driver(std::optional<std::filesystem::path> takes_folder);
// `generic_ports`: the MIDI ports that act as generic control surfaces.
std::shared_ptr<MidiDeviceInput> event_driver(std::vector<std::string> generic_ports,
                                              std::shared_ptr<playback::PlaybackBackend> backend);

}  // namespace velmora::engine
