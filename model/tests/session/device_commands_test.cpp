/*
 * Runs the session's device commands and the readers that go with them: inserting, swapping,
 * bypassing and removing devices, choosing sampler media, asking for plug-in readings, listing
 * compatibility issues, and showing, dragging and setting parameters. Commands go through a
 * harness that supplies the edit context and can undo, while readers are called on the session
 * itself. A refused command returns an error whose text is compared word for word, and it must
 * leave the ids and the undo stack as they were. Devices come from catalog positions, so the order
 * of the catalog matters: 0 arpeggiator, 3 sampler, 4 synth, 5 audio rack, 6 instrument rack.
 */
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_builder.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using devices::Domain;
using testing::SessionBuilder;
using testing::SessionHarness;

using Cx = gui::Context<Session>;
using Result = std::expected<std::string, EditRefusal>;

// The closing advice shared by several refusals about a library row. The expected texts are built
// from it, so a change of wording is made in one place.
constexpr const char* kPick = "Pick one from a reading of the `instruments` shelf and pass its `ref`.";

// Puts both outcomes into one string, so a test can compare a result without first asking whether
// it succeeded. The "refused: " prefix is added here and is not part of the error's own text.
std::string text_of(const Result& r) { return r ? *r : "refused: " + r.error().display(); }

// Fills the 16 bytes with the seed: equal seeds give equal ids and different seeds give different
// ones, so vst3(9) stands for a plug-in that the registry of chains() lacks.
plugins::PluginId vst3(std::uint8_t seed) {
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(seed);
    return plugins::PluginId::vst3(bytes);
}

plugins::ScannedPlugin scanned(std::uint8_t seed, std::string name, plugins::PluginKind kind) {
    plugins::ScannedPlugin p;
    // The path reads the name, so it has to be set before the next statement moves the name away.
    p.path = fmt::format("/plugins/{}.vst3", name);
    p.name = std::move(name);
    p.vendor = "Acme";
    p.version = "1.0";
    p.kind = kind;
    p.id = vst3(seed);
    return p;
}

// An audio lane VOX (1), an events lane KEYS (2) with a synth (20), an empty
// events lane PADS (3), a bus X (4); the registry holds an effect VERB and an
// instrument PIANO.
Session chains() {
    Session s = SessionBuilder()
                    .lane(1, "VOX")
                    .lane(2, "KEYS", Domain::Events)
                    .catalog_device(2, 4, 20)
                    .lane(3, "PADS", Domain::Events)
                    .bus(4, "X")
                    .build();
    // Scanned plug-ins are what library rows of the plug-in sort are looked up in. VERB and PIANO
    // differ in kind, so the tests can tell what counts as an instrument.
    s.plugins.plugins = {scanned(1, "VERB", plugins::PluginKind::Effect),
                         scanned(2, "PIANO", plugins::PluginKind::Instrument)};
    return s;
}

TEST(DeviceCommands, InsertRefusals) {
    SessionHarness h(chains());
    // Noted before the refusals run, to show afterwards that none of them drew an id.
    const std::uint64_t ids = h.read().next_id;
    struct Case {
        const char* name;
        // A plain function pointer, which a lambda converts to only if it captures nothing. The
        // rows therefore write their ids and positions out as literals.
        Result (*run)(Session&, Cx&);
        std::string expected;
    };
    const std::string no_row = fmt::format(
        "refused: no library row by that name \u2014 it may have been a plugin this machine no longer has. "
        "{}",
        kPick);
    // The first row breaks two rules at once, an unknown catalog position and a missing track, and
    // expects the text about the library row: the row is looked up before the track. The plug-in
    // that was not scanned shows the same order.
    const Case cases[]{
        {"index 7 on a missing track", [](Session& s, Cx& cx) { return s.insert_device(99, 7, 0, 0, cx); },
         no_row},
        {"missing track", [](Session& s, Cx& cx) { return s.insert_device(99, 4, 0, 0, cx); },
         "refused: no track here by that id"},
        {"synth on audio", [](Session& s, Cx& cx) { return s.insert_device(1, 4, 0, 0, cx); },
         "refused: this chain has no slot `synth` can stand in \u2014 the track's input is audio"},
        {"plug-in not scanned", [](Session& s, Cx& cx) { return s.insert_plugin(99, vst3(9), 0, 0, cx); },
         no_row},
        {"media row",
         [](Session& s, Cx& cx) { return s.add_library_device(1, LibraryItem::media(3), 0, cx); },
         fmt::format("refused: that row is a media file, not a device. {}", kPick)},
    };
    for (const Case& c : cases) {
        const Result r = h.edit(c.run);
        EXPECT_EQ(text_of(r), c.expected) << c.name;
        if (!r) {
            // The command name is the same for the three entry points, so a refusal from
            // add_library_device also reports InsertDevice.
            EXPECT_EQ(r.error().name, "InsertDevice") << c.name;
        }
    }
    EXPECT_EQ(h.read().next_id, ids) << "a refusal spends no id";
    EXPECT_TRUE(h.read().undo_stack.empty());
}

