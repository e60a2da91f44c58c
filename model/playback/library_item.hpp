// A row of the library that a device can be made from, named by identity: a
// built-in catalogue position, an asset of the media pool or a scanned plug-in.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>

#include "model/ids.hpp"
#include "model/plugins/identity.hpp"

namespace velmora {

struct LibraryItem {
    struct Device {
        std::size_t index = 0;  // built-in catalogue position, 0 to 6
        friend bool operator==(const Device&, const Device&) = default;
    };
    struct Media {
        AssetId asset = 0;
        friend bool operator==(const Media&, const Media&) = default;
    };
    struct Plugin {
        plugins::PluginId id;
        friend bool operator==(const Plugin&, const Plugin&) = default;
    };

    std::variant<Device, Media, Plugin> value;

    static LibraryItem device(std::size_t index);
    static LibraryItem media(AssetId asset);
    static LibraryItem plugin(plugins::PluginId id);

    friend bool operator==(const LibraryItem&, const LibraryItem&) = default;
};

}  // namespace velmora
