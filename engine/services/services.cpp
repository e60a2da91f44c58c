/*
 * Puts together a window's services from the VST3, Audio Unit, Cubeb and MIDI types and hands them
 * out as shared pointers. Scanners and inspectors are returned behind their common interfaces,
 * while the two inputs keep their own types. No state is held here between calls.
 */
#include "engine/services/services.hpp"

#include <utility>

#include "engine/audio_input/cubeb_audio_input.hpp"
#include "engine/audio_unit/audio_unit_services.hpp"
#include "engine/midi/midi_device_input.hpp"
#include "engine/vst3/vst3_services.hpp"
#include "model/devices/scanning.hpp"

namespace velmora::engine {

std::shared_ptr<const plugins::PluginScanner> plugin_scanner() {
    // The order of this list is the order in which the composite receives the formats.
    std::vector<std::shared_ptr<const plugins::PluginScanner>> scanners{
        std::make_shared<vst3::Vst3Scanner>(),
        std::make_shared<audio_unit::AudioUnitScanner>(),
    };
    return plugins::CompositeScanner::make(std::move(scanners));
}

// Both parameters have the same type, so swapped arguments would compile and pair each inspector
// with the wrong format.
std::shared_ptr<const plugins::PluginInspector> format_inspector(
    std::shared_ptr<const plugins::PluginInspector> vst3,
    std::shared_ptr<const plugins::PluginInspector> au) {
    std::vector<std::pair<plugins::PluginFormat, std::shared_ptr<const plugins::PluginInspector>>> inspectors{
        {plugins::PluginFormat::Vst3, std::move(vst3)},
        {plugins::PluginFormat::AudioUnit, std::move(au)},
    };
    return std::make_shared<plugins::CompositeInspector>(std::move(inspectors));
}

std::shared_ptr<const plugins::PluginInspector> plugin_inspector() {
    // The Audio Unit inspector is given a cache file path, worked out anew at each call; the VST3
    // one takes no arguments.
    return format_inspector(
        std::make_shared<vst3::Vst3Inspector>(),
        std::make_shared<audio_unit::AudioUnitInspector>(audio_unit::cache_dir() / "au-scan.json"));
}

std::shared_ptr<audio_input::CubebAudioInput> audio_driver(
    std::optional<std::filesystem::path> takes_folder) {
    return audio_input::CubebAudioInput::spawn(std::move(takes_folder));
}

std::shared_ptr<MidiDeviceInput> event_driver(std::vector<std::string> generic_ports,
                                              std::shared_ptr<playback::PlaybackBackend> backend) {
    return MidiDeviceInput::spawn(std::move(generic_ports), std::move(backend));
}

}  // namespace velmora::engine
