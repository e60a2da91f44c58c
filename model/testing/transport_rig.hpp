// A transport on a headless app with fakes of the session, the backend, the
// live input and the audio input; records what the transport emits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"
#include "model/live/live_input.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/testing/fake_audio_input.hpp"
#include "model/testing/fake_event_input.hpp"
#include "model/transport/testing/fake_transport_session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::testing {

playback::PlaybackState engine_state(playback::EnginePhase phase, std::uint64_t position,
                                     std::uint64_t revision);

struct TransportRig {
    std::shared_ptr<gui::TestClock> clock = std::make_shared<gui::TestClock>();
    gui::App app{clock};
    std::shared_ptr<live::FakeEventInput> midi = std::make_shared<live::FakeEventInput>();
    gui::Entity<live::LiveInput> live = live::LiveInput::create(midi, app);
    std::shared_ptr<transport::testing::FakeTransportSession> session =
        std::make_shared<transport::testing::FakeTransportSession>(app);
    std::shared_ptr<playback::testing::FakePlaybackBackend> backend =
        std::make_shared<playback::testing::FakePlaybackBackend>();
    std::shared_ptr<routing::testing::FakeAudioInput> audio =
        std::make_shared<routing::testing::FakeAudioInput>();
    gui::Entity<transport::Transport> transport;
    std::vector<transport::TransportEvent> emitted;
    int notified = 0;
    gui::Subscription events_sub;
    gui::Subscription notify_sub;

    TransportRig();

    void start();

    const transport::Transport& t() const;

    // Runs `f(transport, context)` as one update, then lets the app settle. An `f` that
    // gives nothing back runs through one update compiled in transport_rig.cpp.
    template <class F>
    decltype(auto) act(F&& f) {
        if constexpr (std::is_void_v<
                          std::invoke_result_t<F, transport::Transport&, transport::Transport::Cx&>>) {
            using G = std::remove_reference_t<F>;
            act_through(const_cast<void*>(static_cast<const void*>(std::addressof(f))),
                        [](void* g, transport::Transport& t, transport::Transport::Cx& cx) {
                            (*static_cast<G*>(g))(t, cx);
                        });
        } else {
            auto result = transport.update(app, std::forward<F>(f));
            app.run_until_idle();
            return result;
        }
    }

    // Publishes a state as the engine would and lets the state task apply it.
    void report(playback::PlaybackState state);
    void report(playback::EnginePhase phase, std::uint64_t position, std::uint64_t revision);
    // Plays at `position`, as the engine reports after the running snapshot.
    void playing_at(std::uint64_t position);

    std::size_t halts() const;

private:
    void act_through(void* f, void (*call)(void*, transport::Transport&, transport::Transport::Cx&));
};

}  // namespace velmora::testing
