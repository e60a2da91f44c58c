/*
 * Checks how a chain decides where a device fits, how it divides its spine into event, instrument
 * and audio regions, and how edits, searches and id changes treat nested racks. The fitting rule
 * follows the domain of the signal: it starts as the track's source, each device turns its input
 * domain into its output domain, and a newcomer must suit both neighbours. Edits act on the spine
 * alone, while searches also go into slots. Edges refer to devices by id, so removal, replacement
 * and renumbering have to keep them in step.
 */
#include <string>

#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/devices/device.hpp"
#include "model/devices/scanning.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::devices {
namespace chain_test {
namespace {

// Catalogue positions.
constexpr std::size_t kArp = 0, kQuantize = 1, kTranspose = 2, kSampler = 3, kSynth = 4, kAudioRack = 5,
                      kInstrumentRack = 6;

Device build(std::size_t entry, DeviceId id) { return CATALOG[entry].build(id); }

// Only the ports matter to the fitting rule, so a device of the default kind is enough to try out
// domains the catalogue does not offer.
Device plain(DeviceId id, std::vector<Port> inputs, std::vector<Port> outputs) {
    Device d;
    d.id = id;
    d.name = "plain";
    d.inputs = std::move(inputs);
    d.outputs = std::move(outputs);
    return d;
}

Device hosted(DeviceId id) {
    plugins::ScannedPlugin p;
    p.name = "Fx";
    p.kind = plugins::PluginKind::Effect;
    p.id = *plugins::PluginId::parse("vst3:000102030405060708090A0B0C0D0E0F");
    return p.build_device(id);
}

Chain chain_of(std::vector<Device> devices) { return Chain(std::move(devices), {}); }

// Goes one position beyond the last legal one, size(), so a chain that accepted a place past its
// end would be noticed.
std::vector<std::size_t> accepted(const Chain& c, const Device& d, Domain source) {
    std::vector<std::size_t> out;
    for (std::size_t p = 0; p <= c.spine.size() + 1; ++p)
        if (c.accepts_at(d, p, source)) out.push_back(p);
    return out;
}

TEST(DevicesChain, EmptyChainRegionsTable) {
    const Chain empty;
    struct Case {
        Domain source;
        std::array<const char*, 3> notes;
        std::array<bool, 3> draws;
        std::array<bool, 3> takes;
    };
    // Each array is in the order of the regions array below. On an events track the audio region
    // is neither drawn nor open, because nothing makes audio yet; on an audio track only that
    // region is.
    const Case cases[] = {
        {Domain::Events,
         {"no event processors on this track", "no instrument \u00B7 these events make no sound",
          "no audio yet \u00B7 add an instrument first"},
         {true, true, false},
         {true, true, false}},
        {Domain::Audio,
         {"this track carries audio \u00B7 nothing arrives as events", "this track is already audio",
          "no devices on this track"},
         {false, false, true},
         {false, false, true}},
    };
    const ChainRegion regions[] = {ChainRegion::EventProcessors, ChainRegion::Instrument,
                                   ChainRegion::AudioEffects};
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(empty.segment(regions[i], c.source).empty());
            EXPECT_EQ(empty.segment_note(regions[i], c.source), c.notes[i]);
            EXPECT_EQ(empty.draws(regions[i], c.source), c.draws[i]) << i;
            EXPECT_EQ(empty.takes(regions[i], c.source), c.takes[i]) << i;
        }
    }
    // These six all take events. The audio rack is left out because it needs audio. An empty chain
    // has just position 0, so a wish for 5 ends there.
    for (std::size_t entry : {kArp, kQuantize, kTranspose, kSampler, kSynth, kInstrumentRack}) {
        EXPECT_TRUE(empty.accepts_at(build(entry, 1), 0, Domain::Events)) << entry;
        EXPECT_EQ(empty.insertion_for(build(entry, 1), 5, Domain::Events), 0u) << entry;
    }
}

