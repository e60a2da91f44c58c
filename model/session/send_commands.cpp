// The routing commands of the mixer and routing panels: a track's sends, its
// output, its channel layout and panner, its connection to the project output
// and the project output's own layout.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gui/core/app.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

EditRefusal sends_refusal(std::string_view text) {
    return EditRefusal::rejected_named("SetSends", std::string(text));
}

// mono → stereo → 5.1 → 7.1 → 7.1.4 → mono; every other layout to mono.
routing::ChannelLayout next_layout(const routing::ChannelLayout& layout) {
    using L = routing::ChannelLayout;
    switch (layout.kind()) {
        case L::Mono: return L::stereo();
        case L::Stereo: return L::surround51();
        case L::Surround51: return L::surround71();
        case L::Surround71: return L::surround714();
        default: return L::mono();
    }
}

std::uint16_t channel_count(const routing::ChannelLayout& layout) {
    // Capped to what the matrix's 16-bit channel counts can hold; without it the cast would wrap.
    const std::size_t n = std::min<std::size_t>(layout.roles().size(), UINT16_MAX);
    return static_cast<std::uint16_t>(n);
}

bool to_project_output(const routing::Connection& c, TrackId track) {
    return c.source == routing::Endpoint::track(track) &&
           c.destination == routing::Endpoint::project_output();
}

// A copy of the track's sends with one change (at `row`, which must name a
// send when given), applied as SetSends.
template <class Change>
std::expected<std::string, EditRefusal> edit_sends(Session& s, TrackId tid, std::optional<std::size_t> row,
                                                   std::uint64_t at, gui::Context<Session>& cx,
                                                   Change&& change) {
    // The row check comes before change runs, so the callbacks can index sends without checking.
    // Without a row the callback gets 0 and must not index by it, as the list may be empty.
    const Track* t = s.track(tid);
    if (!t) return std::unexpected(sends_refusal("no track here by that id"));
    if (row && *row >= t->sends.size()) return std::unexpected(sends_refusal("no send here by that row"));
    // The edit works on a copy; the session's own sends change only through the applied operation,
    // and a refusal from try_apply reaches the caller.
    std::vector<routing::TrackSend> sends = t->sends;
    change(sends, row.value_or(0));
    return s.try_apply(op::SetSends{std::move(sends), tid}, at, cx);
}

}  // namespace

std::expected<std::string, EditRefusal> Session::send_track_to_report(TrackId tid, TrackId target,
                                                                      std::uint64_t at,
                                                                      gui::Context<Session>& cx) {
    // Checked before send_refusal so that a missing source track gets its own message rather than
    // a routing one.
    if (!track(tid)) return std::unexpected(sends_refusal("no track here by that id"));
    if (const auto refusal = send_refusal(tid, target))
        return std::unexpected(sends_refusal(route_refusal_text(*refusal)));
    // The new send goes to the end of the list, so the rows of existing sends keep their meaning.
    return edit_sends(*this, tid, std::nullopt, at, cx, [&](auto& sends, std::size_t) {
        routing::TrackSend send;
        send.to = target;
        send.level_db = 0.0f;
        send.tap = routing::SendTap::Post;
        send.enabled = true;
        sends.push_back(send);
    });
}

void Session::send_track_to(TrackId tid, TrackId target, std::uint64_t at, gui::Context<Session>& cx) {
    (void)send_track_to_report(tid, target, at, cx);
}

std::expected<std::string, EditRefusal> Session::toggle_send_report(TrackId tid, std::size_t row,
                                                                    std::uint64_t at,
                                                                    gui::Context<Session>& cx) {
    return edit_sends(*this, tid, row, at, cx,
                      [](auto& sends, std::size_t r) { sends[r].enabled = !sends[r].enabled; });
}

void Session::toggle_send(TrackId tid, std::size_t row, std::uint64_t at, gui::Context<Session>& cx) {
    (void)toggle_send_report(tid, row, at, cx);
}

