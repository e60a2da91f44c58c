/*
 * Runs session, track and audio-source validation over tables of small edits, and pins which error
 * is returned when several rules are broken at once. Session cases start from a fresh fixture(),
 * apply one edit and compare the result of validate() with an expected error, where an empty
 * optional means valid. Together the cases fix an order: tracks, then clips, then buses, then
 * connections. Within a connection the identity check comes before the source endpoint, which
 * comes before the destination. Track cases follow the same pattern and also require
 * AudioTrack::create to agree with validate().
 */
#include "model/routing/session_audio.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/routing/audio_clip.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::routing {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// Const rather than constexpr because std::nanf is called at run time. The captureless lambdas in
// the constexpr tables can still read it, since it has static storage and is read only when a case
// runs.
const float nan = std::nanf("");

using R = ChannelRole;

// Takes the allowed format, the current layout and the panner from one layout, so the track is
// valid as built. A case then breaks one of these parts on purpose.
AudioTrack declaration(AudioTrackId id, const ChannelLayout& layout) {
    return AudioTrack{id, TrackFormat::fixed(layout), layout, MixStrip{}, Panner::centred(layout)};
}

// Writes one 0 dB cell per shared index and leaves the remaining channels without a cell. For
// example, diagonal(6, 2) holds (0,0) and (1,1), so sources 2 to 5 go nowhere, but the matrix
// still declares six sources. If either count is 0 there are no cells.
ChannelMatrix diagonal(std::uint16_t sources, std::uint16_t destinations) {
    ChannelMatrix m{sources, destinations, {}};
    for (std::uint16_t i = 0; i < sources && i < destinations; ++i) m.cells.push_back({i, i, 0.0f});
    return m;
}

// The adaptation defaults to manual, so cases about matrices, lookups or channel counts do not
// also trigger the identity or downmix rules.
Connection connect(Endpoint from, Endpoint to, ChannelMatrix m,
                   ChannelAdaptation a = ChannelAdaptation::manual()) {
    return Connection{from, to, std::move(m), std::move(a)};
}

// The matrix size is passed separately from the layout names, so that a case can make the two
// disagree, as downmix("7.1", "stereo", 6, 2) does with six rows for an eight-channel layout.
DownmixCoefficients downmix(const char* from, const char* to, std::uint16_t rows, std::uint16_t cols) {
    return {ChannelLayout::from_identifier(from), ChannelLayout::from_identifier(to), diagonal(rows, cols)};
}

// Maps success to an empty optional, so that a single EXPECT_EQ covers both passing and failing
// cases.
std::optional<RoutingError> error_of(const std::expected<void, RoutingError>& r) {
    if (r) return std::nullopt;
    return r.error();
}

// A session with a stereo track 1, a 5.1 track 2, a flexible bus 10 without a
// bound, a flexible bus 11 bounded at 8, a fixed 5.1 bus 12; the project
// output is stereo.
SessionAudio fixture() {
    SessionAudio audio;
    audio.tracks.emplace(1, declaration(1, ChannelLayout::stereo()));
    audio.tracks.emplace(2, declaration(2, ChannelLayout::surround51()));
    // Key and id field are equal for the buses here. The cases that insert Bus{9, ...} under key 7
    // separate them to show which one a lookup uses.
    audio.routing.buses.emplace(10, Bus{10, BusFormat::flexible(std::nullopt)});
    audio.routing.buses.emplace(11, Bus{11, BusFormat::flexible(8)});
    audio.routing.buses.emplace(12, Bus{12, BusFormat::fixed(ChannelLayout::surround51())});
    return audio;
}

// Appends at the end. The position matters once a case adds two broken connections, because the
// error of the earlier one is expected.
void push_connection(SessionAudio& a, Connection c) { a.routing.connections.push_back(std::move(c)); }

// One row of the session table. The edit is a plain function pointer, so the lambdas must not
// capture anything; this also lets the table be constexpr.
struct ValidationCase {
    const char* name;
    void (*change)(SessionAudio&);
    std::optional<RoutingError> expected;
};

void run(std::span<const ValidationCase> cases) {
    for (const auto& c : cases) {
        // Rebuilt for every case, so an edit such as a different output layout cannot leak into
        // the next row.
        auto audio = fixture();
        c.change(audio);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
        // name tells which row failed.
        EXPECT_EQ(error_of(audio.validate()), c.expected) << c.name;
    }
}

