// The session's device-chain commands and queries: inserting built-in devices
// and scanned plug-ins, swapping instruments, bypass and sampler sources,
// instruments on offer, plug-in reading requests and the compatibility report.
#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "gui/core/app.hpp"
#include "model/devices/catalog.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

// Ends the refusals that a different library row would cure, telling the caller how to find one.
constexpr std::string_view kPickSentence =
    "Pick one from a reading of the `instruments` shelf and pass its `ref`.";

// Serves insertion and swapping alike; the caller passes the name of the operation it was about to
// apply.
EditRefusal no_library_row(std::string_view op) {
    return EditRefusal::rejected_named(
        std::string(op),
        fmt::format(
            "no library row by that name \u2014 it may have been a plugin this machine no longer has. {}",
            kPickSentence));
}

// Names both sides of the mismatch, the device and the track's input domain, so the reader can see
// why no slot fits.
EditRefusal no_slot(std::string_view op, const devices::Device& probe, devices::Domain input) {
    const std::string domain = text::to_lower(devices::name(input));
    return EditRefusal::rejected_named(
        std::string(op),
        fmt::format("this chain has no slot `{}` can stand in \u2014 the track's input is {}", probe.name,
                    domain));
}

// At least one input, every input of events, and a first output of audio.
bool is_instrument(const devices::Device& d) {
    // Comes first because all_of is true for an empty list, and front() must not be called on
    // empty outputs.
    if (d.inputs.empty() || d.outputs.empty()) return false;
    const bool events_in = std::all_of(d.inputs.begin(), d.inputs.end(), [](const devices::Port& p) {
        return p.domain == devices::Domain::Events;
    });
    // Only the first output counts; later ones may be of any domain.
    return events_in && d.outputs.front().domain == devices::Domain::Audio;
}

// Builds the device a library row names under `id`; none for a media row, a
// catalogue position of 7 or more, or a plug-in the registry does not hold.
std::optional<devices::Device> build_row(const Session& s, const LibraryItem& item, DeviceId tid) {
    // The id goes straight into the built device, so callers pass 0 for a throwaway probe and a
    // fresh id for a device that will join the chain.
    if (const auto* d = std::get_if<LibraryItem::Device>(&item.value)) {
        const devices::DeviceSpec* spec = devices::catalog_entry(d->index);
        if (!spec) return std::nullopt;
        return spec->build(tid);
    }
    if (const auto* p = std::get_if<LibraryItem::Plugin>(&item.value)) {
        const plugins::ScannedPlugin* scanned = s.plugins.plugin(p->id);
        if (!scanned) return std::nullopt;
        return scanned->build_device(tid);
    }
    return std::nullopt;
}

// Inserts a device built by `build` at the accepting slot nearest `wanted`.
template <class Build>
std::expected<std::string, EditRefusal> insert_built(Session& s, TrackId track, std::size_t wanted,
                                                     std::uint64_t at, gui::Context<Session>& cx,
                                                     Build&& build) {
    const Track* t = s.track(track);
    if (!t) return std::unexpected(EditRefusal::rejected_named("InsertDevice", "no track here by that id"));
    // The probe only serves to find a slot and is then dropped, so it takes id 0. A refusal up to
    // this point uses up no session id.
    const devices::Device probe = build(DeviceId{0});
    const auto slot = t->chain.insertion_for(probe, wanted, t->input_domain);
    if (!slot) return std::unexpected(no_slot("InsertDevice", probe, t->input_domain));
    // The device is built a second time, now under its real id, so `build` must be callable twice
    // and give the same kind of device both times.
    return s.try_apply(op::InsertDevice{build(++s.next_id), track, *slot}, at, cx);
}

}  // namespace

// Searches the tracks in session order and returns the first whose chain holds the device, for
// callers that know only the device id.
std::optional<TrackId> Session::device_track(DeviceId tid) const {
    for (const TrackId t : track_order) {
        const Track* tr = track(t);
        if (tr && tr->chain.device(tid)) return t;
    }
    return std::nullopt;
}

std::expected<std::string, EditRefusal> Session::insert_device(TrackId track, std::size_t spec,
                                                               std::size_t wanted, std::uint64_t at,
                                                               gui::Context<Session>& cx) {
    const devices::DeviceSpec* entry = devices::catalog_entry(spec);
    // The catalogue is checked before the track, so a call wrong in both is refused for its
    // library row.
    if (!entry) return std::unexpected(no_library_row("InsertDevice"));
    return insert_built(*this, track, wanted, at, cx, [&](DeviceId tid) { return entry->build(tid); });
}

