/*
 * Wraps each identity in its own variant alternative, so a catalogue index and an asset id stay
 * distinct.
 */
#include "model/playback/library_item.hpp"

namespace velmora {

LibraryItem LibraryItem::device(std::size_t index) { return {Device{index}}; }
LibraryItem LibraryItem::media(AssetId asset) { return {Media{asset}}; }
LibraryItem LibraryItem::plugin(plugins::PluginId id) { return {Plugin{std::move(id)}}; }

}  // namespace velmora