TEST(RoutingValidation, EdgeCases) {
    static constexpr ValidationCase cases[] = {
        {"fixture is valid", [](SessionAudio&) {}, std::nullopt},
        {"empty record", [](SessionAudio& a) { a = SessionAudio{}; }, std::nullopt},
        {"2 by 0 matrix",
         [](SessionAudio& a) {
             // The cell is also out of bounds and NaN, so this expectation requires the zero
             // dimension to be reported ahead of any cell problem.
             push_connection(a, connect(Endpoint::track(1), Endpoint::project_output(),
                                        ChannelMatrix{2, 0, {{5, 5, nan}}}));
         },
         RoutingError::ZeroChannelMatrix},
        {"cell out of bounds",
         [](SessionAudio& a) {
             // With two sources the valid indices are 0 and 1, so source 2 is the first value past
             // the end.
             push_connection(a, connect(Endpoint::track(1), Endpoint::project_output(),
                                        ChannelMatrix{2, 2, {{2, 0, 0.0f}}}));
         },
         RoutingError::MatrixCellOutOfBounds},
        {"-200 dB passes",
         [](SessionAudio& a) {
             // Very low but finite gains are accepted; the next two cases show that infinity and
             // NaN are not.
             push_connection(a, connect(Endpoint::track(1), Endpoint::project_output(),
                                        ChannelMatrix{2, 2, {{0, 0, -200.0f}}}));
         },
         std::nullopt},
        {"infinite gain",
         [](SessionAudio& a) {
             push_connection(a, connect(Endpoint::track(1), Endpoint::project_output(),
                                        ChannelMatrix{2, 2, {{0, 0, inf}}}));
         },
         RoutingError::InvalidGain},
        {"NaN gain",
         [](SessionAudio& a) {
             push_connection(a, connect(Endpoint::track(1), Endpoint::project_output(),
                                        ChannelMatrix{2, 2, {{0, 0, nan}}}));
         },
         RoutingError::InvalidGain},
        {"duplicate cell with another gain",
         [](SessionAudio& a) {
             // Two cells count as duplicates when source and destination agree, whatever their
             // gains are. Here both address (0,0), at 0 dB and -3 dB.
             push_connection(a, connect(Endpoint::track(1), Endpoint::project_output(),
                                        ChannelMatrix{2, 2, {{0, 0, 0.0f}, {0, 0, -3.0f}}}));
         },
         RoutingError::DuplicateMatrixCell},
        {"out of bounds before NaN",
         [](SessionAudio& a) {
             // The first cell has destination 7 of 2 and the second has a NaN gain. The bounds
             // error is expected, which fits the order of the cells as well as the order of the
             // checks.
             push_connection(a, connect(Endpoint::track(1), Endpoint::project_output(),
                                        ChannelMatrix{2, 2, {{0, 7, 0.0f}, {1, 1, nan}}}));
         },
         RoutingError::MatrixCellOutOfBounds},
        {"identity stereo to 5.1 output",
         [](SessionAudio& a) {
             // The output becomes 5.1 so that six destinations fit it. That leaves 2 against 6
             // channels under identity as the one broken rule.
             a.project_output.layout = ChannelLayout::surround51();
             a.routing.connections.push_back(connect(Endpoint::track(1), Endpoint::project_output(),
                                                     diagonal(2, 6), ChannelAdaptation::identity()));
         },
         RoutingError::IdentityRequiresEqualChannelCounts},
        {"identity check before endpoint lookup",
         [](SessionAudio& a) {
             // Track 99 does not exist and the stereo output does not take six channels, yet the
             // identity error is expected. That check needs just the matrix dimensions, so it runs
             // before any endpoint is looked up.
             push_connection(a, connect(Endpoint::track(99), Endpoint::project_output(), diagonal(2, 6),
                                        ChannelAdaptation::identity()));
         },
         RoutingError::IdentityRequiresEqualChannelCounts},
        {"no automatic upmix 2 by 6 to 5.1 output",
         [](SessionAudio& a) {
             // Same endpoints and matrix as the identity case above, but this adaptation permits
             // unequal counts.
             a.project_output.layout = ChannelLayout::surround51();
             a.routing.connections.push_back(connect(Endpoint::track(1), Endpoint::project_output(),
                                                     diagonal(2, 6),
                                                     ChannelAdaptation::manual_no_automatic_upmix()));
         },
         std::nullopt},
        {"unknown track, unknown destination too",
         [](SessionAudio& a) {
             // Both ends are missing, and the source is the one reported.
             push_connection(a, connect(Endpoint::track(99), Endpoint::bus(98), diagonal(2, 2)));
         },
         RoutingError::UnknownTrack},
        {"unknown bus",
         [](SessionAudio& a) {
             push_connection(a, connect(Endpoint::track(1), Endpoint::bus(98), diagonal(2, 2)));
         },
         RoutingError::UnknownBus},
        {"flexible bus, 1 channel",
         [](SessionAudio& a) {
             push_connection(a, connect(Endpoint::track(1), Endpoint::bus(10), diagonal(2, 1)));
         },
         std::nullopt},
        {"flexible bus, 300 channels",
         [](SessionAudio& a) {
             // The declared destination count is what is held against the bus, not the cells:
             // diagonal(2, 300) has just two cells. Without a bound, 300 passes.
             push_connection(a, connect(Endpoint::track(1), Endpoint::bus(10), diagonal(2, 300)));
         },
         std::nullopt},
        {"bounded bus at 8",
         [](SessionAudio& a) {
             // The bound is inclusive: 8 passes here and 9 fails in the next case.
             push_connection(a, connect(Endpoint::track(1), Endpoint::bus(11), diagonal(2, 8)));
         },
         std::nullopt},
        {"bounded bus at 9",
         [](SessionAudio& a) {
             push_connection(a, connect(Endpoint::track(1), Endpoint::bus(11), diagonal(2, 9)));
         },
         RoutingError::EndpointFormatMismatch},
        {"fixed 5.1 bus at 2",
         [](SessionAudio& a) {
             push_connection(a, connect(Endpoint::track(1), Endpoint::bus(12), diagonal(2, 2)));
         },
         RoutingError::EndpointFormatMismatch},
        {"track count mismatch",
         [](SessionAudio& a) {
             // Track 2 is 5.1 and so supplies six channels, while the matrix declares two sources.
             push_connection(a, connect(Endpoint::track(2), Endpoint::project_output(), diagonal(2, 2)));
         },
         RoutingError::EndpointFormatMismatch},
        {"output count mismatch",
         [](SessionAudio& a) {
             push_connection(a, connect(Endpoint::track(1), Endpoint::project_output(), diagonal(2, 6)));
         },
         RoutingError::EndpointFormatMismatch},
        {"downmix 5.1 to stereo",
         [](SessionAudio& a) {
             // The valid reference case for downmixing: the coefficients are 6 by 2, their layouts
             // are 5.1 and stereo, and both endpoints have those same layouts.
             push_connection(a, connect(Endpoint::track(2), Endpoint::project_output(), diagonal(6, 2),
                                        ChannelAdaptation::downmix(downmix("5.1", "stereo", 6, 2))));
         },
         std::nullopt},
        {"downmix names 7.1 with 6 by 2 coefficients",
         [](SessionAudio& a) {
             // A 7.1 layout has eight channels but the coefficients have six rows, so they
             // contradict their own layout. That is expected ahead of the mismatch between 7.1 and
             // the 5.1 track.
             push_connection(a, connect(Endpoint::track(2), Endpoint::project_output(), diagonal(6, 2),
                                        ChannelAdaptation::downmix(downmix("7.1", "stereo", 6, 2))));
         },
         RoutingError::DownmixMatrixDoesNotMatchLayout},
        {"downmix names 7.1 with 8 by 2 coefficients",
         [](SessionAudio& a) {
             // With eight rows the coefficients now agree with their own layout, which lets the
             // check go on to compare 7.1 with the 5.1 track.
             push_connection(a, connect(Endpoint::track(2), Endpoint::project_output(), diagonal(6, 2),
                                        ChannelAdaptation::downmix(downmix("7.1", "stereo", 8, 2))));
         },
         RoutingError::DownmixLayoutsDoNotMatchEndpoints},
        {"downmix into flexible bus, discrete-4",
         [](SessionAudio& a) {
             // A flexible bus has no layout of its own, so it takes the discrete layout for the
             // matrix's destination count. Four destinations make it discrete-4, which the
             // coefficients must name.
             push_connection(a, connect(Endpoint::track(2), Endpoint::bus(10), diagonal(6, 4),
                                        ChannelAdaptation::downmix(downmix("5.1", "discrete-4", 6, 4))));
         },
         std::nullopt},
        {"downmix into flexible bus, 4.0 named otherwise",
         [](SessionAudio& a) {
             // The custom name is refused when the coefficients are checked against their own
             // layouts, before any comparison with the bus. Four columns are not enough to make
             // "quad" count as a four-channel layout.
             push_connection(
                 a,
                 connect(Endpoint::track(2), Endpoint::bus(10), diagonal(6, 4),
                         ChannelAdaptation::downmix(DownmixCoefficients{
                             ChannelLayout::surround51(), ChannelLayout::custom("quad"), diagonal(6, 4)})));
         },
         RoutingError::DownmixMatrixDoesNotMatchLayout},
        {"downmix into flexible bus, wrong named 4-channel layout",
         [](SessionAudio& a) {
             // This layout does have four channels, so the coefficients pass their own check. The
             // error then comes from comparing layouts: an equal channel count does not make it
             // equal to discrete-4.
             push_connection(a, connect(Endpoint::track(2), Endpoint::bus(10), diagonal(6, 4),
                                        ChannelAdaptation::downmix(downmix("5.1", "ambisonic-1", 6, 4))));
         },
         RoutingError::DownmixLayoutsDoNotMatchEndpoints},
        {"flexible bus with maximum 0, untouched",
         [](SessionAudio& a) {
             // No connection uses bus 13, so this shows that buses are checked for themselves and
             // not just when something is routed to them.
             a.routing.buses.emplace(13, Bus{13, BusFormat::flexible(0)});
         },
         RoutingError::ZeroChannelCapacity},
        {"track error before connection error",
         [](SessionAudio& a) {
             a.tracks.at(2).strip.volume_db = nan;
             a.routing.connections.push_back(
                 connect(Endpoint::track(99), Endpoint::project_output(), diagonal(2, 2)));
         },
         RoutingError::InvalidVolume},
        {"clip error before bus error",
         [](SessionAudio& a) {
             a.routing.buses.emplace(13, Bus{13, BusFormat::flexible(0)});
             // A stereo channel group without any files fails validation. Bus 13 is broken as
             // well, which places clips ahead of buses.
             a.clips.emplace(4, AudioClip{4, AudioSourceRef::channel_group(ChannelLayout::stereo(), {})});
         },
         RoutingError::ChannelGroupDoesNotMatchLayout},
        {"track error before clip error",
         [](SessionAudio& a) {
             // The clip has identifier 1 and the broken track has identifier 2, so the expected
             // track error shows that tracks as a group precede clips, regardless of identifiers.
             a.clips.emplace(1, AudioClip{1, AudioSourceRef::channel_group(ChannelLayout::stereo(), {})});
             a.tracks.at(2).panner.positions.erase(R::Lfe);
         },
         RoutingError::PannerDoesNotMatchLayout},
        {"tracks in ascending identifier order",
         [](SessionAudio& a) {
             // Track 2 is broken first and track 1 second, but the error of track 1 is expected.
             // The order of the edits has no influence; the identifiers decide.
             a.tracks.at(2).strip.volume_db = inf;
             a.tracks.at(1).format = TrackFormat::fixed(ChannelLayout::mono());
         },
         RoutingError::TrackLayoutNotAllowed},
        {"bus error before connection error",
         [](SessionAudio& a) {
             a.routing.buses.emplace(13, Bus{13, BusFormat::flexible(0)});
             a.routing.connections.push_back(connect(Endpoint::track(1), Endpoint::bus(98), diagonal(2, 2)));
         },
         RoutingError::ZeroChannelCapacity},
        {"source count checked before the destination",
         [](SessionAudio& a) {
             // The matrix declares two sources for the six-channel track and the destination is
             // unknown. The source is therefore both looked up and counted before the destination
             // is looked up.
             push_connection(a, connect(Endpoint::track(2), Endpoint::bus(98), diagonal(2, 2)));
         },
         RoutingError::EndpointFormatMismatch},
        {"endpoint counts checked before the downmix layouts",
         [](SessionAudio& a) {
             // Bus 12 needs six channels and the matrix offers two, while the downmix layouts
             // match neither endpoint. The count error has to come first.
             push_connection(a, connect(Endpoint::track(2), Endpoint::bus(12), diagonal(6, 2),
                                        ChannelAdaptation::downmix(downmix("7.1", "stereo", 8, 2))));
         },
         RoutingError::EndpointFormatMismatch},
        {"first failing connection in list order",
         [](SessionAudio& a) {
             // If missing tracks were searched for across the whole list first, the second
             // connection would win. The expected UnknownBus shows that one connection is checked
             // completely before the next.
             a.routing.connections.push_back(connect(Endpoint::track(1), Endpoint::bus(98), diagonal(2, 2)));
             a.routing.connections.push_back(
                 connect(Endpoint::track(99), Endpoint::project_output(), diagonal(2, 2)));
         },
         RoutingError::UnknownBus},
        {"bus found by key, not by its id field",
         [](SessionAudio& a) {
             // The map key is 7 and the id field is 9. The connection resolves through the key,
             // and validation does not object to the difference.
             a.routing.buses.emplace(7, Bus{9, BusFormat::flexible(std::nullopt)});
             a.routing.connections.push_back(connect(Endpoint::track(1), Endpoint::bus(7), diagonal(2, 2)));
         },
         std::nullopt},
        {"bus id field does not name a bus",
         [](SessionAudio& a) {
             // The reverse of the previous case: 9 appears just in the id field, so no bus is
             // found under it.
             a.routing.buses.emplace(7, Bus{9, BusFormat::flexible(std::nullopt)});
             a.routing.connections.push_back(connect(Endpoint::track(1), Endpoint::bus(9), diagonal(2, 2)));
         },
         RoutingError::UnknownBus},
    };
    run(cases);
}

