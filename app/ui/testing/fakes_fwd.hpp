// Declarations of the session's fakes the views' test rigs hold by pointer: a test that drives
// one includes that fake's header.
#pragma once

namespace velmora::playback::testing {
class FakePlaybackBackend;
}
namespace velmora::live {
class FakeEventInput;
}
namespace velmora::routing::testing {
class FakeAudioInput;
}
namespace velmora::control::testing {
class FakeControlSurface;
}
namespace velmora::transport::testing {
class FakeTransportSession;
}
