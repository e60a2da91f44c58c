#pragma once
// The casts of the executor and the pending output frame, registered once before anything runs
// (every executable and test main calls it first, beside register_object_system()).

namespace kestrel {

void register_support();

}  // namespace kestrel