TEST(RoutingValidation, EndpointLayout) {
    const auto audio = fixture();
    // The second argument is the channel count from the matrix. It determines the layout for a
    // flexible bus, so 4 gives discrete-4 and 0 gives an error.
    EXPECT_EQ(audio.endpoint_layout(Endpoint::bus(10), 4), *ChannelLayout::discrete(4));
    EXPECT_EQ(audio.endpoint_layout(Endpoint::bus(10), 0).error(), RoutingError::ZeroChannelMatrix);
    // A fixed bus and the project output return their own layout even when the count differs, here
    // 3 against 6 and 9 against 2. A track does compare the count, as the mismatch for track 2
    // below shows.
    EXPECT_EQ(audio.endpoint_layout(Endpoint::bus(12), 3), ChannelLayout::surround51());
    EXPECT_EQ(audio.endpoint_layout(Endpoint::project_output(), 9), ChannelLayout::stereo());
    EXPECT_EQ(audio.endpoint_layout(Endpoint::track(2), 2).error(), RoutingError::EndpointFormatMismatch);
    EXPECT_EQ(audio.endpoint_layout(Endpoint::track(5), 2).error(), RoutingError::UnknownTrack);
    EXPECT_EQ(audio.endpoint_layout(Endpoint::bus(5), 2).error(), RoutingError::UnknownBus);
    // The same bus and the same zero count give a different error here than from endpoint_layout
    // above, so callers cannot treat the two results as interchangeable.
    EXPECT_EQ(audio.validate_endpoint_count(Endpoint::bus(10), 0).error(),
              RoutingError::EndpointFormatMismatch);
}

