// velmora-vst3-scan: the VST3 scan program (see engine/scan_child/scan_child.hpp).
#include "engine/scan_child/scan_child.hpp"

int main(int argc, char** argv) { return velmora::engine::vst3::scan_child_main(argc, argv); }
