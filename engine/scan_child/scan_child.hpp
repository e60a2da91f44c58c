// The body of the VST3 scan program: opens the bundle named by the first argument and prints its
// classes as one line of compact JSON.
//
//   scan_child_main(argc, argv)   0 after the report; 1 with the module's error text and a line
//                                 feed on standard error; 2 with "usage: velmora-vst3-scan
//                                 <path-to-bundle.vst3>" when no path is given. Further
//                                 arguments are ignored. Before the bundle is opened, standard
//                                 output is kept for the report and descriptor 1 points at
//                                 standard error, so whatever the plug-in prints cannot spoil
//                                 the report. The module is never released: the bundle's exit
//                                 code does not run before the process ends.
#pragma once

namespace velmora::engine::vst3 {

int scan_child_main(int argc, char** argv);

}  // namespace velmora::engine::vst3
