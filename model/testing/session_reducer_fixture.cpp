/*
 * Builds a populated session and checks reducer operations against it, forwards and backwards.
 * rich_session() makes tracks and scenes through reduce_op and then writes clips, devices, media
 * and the rest straight into the session. check_case() copies that base, applies a row's
 * operation, then its inverse, then the inverse of that inverse, and compares the whole state at
 * each stage with same_state(). Failures are reported through GoogleTest without stopping the
 * test.
 */
#include "model/testing/session_reducer_fixture.hpp"

#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"

namespace velmora::testing {

bool same_state(const Session& a, const Session& b) {
    return same_document_but_ledger(a, b) && a.ledger == b.ledger;
}

Note note(std::uint64_t id, std::uint64_t start, std::uint64_t length, std::uint8_t pitch) {
    Note n;
    n.id = NoteId{id};
    n.start = Ticks{start};
    n.length = Ticks{length};
    n.pitch = Pitch{pitch, 0};
    n.velocity = Level{100};
    return n;
}

devices::Device hosted_device(DeviceId id, std::string name) {
    devices::Device d;
    d.id = id;
    d.name = std::move(name);
    devices::HostedPlugin plugin;
    // Copies from d.name because `name` was moved from above and no longer has a dependable value.
    plugin.name = d.name;
    plugin.params = {{5, 0.25}};
    d.kind = std::move(plugin);
    d.inputs = {{"in", devices::Domain::Audio}};
    d.outputs = {{"out", devices::Domain::Audio}};
    return d;
}

velmora::import::MediaProfile profile(std::string name, std::uint64_t frames) {
    import::MediaProfile p;
    p.name = name;
    p.locator = fmt::format("/media/{}.wav", name);
    import::AudioStream a;
    a.sample_rate = 48000;
    a.frames = frames;
    p.audio.push_back(a);
    return p;
}

Session rich_session() {
    Session s = Session::blank(1, "Song");
    for (const auto& o : {add_track(1, "Gtr"), add_track(2, "Keys", devices::Domain::Events),
                          add_track(3, "Verb", devices::Domain::Audio, TrackRole::Bus),
                          add_track(4, "Film", devices::Domain::Picture)}) {
        // A refusal is recorded but does not stop the build, and the track_mut() dereferences
        // below count on these additions having worked.
        EXPECT_TRUE(s.reduce_op(o).has_value());
    }
    EXPECT_TRUE(s.reduce_op(op::AddScene{"Intro", 0, Samples{0}, std::nullopt}).has_value());
    EXPECT_TRUE(s.reduce_op(op::AddScene{"Verse", 1, Samples{96000}, std::nullopt}).has_value());

    Track& gtr = *s.track_mut(1);
    gtr.clips = {media_clip(10, 0, 48000), media_clip(11, 96000, 48000)};
    gtr.chain.insert(0, hosted_device(100, "Comp"));
    automation::Binding volume;
    volume.target = automation::ParamRef::track_volume(1);
    gtr.bindings.push_back(volume);

    Track& keys = *s.track_mut(2);
    keys.clips.push_back(event_clip(20, 0, 96000, {note(1, 0, 480), note(2, 960, 480, 64)}));
    keys.slots[0] = event_clip(21, 0, 96000);
    // Devices are picked by their position in the catalogue, so reordering it changes this
    // session. Entry 3 must be a sampler, and it must be in the chain as 201 before its source is
    // set.
    keys.chain.insert(0, devices::CATALOG[0].build(200));
    keys.chain.insert(1, devices::CATALOG[3].build(201));
    EXPECT_TRUE(keys.chain.set_sampler_source(201, AssetId{1}).has_value());

    // The asset record and the media entry take their locator from the same profile, so the two
    // agree.
    for (const auto& [asset, p] :
         {std::pair{AssetId{1}, profile("take", 480000)}, std::pair{AssetId{2}, profile("loop", 96000)},
          std::pair{AssetId{3}, profile("silence", 0)}}) {
        s.assets[asset] = AssetRecord{p.locator, AssetState::Online};
        s.media.push_back(ImportedMedia{asset, p});
    }
    delivery::ArtifactSource each;
    each.kind = delivery::ArtifactSource::Each;
    s.delivery.artifacts = {delivery::ExportArtifact::create(1, "Mix", {}),
                            delivery::ExportArtifact::create(2, "Stems", each)};
    control::ProjectControlBinding fader;
    fader.element = "fader 1";
    fader.target = control::SurfaceTarget::of_param(automation::ParamRef::track_volume(1));
    s.control_bindings.push_back(fader);
    s.insert_ledger(1000, LedgerKind::Marker, "Chorus");
    return s;
}

// Returns the state after the forward change even when an inverse fails, so a caller can go on
// checking it; an expected or unexpected refusal returns nothing. It returns a value, which rules
// out GoogleTest's ASSERT macros, so the failing branches use ADD_FAILURE and return.
std::optional<Session> check_case(const Session& base, const ReducerCase& c) {
    SCOPED_TRACE(c.name);
    Session s = base;
    auto forward = s.reduce_op(c.op);
    if (!c.description) {
        EXPECT_FALSE(forward.has_value())
            << c.name << ": applied as " << (forward ? forward->description : "");
        EXPECT_TRUE(same_state(s, base)) << c.name << ": a refusal changed the session";
        return std::nullopt;
    }
    if (!forward) {
        ADD_FAILURE() << c.name << ": refused";
        return std::nullopt;
    }
    EXPECT_EQ(forward->description, *c.description) << c.name;
    // Must be copied before the inverse runs on `s`; it is what the repeated change is compared
    // with at the end.
    const Session after = s;
    const auto back = reduce_inverse(s, forward->inverse);
    if (!back) {
        ADD_FAILURE() << c.name << ": the inverse " << forward->inverse.kind() << " was refused";
        return after;
    }
    // An inexact row skips only this comparison. Its second inverse must still arrive at `after`.
    if (c.exact) {
        EXPECT_TRUE(same_state(s, base)) << c.name << ": the inverse is not exact";
    }
    const auto again = reduce_inverse(s, back->inverse);
    if (!again) {
        ADD_FAILURE() << c.name << ": the inverse of the inverse was refused";
        return after;
    }
    EXPECT_TRUE(same_state(s, after)) << c.name << ": the inverse of the inverse does not repeat the change";
    return after;
}

// Rows do not affect one another, since each starts from a new copy of `base`, and a failing row
// does not keep the later ones from running.
void check_table(const Session& base, const std::vector<ReducerCase>& cases) {
    for (const auto& c : cases) check_case(base, c);
}

}  // namespace velmora::testing
