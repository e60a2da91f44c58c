// A PulseAudio server of the test's own with a null sink, for tests that play through a real audio
// stream: the server runs in a runtime folder of its own (this process's PULSE_SERVER,
// XDG_RUNTIME_DIR, PULSE_RUNTIME_PATH and HOME point at it), further null sinks can be loaded and
// unloaded, and a sink's monitor can be recorded while the test plays. The server is stopped by its
// process id when the fixture goes, never by name.
//
//   NullSinkServer::start  the server with its first sink; the reason to skip when pulseaudio or
//                          parec is missing or the server does not come up within 10 s
//   load_sink              another null sink (pactl load-module); its module index, absent on failure
//   unload_sink            removes a loaded sink; false on failure
//   make_monitor_default   makes a sink's monitor the server's default source; false on failure
//   record_while           the named sink's monitor as interleaved 32-bit floats at the sink's rate
//                          and channel count, recorded while `play` runs; `play` starts once the
//                          monitor's samples flow (within 5 s), and even a short run is kept
//
// A null sink's pace is irregular in containers: assert that audio flows, not how fast.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::testing {

struct NullSinkOptions {
    std::string name = "null";
    std::uint32_t rate = 48000;
    std::uint32_t channels = 2;
    std::string description = "Velmora test sink";
};

class NullSinkServer {
public:
    static std::expected<std::unique_ptr<NullSinkServer>, std::string> start(
        const NullSinkOptions& sink = {});
    ~NullSinkServer();
    NullSinkServer(const NullSinkServer&) = delete;
    NullSinkServer& operator=(const NullSinkServer&) = delete;

    const NullSinkOptions& first_sink() const noexcept { return first_; }
    pid_t server_pid() const noexcept { return server_; }

    std::optional<std::uint32_t> load_sink(const NullSinkOptions& sink);
    bool unload_sink(std::uint32_t module);
    bool make_monitor_default(const NullSinkOptions& sink) const;

    std::vector<float> record_while(const std::function<void()>& play) const {
        return record_while(first_, play);
    }
    std::vector<float> record_while(const NullSinkOptions& sink, const std::function<void()>& play) const;

private:
    NullSinkServer() = default;

    NullSinkOptions first_;
    std::filesystem::path dir_;
    pid_t server_ = -1;
};

// The module arguments of a null sink: name, rate, channels and its description.
std::vector<std::string> null_sink_module_arguments(const NullSinkOptions& sink);

// Root mean square of one channel of interleaved samples.
double channel_rms(const std::vector<float>& interleaved, std::uint32_t channels, std::uint32_t channel);

}  // namespace velmora::testing
