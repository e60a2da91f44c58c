// Host audio buffers and host images in the host cache: their planes handed to the cache as
// lists of byte ranges over their own storage, under the caller's key. Nothing is copied here;
// the cache copies into or out of the ranges.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/pixel_format.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

struct AVFrame;

namespace kestrel {

// The cache's write result, unchanged.
KestrelResult<CacheWriteOutcome> write_audio_to_cache(const IHostAudioBuffer& buffer, ICache& cache,
                                                      Hash128 key);
// Whether the cache had the key; the buffer's planes are filled from it when it did.
bool query_audio_from_cache(IHostAudioBuffer& buffer, ICache& cache, Hash128 key);
// A plane whose lines follow each other without gaps goes as one range, any other line by line.
KestrelResult<CacheWriteOutcome> write_image_to_cache(const IHostImage& image, ICache& cache, Hash128 key);
bool query_image_from_cache(IHostImage& image, ICache& cache, Hash128 key);

}  // namespace kestrel