std::expected<std::string, EditRefusal> Session::insert_plugin(TrackId track, const plugins::PluginId& plugin,
                                                               std::size_t wanted, std::uint64_t at,
                                                               gui::Context<Session>& cx) {
    const plugins::ScannedPlugin* scanned = plugins.plugin(plugin);
    if (!scanned) return std::unexpected(no_library_row("InsertDevice"));
    // The build function works from its own copy of the scan entry rather than a pointer into the
    // registry.
    const plugins::ScannedPlugin found = *scanned;
    return insert_built(*this, track, wanted, at, cx, [&](DeviceId tid) { return found.build_device(tid); });
}

std::expected<std::string, EditRefusal> Session::add_library_device(TrackId track, const LibraryItem& item,
                                                                    std::uint64_t at,
                                                                    gui::Context<Session>& cx) {
    const Track* t = this->track(track);
    // The length of the spine asks for the slot nearest the end of the chain. A missing track
    // gives 0 here and is refused later, in insert_built.
    const std::size_t wanted = t ? t->chain.spine.size() : 0;
    if (const auto* d = std::get_if<LibraryItem::Device>(&item.value))
        return insert_device(track, d->index, wanted, at, cx);
    if (const auto* p = std::get_if<LibraryItem::Plugin>(&item.value))
        return insert_plugin(track, p->id, wanted, at, cx);
    // Device and plug-in rows have returned by now, so what is left is a media row.
    return std::unexpected(EditRefusal::rejected_named(
        "InsertDevice", fmt::format("that row is a media file, not a device. {}", kPickSentence)));
}

// Replaces the track's instrument, or inserts one if it has none. All checks run on a probe, so a
// row that does not fit is refused before a new id is taken.
std::expected<std::string, EditRefusal> Session::swap_instrument(TrackId track, const LibraryItem& item,
                                                                 std::uint64_t at,
                                                                 gui::Context<Session>& cx) {
    constexpr std::string_view op = "SwapInstrument";
    const Track* t = this->track(track);
    if (!t) return std::unexpected(EditRefusal::rejected_named(std::string(op), "no track here by that id"));
    // Only a lane fed by events can use an instrument; buses and audio lanes are turned away
    // before the row is looked at.
    if (t->role != TrackRole::Lane || t->input_domain != devices::Domain::Events)
        return std::unexpected(EditRefusal::rejected_named(
            std::string(op), "this track carries no events, so nothing here needs converting to sound"));
    // Built with id 0 to answer questions about ports and slots; it never enters the chain.
    const auto probe = build_row(*this, item, 0);
    if (!probe) return std::unexpected(no_library_row(op));
    if (!is_instrument(*probe))
        return std::unexpected(EditRefusal::rejected_named(
            std::string(op),
            fmt::format("`{}` is not an instrument \u2014 it does not turn events into audio. {}",
                        probe->name, kPickSentence)));

    const auto present = t->chain.instrument_position();
    // Stays empty if the chain refuses the probe on either path below, so one check covers both
    // replacing and inserting.
    std::optional<std::size_t> slot;
    if (present) {
        // A present instrument is swapped in its own place or not at all; no other slot is tried.
        if (t->chain.accepts_instead_of(*probe, *present, t->input_domain)) slot = present;
    } else {
        // Without an instrument, the accepting slot nearest the end of the spine is used.
        slot = t->chain.insertion_for(*probe, t->chain.spine.size(), t->input_domain);
    }
    if (!slot) return std::unexpected(no_slot(op, *probe, t->input_domain));

    // Built again so that the device entering the chain has an id of its own rather than the
    // probe's 0.
    auto device = build_row(*this, item, ++next_id);
    if (!device) return std::unexpected(no_library_row(op));
    if (present) {
        op::ReplaceDevice o;
        o.track = track;
        // The operation names the outgoing device by id, while `present` is only its position in
        // the spine.
        o.replaced = t->chain.spine[*present].id;
        o.device = std::move(*device);
        return try_apply(std::move(o), at, cx);
    }
    return try_apply(op::InsertDevice{std::move(*device), track, *slot}, at, cx);
}

std::expected<std::string, EditRefusal> Session::remove_device(TrackId track, DeviceId device,
                                                               std::uint64_t at, gui::Context<Session>& cx) {
    return try_apply(op::RemoveDevice{track, device}, at, cx);
}

// Reads the present state and sends its opposite as a plain value, so the operation says what
// bypass becomes rather than asking for a flip.
std::expected<std::string, EditRefusal> Session::toggle_device_bypass_on_track(TrackId track, DeviceId device,
                                                                               std::uint64_t at,
                                                                               gui::Context<Session>& cx) {
    const Track* t = this->track(track);
    const devices::Device* d = t ? t->chain.device(device) : nullptr;
    if (!d) return std::unexpected(EditRefusal::rejected_named("SetBypass", "no device here by that id"));
    return try_apply(op::SetBypass{track, device, !d->bypassed}, at, cx);
}