struct TrackCase {
    const char* name;
    void (*change)(AudioTrack&);
    std::optional<RoutingError> expected;
};

// Rebuilds the panner together with the layout, so the two keep matching and the format is the one
// part that can refuse the new layout. The format itself stays as it was.
void relayout(AudioTrack& t, const char* id) {
    t.layout = ChannelLayout::from_identifier(id);
    t.panner = Panner::centred(t.layout);
}

// Sets the maximum before switching the layout, so a case tests capacity alone: 6 takes the six
// channels of 5.1 and refuses the eight of 7.1.
void make_adaptive(AudioTrack& t, std::uint16_t max, const char* id) {
    t.format = TrackFormat::adaptive(max);
    relayout(t, id);
}

// Returns a reference into the track's own panner, so assigning through it edits the track. The
// role must be present, which holds for the stereo track these cases start from.
SpatialPosition& right_position(AudioTrack& t) { return t.panner.positions.at(R::Right); }

TEST(AudioTrackValidation, EdgeCases) {
    // The rows fix the numeric ranges. Divergence accepts 0 and 1 themselves, but not the next
    // float above 1 or -1e-7. Azimuth has to be finite but need not lie within one turn, so 720
    // passes. Negative infinity is allowed for the LFE send, where it means no send, but not for
    // the volume.
    static constexpr TrackCase cases[] = {
        {"built-in stereo", [](AudioTrack&) {}, std::nullopt},
        {"capacity 0 before NaN volume",
         [](AudioTrack& t) {
             // The track breaks two rules, and the zero capacity is expected ahead of the NaN
             // volume.
             t.format = TrackFormat::adaptive(0);
             t.strip.volume_db = nan;
         },
         RoutingError::ZeroChannelCapacity},
        {"adaptive 6 takes 5.1", [](AudioTrack& t) { make_adaptive(t, 6, "5.1"); }, std::nullopt},
        {"adaptive 6 refuses 7.1", [](AudioTrack& t) { make_adaptive(t, 6, "7.1"); },
         RoutingError::TrackLayoutNotAllowed},
        {"adaptive 2 takes stereo", [](AudioTrack& t) { make_adaptive(t, 2, "stereo"); }, std::nullopt},
        {"adaptive 2 takes lt_rt", [](AudioTrack& t) { make_adaptive(t, 2, "lt_rt"); }, std::nullopt},
        {"adaptive 2 takes discrete-2", [](AudioTrack& t) { make_adaptive(t, 2, "discrete-2"); },
         std::nullopt},
        {"adaptive 2 takes a custom layout", [](AudioTrack& t) { make_adaptive(t, 2, "wide"); },
         std::nullopt},
        {"fixed stereo refuses lt_rt", [](AudioTrack& t) { relayout(t, "lt_rt"); },
         RoutingError::TrackLayoutNotAllowed},
        {"fixed stereo refuses discrete-2", [](AudioTrack& t) { relayout(t, "discrete-2"); },
         RoutingError::TrackLayoutNotAllowed},
        {"panner with left only, other position bad too",
         [](AudioTrack& t) {
             // Removes one role and also puts the divergence of the other out of range. The set of
             // roles is thus compared with the layout before the positions' values are examined.
             t.panner.positions.erase(R::Right);
             t.panner.positions.at(R::Left).divergence = 5.0f;
         },
         RoutingError::PannerDoesNotMatchLayout},
        {"panner with an extra center",
         [](AudioTrack& t) { t.panner.positions.emplace(R::Center, SpatialPosition::centre()); },
         RoutingError::PannerDoesNotMatchLayout},
        {"divergence 1", [](AudioTrack& t) { right_position(t).divergence = 1.0f; }, std::nullopt},
        {"divergence 0", [](AudioTrack& t) { right_position(t).divergence = 0.0f; }, std::nullopt},
        {"divergence above 1",
         [](AudioTrack& t) { right_position(t).divergence = std::nextafter(1.0f, 2.0f); },
         RoutingError::InvalidSpatialPosition},
        {"divergence below 0", [](AudioTrack& t) { right_position(t).divergence = -1e-7f; },
         RoutingError::InvalidSpatialPosition},
        {"azimuth 720", [](AudioTrack& t) { right_position(t).azimuth_degrees = 720.0f; }, std::nullopt},
        {"azimuth infinite", [](AudioTrack& t) { right_position(t).azimuth_degrees = inf; },
         RoutingError::InvalidSpatialPosition},
        {"elevation NaN", [](AudioTrack& t) { right_position(t).elevation_degrees = nan; },
         RoutingError::InvalidSpatialPosition},
        {"LFE send NaN", [](AudioTrack& t) { right_position(t).lfe_send_db = nan; },
         RoutingError::InvalidSpatialPosition},
        {"LFE send none", [](AudioTrack& t) { right_position(t).lfe_send_db = -inf; }, std::nullopt},
        {"LFE send -6", [](AudioTrack& t) { right_position(t).lfe_send_db = -6.0f; }, std::nullopt},
        // Positive infinity would be stored as null, which no reader takes back.
        {"LFE send +inf", [](AudioTrack& t) { right_position(t).lfe_send_db = inf; },
         RoutingError::InvalidSpatialPosition},
        {"volume infinite", [](AudioTrack& t) { t.strip.volume_db = inf; }, RoutingError::InvalidVolume},
        {"volume -inf", [](AudioTrack& t) { t.strip.volume_db = -inf; }, RoutingError::InvalidVolume},
    };
    for (const auto& c : cases) {
        auto track = declaration(3, ChannelLayout::stereo());
        c.change(track);
        EXPECT_EQ(error_of(track.validate()), c.expected) << c.name;
        // Passes the edited parts through the factory, which must accept exactly those tracks that
        // validate() accepts. Just success or failure is compared here, not the error code.
        auto made = AudioTrack::create(track.id, track.format, track.layout, track.strip, track.panner);
        EXPECT_EQ(made.has_value(), !c.expected.has_value()) << c.name;
    }
}

