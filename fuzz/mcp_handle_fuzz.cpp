// Fuzz target for the agent protocol handler: each input is a few request lines, answered in
// turn against a session of its own; each line gives at most one answer line, which is itself
// valid JSON, and adds at most one record to the session's history. Every input starts from a
// blank session and a new transport, so what one input finds, that input alone reproduces, and
// nothing builds up over a long run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/read.hpp"
#include "gui/core/app.hpp"
#include "mcp/handle.hpp"
#include "model/session/session.hpp"
#include "model/testing/transport_rig.hpp"
#include "model/transport/transport.hpp"

namespace {
// Enough lines for a command to act on what earlier ones made (a track, then its clip).
constexpr int kMaxLines = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    // A real transport (on fakes of the engine and the inputs), as the "do" commands drive it.
    testing::TransportRig rig;
    gui::App& app = rig.app;
    const gui::Entity<Session> session = app.insert(Session::blank(1, "Fuzz"));
    const gui::Entity<transport::Transport>& transport = rig.transport;

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int lines = 0; lines < kMaxLines && !rest.empty(); ++lines) {
        // The wire hands over one line at a time.
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

        const std::size_t before = session.read(app).undo_stack.size();
        const auto answer = mcp::handle(line, session, transport, app);
        app.run_until_idle();
        if (answer) {
            if (answer->find('\n') != std::string::npos) std::abort();
            if (!json::parse(*answer)) std::abort();
        }
        if (session.read(app).undo_stack.size() > before + 1) std::abort();
    }
    return 0;
}
