# The compiler cache, when installed, in front of the compilers. The C++ compiler runs through
# scripts/pch-sum, which writes beside each precompiled header the digest that the cache reads
# in place of the header's own bytes (pch_external_checksum, set by scripts/ccache-env): GCC
# never writes a precompiled header byte for byte the same twice, so folders that each compiled
# one would otherwise make every file that reads it miss in the others.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  get_filename_component(velmora_pch_sum "${CMAKE_CURRENT_LIST_DIR}/../scripts/pch-sum" ABSOLUTE)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${velmora_pch_sum}" "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}"
                                  "${CCACHE_PROGRAM}")
endif()