TEST(DeviceCommands, InsertAndAppend) {
    const Session start = chains();
    SessionHarness h(start);
    // Position 5 in an empty chain is brought back to 0. The next two calls give no position at
    // all: a synth does not fit on an audio lane, and the catalog has no entry 7.
    EXPECT_EQ(h.read().device_insertion(3, 4, 5), 0u);
    EXPECT_EQ(h.read().device_insertion(1, 4, 0), std::nullopt);
    EXPECT_EQ(h.read().device_insertion(1, 7, 0), std::nullopt);

    ASSERT_TRUE(h.edit([](Session& s, Cx& cx) { return s.insert_device(3, 4, 0, 0, cx); }).has_value());
    // This reference points into the chain and is used just until the next edit, which may move
    // the devices.
    const devices::Device& synth = h.read().track(3)->chain.spine.at(0);
    EXPECT_EQ(synth.name, "synth");
    // The counter is raised first and then used, so the new device takes the old value plus one.
    EXPECT_EQ(synth.id, start.next_id + 1);

    // Library rows go to the end of the chain.
    ASSERT_TRUE(h.edit([](Session& s, Cx& cx) {
                     return s.add_library_device(1, LibraryItem::plugin(vst3(1)), 0, cx);
                 }).has_value());
    ASSERT_TRUE(h.edit([](Session& s, Cx& cx) {
                     return s.add_library_device(1, LibraryItem::device(5), 0, cx);
                 }).has_value());
    const auto& vox = h.read().track(1)->chain.spine;
    // VERB was added first and the rack second, so appending keeps the order of the calls.
    ASSERT_EQ(vox.size(), 2u);
    EXPECT_EQ(vox[0].name, "VERB");
    EXPECT_EQ(vox[1].name, "audio rack");

    while (!h.read().undo_stack.empty()) h.undo();
    Session expected = start;
    // Undo takes the devices out again but does not hand their ids back, so the counter is copied
    // over before the two sessions are compared.
    expected.next_id = h.read().next_id;
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), expected));
}

