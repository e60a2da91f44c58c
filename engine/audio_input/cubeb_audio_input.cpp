/*
 * Records takes from input devices into WAV files on one worker thread. The public object only
 * checks the folder flag, queues commands and hands out subscriptions; the worker opens streams,
 * drains their queues, writes the files and answers through events. One stream per device serves
 * all takes on that device, and it is closed once no take uses it. A take is written to a
 * temporary path and renamed only when it finishes with at least one frame. The state shared by
 * both sides is the folder flag, the catalog behind its mutex, and the two subscriber queues.
 */
#include "engine/audio_input/cubeb_audio_input.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/thread_name.hpp"
#include "engine/audio_input/capture_backend.hpp"
#include "engine/audio_input/capture_queues.hpp"
#include "engine/audio_input/capture_reduction.hpp"
#include "engine/audio_input/wav_writer.hpp"
#include "gui/core/channel.hpp"
#include "model/routing/event_queue.hpp"

namespace velmora::engine::audio_input {

using routing::AudioCaptureFailed;
using routing::AudioCaptureRequest;
using routing::AudioInputEvent;

// Owned jointly by the public object and the worker through a shared_ptr.
struct SharedInputState {
    // Lets start() refuse at once on the caller's thread; the worker keeps its own copy of the
    // folder itself.
    std::atomic<bool> has_folder{false};
    mutable std::mutex catalog_mutex;
    routing::AudioInputCatalog catalog;  // guarded by catalog_mutex
    routing::SubscriberQueue<AudioInputEvent> events;
    routing::SubscriberQueue<routing::DevicesChanged> devices_changed;
};

namespace {

constexpr const char* k_target = "engine::audio_input";
// One frame must fit into one chunk buffer, or the callback would copy past the buffer's end.
constexpr std::size_t k_max_stream_channels = k_chunk_samples;
const std::string k_no_folder = "save the project before recording audio";
const std::string k_worker_stopped = "audio input worker stopped";

// The key of the device map. The empty string stands for the default device, and open_device()
// relies on that to open a stream without an identifier.
std::string device_key(const AudioCaptureRequest& request) {
    return request.endpoint.device.kind == routing::InputDeviceRef::Named ? request.endpoint.device.name
                                                                          : std::string();
}

std::uint64_t system_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge number in the
    // cast.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// One open capture stream. The stream goes before the queues its callbacks fill.
struct DeviceStream {
    std::unique_ptr<CaptureQueues> queues;
    std::unique_ptr<CaptureStream> stream;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    // The interleaved samples drained in the current service pass, at the stream's channel count;
    // emptied at the start of the next pass.
    std::vector<float> pending;
};

struct TakeDestination {
    // Samples go here while the take runs; finish() renames it to the final path.
    std::filesystem::path part;
    std::filesystem::path final_path;
};

struct Take {
    AudioCaptureRequest request;
    std::string device_key;
    // Indices into a frame of the device, in the order the file stores them.
    std::vector<std::uint16_t> channels;
    std::uint32_t rate = 0;  // the stream's, which the file states
    std::string name;
    TakeDestination destination;
    std::unique_ptr<WavWriter> writer;
    CaptureReduction levels;
    // The take's own channels of the current pass; a member so that its memory is reused between
    // passes.
    std::vector<float> scratch;
};

routing::ChannelLayout layout_for(std::size_t channels) {
    if (channels == 1) return routing::ChannelLayout::mono();
    if (channels == 2) return routing::ChannelLayout::stereo();
    return *routing::ChannelLayout::discrete(static_cast<std::uint16_t>(channels));
}

// Apart from the shared state, everything here is touched by the worker thread alone once run()
// starts, so the members need no locks.
class Worker {
public:
    Worker(std::shared_ptr<SharedInputState> shared, std::optional<std::filesystem::path> folder,
           AudioInputSetup setup)
        : shared_(std::move(shared)), folder_(std::move(folder)), setup_(std::move(setup)) {
        if (!setup_.backend) setup_.backend = cubeb_capture_backend();
        if (!setup_.clock_ms) setup_.clock_ms = system_clock_ms;
    }

