/*
 * Lists what each library shelf holds and describes the entries. items() gathers light references
 * (an asset, a catalogue index or a plugin id), and row() resolves one against the session into
 * pointers to the thing itself. Search, texts and the brief all go through row(), so an item whose
 * target is gone yields no match and no brief. Rows point into the session or the catalogue and
 * must not outlive what they point to.
 */
#include "model/library/library.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "model/import/media_profile_text.hpp"
#include "model/session/session.hpp"

namespace velmora::library {

namespace {

using devices::Domain;
using plugins::PluginKind;

// Speaks for the first port alone; a dash stands for a side without ports.
std::string_view first_domain(std::span<const devices::PortSpec> ports) {
    return ports.empty() ? std::string_view("—") : devices::word(ports.front().domain);
}

// The shelf a built-in device sits on, by its first input and first output.
std::optional<Shelf> shelf_of(const devices::DeviceSpec& spec) {
    // A device without inputs or without outputs sits on no shelf, and neither does one that turns
    // audio into events, so items() never lists them.
    if (spec.inputs.empty() || spec.outputs.empty()) return std::nullopt;
    const Domain in = spec.inputs.front().domain;
    const Domain out = spec.outputs.front().domain;
    if (in == Domain::Events && out == Domain::Events) return Shelf::Events;
    if (in == Domain::Events && out == Domain::Audio) return Shelf::Instruments;
    if (in == Domain::Audio && out == Domain::Audio) return Shelf::Effects;
    return std::nullopt;
}

// Plugins go to Instruments or Effects only. A MidiProcessor counts as an instrument here,
// although a built-in device with events in and out sits on Events.
Shelf shelf_of(PluginKind kind) {
    switch (kind) {
        case PluginKind::Instrument:
        case PluginKind::MidiProcessor: return Shelf::Instruments;
        case PluginKind::Effect:
        case PluginKind::MusicEffect: return Shelf::Effects;
    }
    return Shelf::Effects;
}

std::string_view ports_of(PluginKind kind) {
    switch (kind) {
        case PluginKind::Instrument: return "events → audio";
        case PluginKind::MidiProcessor: return "events → events";
        case PluginKind::Effect:
        case PluginKind::MusicEffect: return "audio → audio";
    }
    return "audio → audio";
}

// The pointer leads into session.media, so it holds only while that entry stays in place; null
// when no entry has the asset.
const ImportedMedia* pool_entry(const Session& session, AssetId asset) {
    const auto found =
        std::ranges::find_if(session.media, [&](const ImportedMedia& m) { return m.asset == asset; });
    return found == session.media.end() ? nullptr : &*found;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

// The last line needs no test: a row that is neither device nor media is a plugin, and std::get
// would throw for anything else. note() and detail() follow the same order.
std::string Row::name() const {
    if (const auto* d = std::get_if<Device>(&value)) return std::string(d->spec->name);
    if (const auto* m = std::get_if<Media>(&value)) return m->profile->name;
    return std::get<Plugin>(value).plugin->name;
}

std::string Row::note() const {
    if (const auto* d = std::get_if<Device>(&value)) return std::string(devices::label(d->spec->category()));
    if (const auto* m = std::get_if<Media>(&value)) return import::summary(*m->profile);
    return std::get<Plugin>(value).plugin->note();
}

// The sample rate matters for media alone, where it sets the duration; devices and plugins show
// their ports, such as "events → audio".
std::string Row::detail(std::uint32_t sample_rate) const {
    if (const auto* d = std::get_if<Device>(&value))
        return std::string(first_domain(d->spec->inputs)) + " → " +
               std::string(first_domain(d->spec->outputs));
    if (const auto* m = std::get_if<Media>(&value)) return import::duration_label(*m->profile, sample_rate);
    const plugins::ScannedPlugin& p = *std::get<Plugin>(value).plugin;
    return std::string(ports_of(p.kind)) + " · " + (p.id.is_vst3() ? "vst3" : "au");
}

// True when at least one audio stream has a discrete or custom layout, the kinds that
// import::reconcile() refuses for lack of a channel order. Devices and plugins never need
// attention.
bool Row::needs_attention() const {
    const auto* m = std::get_if<Media>(&value);
    if (!m) return false;
    return std::ranges::any_of(m->profile->audio, [](const import::AudioStream& a) {
        const auto kind = a.layout.kind();
        return kind == routing::ChannelLayout::Discrete || kind == routing::ChannelLayout::Custom;
    });
}

std::vector<LibraryItem> items(Shelf shelf, const Session& session) {
    std::vector<LibraryItem> out;
    if (shelf == Shelf::Media) {
        for (const ImportedMedia& m : session.media) out.push_back(LibraryItem::media(m.asset));
        return out;
    }
    // Built-in devices come before plugins, each group in its own source order. The index i
    // becomes the item's identity, so it must be the catalogue position and not the position on
    // the shelf.
    for (std::size_t i = 0; i < devices::CATALOG.size(); ++i)
        if (shelf_of(devices::CATALOG[i]) == shelf) out.push_back(LibraryItem::device(i));
    for (const plugins::ScannedPlugin& p : session.plugins.plugins)
        if (shelf_of(p.kind) == shelf) out.push_back(LibraryItem::plugin(p.id));
    return out;
}

std::vector<LibraryItem> matching_items(Shelf shelf, const Session& session, std::string_view query) {
    std::vector<LibraryItem> all = items(shelf, session);
    // Lowered once here because matches_query() lowers only the row's texts; a needle with
    // capitals would find nothing there. A blank query keeps the full shelf.
    const std::string needle = text::to_lower(text::trim(query));
    if (needle.empty()) return all;
    std::erase_if(all, [&](const LibraryItem& item) { return !matches_query(item, session, needle); });
    return all;
}

// Trims the query as matching_items() does, so a query of blanks gets the note for an empty shelf
// and not the one for a failed search. The quoted text keeps the user's own case.
std::string empty_note_for(Shelf shelf, std::string_view query) {
    const std::string_view trimmed = text::trim(query);
    if (trimmed.empty())
        return shelf == Shelf::Media ? "no media yet · press + to bring files in" : "nothing on this shelf";
    return "no matches for “" + std::string(trimmed) + "”";
}

// Looks the item up anew on each call, since its media or plugin may have left the session after
// the item was made.
std::optional<Row> row(const LibraryItem& item, const Session& session) {
    if (const auto* d = std::get_if<LibraryItem::Device>(&item.value)) {
        const devices::DeviceSpec* spec = devices::catalog_entry(d->index);
        if (!spec) return std::nullopt;
        return Row{Row::Device{spec}};
    }
    if (const auto* m = std::get_if<LibraryItem::Media>(&item.value)) {
        const ImportedMedia* entry = pool_entry(session, m->asset);
        if (!entry) return std::nullopt;
        return Row{Row::Media{&entry->profile}};
    }
    const plugins::ScannedPlugin* plugin =
        session.plugins.plugin(std::get<LibraryItem::Plugin>(item.value).id);
    if (!plugin) return std::nullopt;
    return Row{Row::Plugin{plugin}};
}

// Searches name and note but not detail. An item that no longer resolves fails even for an empty
// needle.
bool matches_query(const LibraryItem& item, const Session& session, std::string_view needle) {
    const auto r = row(item, session);
    if (!r) return false;
    return contains(text::to_lower(r->name()), needle) || contains(text::to_lower(r->note()), needle);
}

std::optional<catalog::Brief> library_item_brief(const LibraryItem& item, const Session& session,
                                                 std::uint32_t sample_rate) {
    const auto r = row(item, session);
    if (!r) return std::nullopt;
    // The reference names the item by kind and identity, so catalogue index 3 gives "device:3".
    std::string ref;
    if (const auto* d = std::get_if<LibraryItem::Device>(&item.value))
        ref = "device:" + std::to_string(d->index);
    else if (const auto* m = std::get_if<LibraryItem::Media>(&item.value))
        ref = "media:" + std::to_string(m->asset);
    else
        ref = "plugin:" + std::get<LibraryItem::Plugin>(item.value).id.text();
    catalog::Brief brief(r->name());
    brief.fact("ref", std::move(ref)).fact("is", r->note()).fact("detail", r->detail(sample_rate));
    // The fact appears only when it applies; its absence means that the row needs no attention.
    if (r->needs_attention())
        brief.fact("needs attention", "carrying a channel layout this build has no name for");
    return brief;
}

}  // namespace velmora::library