TEST(DeviceCommands, SwapInstrument) {
    Session start = chains();
    // The rack takes id 30 and the counter is set to the same number, so the first device made by
    // a swap gets 31.
    start.tracks.at(3).chain.spine.push_back(devices::CATALOG[6].build(30));  // an instrument rack
    start.next_id = 30;
    SessionHarness h(start);
    const auto swap = [&](TrackId t, LibraryItem item) {
        return h.edit([&](Session& s, Cx& cx) { return s.swap_instrument(t, item, 0, cx); });
    };
    const std::string no_row = fmt::format(
        "refused: no library row by that name \u2014 it may have been a plugin this machine no longer has. "
        "{}",
        kPick);
    // The arpeggiator takes events but gives no audio, so it would leave the lane without sound.
    EXPECT_EQ(text_of(swap(2, LibraryItem::device(0))),
              fmt::format(
                  "refused: `arpeggiator` is not an instrument \u2014 it does not turn events into audio. {}",
                  kPick));
    // An audio lane and a bus get the same answer, because the question is whether events reach
    // the track and not what role it has.
    EXPECT_EQ(text_of(swap(1, LibraryItem::device(4))),
              "refused: this track carries no events, so nothing here needs converting to sound");
    EXPECT_EQ(text_of(swap(4, LibraryItem::device(4))),
              "refused: this track carries no events, so nothing here needs converting to sound");
    EXPECT_EQ(text_of(swap(99, LibraryItem::device(4))), "refused: no track here by that id");
    EXPECT_EQ(text_of(swap(2, LibraryItem::device(7))), no_row);
    // A media row is treated here like an unknown row, while add_library_device has a text of its
    // own for it.
    EXPECT_EQ(text_of(swap(2, LibraryItem::media(1))), no_row);
    EXPECT_EQ(text_of(swap(2, LibraryItem::plugin(vst3(9)))), no_row);
    EXPECT_EQ(swap(2, LibraryItem::device(0)).error().name, "SwapInstrument");
    // None of the refused swaps drew an id.
    EXPECT_EQ(h.read().next_id, 30u);

    // The synth gives way to the sampler; the rack at the top level goes whole.
    ASSERT_TRUE(swap(2, LibraryItem::device(3)).has_value());
    ASSERT_EQ(h.read().track(2)->chain.spine.size(), 1u);
    EXPECT_EQ(h.read().track(2)->chain.spine[0].name, "sampler");
    // The replacement is a new device with a fresh id and does not take over the synth's 20.
    EXPECT_EQ(h.read().track(2)->chain.spine[0].id, 31u);
    // The instrument rack on PADS counts as that track's instrument, so the plug-in takes its
    // place instead of being put inside it.
    ASSERT_TRUE(swap(3, LibraryItem::plugin(vst3(2))).has_value());
    ASSERT_EQ(h.read().track(3)->chain.spine.size(), 1u);
    EXPECT_EQ(h.read().track(3)->chain.spine[0].name, "PIANO");
    EXPECT_EQ(h.read().instrument_row(3), LibraryItem::plugin(vst3(2)));
    EXPECT_EQ(h.read().instrument_row(2), LibraryItem::device(3));
    EXPECT_EQ(h.read().instrument_row(1), std::nullopt);

    // No instrument yet: one is inserted.
    Session bare = SessionBuilder().lane(1, "EV", Domain::Events).catalog_device(1, 0, 5).build();
    SessionHarness b(bare);
    ASSERT_TRUE(b.edit([](Session& s, Cx& cx) {
                     return s.swap_instrument(1, LibraryItem::device(4), 0, cx);
                 }).has_value());
    const auto& spine = b.read().track(1)->chain.spine;
    ASSERT_EQ(spine.size(), 2u);
    EXPECT_EQ(spine[0].name, "arpeggiator");
    EXPECT_EQ(spine[1].name, "synth");

    // An instrument inside a container is not the track's instrument: the new
    // one is inserted beside the container, which keeps its own.
    devices::Device rack;
    rack.id = 6;
    rack.name = "note rack";
    rack.inputs = {{"in", Domain::Events}};
    // Events go in and events come out, so seen from outside the rack does not turn notes into
    // sound, even though a synth sits in its slot.
    rack.outputs = {{"out", Domain::Events}};
    devices::ChainSlot slot;
    slot.name = "a";
    slot.chain.spine.push_back(devices::CATALOG[4].build(7));
    rack.kind = devices::ContainerKind{{slot}};
    SessionHarness nested(SessionBuilder().lane(1, "EV", Domain::Events).device(1, rack).build());
    // The search for the track's instrument stays at the top level of the chain and does not look
    // into the slots.
    EXPECT_EQ(nested.read().instrument_row(1), std::nullopt);
    ASSERT_TRUE(
        nested.edit([](Session& s, Cx& cx) { return s.swap_instrument(1, LibraryItem::device(3), 0, cx); })
            .has_value());
    const auto& outer = nested.read().track(1)->chain.spine;
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_EQ(outer[0].name, "note rack");
    EXPECT_EQ(outer[1].name, "sampler");
    // Looking up a device by id does go into containers, so the nested synth can still be found.
    EXPECT_NE(nested.read().device(7), nullptr);

    // A hosted instrument of an unknown format has no library row.
    devices::Device odd = scanned(5, "ODD", plugins::PluginKind::Instrument).build_device(9);
    // Replacing the id of an otherwise ordinary instrument leaves the unknown format as the reason
    // that no row is found.
    std::get<devices::HostedPlugin>(odd.kind).id = plugins::StoredPluginId::foreign("clap", "x");
    odd.inputs = {{"in", Domain::Events}};
    EXPECT_EQ(SessionBuilder().lane(1, "EV", Domain::Events).device(1, odd).build().instrument_row(1),
              std::nullopt);
}

TEST(DeviceCommands, BypassAndRemove) {
    SessionHarness h(chains());
    // Device 20 exists, but on track 2. A call that names another track is refused with the same
    // text as a call for a missing track.
    EXPECT_EQ(
        text_of(h.edit([](Session& s, Cx& cx) { return s.toggle_device_bypass_on_track(1, 20, 0, cx); })),
        "refused: no device here by that id");
    EXPECT_EQ(
        text_of(h.edit([](Session& s, Cx& cx) { return s.toggle_device_bypass_on_track(9, 20, 0, cx); })),
        "refused: no device here by that id");
    h.edit([](Session& s, Cx& cx) { s.toggle_bypass(2, 20, 0, cx); });
    EXPECT_TRUE(h.read().device(20)->bypassed);
    h.edit([](Session& s, Cx& cx) { s.toggle_bypass(2, 20, 0, cx); });
    EXPECT_FALSE(h.read().device(20)->bypassed);
    // Removing an unknown device gives a general refusal that names the operation, unlike the
    // bypass calls above.
    EXPECT_EQ(text_of(h.edit([](Session& s, Cx& cx) { return s.remove_device(2, 99, 0, cx); })),
              "refused: RemoveDevice was refused or would change nothing");
    ASSERT_TRUE(h.edit([](Session& s, Cx& cx) { return s.remove_device(2, 20, 0, cx); }).has_value());
    // Both lookups must forget the device: the one that finds it by id and the one that finds its
    // track.
    EXPECT_EQ(h.read().device(20), nullptr);
    EXPECT_EQ(h.read().device_track(20), std::nullopt);
}