// For callers with no use for the outcome: a refusal is dropped here and not reported.
void Session::toggle_bypass(TrackId track, DeviceId device, std::uint64_t at, gui::Context<Session>& cx) {
    (void)toggle_device_bypass_on_track(track, device, at, cx);
}

// Gives no sign of failure: an unknown device, a device that is not a sampler or unusable media
// simply leaves the session as it was.
void Session::set_sampler_source(DeviceId device, std::optional<AssetId> source, std::uint64_t at,
                                 gui::Context<Session>& cx) {
    const auto track = device_track(device);
    if (!track) return;
    // Neither pointer can be null here, as device_track returns only a track that exists and whose
    // chain holds this device.
    const devices::Device* d = this->track(*track)->chain.device(device);
    if (!std::holds_alternative<devices::NativeSampler>(d->kind)) return;
    // No source means the sampler is to be cleared, which needs no media check and goes straight
    // to the operation.
    if (source) {
        const auto entry = std::find_if(media.begin(), media.end(),
                                        [&](const ImportedMedia& m) { return m.asset == *source; });
        if (entry == media.end()) return;
        const auto& streams = entry->profile.audio;
        // One audio stream with both frames and a sample rate is enough. A stream of 48000 frames
        // at rate 0 does not count.
        if (std::none_of(streams.begin(), streams.end(),
                         [](const import::AudioStream& a) { return a.frames > 0 && a.sample_rate > 0; }))
            return;
    }
    apply_ignoring_refusal(op::SetSamplerSource{source, *track, device}, at, cx);
}

// Replaces the whole registry without an operation. Devices already in chains are left alone, but
// instruments, instrument_row and compatibility answer from the new registry from now on.
void Session::set_plugins(plugins::PluginRegistry registry, gui::Context<Session>& cx) {
    plugins = std::move(registry);
    cx.notify();
}

void Session::set_arrivals(std::vector<import::Arrival> list, gui::Context<Session>& cx) {
    arrivals = std::move(list);
    cx.notify();
}

void Session::set_arrival_at(std::size_t index, import::Arrival arrival, gui::Context<Session>& cx) {
    // An index past the end is ignored without a notification, for example when the list has
    // become shorter since the caller read it.
    if (index >= arrivals.size()) return;
    arrivals[index] = std::move(arrival);
    cx.notify();
}

// Asks the same question as insert_built without changing anything. No result can mean an unknown
// track, an unknown catalogue position or a chain with no fitting slot.
std::optional<std::size_t> Session::device_insertion(TrackId track, std::size_t spec,
                                                     std::size_t wanted) const {
    const Track* t = this->track(track);
    const devices::DeviceSpec* entry = devices::catalog_entry(spec);
    if (!t || !entry) return std::nullopt;
    return t->chain.insertion_for(entry->build(0), wanted, t->input_domain);
}

std::vector<LibraryItem> Session::instruments() const {
    std::vector<LibraryItem> out;
    // Built-in devices come first, each judged by the ports of a throwaway build. Plug-ins follow,
    // judged by their scanned kind alone, so none has to be built.
    for (std::size_t i = 0; i < devices::CATALOG.size(); ++i)
        if (is_instrument(devices::CATALOG[i].build(0))) out.push_back(LibraryItem::device(i));
    for (const auto& p : plugins.plugins)
        if (p.kind == plugins::PluginKind::Instrument) out.push_back(LibraryItem::plugin(p.id));
    return out;
}

// The way back from a track's instrument to the library row that would produce it.
std::optional<LibraryItem> Session::instrument_row(TrackId track) const {
    const Track* t = this->track(track);
    const devices::Device* d = t ? t->chain.instrument() : nullptr;
    if (!d) return std::nullopt;
    if (const devices::HostedPlugin* hosted = d->hosted()) {
        const plugins::PluginId* known = hosted->id.known_id();
        // A hosted instrument has a row only while the registry holds it, so one loaded from a
        // plug-in absent here gives none.
        if (!known || !plugins.plugin(*known)) return std::nullopt;
        return LibraryItem::plugin(*known);
    }
    // Built-in devices are matched by name, so a device whose name differs from every catalogue
    // entry has no row.
    for (std::size_t i = 0; i < devices::CATALOG.size(); ++i)
        if (devices::CATALOG[i].name == d->name) return LibraryItem::device(i);
    return std::nullopt;
}

