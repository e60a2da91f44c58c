# The tree's one list of warning flags; every target builds with them, and with -Werror.
# A flag is relaxed only below, each with the reason.
set(VELMORA_WARNINGS
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Woverloaded-virtual -Wcast-qual -Wformat=2 -Wimplicit-fallthrough
  -Wmissing-declarations -Wundef -Wvla)
# Not in the list: -Wnull-dereference, which g++ 12 raises inside libstdc++'s own
# vector, string and optional code at -O2 where no null pointer can occur.

# A sub-folder with a CMakeLists.txt of its own is a target of its own: the library of the
# folder above leaves its files out.
function(_velmora_drop_own_targets list_var)
  file(GLOB_RECURSE own_lists "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  set(kept ${${list_var}})
  foreach(own IN LISTS own_lists)
    get_filename_component(own_dir "${own}" DIRECTORY)
    list(FILTER kept EXCLUDE REGEX "^${own_dir}/")
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()

# Test code is compiled for build speed, at -Og (a sixth less compiler time than -O1 on the
# model's test batches): the libraries under test keep their own optimisation,
# and -ffp-contract=off holds at every level, so results do not change. Optimising, GCC 12 reports
# uninitialised reads inside std::variant's string alternatives that cannot happen; the
# libraries keep that warning. Read from a precompiled header, the standard library's
# inlined string copies no longer count as system code to GCC 12, which then reports
# bounds and reads it cannot check (a std::string and a literal added); the libraries keep those.
function(_velmora_test_code target)
  target_compile_options(
    ${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Og>
    $<$<AND:$<CONFIG:Release,RelWithDebInfo>,$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds$<SEMICOLON>-Wno-stringop-overflow$<SEMICOLON>-Wno-stringop-overread>
    -pthread)
endfunction()

# GoogleTest precompiled once for the whole tree: every test binary without headers of its own
# to precompile reads this one. GCC reads a precompiled header only when the options that shape
# it match (the optimisation level; _REENTRANT, which -pthread defines and the standard library
# tests), so all test code compiles with -pthread, and this target is test code too.
# velmora_gtest_pch_optimised is the same header once more at the libraries' optimisation, for
# the test binaries that keep it (velmora_test_program's OPTIMISED).
function(_velmora_gtest_pch_of target)
  if(TARGET ${target})
    return()
  endif()
  set(source "${PROJECT_BINARY_DIR}/${target}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Compiles GoogleTest's precompiled header.\n")
  add_library(${target} OBJECT "${source}")
  target_link_libraries(${target} PRIVATE GTest::gtest)
  if(target STREQUAL "velmora_gtest_pch")
    _velmora_test_code(${target})
  else()
    target_compile_options(
      ${target} PRIVATE -pthread
      $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds$<SEMICOLON>-Wno-stringop-overflow$<SEMICOLON>-Wno-stringop-overread>)
  endif()
  velmora_precompile(${target} HEADERS gtest/gtest.h)
endfunction()

function(_velmora_gtest_pch)
  _velmora_gtest_pch_of(velmora_gtest_pch)
endfunction()

function(_velmora_gtest_pch_optimised)
  _velmora_gtest_pch_of(velmora_gtest_pch_optimised)
endfunction()

# velmora_test_program(<target> [PRECOMPILED <testing target>] [OPTIMISED])
#
# A test binary of its own beside a folder's tests (the device, display and bridge tests, which
# start servers of their own) compiles as test code too, and reads GoogleTest precompiled once
# for the whole tree; with PRECOMPILED, it reads that test-support library's precompiled headers
# instead, when its files all include them. At -O2 and parsing GoogleTest themselves, these
# files took 1.7 to 2.2 times as long to compile. With OPTIMISED, the binary keeps the
# libraries' optimisation (the allocation tests, whose files instantiate the real-time code
# they count allocations of) and reads GoogleTest precompiled at that optimisation.
function(velmora_test_program target)
  cmake_parse_arguments(ARG "OPTIMISED" "PRECOMPILED" "" ${ARGN})
  if(ARG_OPTIMISED)
    # Read from the precompiled header, the standard library's string copies draw the same
    # bounds reports as in the other test code (_velmora_test_code).
    target_compile_options(
      ${target} PRIVATE -pthread
      $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds$<SEMICOLON>-Wno-stringop-overflow$<SEMICOLON>-Wno-stringop-overread>)
    _velmora_gtest_pch_optimised()
    target_precompile_headers(${target} REUSE_FROM velmora_gtest_pch_optimised)
    return()
  endif()
  _velmora_test_code(${target})
  if(ARG_PRECOMPILED)
    target_precompile_headers(${target} REUSE_FROM ${ARG_PRECOMPILED})
  else()
    _velmora_gtest_pch()
    target_precompile_headers(${target} REUSE_FROM velmora_gtest_pch)
  endif()
endfunction()

# velmora_library(<target> DEPS <libs...> TEST_DEPS <libs...> [TEST_PRECOMPILE <headers...>])
#
# One folder is one library: every .cpp below the calling folder, except those
# under a tests/, tests_<kind>/ or testing/ folder, goes into <target>. When the folder has
# tests/, every .cpp there goes into <target>_tests, run by CTest. A tests/main.cpp replaces
# GoogleTest's own main (for binaries that must register classes first). The test binary
# reads GoogleTest precompiled, with the TEST_PRECOMPILE headers when given; when the folder
# also has a testing/ library, that library is compiled as test code and makes the precompiled
# headers, and the test binary reads the same ones. Without TEST_PRECOMPILE, the binary reads
# the GoogleTest header precompiled once for the whole tree.
#
# A testing/ folder (at any depth) holds test-only helpers (fakes, fixtures, scenes for
# benchmarks): its .cpp files go into <target>_testing, a library that links <target> and
# GoogleTest and is linked by <target>_tests. Only test binaries and benchmarks link it, never
# a product.
function(velmora_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;TEST_PRECOMPILE" ${ARGN})
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      get_target_property(test_only ${dep} VELMORA_TEST_ONLY)
      if(test_only)
        message(FATAL_ERROR "${target}: ${dep} is test support; only test binaries may link it (TEST_DEPS)")
      endif()
    endif()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/(tests(_[a-z]+)?|testing)/")
  _velmora_drop_own_targets(sources)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  set(testing_target "")
  file(GLOB_RECURSE testing_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER testing_sources INCLUDE REGEX "/testing/")
  list(FILTER testing_sources EXCLUDE REGEX "/tests(_[a-z]+)?/")
  _velmora_drop_own_targets(testing_sources)
  if(testing_sources)
    set(testing_target ${target}_testing)
    add_library(${testing_target} STATIC ${testing_sources})
    target_link_libraries(${testing_target} PUBLIC ${target} GTest::gmock)
    set_target_properties(${testing_target} PROPERTIES VELMORA_TEST_ONLY TRUE)
  endif()

  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    if(test_sources)
      add_executable(${target}_tests ${test_sources})
      _velmora_test_code(${target}_tests)
      if(VELMORA_TSAN)
        target_sources(${target}_tests PRIVATE ${PROJECT_BINARY_DIR}/tsan_defaults.cpp)
      endif()
      target_link_libraries(${target}_tests PRIVATE ${target} ${testing_target} ${ARG_TEST_DEPS}
                            GTest::gmock)
      if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests/main.cpp")
        target_link_libraries(${target}_tests PRIVATE GTest::gtest)
      else()
        target_link_libraries(${target}_tests PRIVATE GTest::gtest_main)
      endif()
      # GoogleTest, and the headers the folder's tests all use, are compiled once per binary.
      # A test-support library given those headers compiles them, as test code, and the
      # binary reads them from there. GoogleMock stays out: the tests use none of it, and it
      # made every precompiled header a fifth slower to write and larger to read; a test that
      # wants its matchers includes <gmock/gmock.h> itself.
      if(testing_target AND ARG_TEST_PRECOMPILE)
        _velmora_test_code(${testing_target})
        velmora_precompile(${testing_target} HEADERS gtest/gtest.h ${ARG_TEST_PRECOMPILE})
        target_precompile_headers(${target}_tests REUSE_FROM ${testing_target})
      elseif(ARG_TEST_PRECOMPILE)
        velmora_precompile(${target}_tests HEADERS gtest/gtest.h ${ARG_TEST_PRECOMPILE})
      else()
        _velmora_gtest_pch()
        target_precompile_headers(${target}_tests REUSE_FROM velmora_gtest_pch)
      endif()
      add_test(NAME ${target} COMMAND ${target}_tests --gtest_brief=1
               WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    endif()
  endif()
endfunction()

# velmora_build_paths(<target> [SOURCES <file>...] PATHS <NAME> <path> [<NAME> <path>]...)
#
# Gives the target's files (with SOURCES, those files only) the build's paths as macros: each NAME
# (one declared in base/build_paths.hpp, which the files that use it include) names a
# `const char[]` holding its path, which may be a generator expression ($<TARGET_FILE:...>). The
# paths themselves are compiled in one small generated file of the target, so no compile command
# of its other files holds a path of the checkout or the build, and a clone in another folder hits
# the compiler cache for them. The definitions are weak: targets linked together may name the same
# path.
function(velmora_build_paths target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PATHS" ${ARGN})
  set(text "// The paths of this build that ${target} names (base/build_paths.hpp).\n")
  string(APPEND text "#include \"base/build_paths.hpp\"\n\nextern \"C\" {\n")
  set(definitions)
  set(pairs ${ARG_PATHS})
  while(pairs)
    list(POP_FRONT pairs name path)
    string(APPEND text "[[gnu::weak]] extern const char velmora_build_path_${name}[] = \"${path}\";\n")
    list(APPEND definitions "${name}=velmora_build_path_${name}")
  endwhile()
  string(APPEND text "}\n")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths.cpp")
  file(GENERATE OUTPUT "${source}" CONTENT "${text}")
  target_sources(${target} PRIVATE "${source}")
  set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES GENERATED ON
                              SKIP_PRECOMPILE_HEADERS ON)
  if(ARG_SOURCES)
    set_property(SOURCE ${ARG_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
                 ${definitions})
  else()
    target_compile_definitions(${target} PRIVATE ${definitions})
  endif()
endfunction()

# The headers of the tree, as they are included ("model/session/session.hpp"), that include
# `header` directly or through other headers of the tree, `header` among them.
function(_velmora_includers out header)
  get_property(known GLOBAL PROPERTY VELMORA_INCLUDERS_${header} SET)
  if(known)
    get_property(result GLOBAL PROPERTY VELMORA_INCLUDERS_${header})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set(headers)
  foreach(folder base gui ui-kit state-kit model media kestrel mcp app)
    file(GLOB_RECURSE found RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/${folder}/*.hpp")
    list(APPEND headers ${found})
  endforeach()
  foreach(h IN LISTS headers)
    file(STRINGS "${PROJECT_SOURCE_DIR}/${h}" lines REGEX "^#include \"")
    list(TRANSFORM lines REPLACE "^#include \"([^\"]+)\".*" "\\1")
    string(MAKE_C_IDENTIFIER "${h}" key)
    set(_includes_${key} ${lines})
  endforeach()
  set(result ${header})
  set(grew TRUE)
  while(grew)
    set(grew FALSE)
    foreach(h IN LISTS headers)
      if(h IN_LIST result)
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "${h}" key)
      foreach(included IN LISTS _includes_${key})
        if(included IN_LIST result)
          list(APPEND result ${h})
          set(grew TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set_property(GLOBAL PROPERTY VELMORA_INCLUDERS_${header} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Sets <out> to TRUE when <source>, or for a batch (velmora_batch) one of the files it includes,
# includes one of <includers> by name; FALSE for a file not yet written.
function(_velmora_includes_any out source includers)
  set(${out} FALSE PARENT_SCOPE)
  get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${source}")
    return()
  endif()
  file(STRINGS "${source}" lines REGEX "^#include \"")
  list(TRANSFORM lines REPLACE "^#include \"([^\"]+)\".*" "\\1")
  set(batched ${lines})
  list(FILTER batched INCLUDE REGEX "\\.cpp$")
  foreach(file IN LISTS batched)
    file(STRINGS "${PROJECT_SOURCE_DIR}/${file}" more REGEX "^#include \"")
    list(TRANSFORM more REPLACE "^#include \"([^\"]+)\".*" "\\1")
    list(APPEND lines ${more})
  endforeach()
  foreach(included IN LISTS lines)
    if(included IN_LIST includers)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# velmora_precompile(<target> HEADERS <header...> [FOR_INCLUDERS_OF <header...>])
#
# Compiles the headers once for the target instead of in each of its files. They are named
# as includes (<gtest/gtest.h>, <model/session/session.hpp>), so the generated header holds
# no absolute path and a clone in another folder still hits the compiler cache. With
# FOR_INCLUDERS_OF, only the target's files that include one of those headers, directly or
# through the tree's headers, use the precompiled headers: the others would load declarations
# they never use.
function(velmora_precompile target)
  cmake_parse_arguments(ARG "" "" "HEADERS;FOR_INCLUDERS_OF" ${ARGN})
  set(headers ${ARG_HEADERS})
  list(TRANSFORM headers PREPEND "<")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${target} PRIVATE ${headers})
  if(NOT ARG_FOR_INCLUDERS_OF)
    return()
  endif()
  set(includers)
  foreach(header IN LISTS ARG_FOR_INCLUDERS_OF)
    _velmora_includers(found "${header}")
    list(APPEND includers ${found})
  endforeach()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    _velmora_includes_any(uses "${source}" "${includers}")
    if(NOT uses)
      set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# velmora_precompiled_from(<target> <library> FOR_INCLUDERS_OF <header>)
#
# A program built at a library's optimisation (a benchmark) reads that library's precompiled
# headers when one of its files includes <header>, directly or through the tree's headers: the
# library has compiled them already. A target given the headers of one library keeps them. The
# headers read first can change what GCC inlines in the program's own code: check its objects.
# GCC only: clang reads a precompiled header only where the target features given match (-msse,
# which some of the libraries' dependencies add), and builds these files whole.
function(velmora_precompiled_from target library)
  cmake_parse_arguments(ARG "" "" "FOR_INCLUDERS_OF" ${ARGN})
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(reused OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  _velmora_includers(includers "${ARG_FOR_INCLUDERS_OF}")
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    _velmora_includes_any(uses "${source}" "${includers}")
    if(uses)
      target_precompile_headers(${target} REUSE_FROM ${library})
      return()
    endif()
  endforeach()
endfunction()

# Writes the batch gathered so far (velmora_batch's variables) and starts the next one.
macro(_velmora_batch_end)
  set(batch "${folder}/${name}.cpp")
  file(CONFIGURE OUTPUT "${batch}" CONTENT "${text}" @ONLY)
  list(APPEND batches "${batch}")
  set(text "")
  set(count 0)
  set(bytes 0)
endmacro()

# velmora_batch(<target> <size> [BYTES <budget>] [ALONE <regex>] [SLOW <regex>])
#
# Compiles the target's .cpp files in batches of about <size>: one generated file per batch
# includes its files, so the headers and templates they share are read and instantiated once
# per batch instead of once per file. A batch takes files in path order and ends after a file
# that the hash of its path picks (one in <size>, on average) or at <size> + 1 files. With
# BYTES, a batch also ends before a file that would take its sources past <budget> bytes, so
# that no batch grows slow to compile: a test file's compile time grows with its length, and a
# file longer than the budget is a batch of its own. Where a
# batch ends depends on the files since the last picked one only, and a batch is named after
# its first file: a file added or removed (with BYTES, also one whose new length moves a cut)
# changes the batch it falls in (at most the few up to the next picked file), and every other batch keeps its text and its compiler-cache entry.
# Files whose path matches ALONE compile on their own: files that are slow for their size (one
# that instantiates a wide variant's visits) would take a batch past the budget. Files whose
# path matches SLOW count twice their length against the budget: a folder whose files compile
# twice as slowly for their length as the rest of the target's gets batches half as long. The
# files are included by their path from the tree's root, so a generated file holds no absolute
# path and a clone in another folder still hits the compiler cache (CMake's own UNITY_BUILD
# writes absolute paths). The files of a batch are one
# translation unit: names in their anonymous namespaces must differ, so a test file whose
# helpers repeat another file's names keeps them in a namespace named after the file.
function(velmora_batch target size)
  cmake_parse_arguments(ARG "" "BYTES;ALONE;SLOW" "" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  # Generated files (the tsan defaults, the build's paths) and files with options of their own
  # compile alone; a build folder may lie inside the checkout.
  list(FILTER sources INCLUDE REGEX "^${PROJECT_SOURCE_DIR}/")
  list(FILTER sources EXCLUDE REGEX "^${PROJECT_BINARY_DIR}/")
  # Files another target of the folder also compiles stay whole for it.
  get_directory_property(neighbours BUILDSYSTEM_TARGETS)
  set(shared)
  foreach(other IN LISTS neighbours)
    if(other STREQUAL target)
      continue()
    endif()
    get_target_property(other_sources ${other} SOURCES)
    foreach(other_source IN LISTS other_sources)
      get_filename_component(other_source "${other_source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND shared "${other_source}")
    endforeach()
  endforeach()
  set(kept)
  foreach(source IN LISTS sources)
    if(source IN_LIST shared)
      continue()
    endif()
    get_source_file_property(own_options "${source}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(own_definitions "${source}" TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    if(NOT own_options AND NOT own_definitions)
      list(APPEND kept "${source}")
    endif()
  endforeach()
  set(sources ${kept})
  if(ARG_ALONE)
    list(FILTER sources EXCLUDE REGEX "${ARG_ALONE}")
  endif()
  list(SORT sources)
  list(LENGTH sources total)
  if(total LESS 2)
    return()
  endif()
  math(EXPR most "${size} + 1")
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches")
  set(batches)
  set(text "")
  set(count 0)
  set(bytes 0)
  foreach(index RANGE 1 ${total})
    math(EXPR at "${index} - 1")
    list(GET sources ${at} source)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    if(ARG_BYTES)
      file(SIZE "${source}" length)
      if(ARG_SLOW AND relative MATCHES "${ARG_SLOW}")
        math(EXPR length "2 * ${length}")
      endif()
      math(EXPR grown "${bytes} + ${length}")
      if(count GREATER 0 AND grown GREATER ARG_BYTES)
        _velmora_batch_end()
      endif()
      math(EXPR bytes "${bytes} + ${length}")
    endif()
    if(count EQUAL 0)
      file(RELATIVE_PATH first "${CMAKE_CURRENT_SOURCE_DIR}" "${source}")
      string(REGEX REPLACE "\\.cpp$" "" first "${first}")
      string(MAKE_C_IDENTIFIER "${first}" name)
    endif()
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    string(MD5 hash "${relative}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR picked "0x${hash} % ${size}")
    if(picked EQUAL 0 OR count EQUAL most OR index EQUAL total)
      _velmora_batch_end()
    endif()
  endforeach()
  # Batches of an earlier configuration that no longer exist.
  file(GLOB stale "${folder}/*.cpp")
  list(REMOVE_ITEM stale ${batches})
  if(stale)
    file(REMOVE ${stale})
  endif()
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
endfunction()

# velmora_batch_targets(<target> [LIBRARY <size> <bytes>] [TESTS <size> <bytes>]
#                       [TESTING <size> <bytes>] [ALONE <regex>] [SLOW <regex>] [TESTS_ONLY])
#
# Batches a velmora_library's three targets, where they exist: the library itself, its
# test-support library and its test binary, each with its size and byte budget (the
# test-support library takes the tests' unless TESTING gives its own). Every batch
# reads the headers its files share and instantiates their templates once, so the fewer the
# batches, the less compiler time in all; the defaults below keep a batch under about 15 s of
# CPU time on a loaded machine, and a folder whose files compile slowly for their length gives
# smaller budgets (or, for some of their files, SLOW: see velmora_batch; ALONE and SLOW apply to
# the library's own files). Called at the end of the folder's CMakeLists.txt, after any
# change to the targets' sources or to the options of single files, which then compile alone.
# TESTS_ONLY leaves the library's own files alone: a library whose private types live in an
# anonymous namespace beside a class of its header (GCC's -Wsubobject-linkage holds that to the
# main file of a translation unit).
function(velmora_batch_targets target)
  cmake_parse_arguments(ARG "TESTS_ONLY" "ALONE;SLOW" "LIBRARY;TESTS;TESTING" ${ARGN})
  if(NOT ARG_LIBRARY)
    set(ARG_LIBRARY 16 80000)
  endif()
  if(NOT ARG_TESTS)
    set(ARG_TESTS 8 64000)
  endif()
  if(NOT ARG_TESTING)
    set(ARG_TESTING ${ARG_TESTS})
  endif()
  list(GET ARG_LIBRARY 0 library_size)
  list(GET ARG_LIBRARY 1 library_bytes)
  list(GET ARG_TESTS 0 tests_size)
  list(GET ARG_TESTS 1 tests_bytes)
  list(GET ARG_TESTING 0 testing_size)
  list(GET ARG_TESTING 1 testing_bytes)
  get_target_property(kind ${target} TYPE)
  if(NOT kind STREQUAL "INTERFACE_LIBRARY" AND NOT ARG_TESTS_ONLY)
    velmora_batch(${target} ${library_size} BYTES ${library_bytes} ALONE "${ARG_ALONE}" SLOW "${ARG_SLOW}")
  endif()
  if(TARGET ${target}_testing)
    velmora_batch(${target}_testing ${testing_size} BYTES ${testing_bytes})
  endif()
  if(TARGET ${target}_tests)
    velmora_batch(${target}_tests ${tests_size} BYTES ${tests_bytes})
  endif()
endfunction()