TEST(DeviceCommands, SamplerSource) {
    Session start = SessionBuilder()
                        .lane(1, "S", Domain::Events)
                        .catalog_device(1, 3, 10)
                        .catalog_device(1, 0, 11)
                        .build();
    ImportedMedia playable;
    playable.asset = 5;
    playable.profile.audio.push_back({0, "pcm", routing::ChannelLayout::stereo(), 48000, 24, 480});
    // Differs from the other file in its stream length of 0 frames. It is imported and has an
    // asset record too, so the length alone decides against it.
    ImportedMedia silent;
    silent.asset = 6;
    silent.profile.audio.push_back({0, "pcm", routing::ChannelLayout::stereo(), 48000, 24, 0});
    start.media = {playable, silent};
    start.assets[5] = {};
    start.assets[6] = {};
    SessionHarness h(start);
    // Returns the source of sampler 10 whichever device was addressed. For 11 and 99 the result
    // therefore shows that the call did not reach the sampler.
    const auto set = [&](DeviceId d, std::optional<AssetId> a) {
        h.edit([&](Session& s, Cx& cx) { s.set_sampler_source(d, a, 0, cx); });
        // The pointer is null if device 10 is not a sampler, so this helper relies on the set-up
        // having put one there.
        const auto* sampler = std::get_if<devices::NativeSampler>(&h.read().device(10)->kind);
        return sampler->source;
    };
    EXPECT_EQ(set(10, 6), std::nullopt) << "no frames";
    EXPECT_EQ(set(10, 7), std::nullopt) << "not imported";
    EXPECT_EQ(set(11, 5), std::nullopt) << "not a sampler";
    EXPECT_EQ(set(99, 5), std::nullopt);
    EXPECT_TRUE(h.read().undo_stack.empty());
    EXPECT_EQ(set(10, 5), AssetId{5});
    // Passing no asset clears the source. That is a change like choosing one, so the stack ends
    // with two steps.
    EXPECT_EQ(set(10, std::nullopt), std::nullopt);
    EXPECT_EQ(h.read().undo_stack.size(), 2u);
}

TEST(DeviceCommands, BookkeepingNotifies) {
    SessionHarness h(chains());
    // Empties the log first, so that the next reading holds just what the following edit caused.
    h.take_log();
    h.edit([](Session& s, Cx& cx) { s.set_arrivals({import::Arrival{}, import::Arrival{}}, cx); });
    EXPECT_EQ(h.take_log(), (std::vector<std::string>{"notify"}));
    // Two arrivals are stored, so the valid positions are 0 and 1.
    h.edit([](Session& s, Cx& cx) { s.set_arrival_at(2, import::Arrival{}, cx); });
    EXPECT_TRUE(h.take_log().empty()) << "one past the end: dropped, nobody told";
    h.edit([](Session& s, Cx& cx) { s.set_arrival_at(1, import::Arrival{}, cx); });
    EXPECT_EQ(h.take_log(), (std::vector<std::string>{"notify"}));
    h.edit([](Session& s, Cx& cx) { s.set_plugins({}, cx); });
    EXPECT_EQ(h.take_log(), (std::vector<std::string>{"notify"}));
    EXPECT_TRUE(h.read().plugins.plugins.empty());
    // Storing arrivals and the plug-in registry tells observers but records no undo step, so undo
    // does not step through them.
    EXPECT_TRUE(h.read().undo_stack.empty());
}

TEST(DeviceCommands, Instruments) {
    const Session s = chains();
    // Catalog instruments come first, in catalog order, followed by the scanned plug-ins. VERB is
    // missing from the list because it is an effect.
    EXPECT_EQ(s.instruments(),
              (std::vector<LibraryItem>{LibraryItem::device(3), LibraryItem::device(4),
                                        LibraryItem::device(6), LibraryItem::plugin(vst3(2))}));
    // Comparing addresses shows that the catalog's own entry is returned and not a copy. The name
    // has to match in case as well, so "Synth" finds nothing.
    EXPECT_EQ(devices::spec_named("synth"), &devices::CATALOG[4]);
    EXPECT_EQ(devices::spec_named("Synth"), nullptr);
    EXPECT_EQ(devices::spec_named("instrument rack"), &devices::CATALOG[6]);
}