TEST(DevicesChain, TypingRuleOnAnInstrumentChain) {
    // [transpose, synth, audio rack] on an events track.
    const Chain c = chain_of({build(kTranspose, 1), build(kSynth, 2), build(kAudioRack, 3)});
    EXPECT_EQ(c.instrument_position(), 1u);
    EXPECT_EQ(c.segment(ChainRegion::EventProcessors, Domain::Events), (SpineRange{0, 1}));
    EXPECT_EQ(c.segment(ChainRegion::Instrument, Domain::Events), (SpineRange{1, 2}));
    EXPECT_EQ(c.segment(ChainRegion::AudioEffects, Domain::Events), (SpineRange{2, 3}));
    EXPECT_FALSE(c.segment_note(ChainRegion::Instrument, Domain::Events));
    EXPECT_FALSE(c.takes(ChainRegion::Instrument, Domain::Events));
    // A second synth fits nowhere: at 0 or 1 its audio would run into a device that wants events,
    // and from 2 on audio arrives where it wants events.
    EXPECT_TRUE(accepted(c, build(kSynth, 9), Domain::Events).empty());
    EXPECT_FALSE(c.insertion_for(build(kSynth, 9), 1, Domain::Events));
    EXPECT_EQ(accepted(c, build(kQuantize, 9), Domain::Events), (std::vector<std::size_t>{0, 1}));
    // The wished position 3 is not allowed for an events device, so the nearest allowed one, 1, is
    // returned. With no allowed position, as for the synth above, the result is empty.
    EXPECT_EQ(c.insertion_for(build(kQuantize, 9), 3, Domain::Events), 1u);
    EXPECT_EQ(accepted(c, build(kAudioRack, 9), Domain::Events), (std::vector<std::size_t>{2, 3}));
    // An events device cannot follow the instrument; an audio one can.
    const Chain synth_only = chain_of({build(kSynth, 2)});
    EXPECT_FALSE(synth_only.accepts_at(build(kArp, 9), 1, Domain::Events));
    EXPECT_TRUE(synth_only.accepts_at(build(kAudioRack, 9), 1, Domain::Events));
    EXPECT_EQ(synth_only.segment_note(ChainRegion::EventProcessors, Domain::Events),
              "nothing before the instrument");
    EXPECT_EQ(synth_only.segment_note(ChainRegion::AudioEffects, Domain::Events),
              "nothing after the instrument");
    EXPECT_TRUE(synth_only.draws(ChainRegion::AudioEffects, Domain::Events));
    // Without inputs a device is accepted nowhere.
    const Device source_only = plain(9, {}, {{"out", Domain::Audio}});
    EXPECT_TRUE(accepted(Chain{}, source_only, Domain::Audio).empty());
    // The chain has three devices, so 3 is the last place to insert and 4 is refused.
    EXPECT_FALSE(c.accepts_at(build(kAudioRack, 9), 4, Domain::Events));
}

