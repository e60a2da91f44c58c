// Loading a sampler program: a sample file decoded with FFmpeg into 32-bit float PCM at its own
// rate and channel layout, the host memory budget checked after every decoded frame.
//
// Only the named regular file is read: it is opened through FFmpeg's file protocol alone, a demuxer
// that asks the input to open any other resource is refused, and the demuxers that read files the
// input names (concat lists, playlists, manifests, image sequences) are not used.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/kestrel-core/midi.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

inline constexpr std::uint64_t kPcmBudgetStep = 4'194'304;  // 4 MiB

// Host memory reservations that cover a program's PCM, taken in 4 MiB steps.
struct PcmBudget {
    std::vector<std::shared_ptr<IUnknown>> reservations;
    std::uint64_t covered = 0;  // bytes, a multiple of 4 MiB

    // Reserves steps until `needed` bytes are covered (equality covers). ResourceError "SamplerSource:
    // the host memory budget cannot cover this sample (needs {} bytes, {} reserved so far)" when the
    // ledger refuses a step; the steps taken so far stay held.
    KestrelResult<void> cover(IHostMemoryLedgerDomain& ledger, std::uint64_t needed);
};

// The program of the request's file and settings. Errors (the path, then FFmpeg's text): IOError
// "SamplerSource: failed to open {}: {}", "failed to create decoder for", "failed to open audio
// decoder for", "cannot convert {} to f32 PCM", "packet decode failed for", "failed to drain",
// "PCM conversion failed for", "PCM flush failed for"; InvalidArgument "SamplerSource: {} has no
// audio stream", "has an empty audio format", "decoded to zero frames"; the budget's ResourceError.
// What the decoding reserved is released whatever the outcome.
KestrelResult<SamplerProgram> decode_sampler_program(const SamplerLoadRequest& request,
                                                     IHostMemoryLedgerDomain& ledger);

}  // namespace kestrel
