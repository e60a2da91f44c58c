// Arbitrary bytes as a sample file: the sampler's load_source decodes them from a memory file,
// within a small host memory budget, and must refuse or install them without a crash, a hang, a
// leak or a sanitizer report. Seeds come from the test media writer (sampler_load_seeds):
//   cmake --build build-fuzz --target sampler_load_fuzz sampler_load_seeds
//   build-fuzz/fuzz/sampler_load_seeds /tmp/sampler-seeds
//   build-fuzz/fuzz/sampler_load_fuzz -timeout=10 -max_len=65536 /tmp/sampler-corpus fuzz/corpus/sampler_load
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/engine_fuzz_support.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // 8 MiB: two steps of the sampler's budget.
    fuzz::set_up_engine("8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::shared_ptr<kestrel::ISamplerSource> sampler =
        kestrel::construct_from<kestrel::ISamplerSource>(kestrel::IID_ISamplerSource);
    const fuzz::MemoryFile file("sample", data, size);
    if (!file.ok()) return 0;
    kestrel::SamplerLoadRequest request;
    request.path = file.path();
    request.start = 0.1;
    request.loop_point = 0.5;
    request.voices = 4;
    (void)sampler->load_source(request);
    return 0;
}