TEST(DevicesChain, InsertionForTieGoesToTheLaterPosition) {
    // Two layouts in which an audio effect is accepted at {1, 3} and at {0, 3}.
    const Device fx = plain(9, {{"in", Domain::Audio}}, {{"out", Domain::Audio}});
    const Device to_control = plain(1, {{"in", Domain::Audio}}, {{"out", Domain::Control}});
    const Device to_audio = plain(2, {{"in", Domain::Control}}, {{"out", Domain::Audio}});
    const Device from_events = plain(3, {{"in", Domain::Events}}, {{"out", Domain::Audio}});
    // [from_events, to_control, to_audio] on an events track: fx fits at 1 and 3.
    const Chain a = chain_of({from_events, to_control, to_audio});
    // Position 0 receives events and position 2 control, so neither suits an audio input. From a
    // wish for 2 both 1 and 3 are one step away, and the later wins; from 0 the nearer one, 1, is
    // taken.
    EXPECT_EQ(accepted(a, fx, Domain::Events), (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(a.insertion_for(fx, 2, Domain::Events), 3u);
    EXPECT_EQ(a.insertion_for(fx, 0, Domain::Events), 1u);
    // [audio->control, control->control, control->audio] on an audio track: fx fits at 0 and 3.
    const Chain b = chain_of({to_control, plain(4, {{"in", Domain::Control}}, {{"out", Domain::Control}}),
                              plain(5, {{"in", Domain::Control}}, {{"out", Domain::Audio}})});
    EXPECT_EQ(accepted(b, fx, Domain::Audio), (std::vector<std::size_t>{0, 3}));
    // Here 3 is one step from the wish and 0 is two steps away, so distance decides.
    EXPECT_EQ(b.insertion_for(fx, 2, Domain::Audio), 3u);
}

TEST(DevicesChain, AcceptsInsteadOf) {
    const Chain c = chain_of({build(kTranspose, 1), build(kSynth, 2), build(kAudioRack, 3)});
    // The replaced device is left out of the check: the newcomer must take what arrives at that
    // place and feed what follows. A sampler for the synth turns events into audio just the same.
    EXPECT_TRUE(c.accepts_instead_of(build(kSampler, 9), 1, Domain::Events));
    EXPECT_TRUE(c.accepts_instead_of(build(kArp, 9), 0, Domain::Events));
    EXPECT_FALSE(c.accepts_instead_of(build(kArp, 9), 1, Domain::Events));  // would feed events to the rack
    EXPECT_TRUE(c.accepts_instead_of(build(kAudioRack, 9), 2, Domain::Events));
    // Unlike an insertion, a replacement needs an existing device, so position 3 in a chain of
    // three is refused.
    EXPECT_FALSE(c.accepts_instead_of(build(kAudioRack, 9), 3, Domain::Events));
    EXPECT_FALSE(c.accepts_instead_of(plain(9, {}, {{"out", Domain::Audio}}), 2, Domain::Events));
}

TEST(DevicesChain, StructuralEditsAndEdges) {
    Chain c = chain_of({build(kTranspose, 1), build(kSynth, 2)});
    // The first field is the device id. Edges may be added for a device that is not there yet, as
    // with 3.
    c.push_edge({1, 0, false, "a"});
    c.push_edge({2, 0, true, "b"});
    c.push_edge({1, 0, true, "c"});
    c.push_edge({3, 1, false, "d"});
    // A position past the end is brought back to the end instead of failing.
    c.insert(99, build(kAudioRack, 3));
    EXPECT_EQ(c.spine.back().id, 3u);
    // The argument is an id, not a position: the second remove(1) below finds nothing although the
    // spine still has a place 1. Removing the device also drops both of its edges, "a" and "c",
    // and keeps the order of the rest.
    auto removed = c.remove(1);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->first, 0u);
    EXPECT_EQ(removed->second.name, "transpose");
    EXPECT_EQ(c.edges, (std::vector<Edge>{{2, 0, true, "b"}, {3, 1, false, "d"}}));
    EXPECT_FALSE(c.remove(1));
    // Replacing goes by position, and the edges of the old device go with it; they are not handed
    // to the new one. So "b", which named device 2, disappears.
    auto old = c.replace(0, build(kSampler, 4));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->id, 2u);
    EXPECT_EQ(c.edges, (std::vector<Edge>{{3, 1, false, "d"}}));
    const Chain before = c;
    // A failed replacement must leave both spine and edges as they were, hence the comparison with
    // a full copy.
    EXPECT_FALSE(c.replace(5, build(kSynth, 6)));
    EXPECT_EQ(c, before);
}

// A track chain [synth 1, rack 2 [slot: hosted 3, rack 4 [slot: synth 5]], hosted 6].
Chain nested() {
    // The inner rack is filled before it is pushed, because push_back copies it; a later change to
    // this local would not reach the chain.
    Device inner_rack = build(kAudioRack, 4);
    inner_rack.container_mut()->slots[0].chain.spine.push_back(build(kSynth, 5));
    Device rack = build(kInstrumentRack, 2);
    rack.container_mut()->slots[0].chain.spine.push_back(hosted(3));
    rack.container_mut()->slots[0].chain.spine.push_back(inner_rack);
    return chain_of({build(kSynth, 1), rack, hosted(6)});
}

