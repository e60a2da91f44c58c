// Fuzz target for the agent protocol handler: any request line, answered against a session,
// gives at most one answer line, which is itself valid JSON, and adds at most one record to
// the session's history.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/json/read.hpp"
#include "gui/core/app.hpp"
#include "mcp/handle.hpp"
#include "model/session/session.hpp"
#include "model/testing/transport_rig.hpp"
#include "model/transport/transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    // A real transport (on fakes of the engine and the inputs), as the "do" commands drive it.
    static testing::TransportRig* rig = new testing::TransportRig();
    static gui::App* app = &rig->app;
    static gui::Entity<Session>* session = new gui::Entity<Session>(app->insert(Session::blank(1, "Fuzz")));
    const gui::Entity<transport::Transport>& transport = rig->transport;

    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (line.find('\n') != std::string_view::npos) return 0;  // the wire hands over one line at a time
    const std::size_t before = session->read(*app).undo_stack.size();
    const auto answer = mcp::handle(line, *session, transport, *app);
    app->run_until_idle();
    if (answer) {
        if (answer->find('\n') != std::string::npos) std::abort();
        if (!json::parse(*answer)) std::abort();
    }
    if (session->read(*app).undo_stack.size() > before + 1) std::abort();
    return 0;
}
