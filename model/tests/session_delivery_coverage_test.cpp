/*
 * Checks which tracks a delivery stem covers and what the session reports about a whole set of
 * stems. stem_tracks turns one artifact source into a list of tracks, following outputs and sends;
 * coverage looks at all enabled stems together and lists lanes that are left out, taken twice or
 * silent. Both are tested on one small mixer whose routing the expected ids follow, so a change to
 * stems_session means working out the lists again.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora {
namespace {

using delivery::ArtifactSource;
using delivery::TrackFilter;
using testing::SessionBuilder;

// DRUMS (bus) takes KICK and SNARE; FX (bus) takes a send from VOX; KEYS goes
// straight out; MASTER is the master track.
Session stems_session() {
    // The order of the calls matters: the send from VOX has to exist before the edit that switches
    // it off, because that edit reaches for the last send in the list.
    return SessionBuilder()
        .bus(1, "DRUMS")
        .lane(2, "KICK")
        .output(2, 1)
        .lane(3, "SNARE")
        .output(3, 1)
        .lane(4, "KEYS", devices::Domain::Events)
        .bus(5, "FX")
        .lane(6, "VOX")
        .send(6, 5, -6.0f)
        .edit(6, [](Track& t) { t.sends.back().enabled = false; })
        .master(9)
        .build();
}

// The kind decides which field counts: a bus source uses the id, a group the member list and an
// each source the filter. The helpers leave the other fields empty.
ArtifactSource bus(TrackId id) { return ArtifactSource{ArtifactSource::Bus, id, {}, {}}; }
ArtifactSource group(std::vector<TrackId> members) {
    return ArtifactSource{ArtifactSource::Group, 0, std::move(members), {}};
}
ArtifactSource each(TrackFilter filter) {
    return ArtifactSource{ArtifactSource::Each, 0, {}, std::move(filter)};
}

delivery::ExportArtifact artifact(ArtifactId id, ArtifactSource source, bool enabled = true) {
    delivery::ExportArtifact a;
    a.id = id;
    a.name = "stem " + std::to_string(id);
    a.enabled = enabled;
    a.source = std::move(source);
    return a;
}

TEST(SessionStemTracks, EachSourceCoversItsTracksInTrackOrder) {
    const Session s = stems_session();
    struct Case {
        const char* name;
        ArtifactSource source;
        std::vector<TrackId> expected;
    };
    // Results come in track order, whatever order the source names. For group({99, 4, 3}), 99 is
    // dropped as missing, 4 stands alone and 3 brings in the bus it feeds, which gives 1, 3, 4.
    // The mix gives an empty list, and a switched-off send still counts as feeding its bus.
    const Case cases[] = {
        {"the mix", ArtifactSource{}, {}},
        {"a bus and its feeders", bus(1), {1, 2, 3}},
        {"a bus fed by a switched-off send", bus(5), {5, 6}},
        {"a bus that is not there", bus(77), {}},
        {"a member and the bus it passes", group({2}), {1, 2}},
        {"members in any order, missing ones left out", group({99, 4, 3}), {1, 3, 4}},
        {"every lane", each(TrackFilter{}), {2, 3, 4, 6}},
        {"every bus", each(TrackFilter{TrackFilter::Role, TrackRole::Bus, {}}), {1, 5}},
        {"the master", each(TrackFilter{TrackFilter::Role, TrackRole::Master, {}}), {9}},
        {"named tracks", each(TrackFilter{TrackFilter::Only, TrackRole::Lane, {6, 99, 2}}), {2, 6}},
    };
    for (const Case& c : cases) EXPECT_EQ(s.stem_tracks(c.source), c.expected) << c.name;
}

TEST(SessionStemTracks, OutputLoopsEndTheWalks) {
    // KICK → DRUMS → KICK: a loop no edit should make, walked once.
    const Session s = SessionBuilder(stems_session()).output(1, 2).build();
    // From KICK the walk reaches DRUMS and then KICK again, where it has to stop; without a memory
    // of visited tracks it would not end.
    EXPECT_EQ(s.stem_tracks(group({2})), (std::vector<TrackId>{1, 2}));
    EXPECT_EQ(s.stem_tracks(bus(1)), (std::vector<TrackId>{1, 2, 3}));
}

TEST(SessionCoverage, ListsUncoveredOverlappingAndSilentLanes) {
    Session s = stems_session();
    // Captures the session by reference, so the mutes and solos set further down take effect in
    // later calls.
    const auto coverage_with = [&](std::vector<delivery::ExportArtifact> artifacts) {
        delivery::Delivery set;
        set.artifacts = std::move(artifacts);
        return s.coverage(set);
    };
    using Overlaps = std::vector<std::pair<TrackId, std::vector<ArtifactId>>>;

    // Only the mix, or stems switched off: nothing to report.
    EXPECT_EQ(coverage_with({artifact(10, ArtifactSource{}), artifact(14, bus(5), false)}),
              delivery::Coverage{});

    // Stem 11 covers lanes 2 and 3, and stem 12 covers lane 4. VOX stays uncovered, because the
    // mix does not count as cover and the FX stem is switched off. The FX bus itself is not
    // reported, although no stem takes it.
    const auto drums_keys = coverage_with({artifact(10, ArtifactSource{}), artifact(11, bus(1)),
                                           artifact(12, group({4})), artifact(14, bus(5), false)});
    EXPECT_EQ(drums_keys.uncovered, (std::vector<TrackId>{6}));
    EXPECT_TRUE(drums_keys.overlaps.empty());
    EXPECT_TRUE(drums_keys.silent.empty());

    // Stem 13 takes all lanes, so 2, 3 and 4 are covered a second time. VOX is covered by 13 alone
    // and is no overlap.
    const auto twice =
        coverage_with({artifact(11, bus(1)), artifact(12, group({4})), artifact(13, each({}))});
    EXPECT_TRUE(twice.uncovered.empty());
    EXPECT_EQ(twice.overlaps, (Overlaps{{2, {11, 13}}, {3, {11, 13}}, {4, {12, 13}}}));

    const std::vector<delivery::ExportArtifact> all_lanes{artifact(13, each({}))};
    s.track_mut(1)->muted = true;  // DRUMS silences what it takes
    EXPECT_EQ(coverage_with(all_lanes).silent, (std::vector<TrackId>{2, 3}));
    s.track_mut(1)->muted = false;
    s.track_mut(4)->solo = true;  // a soloed lane silences the others
    EXPECT_EQ(coverage_with(all_lanes).silent, (std::vector<TrackId>{2, 3, 6}));
    s.track_mut(4)->solo = false;
    // KICK and SNARE stay audible through their soloed bus, which leaves KEYS and VOX silent.
    s.track_mut(1)->solo = true;  // a soloed bus keeps what it takes
    EXPECT_EQ(coverage_with(all_lanes).silent, (std::vector<TrackId>{4, 6}));
}

}  // namespace
}  // namespace velmora
