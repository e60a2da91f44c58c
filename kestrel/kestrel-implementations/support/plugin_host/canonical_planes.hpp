// The mapping between the engine's wide, sparse planar audio buffers and the at most two input and
// two output planes a hosted plug-in sees, one render block at a time.
//
//   plugin_window(input, channels)   which input planes the plug-in works on, in plug-in order:
//                                    the first `channels` live planes; with no live plane, planes
//                                    0 ... min(planes, channels) - 1.
//   fill_silent_planes(...)          exactly `plane_count` planes of `frames` zeros.
//   gather_window_planes(...)        the same, then each window plane copied in (a plane beyond
//                                    the buffer stays silent; a plane without storage reads zeros).
//   publish_plugin_output(...)       a new sparse buffer: the plug-in's planes at the window's
//                                    indices, every other live input plane passed through as it
//                                    is, every other plane without storage. A window index the
//                                    plug-in has no plane for stays silent.
//
// The scratch planes belong to the caller and are reused from block to block: once they have
// reached the block's plane count and frames, filling and gathering allocate nothing.
// Samples are 32-bit floats; the engine buffer's planes are read as whole 4-byte samples.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel::canonical_planes {

using ScratchPlanes = std::vector<std::vector<float>>;
using Window = std::vector<std::size_t>;

Window plugin_window(const IHostAudioBuffer& input, std::size_t plugin_channels);

void fill_silent_planes(ScratchPlanes& planes, std::size_t plane_count, std::size_t frames);

void gather_window_planes(const IHostAudioBuffer& input, std::span<const std::size_t> window,
                          ScratchPlanes& planes, std::size_t plane_count, std::size_t frames);

// `input` is absent for instruments. Fails with the sparse allocation's error, or InternalError
// "publish_plugin_output: output buffer missing plane {}" when the new buffer lacks a kept plane.
KestrelResult<std::shared_ptr<IHostAudioBuffer>> publish_plugin_output(
    const HostAudioBufferDescriptor& output, const ScratchPlanes& plugin_planes, std::size_t output_count,
    const IHostAudioBuffer* input, std::span<const std::size_t> window);

}  // namespace kestrel::canonical_planes
