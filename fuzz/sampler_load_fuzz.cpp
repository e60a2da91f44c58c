// Arbitrary bytes as a sample file: the sampler's load_source decodes them from a memory file,
// within a small host memory budget, and must refuse or install them without a crash, a hang, a
// leak or a sanitizer report. Seeds come from the test media writer (sampler_load_seeds):
//   cmake --build build-fuzz --target sampler_load_fuzz sampler_load_seeds
//   build-fuzz/fuzz/sampler_load_seeds /tmp/sampler-seeds
//   build-fuzz/fuzz/sampler_load_fuzz -timeout=10 -max_len=65536 /tmp/sampler-corpus fuzz/corpus/sampler_load
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/images/images_registration.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/source_nodes_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The ledger reads its budget once, when it is first made: 8 MiB, two steps of the sampler's budget.
    setenv("KE_MAX_HOST_MEMORY_MB", "8", 1);
    av_log_set_level(AV_LOG_QUIET);
    // FFmpeg's demuxers allocate (and zero) a chunk as large as a header claims before reading it: a
    // few bytes can ask for gigabytes. Its single allocations are capped here, so the fuzzer's memory
    // limit watches the sampler rather than those claims.
    av_max_alloc(256u << 20);
    kestrel::register_object_system();
    kestrel::register_support();
    kestrel::register_support_audio();
    kestrel::register_domains();
    kestrel::register_images();
    kestrel::register_source_nodes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::shared_ptr<kestrel::ISamplerSource> sampler =
        kestrel::construct_from<kestrel::ISamplerSource>(kestrel::IID_ISamplerSource);
    const int fd = memfd_create("sample", MFD_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    kestrel::SamplerLoadRequest request;
    request.path = "/proc/self/fd/" + std::to_string(fd);
    request.start = 0.1;
    request.loop_point = 0.5;
    request.voices = 4;
    (void)sampler->load_source(request);
    close(fd);
    return 0;
}
