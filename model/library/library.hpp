// The library's four shelves of things to drag into a session, the row each
// item shows, and the search over names and notes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/enum_name.hpp"
#include "model/brief.hpp"
#include "model/devices/catalog.hpp"
#include "model/devices/scanning.hpp"
#include "model/import/media_profile.hpp"
#include "model/playback/library_item.hpp"

namespace velmora {
struct Session;
}

namespace velmora::library {

enum class Shelf : std::uint8_t { Events = 0, Instruments = 1, Effects = 2, Media = 3 };

inline constexpr std::array<std::string_view, 4> kShelfKeys{"events", "instruments", "effects", "media"};

// The shelf's textual form wherever a shelf is named.
constexpr std::string_view key(Shelf shelf) { return enum_name(shelf, kShelfKeys); }

// What an item resolves to in the present session: a view into the session or
// the built-in catalogue, read at once and dropped, never kept across a change.
struct Row {
    struct Device {
        const devices::DeviceSpec* spec = nullptr;
    };
    struct Media {
        const import::MediaProfile* profile = nullptr;
    };
    struct Plugin {
        const plugins::ScannedPlugin* plugin = nullptr;
    };
    std::variant<Device, Media, Plugin> value;

    std::string name() const;
    // The device's role label, the media summary or the plug-in's note.
    std::string note() const;
    // The port summary ("events → audio"), the media duration at `sample_rate`
    // or the plug-in's ports and format ("audio → audio · vst3").
    std::string detail(std::uint32_t sample_rate) const;
    // Media carrying an audio stream whose layout has no name of its own.
    bool needs_attention() const;
};

// The shelf's items in shelf order: built-in devices, then scanned plug-ins;
// the media shelf lists the whole media pool.
std::vector<LibraryItem> items(Shelf shelf, const Session& session);
// The shelf's items whose name or note holds the trimmed, lower-cased query.
std::vector<LibraryItem> matching_items(Shelf shelf, const Session& session, std::string_view query);
// What the panel shows when the shelf or the search yields nothing.
std::string empty_note_for(Shelf shelf, std::string_view query);

// Nothing once the item is gone: a catalogue position past the end, an asset no
// longer in the pool, a plug-in no longer scanned.
std::optional<Row> row(const LibraryItem& item, const Session& session);
// `needle` is already trimmed and lower-cased; the detail is never searched.
bool matches_query(const LibraryItem& item, const Session& session, std::string_view needle);

// How the agent catalog describes an item: its row's name, then "ref" (the form
// the catalog's item reference reads back), "is", "detail" and, for media with
// an unnamed layout, "needs attention". Nothing once the item is gone.
std::optional<catalog::Brief> library_item_brief(const LibraryItem& item, const Session& session,
                                                 std::uint32_t sample_rate);

}  // namespace velmora::library