// A lane holding a hosted plug-in with one stored value.
Session hosted_session(bool bypassed = false) {
    devices::Device d = scanned(1, "VERB", plugins::PluginKind::Effect).build_device(40);
    // This stored value is what a reading must agree with before the plug-in is no longer asked
    // for.
    std::get<devices::HostedPlugin>(d.kind).set_param(3, 0.25);
    d.bypassed = bypassed;
    return SessionBuilder().lane(1, "VOX").device(1, d).build();
}

TEST(DeviceCommands, PluginRequestsStopOnceAMatchingReadingIsStored) {
    SessionHarness h(hosted_session());
    const auto requests = h.read().plugin_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].device, 40u);
    EXPECT_EQ(requests[0].id, vst3(1));
    EXPECT_EQ(requests[0].path, "/plugins/VERB.vst3");
    EXPECT_EQ(requests[0].values, (std::vector<std::pair<plugins::ParamId, double>>{{3, 0.25}}));

    // Reports 0.5 for parameter 3 while the session stores 0.25. The reading describes another
    // state of the plug-in, so the request stays open.
    plugins::PluginReading stale;
    stale.values = {{3, 0.5}};
    h.edit([&](Session& s, Cx& cx) { s.set_device_params(40, stale, cx); });
    EXPECT_EQ(h.read().plugin_requests().size(), 1u);
    plugins::PluginReading fresh;
    fresh.values = {{3, 0.25}};
    h.edit([&](Session& s, Cx& cx) { s.set_device_params(40, fresh, cx); });
    EXPECT_TRUE(h.read().plugin_requests().empty());
    // Readings are looked up from the plug-in and are not part of the user's work, so storing them
    // adds nothing to undo.
    EXPECT_TRUE(h.read().undo_stack.empty());

    // A device of an unknown format is never asked for.
    Session foreign = hosted_session();
    std::get<devices::HostedPlugin>(foreign.tracks.at(1).chain.spine[0].kind).id =
        plugins::StoredPluginId::foreign("clap", "x");
    EXPECT_TRUE(foreign.plugin_requests().empty());
}

TEST(DeviceCommands, Compatibility) {
    // Track 1: a VST3 not installed (audible); track 2 (muted): an Audio Unit;
    // track 3: a bypassed plug-in of an unknown format; a 5.1 track 4; a moved
    // asset.
    Session s = SessionBuilder().lane(1, "A").lane(2, "B").lane(3, "C").lane(4, "D").build();
    // The registry of this session is empty, so a VST3 device counts as not installed once the
    // scanner covers that format.
    s.tracks.at(1).chain.spine.push_back(scanned(7, "GONE", plugins::PluginKind::Effect).build_device(10));
    devices::Device au = scanned(8, "", plugins::PluginKind::Effect).build_device(11);
    au.name = "AU DEVICE";
    std::get<devices::HostedPlugin>(au.kind).id = plugins::StoredPluginId::known(
        plugins::PluginId::audio_unit(plugins::OsType::from_u32_le(1), plugins::OsType::from_u32_le(2),
                                      plugins::OsType::from_u32_le(3)));
    s.tracks.at(2).chain.spine.push_back(au);
    // Muting changes how the issue is ranked, not whether it is reported: it moves to the
    // inaudible group.
    s.tracks.at(2).muted = true;
    devices::Device odd = scanned(9, "ODD", plugins::PluginKind::Effect).build_device(12);
    std::get<devices::HostedPlugin>(odd.kind).id = plugins::StoredPluginId::foreign("", "");
    // A bypassed device has the same effect as a muted track: its issue is listed as inaudible.
    odd.bypassed = true;
    s.tracks.at(3).chain.spine.push_back(odd);
    auto& d4 = s.multichannel.tracks.at(4);
    // The layout, format and panner are set together, because they describe the same 5.1 track and
    // have to agree.
    d4.layout = routing::ChannelLayout::surround51();
    d4.format = routing::TrackFormat::fixed(d4.layout);
    d4.panner = routing::Panner::centred(d4.layout);
    // The online asset is there as a contrast and must not produce an issue.
    s.assets[3] = AssetRecord{"/a.wav", AssetState::Online};
    s.assets[2] = AssetRecord{"/b.wav", AssetState::NeedsRelink};

    PlatformCapabilities caps;
    // Scanning and hosting are separate lists. The first decides whether a missing plug-in can be
    // called missing, the second whether a format plays here at all.
    caps.scanned_formats = {plugins::PluginFormat::Vst3};
    caps.hosted_formats = {plugins::PluginFormat::Vst3};
    caps.playable_layouts = {routing::ChannelLayout::mono(), routing::ChannelLayout::stereo()};
    caps.media_readable = false;

    std::vector<std::string> texts;
    std::vector<bool> audible;
    for (const auto& issue : s.compatibility(caps)) {
        texts.push_back(issue.text);
        audible.push_back(issue.audible);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "GONE \u00b7 the plugin isn't installed here",
                         "this file isn't where the session left it",
                         "D \u00b7 5.1 doesn't play whole on this device \u2014 it is folded to stereo",
                         "AU DEVICE \u00b7 Audio Unit plugins don't play on this device",
                         "ODD \u00b7 this build doesn't know that plugin format",
                         "media can't be read on this device",
                     }));
    // Issues that can be heard come first, then the others. Within both groups plug-ins come
    // before media, which is why the relinked file follows GONE and unreadable media closes the
    // list.
    EXPECT_EQ(audible, (std::vector<bool>{true, true, true, false, false, false}));
    const auto issues = s.compatibility(caps);
    // The kind carries the ids needed to find the place again: the plug-in, track 1 and device 10.
    EXPECT_EQ(issues[0].kind, (CompatibilityKind{CompatibilityKind::PluginMissing{vst3(7), 1, 10}}));
    EXPECT_EQ(issues[1].kind, (CompatibilityKind{CompatibilityKind::MediaMoved{2}}));
    EXPECT_EQ(issues[4].kind,
              (CompatibilityKind{CompatibilityKind::UnrecognizedPluginFormat{3, 12, "unnamed"}}));

    // No layouts named: no folding; scanner not covering VST3: nothing missing.
    caps.playable_layouts.clear();
    // The Audio Unit line survives this change because it depends on the hosted formats, which
    // still name VST3 alone.
    caps.scanned_formats.clear();
    caps.media_readable = true;
    texts.clear();
    for (const auto& issue : s.compatibility(caps)) texts.push_back(issue.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"this file isn't where the session left it",
                                        "AU DEVICE \u00b7 Audio Unit plugins don't play on this device",
                                        "ODD \u00b7 this build doesn't know that plugin format"}));
}

