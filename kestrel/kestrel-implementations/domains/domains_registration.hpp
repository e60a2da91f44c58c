// The resource domains' registrations, made once before anything runs (every executable and test
// main calls it first, after register_object_system()): the real constructors of the task
// executor, host memory ledger, heap allocator, null, host cache and FFmpeg host domains with the casts of their
// classes, and the host cache's registration with the domain manager when KE_HOST_CACHE_MB is set.
#pragma once

namespace kestrel {

void register_domains();

}  // namespace kestrel
