/*
 * Gathers what a plugin scanner and a playback backend report into one comparable value, and words
 * each kind of compatibility problem for the user. Format lists are sorted and stripped of
 * repeats, so the order in which formats are reported doesn't affect equality; layouts keep their
 * order, which does.
 */
#include "model/session/platform_capabilities.hpp"

#include <algorithm>

#include "model/devices/scanning.hpp"
#include "model/playback/playback.hpp"

namespace velmora {

namespace {

// `std::unique` drops only neighbouring repeats, so the sort has to come first.
std::vector<plugins::PluginFormat> sorted_unique(std::vector<plugins::PluginFormat> formats) {
    std::sort(formats.begin(), formats.end());
    formats.erase(std::unique(formats.begin(), formats.end()), formats.end());
    return formats;
}

}  // namespace

PlatformCapabilities PlatformCapabilities::assemble(const plugins::PluginScanner* scanner,
                                                    const playback::PlaybackBackend* backend,
                                                    bool media_readable, bool second_flag) {
    PlatformCapabilities caps;
    if (scanner) caps.scanned_formats = sorted_unique(scanner->formats());
    if (backend) {
        caps.hosted_formats = sorted_unique(backend->hosts());
        caps.playable_layouts = backend->layouts();
    }
    caps.media_readable = media_readable;
    caps.second_flag = second_flag;
    return caps;
}

std::string CompatibilityKind::label() const {
    // One overload for each alternative of the variant: a kind added there without a sentence here
    // fails to compile in `std::visit`.
    struct Visitor {
        std::string operator()(const UnrecognizedPluginFormat&) const {
            return "this build doesn't know that plugin format";
        }
        std::string operator()(const FormatUnplayable& k) const {
            // Any format other than AudioUnit is worded as VST3.
            const char* name = k.format == plugins::PluginFormat::AudioUnit ? "Audio Unit" : "VST3";
            return std::string(name) + " plugins don't play on this device";
        }
        std::string operator()(const PluginMissing&) const { return "the plugin isn't installed here"; }
        std::string operator()(const MediaMoved&) const {
            return "this file isn't where the session left it";
        }
        std::string operator()(const MediaUnreadable&) const { return "media can't be read on this device"; }
        std::string operator()(const FoldedToStereo& k) const {
            return k.layout.identifier() + " doesn't play whole on this device \u2014 it is folded to stereo";
        }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace velmora
