# The sanitizer build (TW_SANITIZE=ON, or TW_FUZZ=ON, in a folder of its own):
# every program, library and test is compiled with AddressSanitizer and
# UndefinedBehaviorSanitizer. A report ends the program, never a line it skips
# and goes on from.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# No library is ever unloaded here (no_unload.c says why). The object is made
# at configure time so that every program's link can name it.
set(TW_NO_UNLOAD ${CMAKE_BINARY_DIR}/no_unload.o)
execute_process(COMMAND ${CMAKE_C_COMPILER} -O1 -fPIC -c ${CMAKE_CURRENT_LIST_DIR}/no_unload.c -o ${TW_NO_UNLOAD}
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/no_unload.c)
add_link_options(${TW_NO_UNLOAD})

# CI compiles this build cold beside the ordinary one, so it is kept cheap:
# -O1 (what the sanitizers are made for) and line tables only, which is all a
# report's stack needs.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
endif()

# clang 14 implements C++20 concepts all but conditionally trivial special
# members, so libstdc++ 12 hides <expected> from it, and its constrained
# destructor pair would not compile either. A clang build alone reads a copy
# of the installed header, rewritten at configure time so that every expected
# has one user-provided destructor and copy and move constructor (never
# trivial; the same behaviour otherwise).
function(tw_clang_expected_header)
  set(dir ${CMAKE_BINARY_DIR}/clang-compat)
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
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  tw_clang_expected_header()
endif()