// Rows after the removed one move up by one, so a row number taken before this call may name
// another send afterwards.
std::expected<std::string, EditRefusal> Session::remove_send_report(TrackId tid, std::size_t row,
                                                                    std::uint64_t at,
                                                                    gui::Context<Session>& cx) {
    return edit_sends(*this, tid, row, at, cx, [](auto& sends, std::size_t r) {
        sends.erase(sends.begin() + static_cast<std::ptrdiff_t>(r));
    });
}

void Session::remove_send(TrackId tid, std::size_t row, std::uint64_t at, gui::Context<Session>& cx) {
    (void)remove_send_report(tid, row, at, cx);
}

void Session::toggle_send_tap(TrackId tid, std::size_t row, std::uint64_t at, gui::Context<Session>& cx) {
    (void)edit_sends(*this, tid, row, at, cx, [](auto& sends, std::size_t r) {
        sends[r].tap = sends[r].tap == routing::SendTap::Pre ? routing::SendTap::Post : routing::SendTap::Pre;
    });
}

// The step is added to the current level in decibels, so -6 nudged by 1.5 becomes -4.5. A missing
// track or row changes nothing, and the refusal is discarded.
void Session::nudge_send_level(TrackId tid, std::size_t row, std::uint64_t at, gui::Context<Session>& cx,
                               float step) {
    (void)edit_sends(*this, tid, row, at, cx, [&](auto& sends, std::size_t r) { sends[r].level_db += step; });
}

void Session::set_track_output(TrackId tid, routing::TrackOutput output, std::uint64_t at,
                               gui::Context<Session>& cx) {
    apply_ignoring_refusal(op::SetTrackOutput{output, tid}, at, cx);
}

void Session::cycle_channel_layout(TrackId tid, std::uint64_t at, gui::Context<Session>& cx) {
    const routing::AudioTrack* current = audio_track(tid);
    if (!current) return;
    // Layout, format and panner are replaced together because all three depend on the same
    // channels. Positions set by hand do not survive, as the panner is rebuilt centred.
    routing::AudioTrack next = *current;
    next.layout = next_layout(current->layout);
    next.format = routing::TrackFormat::fixed(next.layout);
    next.panner = routing::Panner::centred(next.layout);
    apply_ignoring_refusal(op::SetMultichannelTrack{std::move(next), tid}, at, cx);
}

void Session::set_spatial_position(TrackId tid, routing::ChannelRole role, routing::SpatialPosition position,
                                   std::uint64_t at, gui::Context<Session>& cx) {
    // Rejected before the clamps, because std::clamp lets NaN through. The LFE send is tested only
    // for NaN and is not clamped, so infinite values are accepted there.
    if (!std::isfinite(position.azimuth_degrees) || !std::isfinite(position.elevation_degrees) ||
        !std::isfinite(position.divergence) || std::isnan(position.lfe_send_db))
        return;
    const routing::AudioTrack* current = audio_track(tid);
    if (!current) return;
    // Only a role the panner already has can be moved; this call does not add one.
    const auto found = current->panner.positions.find(role);
    if (found == current->panner.positions.end()) return;
    routing::SpatialPosition clamped = position;
    clamped.azimuth_degrees = std::clamp(position.azimuth_degrees, -180.0f, 180.0f);
    clamped.elevation_degrees = std::clamp(position.elevation_degrees, -90.0f, 90.0f);
    clamped.divergence = std::clamp(position.divergence, 0.0f, 1.0f);
    // Compared after clamping: asking for azimuth 200 when 180 is stored and the rest matches
    // applies nothing, so pushing past a limit adds no operation.
    if (clamped == found->second) return;
    routing::AudioTrack next = *current;
    next.panner.positions[role] = clamped;
    apply_ignoring_refusal(op::SetMultichannelTrack{std::move(next), tid}, at, cx);
}

