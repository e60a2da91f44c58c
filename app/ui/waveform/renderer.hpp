// What renders one waveform request: the function the waveform workers call, declared apart from
// the pool so that what only holds one (the window's parts) does not read the pool's channels.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velmora::waveform {

class WaveformTile;
struct WaveformRenderRequest;

using StopCheck = std::function<bool()>;
using TileSink = std::function<void(std::shared_ptr<const WaveformTile>)>;
// Renders one request on the calling thread: each finished tile goes to the sink at once; the
// stop check answering true asks it to stop early. Success, or an error text.
using WaveformRenderer = std::function<std::expected<void, std::string>(const WaveformRenderRequest&,
                                                                        const StopCheck&, const TileSink&)>;

}  // namespace velmora::waveform
