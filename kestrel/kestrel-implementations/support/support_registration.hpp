// The support library's registrations, made once before anything runs (every executable and test
// main calls it first, beside register_object_system()): the casts of the executor, the pending
// output frame and the base pins, and the real constructors of the base pins.
#pragma once

namespace kestrel {

void register_support();

}  // namespace kestrel
