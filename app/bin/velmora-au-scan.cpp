// velmora-au-scan: the Audio Unit scan program (see engine/scan_child/audio_unit_scan_child.hpp).
#include "engine/scan_child/audio_unit_scan_child.hpp"

int main(int argc, char** argv) { return velmora::engine::audio_unit::scan_child_main(argc, argv); }
