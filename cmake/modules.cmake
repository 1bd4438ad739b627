# Helpers that every library folder uses: sources, tests and benchmarks are
# picked up from src/, tests/ and bench/ so a new module needs no CMake edit.

# tw_include_root(<target> <folder>): the target's headers are included as
# <target/…>, through a link named after the library in a folder of its own in
# the build tree, so only libraries a target links are visible to it and no two
# libraries' header names can collide.
function(tw_include_root target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${target} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# tw_library(<name> [PUBLIC deps...] [PRIVATE deps...]): sources from src/,
# headers included as <name/…>.
function(tw_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${srcs})
  tw_include_root(${name} ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# tw_test_flags(<target>): tests and benchmarks carry line tables only (-g1:
# a failure's stack still names functions, files and lines); their full
# debug information cost a quarter of their compile time and most of their
# link, and nobody steps through them in a debugger from CI.
# In the fuzzing build only the libraries the fuzz targets drive need
# libFuzzer's coverage; a test's own code compiles and runs without it.
function(tw_test_flags target)
  target_compile_options(${target} PRIVATE -g1)
  if(TW_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# tw_tests(<library> [deps...]): one GoogleTest program per library, every
# test registered in CTest. Tests run from a scratch folder in the build tree.
function(tw_tests lib)
  tw_test_program(${lib}_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests ${lib} ${ARGN})
endfunction()

# tw_test_program(<name> <folder> [deps...]): one GoogleTest program from
# <folder>/*.cpp, for a library whose tests are split by what they need.
function(tw_test_program name folder)
  file(GLOB srcs CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  tw_test_flags(${name})
  tw_path_defines(${name}
    TW_SOURCE_DIR "${CMAKE_SOURCE_DIR}"
    TW_TEST_DATA "${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    TW_BINARY_DIR "${CMAKE_BINARY_DIR}")
  # Each test carries its program's name as a label, so a run can pick whole
  # suites (ctest -L; scripts/test-sanitized on a small machine).
  # Tests that hear speech in real time (a GoogleTest filter the caller may set
  # in TW_REALTIME_TESTS) take two of ctest's slots and have longer to run: a
  # parallel run with as many recognisers as cores starved them of the CPU
  # their audio needs in time.
  if(TW_REALTIME_TESTS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${TW_REALTIME_TESTS}"
      PROPERTIES TIMEOUT 300 LABELS ${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${TW_REALTIME_TESTS}"
      PROPERTIES TIMEOUT 600 PROCESSORS 2 LABELS ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS ${name})
  endif()
endfunction()

# tw_path_defines(<target> NAME VALUE [NAME VALUE...]): each NAME becomes a
# constant C string holding VALUE (a path; generator expressions allowed) in
# every source of the target. The values live in one generated source file and
# the forced header only names them, so the other objects do not carry this
# checkout's paths and a clone in another folder finds them in the compiler
# cache. Calling it again for a target adds names.
function(tw_path_defines target)
  get_target_property(names ${target} TW_PATH_NAMES)
  if(NOT names)
    set(names "")
  endif()
  set(args ${ARGN})
  set(defs "")
  while(args)
    list(POP_FRONT args key value)
    list(APPEND names ${key})
    string(APPEND defs "extern \"C\" const char tw_path_${key}[] = \"${value}\";\n")
  endwhile()
  set_target_properties(${target} PROPERTIES TW_PATH_NAMES "${names}")
  get_target_property(seq ${target} TW_PATH_SEQ)
  if(NOT seq)
    set(seq 0)
  endif()
  math(EXPR seq "${seq} + 1")
  set_target_properties(${target} PROPERTIES TW_PATH_SEQ ${seq})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/tw_paths/${target})
  file(GENERATE OUTPUT ${base}/values${seq}.cpp CONTENT "${defs}")
  set(decls "#pragma once\n")
  foreach(key ${names})
    string(APPEND decls "extern \"C\" const char tw_path_${key}[];\n#define ${key} tw_path_${key}\n")
  endforeach()
  file(WRITE ${base}/names.hpp.in "${decls}")
  configure_file(${base}/names.hpp.in ${base}/names.hpp COPYONLY)
  target_sources(${target} PRIVATE ${base}/values${seq}.cpp)
  if(seq EQUAL 1)
    target_compile_options(${target} PRIVATE "SHELL:-include ${base}/names.hpp")
    set_target_properties(${target} PROPERTIES TW_PATH_HEADER ${base}/names.hpp)
  endif()
endfunction()

# tw_bench(<library> [deps...]): each bench/*.cpp becomes one Google Benchmark program.
function(tw_bench lib)
  # Speed under the sanitizers says nothing.
  if(TW_SANITIZE OR NOT TW_BENCH)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(bench_${stem} ${src})
    tw_test_flags(bench_${stem})
    target_link_libraries(bench_${stem} PRIVATE ${lib} ${ARGN} benchmark::benchmark benchmark::benchmark_main)
    tw_path_defines(bench_${stem} TW_SOURCE_DIR "${CMAKE_SOURCE_DIR}" TW_BINARY_DIR "${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()

# tw_archive_for_window(<imported pkg-config target> <name>): a target whose
# TW_LINK_ARCHIVES property is on links lib<name>.a in place of the shared
# library the pkg-config target names; every other target keeps the shared
# one. The window program starts sooner with each shared library fewer: the
# loader maps and relocates each, and every symbol the GL driver binds when it
# is loaded is looked up through all of them first. Only libraries whose
# state no shared library in the process shares are named this way: GLib,
# loaded later, brings its own PCRE2 (a test program that links GLib lends it
# the program's copy, of the same version). Pemma, whose TLS library needs
# the shared libcrypto, never asks.
function(tw_archive_for_window target name)
  find_library(TW_ARCHIVE_${name} NAMES lib${name}.a REQUIRED)
  get_target_property(shared ${target} INTERFACE_LINK_LIBRARIES)
  set(asked "$<BOOL:$<TARGET_PROPERTY:TW_LINK_ARCHIVES>>")
  set(links "$<${asked}:${TW_ARCHIVE_${name}}>")
  foreach(item IN LISTS shared)
    list(APPEND links "$<$<NOT:${asked}>:${item}>")
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${links})
endfunction()