TEST(AudioTrack, EqualityAndCopies) {
    const auto a = declaration(1, ChannelLayout::stereo());
    auto b = a;
    EXPECT_EQ(a, b);
    // A change deep inside the copy's panner must make the tracks differ, which shows both that
    // equality covers the positions and that the copy does not share them.
    b.panner.positions.at(R::Left).elevation_degrees = 10.0f;
    EXPECT_NE(a, b);
    auto c = a;
    // NaN is unequal to itself, so a track holding one equals neither its copy nor itself. Code
    // that detects changes by comparing tracks would report such a track as changed every time.
    c.strip.volume_db = nan;
    const auto c_copy = c;
    EXPECT_NE(c, c_copy);
    EXPECT_FALSE(c == c);
}

TEST(AudioSourceRefValidation, EdgeCases) {
    // Builds a channel group with one mono file per role and asset numbers counting up from 1, so
    // the cases differ in layout and roles alone.
    auto group = [](const char* layout, std::vector<R> roles) {
        RoleMap<MonoFileReference> channels;
        AssetId asset = 1;
        for (auto r : roles) channels.emplace(r, MonoFileReference{asset++});
        return AudioSourceRef::channel_group(ChannelLayout::from_identifier(layout), channels);
    };
    // The order matters to the erase below, which removes the element at index 3 and relies on
    // that being Lfe.
    const std::vector<R> five_one{R::Left, R::Right, R::Center, R::Lfe, R::LeftSurround, R::RightSurround};
    auto without_lfe = five_one;
    without_lfe.erase(without_lfe.begin() + 3);
    auto with_lt = five_one;
    // Adds a seventh role that 5.1 does not contain, to show that extra roles are refused as well
    // as missing ones.
    with_lt.push_back(R::Lt);
    struct Case {
        const char* name;
        AudioSourceRef source;
        bool valid;
    };
    // For the known layouts tested here the roles must match exactly, so mono needs the Mono role
    // and does not accept Left. The custom layout accepts the left and right pair it is given.
    // Discrete roles are numbered from 1, so discrete-2 uses 1 and 2.
    const Case cases[]{
        {"interleaved", AudioSourceRef::interleaved(7, ChannelLayout::custom("anything")), true},
        {"5.1 group", group("5.1", five_one), true},
        {"5.1 without lfe", group("5.1", without_lfe), false},
        {"5.1 with lt", group("5.1", with_lt), false},
        {"mono with left", group("mono", {R::Left}), false},
        {"mono with mono", group("mono", {R::Mono}), true},
        {"custom layout, left and right", group("quad-ish", {R::Left, R::Right}), true},
        {"empty map", group("stereo", {}), false},
        {"discrete-2",
         AudioSourceRef::channel_group(*ChannelLayout::discrete(2),
                                       {{R::discrete(1), {1}}, {R::discrete(2), {2}}}),
         true},
    };
    for (const auto& c : cases) {
        const auto r = c.source.validate();
        EXPECT_EQ(r.has_value(), c.valid) << c.name;
        // The error may be read only when the result holds one, hence the guard. Every failing row
        // expects the same code, so the table stores a bool instead of an error.
        if (!r) {
            EXPECT_EQ(r.error(), RoutingError::ChannelGroupDoesNotMatchLayout) << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora::routing
