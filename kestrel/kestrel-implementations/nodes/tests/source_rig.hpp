// Shared pieces of the source node tests: nodes from the class registry with their pins, committed
// formats, requests with their node-local views, and readers of produced buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel::test {

inline constexpr Timebase k48k{1, 48000};
inline Timestamp at48(double samples) { return Timestamp{samples, k48k}; }

// A registered source node, its output pins and the pins as the executor passes them.
struct SourceRig {
    std::shared_ptr<INode> node;
    std::shared_ptr<IOutputPin> video;  // the placeholder's only
    std::shared_ptr<IOutputPin> audio;

    static SourceRig placeholder();
    static SourceRig synth();
    static SourceRig sampler();

    // Sets the four audio properties on the audio pin (through the node's policy).
    void commit_audio(std::uint64_t rate, std::uint64_t channels, AudioSampleFormat format,
                      AudioChannelPacking packing) const;
    void commit_video(std::uint32_t width, std::uint32_t height, PixelFormat format) const;

    std::optional<RequestState> state(const SharedRequest& request) const;
};

// The pin as the executor hands it to the node's request steps.
IRequestProcessor::Sender as_sender(const std::shared_ptr<IOutputPin>& pin);

// One request of `length` samples at `start` and its node-local view.
struct RigRequest {
    SharedRequest shared;
    LocalRequest local;
    RigRequest(const Timestamp& start, std::uint64_t length);
};

// prepare_range, reserve and execute through the node's slots; execute's pending flag.
KestrelResult<bool> prepare_reserve_execute(INode& node, const IRequestProcessor::Sender& sender,
                                            LocalRequest& request);

// The produced resources as audio buffers or images (nothing for another kind).
std::shared_ptr<IHostAudioBuffer> as_audio(const std::shared_ptr<IResourceReservation>& produced);
std::shared_ptr<IHostImage> as_image(const std::shared_ptr<IResourceReservation>& produced);

// The bytes of one plane (silence where it has no storage), and the same read as floats.
std::vector<std::uint8_t> plane_bytes(const IHostAudioBuffer& buffer, std::uint64_t plane);
std::vector<float> plane_floats(const IHostAudioBuffer& buffer, std::uint64_t plane);
// Channel `channel` of a buffer, planar or interleaved, as floats.
std::vector<float> channel_floats(const IHostAudioBuffer& buffer, std::uint64_t channel);

// Holds all but `room` bytes of the host memory ledger while the returned reservation lives.
std::shared_ptr<IUnknown> squeeze_ledger(std::uint64_t room);

// Bit-exact comparison of two float runs (NaN payloads and signed zeros included).
bool same_bits(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace kestrel::test
