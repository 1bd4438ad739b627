# Unity batches (TW_UNITY, see the top CMakeLists): each target's sources are
# put in groups of at most TW_UNITY_BATCH, a source joining the first group
# whose sources declare none of its own top-level names, so two files' helpers
# of one name (a `Case` table, a `read_file` in an anonymous namespace) never
# meet in one batch. The names are read from the lines that start in the first
# column (the house style indents nothing inside a namespace): struct, class,
# enum and union names, namespace aliases, macros, and the name before the
# first `(`, `=`, `[`, `{` or `;` of any other line. A source that reads the
# X11, GLib or GL headers shares batches only with others that do, so their
# names (Display, Window, TRUE) reach no other file; one that reads Xlib must
# also read <platform/x11_names.hpp> after it, which turns Xlib's word-like
# macros (None, Status, Bool) into constants, else it is compiled alone: those
# macros would rewrite the next file's own names. Compiled alone too are: one
# that defines a macro before its first include (it changes what a header
# declares); one that undefines a header's macro; and one marked
# SKIP_UNITY_BUILD_INCLUSION. Configuring with -DTW_UNITY_EXPLAIN=ON prints
# each source's batch, its kind, and the name that kept it out of each earlier
# batch of its kind.

set(TW_UNITY_SYSTEM_HEADERS
  "#include [<\"](X11/|glib|gio/|gdk|atspi|libnotify|libsecret|GLFW/|GL/|pulse/|poppler|librsvg|cairo|[a-z_/]*(glib_libs|activate|test_keyring|private_x|gl_window|BusPeer|PemmaOnX)\\.hpp)")

