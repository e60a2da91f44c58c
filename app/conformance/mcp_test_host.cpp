// A headless workspace for agent protocol tests run outside the test binaries: a session and a
// transport (on fakes of the engine side) with their tool host, on the real clock. Prints the
// host's socket path on one line, then serves until its standard input ends.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <poll.h>
#include <unistd.h>

#include "app/mcp_host.hpp"
#include "gui/core/app.hpp"
#include "model/live/live_input.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/session/session.hpp"
#include "model/testing/fake_audio_input.hpp"
#include "model/testing/fake_event_input.hpp"
#include "model/transport/testing/fake_transport_session.hpp"
#include "model/transport/transport.hpp"

int main() {
    using namespace velmora;
    gui::App app;
    auto live = live::LiveInput::create(std::make_shared<live::FakeEventInput>(), app);
    auto transport =
        transport::Transport::create(app, std::make_shared<transport::testing::FakeTransportSession>(app),
                                     std::make_shared<playback::testing::FakePlaybackBackend>(), live,
                                     std::make_shared<routing::testing::FakeAudioInput>());
    auto session = app.insert(Session::blank(1, "Conformance"));
    auto host = mcp_host::McpHost::create(app, session, transport);
    app.run_until_idle();

    const auto& running = host.read(app);
    if (!running.socket()) {
        std::fprintf(stdout, "error: %s\n", running.error().value_or("no socket").c_str());
        return 1;
    }
    std::fprintf(stdout, "%s\n", running.socket()->c_str());
    std::fflush(stdout);

    for (;;) {
        app.run_until_idle();
        int wait_ms = 16;
        if (auto next = app.next_timer_deadline()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*next - app.now()).count();
            wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 16));
        }
        pollfd input{0, POLLIN, 0};
        if (::poll(&input, 1, wait_ms) > 0) {
            char buffer[256];
            if (::read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    return 0;
}