    // Waits for a command up to a deadline. A timeout does the periodic work: draining the streams
    // while takes run, otherwise looking for device changes. The deadline is computed anew in each
    // round, so it follows a change between the two modes.
    void run(gui::Receiver<Command> commands) {
        refresh_catalog();
        for (;;) {
            const auto wait = takes_.empty() ? setup_.refresh_period : setup_.service_period;
            auto command = commands.recv_until(std::chrono::steady_clock::now() + wait);
            if (!command) {
                // Disconnected means that the public object has dropped its sender; this is the
                // only way out of the loop.
                if (command.error().kind == gui::TryRecvError::Kind::Disconnected) break;
                if (takes_.empty())
                    refresh_catalog();
                else
                    service_takes();
                continue;
            }
            std::visit([&](auto& c) { handle(c); }, command->value);
        }
        // Streams close before the context that opened them goes away. Takes still running here
        // are dropped without finish(), so they are not renamed and no captured event is sent for
        // them.
        takes_.clear();
        devices_.clear();
        context_.reset();
    }

private:
    void send(AudioInputEvent event) { shared_->events.send(std::move(event)); }
    void send_failed(std::uint64_t take, std::string message) {
        send(AudioCaptureFailed{std::move(message), take});
    }

    // Creates the context on first use and keeps it. A failure leaves the pointer empty, so the
    // next call tries again.
    std::expected<CaptureContext*, std::string> context() {
        if (!context_) {
            auto made = setup_.backend->create_context("velmora-audio-input");
            if (!made)
                return std::unexpected(fmt::format("audio input context is unavailable: {}", made.error()));
            context_ = std::move(*made);
        }
        return context_.get();
    }

    // Publishes the current device list. When the context or the listing fails, the last known
    // catalog stays in place and nobody is notified.
    void refresh_catalog() {
        auto ctx = context();
        if (!ctx) return;
        auto listed = (*ctx)->input_devices();
        if (!listed) return;
        std::vector<routing::AudioInputDevice> devices;
        for (const auto& d : *listed) {
            // Requests name a device by its friendly name, so one without a name could not be
            // asked for.
            if (d.disabled || d.friendly_name.empty()) continue;
            // Clamps before narrowing: 70000 channels become 65535, where a bare cast would give
            // 4464.
            devices.push_back(routing::AudioInputDevice{
                d.friendly_name, static_cast<std::uint16_t>(std::min<std::uint32_t>(d.max_channels, 65535)),
                d.preferred});
        }
        {
            // The lock ends before the notice is sent, so a subscriber that reads the catalog in
            // response does not wait on this thread. An unchanged list returns early and sends
            // nothing.
            std::lock_guard lock(shared_->catalog_mutex);
            if (shared_->catalog.devices == devices) return;
            shared_->catalog.devices = std::move(devices);
        }
        shared_->devices_changed.send(routing::DevicesChanged{});
    }

    // Opens and starts a stream and enters it in the map only when both succeed, so each entry
    // holds a started stream. The caller makes sure that the key is not in the map yet.
    std::expected<void, std::string> open_device(const std::string& key, std::size_t channels,
                                                 std::uint32_t rate) {
        auto ctx = context();
        if (!ctx) return std::unexpected(ctx.error());
        if (channels > k_max_stream_channels)
            return std::unexpected(fmt::format(
                "audio input cannot be opened: more than {} channels in one stream", k_max_stream_channels));
        // A request that needs no channels still opens a mono stream.
        const auto c = static_cast<std::uint16_t>(std::max<std::size_t>(channels, 1));
        auto queues = std::make_unique<CaptureQueues>(c);
        // The latency asked for is a hundredth of a second: 48000 Hz gives 480 frames. The lower
        // bound of 1 covers rates under 100.
        CaptureStreamParams params{
            .rate = rate,
            .channels = c,
            .layout = c == 1   ? CaptureLayout::Mono
                      : c == 2 ? CaptureLayout::Stereo
                               : CaptureLayout::Undefined,
            .latency_frames = std::max<std::uint32_t>(rate / 100, 1),
            .name = "velmora-recording",
        };
        std::optional<std::string> id;
        if (!key.empty()) {
            auto listed = (*ctx)->input_devices();
            if (listed) {
                // If several devices share a friendly name, the first one listed is taken. A
                // failed listing and an unknown name end in the same error, never in a fallback to
                // the default device.
                const auto found = std::ranges::find(*listed, key, &CaptureDevice::friendly_name);
                if (found != listed->end()) id = found->id;
            }
            if (!id) return std::unexpected(fmt::format("{} is not a connected audio input", key));
        }
        auto stream = (*ctx)->open_input(id, params, *queues);
        if (!stream) return std::unexpected(fmt::format("audio input cannot be opened: {}", stream.error()));
        if (auto started = (*stream)->start(); !started) {
            stream->reset();
            return std::unexpected(fmt::format("audio input cannot start: {}", started.error()));
        }
        devices_[key] = DeviceStream{std::move(queues), std::move(*stream), c, rate, {}};
        return {};
    }