# tw_unity_names(<out> <source>): the top-level names <source> declares, and
# "@system" (it reads a header of the list above) or "@alone" when it is
# compiled alone. An alias is "name=what it names", and a name
# from a header of the source's own folder (a test fixture) "name=@header",
# so two files that alias one thing or read one header still share a batch.
# "@using:<namespaces>" names the namespaces it opens with `using namespace`:
# a file joins a batch only when it opens every namespace the batch's files
# opened, since an opened namespace stays open for the files after it.
function(tw_unity_names out src)
  set(names "")
  set(usings "")
  set(TW_UNITY_SCANNED "")
  tw_unity_scan(${src} "" names usings)
  # A name of a namespace the source opens is also its unqualified name there;
  # and its own unqualified names meet that namespace's: another file's
  # `pemma::Kind`, seen through the opened namespace, makes the source's own
  # `Kind` ambiguous.
  set(unqualified ${names})
  list(FILTER unqualified INCLUDE REGEX "^[A-Za-z_][A-Za-z0-9_]*(=|$)")
  foreach(opened IN LISTS usings)
    set(inside ${names})
    list(FILTER inside INCLUDE REGEX "^${opened}::[A-Za-z_]")
    list(TRANSFORM inside REPLACE "^${opened}::" "")
    list(APPEND names ${inside})
    set(outside ${unqualified})
    list(TRANSFORM outside PREPEND "${opened}::")
    list(APPEND names ${outside})
  endforeach()
  list(REMOVE_DUPLICATES names)
  # What the source defines of what a header of its folder declares (its own
  # functions) is that header's name, which other sources reading the header
  # share.
  set(from_headers ${names})
  list(FILTER from_headers INCLUDE REGEX "^[A-Za-z_][A-Za-z0-9_:]*=@")
  list(TRANSFORM from_headers REPLACE "=@.*" "")
  if(from_headers)
    list(REMOVE_ITEM names ${from_headers})
  endif()
  list(SORT usings)
  list(REMOVE_DUPLICATES usings)
  string(JOIN "," usings ${usings})
  list(APPEND names "@using:${usings}")
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# tw_unity_scan(<file> <header> <names var> <usings var>): adds what <file>
# declares; <header> is empty for the source itself, else the header's path.
function(tw_unity_scan file header names_var usings_var)
  set(names ${${names_var}})
  set(usings ${${usings_var}})
  get_filename_component(folder ${file} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[A-Za-z_#}]")
  set(seen_include OFF)
  set(own_defines "")
  set(found "")
  # A name is qualified by the named namespaces around it, when each of the
  # file's namespaces is closed by a "}  // namespace" line (house style) so
  # that they can be followed: two files' `show` in namespaces of their own
  # may meet. The anonymous namespaces of a batch's files are one.
  set(opens ${lines})
  list(FILTER opens INCLUDE REGEX "^namespace( [A-Za-z_][A-Za-z0-9_:]*)? *\\{ *(//.*)?$")
  set(closes ${lines})
  list(FILTER closes INCLUDE REGEX "^} *// *namespace")
  list(LENGTH opens open_count)
  list(LENGTH closes close_count)
  set(qualify OFF)
  if(open_count EQUAL close_count)
    set(qualify ON)
  endif()
  set(stack "")
  set(prefix "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^}")
      if(qualify AND line MATCHES "^} *// *namespace")
        list(POP_BACK stack)
        set(prefix "")
        foreach(level IN LISTS stack)
          if(NOT level STREQUAL "-")
            string(APPEND prefix "${level}::")
          endif()
        endforeach()
      endif()
      continue()
    endif()
    if(qualify AND line MATCHES "^namespace( [A-Za-z_][A-Za-z0-9_:]*)? *\\{ *(//.*)?$")
      set(level "-")
      if(line MATCHES "^namespace ([A-Za-z_][A-Za-z0-9_:]*)")
        set(level "${CMAKE_MATCH_1}")
        string(APPEND prefix "${level}::")
      endif()
      list(APPEND stack "${level}")
      continue()
    endif()
    if(line MATCHES "^#include")
      set(seen_include ON)
      if(line MATCHES "${TW_UNITY_SYSTEM_HEADERS}")
        list(APPEND names "@system")
      endif()
      if(line MATCHES "#include <(X11/|GLFW/glfw3native)")
        list(APPEND names "@x11")
      endif()
      if(line MATCHES "#include <platform/x11_names\\.hpp>")
        # Xlib with its word-like macros made constants: it may share a batch.
        list(APPEND names "@system" "@x11named")
        continue()
      endif()
      set(h "")
      if(line MATCHES "^#include \"([^\"]+)\"")
        get_filename_component(h ${folder}/${CMAKE_MATCH_1} ABSOLUTE)
      endif()
      if(h MATCHES "^${CMAKE_SOURCE_DIR}/" AND EXISTS "${h}" AND NOT h IN_LIST TW_UNITY_SCANNED)
        list(APPEND TW_UNITY_SCANNED ${h})
        tw_unity_scan(${h} ${h} names usings)
      endif()
    elseif(line MATCHES "^#define[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
      if(NOT seen_include AND header STREQUAL "")
        list(APPEND names "@alone")
      endif()
      list(APPEND own_defines "${CMAKE_MATCH_1}")
      list(APPEND found "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^#undef[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
      # Undoing a header's macro (Xlib's Status) would undo it for the files after.
      if(NOT "${CMAKE_MATCH_1}" IN_LIST own_defines)
        list(APPEND names "@alone")
      endif()
    elseif(line MATCHES "^using namespace +([A-Za-z_:]+) *;")
      set(opened "${CMAKE_MATCH_1}")
      if(NOT opened MATCHES "^std::(literals|[a-z_]+_literals)$")
        list(APPEND usings "${opened}")
      endif()
    elseif(line MATCHES "^#|^namespace [A-Za-z_:]+ *\\{|^namespace *\\{|^template|^extern \"C\" *\\{|^(TEST|TYPED_TEST|INSTANTIATE|static_assert|BENCHMARK)")
    elseif(line MATCHES "^(struct|class|union) +[A-Za-z_][A-Za-z0-9_]* *;")
      # A declaration ahead of use names a class defined elsewhere, the same
      # one in every file that declares it.
    elseif(line MATCHES "^(struct|class|enum class|enum struct|enum|union) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND found "${prefix}${CMAKE_MATCH_2}")
    elseif(line MATCHES "^(namespace|using) +([A-Za-z_][A-Za-z0-9_]*) *= *([^;]*);")
      # An alias may be repeated for the same thing: it carries what it names.
      string(REPLACE " " "" aliased "${CMAKE_MATCH_3}")
      list(APPEND names "${prefix}${CMAKE_MATCH_2}=${aliased}")
    elseif(line MATCHES "^using +([A-Za-z_:]+::([A-Za-z_][A-Za-z0-9_]*)) *;")
      # A name brought in from a namespace, as an alias of it.
      list(APPEND names "${prefix}${CMAKE_MATCH_2}=${CMAKE_MATCH_1}")
    elseif(line MATCHES "^using ")
    elseif(line MATCHES "^([^(=[{;]*[^A-Za-z0-9_:(=[{;])?([A-Za-z_][A-Za-z0-9_]*) *[(=[{;]")
      # A qualified name (Type::member) is defined once, by its own class.
      set(name "${CMAKE_MATCH_2}")
      if(line MATCHES "::${name} *[(=[{;]" OR name STREQUAL "operator" OR name STREQUAL "main")
      elseif(NOT header STREQUAL "" AND line MATCHES "${name} *\\(.*\\)[ a-z&]*;$" AND NOT line MATCHES "^static ")
        # A header's declaration of a function defined elsewhere: headers that
        # declare one name declare overloads of it, which may meet.
        list(APPEND names "${prefix}${name}=@decl")
      elseif(NOT header STREQUAL "" AND line MATCHES "^(inline|constexpr)[^=]*[^A-Za-z0-9_:]${name} *\\(")
        # So does a header's inline function: one of the same name in another
        # header is another overload (the same one twice would not compile).
        list(APPEND names "${prefix}${name}=@decl")
      else()
        list(APPEND found "${prefix}${name}")
      endif()
    endif()
  endforeach()
  foreach(name IN LISTS found)
    if(header STREQUAL "")
      list(APPEND names "${name}")
    else()
      list(APPEND names "${name}=@${header}")
    endif()
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
  set(${usings_var} "${usings}" PARENT_SCOPE)
  set(TW_UNITY_SCANNED "${TW_UNITY_SCANNED}" PARENT_SCOPE)
endfunction()

# tw_unity_groups(<target>): the groups of the target's C++ sources.
function(tw_unity_groups target)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(type ${target} TYPE)
  if(NOT unity OR type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(count 0)
  foreach(src IN LISTS srcs)
    if(NOT src MATCHES "\\.cpp$" OR src MATCHES "^\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${src})
      set(src ${dir}/${src})
    endif()
    if(NOT EXISTS ${src})
      continue()
    endif()
    get_source_file_property(skip ${src} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    tw_unity_names(names ${src})
    if("@alone" IN_LIST names OR ("@x11" IN_LIST names AND NOT "@x11named" IN_LIST names))
      if(TW_UNITY_EXPLAIN)
        message(STATUS "unity ${target} alone ${src}")
      endif()
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    set(kind plain)
    if("@system" IN_LIST names)
      set(kind system)
    endif()
    list(REMOVE_ITEM names "@system" "@x11" "@x11named")
    set(using_names ${names})
    list(FILTER using_names INCLUDE REGEX "^@using:")
    list(FILTER names EXCLUDE REGEX "^@using:")
    string(REGEX REPLACE "^@using:" "" usings "${using_names}")
    string(REPLACE "," ";" usings "${usings}")
    # The first group of its kind with room and none of its names, whose
    # files opened no namespace this one does not open itself: a batch's
    # sources come in the order they join it, so each sees only namespaces
    # it opens anyway.
    set(chosen "")
    set(clashes "")
    foreach(g RANGE ${count})
      if(g EQUAL count)
        break()
      endif()
      if(NOT group_kind_${g} STREQUAL kind OR group_size_${g} GREATER_EQUAL TW_UNITY_BATCH)
        continue()
      endif()
      set(opened_elsewhere ${group_usings_${g}})
      if(opened_elsewhere)
        list(REMOVE_ITEM opened_elsewhere ${usings})
      endif()
      if(opened_elsewhere)
        if(TW_UNITY_EXPLAIN)
          list(APPEND clashes "${g}:using ${opened_elsewhere}")
        endif()
        continue()
      endif()
      set(clash OFF)
      set(have "${group_names_${g}}")
      foreach(n IN LISTS names)
        if(n MATCHES "^([^=]+)=")
          # An alias clashes with the same name as anything else.
          set(base "${CMAKE_MATCH_1}")
          string(FIND "${have}" ";${base};" plain)
          if(plain GREATER -1)
            set(clash ON)
          endif()
          string(REPLACE ";" "|" bars "${have}")
          string(REGEX MATCHALL "\\|${base}=[^|]*" others "${bars}")
          foreach(other IN LISTS others)
            if(NOT other STREQUAL "|${n}")
              set(clash ON)
            endif()
          endforeach()
        else()
          string(FIND "${have}" ";${n};" plain)
          string(FIND "${have}" ";${n}=" aliased)
          if(plain GREATER -1 OR aliased GREATER -1)
            set(clash ON)
          endif()
        endif()
        if(clash)
          set(clash_name "${n}")
          break()
        endif()
      endforeach()
      if(NOT clash)
        set(chosen ${g})
        break()
      endif()
      if(TW_UNITY_EXPLAIN)
        list(APPEND clashes "${g}:${clash_name}")
      endif()
    endforeach()
    if(chosen STREQUAL "")
      set(chosen ${count})
      math(EXPR count "${count} + 1")
      set(group_kind_${chosen} ${kind})
      set(group_size_${chosen} 0)
      set(group_names_${chosen} ";")
    endif()
    set(group_usings_${chosen} ${usings})
    math(EXPR group_size_${chosen} "${group_size_${chosen}} + 1")
    string(JOIN ";" joined ${names})
    set(group_names_${chosen} "${group_names_${chosen}}${joined};")
    set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${chosen}")
    if(TW_UNITY_EXPLAIN)
      message(STATUS "unity ${target} ${chosen} ${src} kind=${kind} clashes=${clashes}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# tw_unity_all(<folder>): groups for every target made in <folder> and below.
function(tw_unity_all folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    tw_unity_groups(${t})
    if(TW_UNITY_PCH)
      tw_unity_pch(${t})
    endif()
  endforeach()
  get_property(subs DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(s IN LISTS subs)
    tw_unity_all(${s})
  endforeach()
endfunction()

# tw_unity_pch(<target>): with the batches, the headers nearly every source
# of the target reads are compiled once per target (GCC's and clang's
# precompiled headers): the standard library's common ones, GoogleTest for a
# test program, nlohmann/json and fmt for what stands on the core, Dear ImGui
# for what draws, and the window's Workspace for its library and its tests
# (an empty batch loads that 440 MB header in 1.9 s of CPU and parses its text
# in 7.8 s; a third of the tests read it). A target of one source or one batch
# has none: building the header costs more than one parse.
set(TW_PCH_STD <string> <string_view> <vector> <optional> <expected> <filesystem> <chrono> <functional>
  <memory> <map> <algorithm> <thread> <fstream> <cstdint>)
set(TW_PCH_JSON tarnwick_core tarnwick_core_tests tarnwick_kb tarnwick_kb_tests tarnwick_modes tarnwick_app
  tarnwick_app_tests tarnwick_control_tests OlvaneKit olvanekit_tests Pemma pemma_tests)
set(TW_PCH_IMGUI term_view term_view_tests platform_window platform_window_tests platform_desktop
  platform_desktop_tests tarnwick_app tarnwick_app_tests tarnwick_control_tests Pemma pemma_tests)
set(TW_PCH_WORKSPACE tarnwick_app tarnwick_app_tests)
function(tw_unity_pch target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "STATIC_LIBRARY|EXECUTABLE" OR target MATCHES "^(bench_|fuzz_|tw_)")
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  get_target_property(dir ${target} SOURCE_DIR)
  set(units "")
  foreach(src IN LISTS srcs)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${dir}/${src})
    endif()
    get_source_file_property(group ${src} TARGET_DIRECTORY ${target} UNITY_GROUP)
    if(NOT group)
      set(group ${src})
    endif()
    list(APPEND units "${group}")
  endforeach()
  list(REMOVE_DUPLICATES units)
  list(LENGTH units unit_count)
  if(unit_count LESS 2)
    return()
  endif()
  set(headers ${TW_PCH_STD})
  if(target MATCHES "_tests$")
    list(APPEND headers <gtest/gtest.h>)
  endif()
  if(target IN_LIST TW_PCH_JSON)
    list(APPEND headers <nlohmann/json.hpp> <fmt/format.h>)
  endif()
  if(target IN_LIST TW_PCH_IMGUI)
    list(APPEND headers <imgui.h>)
  endif()
  if(target IN_LIST TW_PCH_WORKSPACE)
    list(APPEND headers <tarnwick_app/workspace/workspace.hpp>)
  endif()
  # The compiler uses a precompiled header only when it comes before anything
  # else: the forced header of the target's paths (tw_path_defines) goes into
  # it in place of its own -include, which came first and made every batch
  # parse the headers anew.
  get_target_property(names_header ${target} TW_PATH_HEADER)
  if(names_header)
    get_target_property(options ${target} COMPILE_OPTIONS)
    list(REMOVE_ITEM options "SHELL:-include ${names_header}")
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
    list(APPEND headers "${names_header}")
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