// ---- parameters

// A reading of `listable` parameters 1.., of which parameter 1 has 4 steps,
// parameter 2 has 3 steps with 4 texts, parameter 4 has 3 steps with 3 texts
// parameter 5 a default of 0.5 and parameter 6 has 2 steps; plus two parameters kept out of lists.
plugins::PluginReading reading(std::size_t listable) {
    plugins::PluginReading r;
    // Counts from 1 so that the id and the name agree: parameter 3 is "p3". With a small count the
    // special parameters further down are simply absent, so reading(3) has no 4, 5 or 6.
    for (std::size_t i = 1; i <= listable; ++i) {
        plugins::PluginParam p;
        p.id = i;
        p.name = fmt::format("p{}", i);
        p.automatable = true;
        if (i == 1) p.steps = 4;
        if (i == 2) {
            // The number of steps counts the gaps, so 3 steps have 4 positions and need 4 texts.
            // Parameter 4 gets one text too few on purpose.
            p.steps = 3;
            p.value_labels = {"a", "b", "c", "d"};
        }
        if (i == 4) {
            p.steps = 3;
            p.value_labels = {"a", "b", "c"};
        }
        if (i == 5) p.default_value = 0.5;
        if (i == 6) p.steps = 2;
        r.params.push_back(p);
    }
    plugins::PluginParam bypass;
    bypass.id = 900;
    bypass.is_bypass = true;
    plugins::PluginParam meter;
    meter.id = 901;
    meter.read_only = true;
    // Placed in front, so that a list which skipped nothing would begin with the bypass and not
    // with p1.
    r.params.insert(r.params.begin(), bypass);
    r.params.push_back(meter);
    // A ready text for one parameter; the others have to be shown without help from the reading.
    r.displays[3] = "25 ms";
    return r;
}