    // The stream is stopped and destroyed first, because erasing the entry frees the queues its
    // callbacks write into.
    void close_device(std::map<std::string, DeviceStream>::iterator at) {
        at->second.stream->stop();
        at->second.stream.reset();
        devices_.erase(at);
    }

    void close_idle_devices() {
        for (auto at = devices_.begin(); at != devices_.end();) {
            const bool used =
                std::ranges::any_of(takes_, [&](const Take& t) { return t.device_key == at->first; });
            if (used)
                ++at;
            else
                close_device(at++);
        }
    }

    // Creates the folder and the temporary file and returns a take that is ready to be fed.
    // Nothing is added to the running takes here, so the caller can still discard it.
    std::expected<Take, std::string> make_take(const AudioCaptureRequest& request, const std::string& key,
                                               const DeviceStream& device) {
        std::error_code ec;
        std::filesystem::create_directories(*folder_, ec);
        if (ec)
            return std::unexpected(fmt::format("cannot create the takes directory: {}", os_error_text(ec)));
        Take take;
        take.request = request;
        take.device_key = key;
        const auto indices = request.endpoint.channels.indices();
        take.channels.assign(indices.begin(), indices.end());
        // The rate comes from the open stream, not the request: a take that joins a stream running
        // at 48000 Hz is stored as 48000 Hz whatever it asked for.
        take.rate = device.rate;
        // The take number keeps takes created in the same millisecond apart: clock 5000 with takes
        // 1 and 2 gives take-5000-1 and take-5000-2.
        take.name = fmt::format("take-{}-{}", setup_.clock_ms(), request.take);
        take.destination = {*folder_ / (take.name + ".wav.part"), *folder_ / (take.name + ".wav")};
        const WavFormat format{static_cast<std::uint16_t>(std::max<std::size_t>(take.channels.size(), 1)),
                               take.rate, request.bit_depth};
        auto writer = WavWriter::create(take.destination.part, format, setup_.take_data_limit);
        if (!writer) return std::unexpected(fmt::format("cannot create recorded WAV: {}", writer.error()));
        take.writer = std::move(*writer);
        return take;
    }

    // Starts all requests or none. Takes are collected aside and join the running ones only after
    // the last request succeeded; on an error the new files and streams are undone and every
    // request is reported as failed.
    void handle(Command::Start& start) {
        auto& requests = start.requests;
        if (!folder_) {
            for (const auto& r : requests) send_failed(r.take, k_no_folder);
            return;
        }
        // The greatest width asked of each device, found before any stream opens, since a stream's
        // channel count is fixed once it is open. Requests of widths 1 and 2 on one device open it
        // with 2.
        std::map<std::string, std::size_t> needed;
        for (const auto& r : requests) {
            auto& n = needed[device_key(r)];
            n = std::max(n, r.endpoint.channels.width());
        }
        // Remembers which streams other takes may be using, so that an undo closes just the ones
        // opened here.
        std::set<std::string> open_before;
        for (const auto& [key, device] : devices_) open_before.insert(key);

        std::vector<Take> made;
        std::optional<std::string> error;
        for (const auto& r : requests) {
            const std::string key = device_key(r);
            auto device = devices_.find(key);
            // A stream in use is not reopened wider, as that would interrupt the takes it already
            // feeds.
            if (device != devices_.end() && device->second.channels < needed[key]) {
                error = fmt::format("{} is already recording {} of its channels", r.endpoint.device.label(),
                                    device->second.channels);
                break;
            }
            if (device == devices_.end()) {
                if (auto opened = open_device(key, needed[key], r.sample_rate); !opened) {
                    error = opened.error();
                    break;
                }
                device = devices_.find(key);
            }
            auto take = make_take(r, key, device->second);
            if (!take) {
                error = take.error();
                break;
            }
            made.push_back(std::move(*take));
        }

        if (error) {
            for (auto& take : made) {
                // The writer lets go of the file before the file is removed.
                take.writer.reset();
                std::error_code ignored;
                std::filesystem::remove(take.destination.part, ignored);
            }
            made.clear();
            for (auto at = devices_.begin(); at != devices_.end();) {
                if (open_before.contains(at->first))
                    ++at;
                else
                    close_device(at++);
            }
            VELMORA_WARN(k_target, "audio input start failed: {}", *error);
            for (const auto& r : requests) send_failed(r.take, *error);
            close_idle_devices();
            return;
        }
        for (auto& take : made) {
            VELMORA_INFO(k_target, "audio input capturing take {} from {} at {} Hz", take.request.take,
                         take.request.endpoint.label(), take.rate);
            takes_.push_back(std::move(take));
        }
    }

