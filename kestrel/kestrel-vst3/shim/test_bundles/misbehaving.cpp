// Test bundles that misbehave while they load, one per VELMORA_TEST_BUNDLE value:
//   1 crash       ModuleEntry dies of SIGSEGV (no core file)
//   2 hang        ModuleEntry starts a child that holds the output pipes, then sleeps forever
//   3 white       ModuleEntry writes only white space to standard error and exits with 1
//   4 chatty      ModuleEntry prints to standard output, then loads; one Gain class
//   5 many        300 Gain classes
//   6 none        no classes
//   7 refuse      ModuleEntry returns false
//   8 no factory  exports no GetPluginFactory (built with VELMORA_TEST_BUNDLE_NO_FACTORY)
//   9 held        ModuleEntry logs "module entry", then, when VELMORA_TEST_BUNDLE_HOLD names a
//                 FIFO, waits until its writer closes it; one Mono Gain class
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "kestrel/kestrel-vst3/shim/test_bundles/test_bundle.hpp"

namespace kestrel::vst3::test_bundle {

std::vector<ClassEntry> bundle_classes() {
    std::vector<ClassEntry> classes;
    const int count = VELMORA_TEST_BUNDLE == 5 ? 300 : VELMORA_TEST_BUNDLE == 6 ? 0 : 1;
    for (int i = 0; i < count; ++i) {
        ClassEntry entry{{}, ClassKind::MonoGain, u"Gain", "Audio Module Class", "Fx"};
        make_cid(entry.cid, 0x56454C4D, 0x4D414E59, 0x00000000, static_cast<std::uint32_t>(i));
        classes.push_back(entry);
    }
    return classes;
}

bool bundle_entry() {
    switch (VELMORA_TEST_BUNDLE) {
        case 1: {
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::signal(SIGSEGV, SIG_DFL);
            ::raise(SIGSEGV);
            return false;
        }
        case 2:
            if (::fork() == 0) {
                for (;;) ::pause();
            }
            for (;;) ::pause();
        case 3:
            std::fputs("  \n\t \n", stderr);
            std::fflush(stderr);
            ::_exit(1);
        case 4:
            std::printf("hello from ModuleEntry\n");
            std::fflush(stdout);
            return true;
        case 7: return false;
        case 9: {
            CallLine().text("module entry");
            const char* fifo = std::getenv("VELMORA_TEST_BUNDLE_HOLD");
            if (fifo == nullptr || *fifo == '\0') return true;
            const int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
            char byte = 0;
            while (fd >= 0 && ::read(fd, &byte, 1) > 0) {}
            if (fd >= 0) ::close(fd);
            return true;
        }
        default: return true;
    }
}

}  // namespace kestrel::vst3::test_bundle
