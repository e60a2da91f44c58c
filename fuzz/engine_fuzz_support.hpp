// What the engine's file fuzzers share: the registries and FFmpeg set up once, and the input as a
// memory file that the engine opens by path.
#pragma once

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
#include "kestrel/kestrel-object-system/class_table.hpp"

namespace fuzz {

// The host memory budget in MiB (the ledger reads it once, when it is first made), FFmpeg quiet,
// and every registry the source nodes need.
inline void set_up_engine(const char* host_memory_mb) {
    setenv("KE_MAX_HOST_MEMORY_MB", host_memory_mb, 1);
    av_log_set_level(AV_LOG_QUIET);
    // FFmpeg's demuxers allocate (and zero) a chunk as large as a header claims before reading it: a
    // few bytes can ask for gigabytes. Its single allocations are capped here, so the fuzzer's memory
    // limit watches the engine rather than those claims.
    av_max_alloc(256u << 20);
    kestrel::register_object_system();
    kestrel::register_support();
    kestrel::register_support_audio();
    kestrel::register_domains();
    kestrel::register_images();
    kestrel::register_source_nodes();
}

// The bytes in a new memory file and its path under /proc/self/fd; closes the file when it goes.
class MemoryFile {
public:
    MemoryFile(const char* name, const std::uint8_t* data, std::size_t size)
        : fd_(memfd_create(name, MFD_CLOEXEC)) {
        std::size_t written = 0;
        while (fd_ >= 0 && written < size) {
            const ssize_t n = write(fd_, data + written, size - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() {
        if (fd_ >= 0) close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

}  // namespace fuzz
