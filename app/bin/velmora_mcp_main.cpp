// velmora-mcp: the agent bridge program (see app/bin/bridge.hpp).
#include <csignal>

#include "app/bin/bridge.hpp"

int main(int argc, char** argv) {
    // A reader that went away is a failed write, never a signal that ends the bridge.
    std::signal(SIGPIPE, SIG_IGN);
    return velmora::mcp::bridge_main(argc, argv);
}