    static std::optional<std::string> status_error(CaptureStatus status) {
        switch (status) {
            case CaptureStatus::Stopped: return "audio input device stopped unexpectedly";
            case CaptureStatus::Overflow: return "audio recording could not keep up with the input device";
            case CaptureStatus::Capturing: break;
        }
        return std::nullopt;
    }

    // Picks the take's channels out of the drained block, writes them and sends a preview. With
    // stereo samples 0.1, 0.2, 0.3, 0.4 and channel index 1, the file receives 0.2, 0.4. A
    // returned message means that the take must end.
    std::optional<std::string> feed(Take& take, const DeviceStream& device) {
        const std::size_t n = std::max<std::size_t>(device.channels, 1);
        take.scratch.clear();
        for (std::size_t frame = 0; frame + n <= device.pending.size(); frame += n)
            for (const auto i : take.channels)
                take.scratch.push_back(i < n ? device.pending[frame + i] : 0.0f);
        if (!take.writer) return std::string("a running take owns its writer");
        if (auto written = take.writer->write(take.scratch); !written)
            return fmt::format("cannot write recorded WAV: {}", written.error());
        take.levels.feed(take.scratch, take.channels.size());
        send(routing::AudioInputPreview{take.request.take, take.levels.frames(), take.levels.take_points()});
        return std::nullopt;
    }

    // Drains each device once into its pending block, then feeds that block to every take on the
    // device, so takes sharing a stream get the same samples. Takes with an error are reported and
    // dropped; the others go on.
    void service_takes() {
        std::map<std::string, std::string> device_errors;
        for (auto& [key, device] : devices_) {
            device.pending.clear();
            // An overflow means that part of a block was dropped, so the device's takes fail
            // instead of continuing with a gap.
            auto error = status_error(device.queues->status());
            if (!error) {
                while (auto chunk = device.queues->pop_filled()) {
                    device.pending.insert(device.pending.end(), chunk->samples, chunk->samples + chunk->len);
                    // The buffer goes back only after its samples are copied, since the callback
                    // may refill it at once.
                    device.queues->recycle(chunk->samples);
                }
                // Read again because a problem may have been raised while the queue was being
                // drained.
                error = status_error(device.queues->status());
            }
            if (error) device_errors.emplace(key, std::move(*error));
        }
        std::vector<std::pair<Take, std::string>> failed;
        std::vector<Take> staying;
        for (auto& take : takes_) {
            std::optional<std::string> error;
            if (auto e = device_errors.find(take.device_key); e != device_errors.end())
                error = e->second;
            else if (auto d = devices_.find(take.device_key); d == devices_.end())
                error = "audio input device is gone";
            else
                error = feed(take, d->second);
            if (error)
                failed.emplace_back(std::move(take), std::move(*error));
            else
                staying.push_back(std::move(take));
        }
        // The failed takes leave the list before the idle check below, which would otherwise still
        // count their devices as used.
        takes_ = std::move(staying);
        for (auto& [take, message] : failed) {
            VELMORA_WARN(k_target, "audio take {} failed during capture: {}", take.request.take, message);
            send_failed(take.request.take, message);
        }
        failed.clear();
        close_idle_devices();
    }

    // Completes the file and moves it to its final name. The rename comes last, so a file under
    // the final name has been finished by its writer. A take without frames is an error.
    std::expected<void, std::string> finish(Take& take) {
        if (take.levels.frames() == 0)
            return std::unexpected(std::string("the audio device returned no samples"));
        if (!take.writer) return std::unexpected(std::string("a running take owns its writer"));
        auto finished = take.writer->finish();
        take.writer.reset();
        if (!finished)
            return std::unexpected(fmt::format("cannot finish recorded WAV: {}", finished.error()));
        std::error_code ec;
        std::filesystem::rename(take.destination.part, take.destination.final_path, ec);
        if (ec) return std::unexpected(fmt::format("cannot finalize recorded WAV: {}", os_error_text(ec)));
        return {};
    }

