# The fuzzing build (TW_FUZZ=ON, in its own folder build-fuzz/): every library
# is compiled by clang with AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's coverage, and each fuzz/*.cpp beside a library's tests/ becomes
# one libFuzzer program `fuzz_<stem>`. Tests and benchmarks are not built here.
# scripts/fuzz configures, builds and runs it.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TW_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

# A sanitizer report is a crash the fuzzer stops on, never a line it skips.
add_compile_options(-fsanitize=address,undefined -fsanitize=fuzzer-no-link
  -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# clang 14 implements C++20 concepts all but conditionally trivial special
# members, so libstdc++ 12 hides <expected> from it, and its constrained
# destructor pair would not compile either. The fuzzing build alone reads a
# copy of the installed header, rewritten at configure time so that every
# expected has one user-provided destructor and copy and move constructor
# (never trivial; the same behaviour otherwise).
function(tw_fuzz_expected_header)
  set(dir ${CMAKE_BINARY_DIR}/fuzz-compat)
  find_file(TW_STD_EXPECTED expected PATHS /usr/include/c++/12 NO_DEFAULT_PATH REQUIRED)
  file(READ ${TW_STD_EXPECTED} text)
  string(REPLACE "__cpp_concepts >= 202002L" "1" text "${text}")
  foreach(defaulted "constexpr ~expected\\(\\)" "expected\\(const expected&\\)" "expected\\(expected&&\\)")
    string(REGEX REPLACE "\n[ \t]*${defaulted} = default;" "\n" text "${text}")
  endforeach()
  set(ws "[ \t\n]*")
  string(REGEX REPLACE "constexpr ~expected\\(\\)${ws}requires \\(!is_trivially_destructible_v<_Tp>\\)${ws}\\|\\| \\(!is_trivially_destructible_v<_Er>\\)"
    "constexpr ~expected()" text "${text}")
  string(REGEX REPLACE "constexpr ~expected\\(\\) requires \\(!is_trivially_destructible_v<_Er>\\)"
    "constexpr ~expected()" text "${text}")
  string(REGEX REPLACE "&&${ws}\\(!is_trivially_[a-z_]+_v<_Tp>${ws}\\|\\|${ws}!is_trivially_[a-z_]+_v<_Er>\\)" "" text "${text}")
  string(REGEX REPLACE "&&${ws}\\(!is_trivially_[a-z_]+_v<_Er>\\)" "" text "${text}")
  # Rewritten only when it changes, so reconfiguring does not rebuild everything.
  file(WRITE ${dir}/expected.new "${text}")
  configure_file(${dir}/expected.new ${dir}/expected COPYONLY)
  include_directories(BEFORE SYSTEM ${dir})
endfunction()
tw_fuzz_expected_header()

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