// Asks for a reading of each hosted plug-in whose stored one is absent, empty or taken at other
// parameter values. Once a matching reading is stored, the device drops out of the list.
std::vector<plugins::PluginRequest> Session::plugin_requests() const {
    std::vector<plugins::PluginRequest> out;
    for (const TrackId tid : track_order) {
        const Track* t = track(tid);
        if (!t) continue;
        for (const devices::Device* d : t->chain.all_devices()) {
            const devices::HostedPlugin* hosted = d->hosted();
            if (!hosted) continue;
            std::vector<std::pair<plugins::ParamId, double>> values;
            // Put into the shape of a stored reading's values so the two compare directly; the
            // match is exact, order included.
            for (const auto& v : hosted->params) values.emplace_back(v.id, v.normalized);
            if (const auto reading = device_readings.find(d->id);
                reading != device_readings.end() && reading->second && reading->second->values == values)
                continue;
            const plugins::PluginId* known = hosted->id.known_id();
            if (!known) continue;
            plugins::PluginRequest request;
            request.id = *known;
            request.path = hosted->path;
            request.state = hosted->state;
            // Moved only now, after the comparison above has finished with them.
            request.values = std::move(values);
            request.device = d->id;
            out.push_back(std::move(request));
        }
    }
    return out;
}

// Collects issues by device, then media, then track layout, and finally moves the audible ones to
// the front.
std::vector<CompatibilityIssue> Session::compatibility(const PlatformCapabilities& caps) const {
    using K = CompatibilityKind;
    const auto has = [](const auto& list, const auto& value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    const auto issue = [](K kind, std::string_view subject, bool audible) {
        // The text is made before `kind` is moved into the result, since it needs the label.
        std::string text =
            subject.empty() ? kind.label() : fmt::format("{} \u00b7 {}", subject, kind.label());
        return CompatibilityIssue{std::move(kind), std::move(text), audible};
    };
    std::vector<CompatibilityIssue> out;
    for (const TrackId tid : track_order) {
        const Track* t = track(tid);
        if (!t) continue;
        for (const devices::Device* d : t->chain.all_devices()) {
            const devices::HostedPlugin* hosted = d->hosted();
            if (!hosted) continue;
            const std::string& shown = hosted->name.empty() ? d->name : hosted->name;
            // A bypassed device or one on a muted track is still reported, but as not audible,
            // which places it lower in the list.
            const bool audible = !d->bypassed && !t->muted;
            const plugins::PluginId* known = hosted->id.known_id();
            // The three cases exclude one another, so a device yields at most one issue: an
            // unrecognised identity, else an unplayable format, else a missing plug-in.
            if (!known) {
                std::string identity = hosted->id.text();
                if (identity.empty()) identity = "unnamed";
                out.push_back(
                    issue({K::UnrecognizedPluginFormat{tid, d->id, std::move(identity)}}, shown, audible));
            } else if (!has(caps.hosted_formats, known->format())) {
                out.push_back(issue({K::FormatUnplayable{known->format(), tid, d->id}}, shown, audible));
            } else if (has(caps.scanned_formats, known->format()) && !plugins.plugin(*known)) {
                // Limited to formats scanned on this platform. For the others, absence from the
                // registry does not show that the plug-in is missing.
                out.push_back(issue({K::PluginMissing{*known, tid, d->id}}, shown, audible));
            }
        }
    }
    // Any state but Online counts. No subject is given, so the text is the label alone.
    for (const auto& [asset, record] : assets)
        if (record.state != AssetState::Online) out.push_back(issue({K::MediaMoved{asset}}, {}, true));
    // An empty list is taken as nothing known about playback, not as nothing playable, so no
    // folding is reported.
    if (!caps.playable_layouts.empty()) {
        for (const TrackId tid : track_order) {
            const Track* t = track(tid);
            const routing::AudioTrack* declaration = audio_track(tid);
            // Layouts of one or two channels are never reported. One of six is, unless the
            // playable list holds that same layout.
            if (!t || !declaration || declaration->layout.roles().size() <= 2) continue;
            if (has(caps.playable_layouts, declaration->layout)) continue;
            out.push_back(issue({K::FoldedToStereo{declaration->layout, tid}}, t->name, !t->muted));
        }
    }
    if (!caps.media_readable) out.push_back(issue({K::MediaUnreadable{}}, {}, false));
    // Stable, so order is kept within each half: A and C inaudible, B and D audible, gives B, D,
    // A, C.
    std::stable_partition(out.begin(), out.end(), [](const CompatibilityIssue& i) { return i.audible; });
    return out;
}

}  // namespace velmora