    // Ends all running takes, each with either a captured or a failed event.
    void handle(Command::Stop&) {
        // Writes what is still queued before the files are finished. Takes that fail in this pass
        // are reported there and leave the list, so the loop below does not report them twice.
        service_takes();
        for (auto& take : takes_) {
            const auto id = take.request.take;
            if (auto done = finish(take); done) {
                const auto frames = take.levels.frames();
                VELMORA_INFO(k_target, "audio take {} finished: {} frames -> {}", id, frames,
                             take.destination.final_path.string());
                routing::CapturedAudio captured;
                captured.layout = layout_for(take.channels.size());
                captured.name = take.name;
                captured.path = text::from_utf8_lossy(take.destination.final_path.native());
                captured.take = id;
                captured.frames = frames;
                captured.sample_rate = take.rate;
                captured.bit_depth = take.request.bit_depth;
                send(std::move(captured));
            } else {
                // finish() can return before it releases the writer, as with a take of no frames,
                // so it is released here ahead of the removal.
                take.writer.reset();
                std::error_code ignored;
                std::filesystem::remove(take.destination.part, ignored);
                VELMORA_WARN(k_target, "audio take {} failed at stop: {}", id, done.error());
                send_failed(id, done.error());
            }
        }
        takes_.clear();
        close_idle_devices();
        // Device changes are not looked for while takes run, so this catches up at once.
        refresh_catalog();
    }

    // Applies to takes started later; running ones keep the paths they were created with.
    void handle(Command::SetDirectory& set) { folder_ = std::move(set.folder); }

    std::shared_ptr<SharedInputState> shared_;
    std::optional<std::filesystem::path> folder_;
    AudioInputSetup setup_;
    std::unique_ptr<CaptureContext> context_;
    // Keyed by device_key(); an entry exists only while its stream is open.
    std::map<std::string, DeviceStream> devices_;
    std::vector<Take> takes_;
};

}  // namespace

CubebAudioInput::CubebAudioInput() : shared_(std::make_shared<SharedInputState>()) {}

// Builds the object, then starts the worker with the receiving end of the command channel. The
// flag is stored before the thread exists, so start() can be called as soon as this returns.
std::shared_ptr<CubebAudioInput> CubebAudioInput::spawn(std::optional<std::filesystem::path> folder,
                                                        AudioInputSetup setup) {
    std::shared_ptr<CubebAudioInput> input(new CubebAudioInput());
    input->shared_->has_folder.store(folder.has_value());
    auto [tx, rx] = gui::channel<Command>();
    input->commands_ = std::make_unique<gui::Sender<Command>>(std::move(tx));
    auto worker = std::make_shared<Worker>(input->shared_, std::move(folder), std::move(setup));
    auto receiver = std::make_shared<gui::Receiver<Command>>(std::move(rx));
    try {
        // The thread shares ownership of the worker and the receiver. If it cannot be created, the
        // last owners are the locals here, and the receiver goes with them on return.
        input->worker_ = std::thread([worker, receiver] {
            set_current_thread_name("velmora-audio-input");
            worker->run(std::move(*receiver));
        });
    } catch (const std::system_error&) {
        // Without a worker the commands have no reader: start and stop report it.
    }
    return input;
}

CubebAudioInput::~CubebAudioInput() {
    // Dropping the sender is what ends the worker's loop; joining first would wait forever.
    commands_.reset();
    if (worker_.joinable()) worker_.join();
}

// Fails when there is no sender or the channel refuses the command; both are reported as a stopped
// worker.
std::expected<void, std::string> CubebAudioInput::send(Command command) {
    if (!commands_ || !commands_->send(std::move(command))) return std::unexpected(k_worker_stopped);
    return {};
}

gui::Receiver<AudioInputEvent> CubebAudioInput::subscribe() { return shared_->events.subscribe(); }

// Success means only that the command was queued. A device or file problem arrives later as a
// failed event for each take.
std::expected<void, std::string> CubebAudioInput::start(std::vector<AudioCaptureRequest> requests) {
    if (!shared_->has_folder.load()) return std::unexpected(k_no_folder);
    if (requests.empty()) return {};
    return send(Command{Command::Start{std::move(requests)}});
}

// Returns before the files are finished; the results come as events.
std::expected<void, std::string> CubebAudioInput::stop() { return send(Command{Command::Stop{}}); }

void CubebAudioInput::set_recording_directory(std::optional<std::string> folder) {
    // The flag changes at once while the folder travels as a command. A start() made after this
    // call is queued behind that command, so the worker sees the new folder first.
    shared_->has_folder.store(folder.has_value());
    std::optional<std::filesystem::path> path;
    if (folder) path = std::filesystem::path(*folder);
    (void)send(Command{Command::SetDirectory{std::move(path)}});
}

// Returns a copy made under the lock, so the caller can read it while the worker replaces the
// list.
routing::AudioInputCatalog CubebAudioInput::catalog() const {
    std::lock_guard lock(shared_->catalog_mutex);
    return shared_->catalog;
}

gui::Receiver<routing::DevicesChanged> CubebAudioInput::subscribe_devices() {
    return shared_->devices_changed.subscribe();
}

}  // namespace velmora::engine::audio_input