TEST(DevicesChain, SearchesReachIntoSlots) {
    Chain c = nested();
    std::vector<DeviceId> order;
    for (const auto* d : c.all_devices()) order.push_back(d->id);
    // A rack comes before its contents, and its contents before the next spine device. Searches
    // for the first match depend on an order like this.
    EXPECT_EQ(order, (std::vector<DeviceId>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(c.device(5)->name, "synth");
    EXPECT_FALSE(c.device(7));
    EXPECT_FALSE(c.remove(3));  // only spine devices are removed
    // Device 1 exists but is a synth, so there is no hosted part to return; 3 is hosted and is
    // found inside the slot.
    EXPECT_FALSE(c.hosted_mut(1));
    ASSERT_TRUE(c.hosted_mut(3));
    // The result is the flag as it was before the call, not the new one, which lets the caller
    // restore it.
    EXPECT_EQ(c.set_bypassed(5, true), false);
    EXPECT_EQ(c.set_bypassed(5, false), true);
    EXPECT_FALSE(c.set_bypassed(99, true));
    // The search stops at the first device with the id, even of the wrong kind.
    Chain twice = chain_of({build(kSynth, 7), hosted(7)});
    EXPECT_FALSE(twice.hosted_mut(7));
}

TEST(DevicesChain, DepthAndReassignIds) {
    // Depth counts the device itself plus the deepest chain in its slots. An empty slot adds
    // nothing, so a new rack is 1, a rack with a synth 2, and a rack around that one 3.
    EXPECT_EQ(build(kSynth, 1).depth(), 1u);
    EXPECT_EQ(build(kAudioRack, 1).depth(), 1u);
    Device rack = build(kAudioRack, 1);
    rack.container_mut()->slots[0].chain.spine.push_back(build(kSynth, 2));
    EXPECT_EQ(rack.depth(), 2u);
    Device outer = build(kAudioRack, 3);
    outer.container_mut()->slots[0].chain.spine.push_back(rack);
    EXPECT_EQ(outer.depth(), 3u);
    ContainerKind no_slots;
    Device bare = build(kAudioRack, 4);
    bare.kind = no_slots;
    EXPECT_EQ(bare.depth(), 1u);

    // [a(5), rack(6) [b(7)]] with the counter at 100.
    Device r = build(kAudioRack, 6);
    Device b = build(kSynth, 7);
    r.container_mut()->slots[0].chain.spine.push_back(b);
    r.container_mut()->slots[0].chain.push_edge({7, 0, true, "inner"});
    Chain c = chain_of({build(kTranspose, 5), r});
    c.push_edge({5, 0, false, "x"});
    c.push_edge({77, 0, false, "y"});
    std::uint64_t counter = 100;
    // Ids are handed out in the order of the search, rack before contents: 5 becomes 101, 6
    // becomes 102 and 7 becomes 103, with one call each. Edges are renamed with their devices,
    // inside slots too. The edge to 77 matches no device and keeps its id.
    c.reassign_ids([&] { return ++counter; });
    EXPECT_EQ(counter, 103u);
    EXPECT_EQ(c.spine[0].id, 101u);
    EXPECT_EQ(c.spine[1].id, 102u);
    const auto& slot = c.spine[1].container()->slots[0].chain;
    EXPECT_EQ(slot.spine[0].id, 103u);
    EXPECT_EQ(slot.edges[0].device, 103u);
    EXPECT_EQ(c.edges[0].device, 101u);
    EXPECT_EQ(c.edges[1].device, 77u);
}

TEST(DevicesChain, RegionsWithoutInstrumentOnAudioTrack) {
    const Chain c = chain_of({build(kAudioRack, 1)});
    EXPECT_EQ(c.segment(ChainRegion::AudioEffects, Domain::Audio), (SpineRange{0, 1}));
    EXPECT_TRUE(c.segment(ChainRegion::EventProcessors, Domain::Audio).empty());
    EXPECT_TRUE(c.draws(ChainRegion::AudioEffects, Domain::Audio));
    const Chain events = chain_of({build(kArp, 1)});
    EXPECT_EQ(events.segment(ChainRegion::EventProcessors, Domain::Events), (SpineRange{0, 1}));
    // Without an instrument the chain still ends in events, so the audio region is not drawn while
    // the instrument region remains open.
    EXPECT_FALSE(events.draws(ChainRegion::AudioEffects, Domain::Events));
    EXPECT_TRUE(events.takes(ChainRegion::Instrument, Domain::Events));
    // An instrument needs every input to carry events.
    const Device mixed =
        plain(2, {{"in", Domain::Events}, {"side", Domain::Audio}}, {{"out", Domain::Audio}});
    EXPECT_FALSE(chain_of({mixed}).instrument());
}

}  // namespace
}  // namespace chain_test
}  // namespace velmora::devices