TEST(DeviceParams, RowsOfAHostedPlugin) {
    SessionHarness h(hosted_session());
    EXPECT_EQ(h.read().param_rows(40, 5), (std::pair<std::vector<devices::ParamRow>, std::size_t>{{}, 0}))
        << "not read yet";
    h.edit([](Session& s, Cx& cx) { s.set_device_params(40, reading(40), cx); });
    const auto [rows, total] = h.read().param_rows(40, 5);
    // The total counts the 40 that can be listed, not the 5 returned and not the 42 in the
    // reading, so a caller can tell how many were cut off.
    EXPECT_EQ(total, 40u);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(h.read().device_params(40), rows);
    EXPECT_EQ(h.read().param_rows(40, 512).first.size(), 40u);
    EXPECT_EQ(h.read().param_rows(40, 512).second, 40u);

    EXPECT_EQ(rows[0].id, 1u);
    // Parameter 1 has neither a stored value nor a default, so its value is left open and shown as
    // a dash instead of a guessed 0.
    EXPECT_EQ(rows[0].value, std::nullopt);
    EXPECT_EQ(rows[0].display, "\u2014");
    EXPECT_TRUE(rows[0].options.empty()) << "4 steps without texts";
    ASSERT_EQ(rows[1].options.size(), 4u) << "3 steps with 4 texts";
    // An option's value is its position divided by the steps: "c" is position 2 of 3, which gives
    // 2/3.
    EXPECT_EQ(rows[1].options[2], (devices::ParamOption{"c", 2.0 / 3.0}));
    EXPECT_EQ(rows[2].value, 0.25) << "the stored value";
    EXPECT_EQ(rows[2].display, "25 ms") << "the reading's text";
    EXPECT_TRUE(rows[3].options.empty()) << "3 steps with 3 texts";
    EXPECT_EQ(rows[4].value, 0.5) << "the default";
    // The reading has no text for this parameter, so the value 0.5 is shown as a percentage.
    EXPECT_EQ(rows[4].display, "50%");
}

TEST(DeviceParams, RowsOfNativeDevices) {
    Session s = SessionBuilder()
                    .lane(1, "K", Domain::Events)
                    .catalog_device(1, 3, 10)
                    .catalog_device(1, 4, 11)
                    .catalog_device(1, 0, 12)
                    .catalog_device(1, 6, 13)
                    .build();
    const auto sampler = s.param_rows(10, 5);
    // Five rows are asked for and eight come back: the limit does not apply to the sampler,
    // whereas the synth and the rack below keep to it.
    EXPECT_EQ(sampler.first.size(), 8u) << "the sampler lists every parameter";
    EXPECT_EQ(sampler.second, 8u);
    const auto synth = s.param_rows(11, 2);
    EXPECT_EQ(synth.first.size(), 2u);
    EXPECT_EQ(synth.second, devices::NativeSynth{}.params().size());
    EXPECT_EQ(synth.first[0].name, devices::NativeSynth{}.params()[0].id);
    EXPECT_EQ(s.param_rows(12, 512).second, devices::CATALOG[0].build(0).event_processor()->params().size());
    const auto rack = s.param_rows(13, 3);
    // The total covers the rack's four macros even though the limit lets three rows through.
    EXPECT_EQ(rack.second, 4u);
    ASSERT_EQ(rack.first.size(), 3u);
    EXPECT_EQ(rack.first[0].name, "macro 1");
    EXPECT_EQ(s.param_rows(99, 5).second, 0u);
}

TEST(DeviceParams, DragAndDisplay) {
    Session s = hosted_session();
    // The reading is put straight into the session, since this test needs its parameters but no
    // edit context.
    s.device_readings[40] = std::make_shared<const plugins::PluginReading>(reading(3));
    struct Case {
        plugins::ParamId param;
        double start;
        float delta;
        std::optional<double> expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A drag of 180 covers the whole range, so 90 adds 0.5, and results are kept between 0 and 1.
    // Stepped parameters then snap: 0.6 x 4 steps = 2.4 goes to 2, which is 0.5, and 30/180 is
    // about half of one of 3 steps and goes up to 1/3. A missing parameter and a start or distance
    // that is not a finite number give no value.
    for (const Case& c :
         std::initializer_list<Case>{{3, 0.5, 90.0f, 1.0},
                                     {3, 0.5, -180.0f, 0.0},
                                     {3, 0.5, 18.0f, 0.5 + static_cast<double>(18.0f / 180.0f)},
                                     {1, 0.6, 0.0f, 0.5},
                                     {2, 0.0, 30.0f, 1.0 / 3.0},
                                     {7, 0.5, 1.0f, std::nullopt},
                                     {3, std::nan(""), 1.0f, std::nullopt},
                                     {3, 0.5, inf, std::nullopt},
                                     {3, 0.5, std::nanf(""), std::nullopt}}) {
        const auto got = s.param_drag(40, c.param, c.start, c.delta);
        // Checks first that both sides agree on having a value, so the dereference below cannot
        // hit an empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.param << " " << c.start << " " << c.delta;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-12) << c.param << " " << c.start << " " << c.delta;
        }
    }
    EXPECT_EQ(s.param_drag(99, 3, 0.5, 1.0f), std::nullopt);
    // Without a text from the reading, a stepped parameter shows the number of its step: 0.5 x 4 =
    // 2.
    EXPECT_EQ(s.param_display(40, 1, 0.5), "2");

    // A native parameter moves to what the device would take.
    Session native = SessionBuilder().lane(1, "K", Domain::Events).catalog_device(1, 4, 10).build();
    const auto param = native.device(10)->native_param(1);
    ASSERT_TRUE(param.has_value());
    // Moves by 18/180 = 0.1. The expected value is passed through the device's own preview,
    // because a native parameter may round to something it can hold.
    const auto dragged = native.param_drag(10, 1, param->value, 18.0f);
    ASSERT_TRUE(dragged.has_value());
    EXPECT_EQ(dragged, native.device(10)
                           ->preview_native_param(
                               1, std::clamp(param->value + static_cast<double>(18.0f / 180.0f), 0.0, 1.0))
                           ->value);
}

