/*
 * Loads one VST3 bundle in a program of its own and writes its class list to a private copy of
 * standard output. The order matters: the copy is made and descriptor 1 redirected before
 * Module::open, since opening already runs the bundle's code.
 */
#include "engine/scan_child/scan_child.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "base/error.hpp"
#include "base/json/write.hpp"
#include "engine/scan_child/write_all.hpp"
#include "kestrel/kestrel-vst3/class_info_json.hpp"
#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

namespace velmora::engine::vst3 {

namespace {}  // namespace

int scan_child_main(int argc, char** argv) {
    if (argc < 2) {
        write_all(STDERR_FILENO, "usage: velmora-vst3-scan <path-to-bundle.vst3>\n");
        return 2;
    }
    // The report keeps the real standard output; the plug-in's prints go to standard error.
    std::fflush(stdout);
    // The copy takes the lowest free descriptor from 3 up, so it cannot land on 0, 1 or 2 even
    // when one of them is closed.
    const int report = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        write_all(STDERR_FILENO, "standard output could not be kept for the report\n");
        return 1;
    }
    auto opened = kestrel::vst3::Module::open(std::string_view(argv[1]));
    if (!opened) {
        write_all(STDERR_FILENO, opened.error().display() + "\n");
        return 1;
    }
    // Held until the process ends, never released.
    static auto* const kept = new std::shared_ptr<kestrel::vst3::Module>(std::move(*opened));

    json::Writer w;
    w.item((*kept)->classes());
    invariant(!w.invalid_text().has_value(), "class info serializes");
    // Text still waiting in the stdio buffer goes to standard error here, ahead of the report.
    std::fflush(stdout);
    return write_all(report, w.str() + "\n") ? 0 : 1;
}

}  // namespace velmora::engine::vst3
