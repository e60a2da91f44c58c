// The source nodes' registrations, made once before anything runs (every executable and test main
// that builds source nodes calls it, after register_object_system(), register_support(),
// register_support_audio(), register_images() and register_domains()): the real constructors of
// PlaceholderSource, MidiSynthSource, SamplerSource and FfmpegSource over the class table's stand-ins, each with
// one cast per interface it supports.
#pragma once

namespace kestrel {

void register_source_nodes();

}  // namespace kestrel