TEST(DeviceParams, SetDeviceParam) {
    Session start = SessionBuilder()
                        .lane(1, "VOX")
                        .device(1, hosted_session().tracks.at(1).chain.spine[0])
                        .device(1, devices::CATALOG[5].build(41))
                        .lane(2, "K", Domain::Events)
                        .catalog_device(2, 4, 50)
                        .device(2, scanned(3, "UNREAD", plugins::PluginKind::Effect).build_device(51))
                        .build();
    // Device 40 gets a reading and device 51 gets none, which is what the two kinds of failed
    // lookup further down depend on.
    start.device_readings[40] = std::make_shared<const plugins::PluginReading>(reading(6));
    SessionHarness h(start);
    const auto set = [&](DeviceId d, plugins::ParamId p, std::optional<double> v) {
        return text_of(h.edit([&](Session& s, Cx& cx) { return s.set_device_param(d, p, v, 0, cx); }));
    };
    // Tells a stored value apart from none at all, so that a reset can be checked as a removal and
    // not as a return to 0.
    const auto stored = [&](plugins::ParamId p) -> std::optional<double> {
        const auto* v = h.read().device(40)->hosted()->stored(p);
        return v ? std::optional<double>(v->normalized) : std::nullopt;
    };
    set(40, 3, 1.7);
    // 1.7 is brought down to the top of the range and not refused.
    EXPECT_EQ(stored(3), 1.0);
    set(40, 1, 0.3);
    // The value is stored at the nearest step: 0.3 x 4 = 1.2 goes to 1, which is 0.25. With 3
    // steps 0.9 goes to 1/3, and with 2 steps 0.6 goes to 0.5.
    EXPECT_EQ(stored(1), 0.25) << "4 steps";
    set(40, 2, 0.3);
    EXPECT_EQ(stored(2), 1.0 / 3.0) << "3 steps";
    set(40, 6, 0.3);
    EXPECT_EQ(stored(6), 0.5) << "2 steps";
    set(40, 3, std::nullopt);
    EXPECT_EQ(stored(3), std::nullopt) << "reset";
    const std::size_t steps = h.read().undo_stack.size();
    // Each of the five accepted calls is its own undo step, the reset included.
    EXPECT_EQ(steps, 5u);

    // NaN cannot be brought into the range, so the operation is refused, unlike 1.7 above.
    EXPECT_EQ(set(40, 3, std::nan("")), "refused: SetPluginParam was refused or would change nothing");
    EXPECT_EQ(set(99, 3, 0.5), "refused: no device here by that id");
    const std::string not_read =
        "refused: this plugin has not been read, so there is no parameter here to be sure of \u2014 "
        "it may be missing, or the reading may still be in flight";
    // A parameter that the reading does not list gets the same answer as a plug-in without a
    // reading, since in both cases nothing confirms that it exists.
    EXPECT_EQ(set(40, 9, 0.5), not_read);
    EXPECT_EQ(set(51, 1, 0.5), not_read);
    EXPECT_EQ(set(41, 0, 0.5),
              "refused: this device has no adjustable parameters \u2014 \u00a712 leaves the remaining "
              "product boxes symbolic, so only a hosted plugin, the synthesizer, the sampler and the "
              "event processors carry values");
    // For the synth the parameters are known, so the text can name both the device and the missing
    // number.
    EXPECT_EQ(set(50, 77, 0.5),
              "refused: device 50 has no parameter 77 \u2014 read the device and pass a `ref` it printed");
    EXPECT_EQ(no_such_param(50, 77).name, "SetPluginParam");
    EXPECT_EQ(h.read().undo_stack.size(), steps);

    // A native parameter of the synth.
    EXPECT_NE(set(50, 1, -2.0).rfind("refused", 0), 0u);
    // -2.0 is below the range and is stored as 0.0, so native parameters are limited in the same
    // way as hosted ones.
    EXPECT_EQ(h.read().device(50)->native_param(1)->value, 0.0);

    while (!h.read().undo_stack.empty()) h.undo();
    EXPECT_TRUE(testing::same_document_but_ledger(h.read(), start));
}

}  // namespace
}  // namespace velmora
