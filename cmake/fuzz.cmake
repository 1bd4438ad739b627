# The fuzzing build (TW_FUZZ=ON, in build-fuzz/, which is also the sanitizer
# build of every test): libFuzzer's coverage on all the code, and each
# fuzz/*.cpp beside a library's tests/ becomes one libFuzzer program
# `fuzz_<stem>`. scripts/fuzz builds and runs them.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TW_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

# The sanitizers and clang's <expected> come from sanitize.cmake; the
# libraries here also carry libFuzzer's coverage.
add_compile_options(-fsanitize=fuzzer-no-link)

# tw_fuzz(<library> [deps...]): each fuzz/*.cpp of the current folder becomes
# the libFuzzer program fuzz_<stem>. Its fuzz/ folder and the core's (whose
# fuzz_support.hpp every target may use) are on its include path.
function(tw_fuzz lib)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(fuzz_${stem} ${src})
    target_link_libraries(fuzz_${stem} PRIVATE ${lib} ${ARGN})
    target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer)
    target_include_directories(fuzz_${stem} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz
      ${CMAKE_SOURCE_DIR}/crates/tarnwick-core/fuzz)
  endforeach()
endfunction()