void Session::route_track_to_project_output(TrackId tid, std::uint64_t at, gui::Context<Session>& cx) {
    const routing::AudioTrack* declaration = audio_track(tid);
    if (!declaration) return;
    const std::uint16_t s = channel_count(declaration->layout);
    const std::uint16_t d = channel_count(multichannel.project_output.layout);
    routing::Connection connection;
    connection.source = routing::Endpoint::track(tid);
    connection.destination = routing::Endpoint::project_output();
    connection.matrix.source_channels = s;
    connection.matrix.destination_channels = d;
    // Fills the diagonal up to the smaller count: stereo into 5.1 makes a matrix of 2 by 6 with
    // cells 0 to 0 and 1 to 1, and the other four destinations get no cell.
    for (std::uint16_t i = 0; i < std::min(s, d); ++i) connection.matrix.cells.push_back({i, i, 0.0f});
    // Decided by channel count alone, not by comparing the roles of the two layouts.
    connection.adaptation = s == d ? routing::ChannelAdaptation::identity()
                                   : routing::ChannelAdaptation::manual_no_automatic_upmix();
    routing::RoutingGraph graph = multichannel.routing;
    // Removing this track's earlier connections first leaves it with a single one, which suits
    // toggle_project_output_cell, where the first match is taken. Cells toggled by hand are
    // replaced by the plain diagonal.
    std::erase_if(graph.connections, [&](const routing::Connection& c) { return to_project_output(c, tid); });
    graph.connections.push_back(std::move(connection));
    apply_ignoring_refusal(op::SetMultichannelRouting{std::move(graph)}, at, cx);
}

void Session::clear_track_project_output_route(TrackId tid, std::uint64_t at, gui::Context<Session>& cx) {
    routing::RoutingGraph graph = multichannel.routing;
    const auto removed = std::erase_if(
        graph.connections, [&](const routing::Connection& c) { return to_project_output(c, tid); });
    // With nothing removed the graph equals the current routing, so no operation is applied.
    if (removed == 0) return;
    apply_ignoring_refusal(op::SetMultichannelRouting{std::move(graph)}, at, cx);
}

void Session::toggle_project_output_cell(TrackId tid, std::uint16_t source_channel,
                                         std::uint16_t destination_channel, std::uint64_t at,
                                         gui::Context<Session>& cx) {
    // The iterators and the matrix reference below all point into this local copy, so they must be
    // finished with before graph is moved into the operation.
    routing::RoutingGraph graph = multichannel.routing;
    const auto found = std::find_if(graph.connections.begin(), graph.connections.end(),
                                    [&](const routing::Connection& c) { return to_project_output(c, tid); });
    // The track must already be routed to the project output; this call does not create a
    // connection.
    if (found == graph.connections.end()) return;
    auto& matrix = found->matrix;
    // Channels count from 0: with 2 source channels, 0 and 1 pass and 2 is ignored.
    if (source_channel >= matrix.source_channels || destination_channel >= matrix.destination_channels)
        return;
    const auto cell =
        std::find_if(matrix.cells.begin(), matrix.cells.end(), [&](const routing::MatrixCell& c) {
            return c.source_channel == source_channel && c.destination_channel == destination_channel;
        });
    // A cell's presence is the on state. Erasing it disconnects the two channels, and toggling
    // again adds it back at 0.0, whatever value it held before.
    if (cell != matrix.cells.end()) {
        matrix.cells.erase(cell);
    } else {
        matrix.cells.push_back({source_channel, destination_channel, 0.0f});
    }
    apply_ignoring_refusal(op::SetMultichannelRouting{std::move(graph)}, at, cx);
}

void Session::cycle_project_output_layout(std::uint64_t at, gui::Context<Session>& cx) {
    routing::ProjectOutput next = multichannel.project_output;
    next.layout = next_layout(next.layout);
    // The whole session audio is validated with the new output in place before the operation is
    // made. When it does not validate nothing changes, and the next call tries the same layout
    // again rather than skipping ahead.
    routing::SessionAudio trial = multichannel;
    trial.project_output = next;
    if (!trial.validate()) return;
    apply_ignoring_refusal(op::SetProjectOutput{std::move(next)}, at, cx);
}

}  // namespace velmora
