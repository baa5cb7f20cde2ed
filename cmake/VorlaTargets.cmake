# Small helpers so that each folder declares itself in two lines and new source files are
# picked up without touching CMake.

# vorla_library(<name> [DIR <dir>] [NO_RECURSE] [EXCLUDE <subdir>...] [DEPENDS <targets>...])
# A static library of every .cpp under DIR (default: the current folder).
function(vorla_library name)
  cmake_parse_arguments(ARG "NO_RECURSE" "DIR" "DEPENDS;EXCLUDE;PCH" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(ARG_NO_RECURSE)
    file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h)
  endif()
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${ARG_DIR}/${ex}/")
  endforeach()
  list(FILTER srcs INCLUDE REGEX ".*\\.(cpp|h)$")
  set(has_cpp FALSE)
  foreach(s ${srcs})
    if(s MATCHES "\\.cpp$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  if(has_cpp)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    if(ARG_PCH)
      target_precompile_headers(${name} PRIVATE ${ARG_PCH})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# Qt headers that most Qt-using targets include; precompiled once per target.
set(VORLA_QT_PCH <QtCore/QObject> <QtCore/QString> <QtCore/QTimer> <QtWidgets/QWidget>
  <QtGui/QPainter> <vector> <string> <memory> <functional>)

# vorla_tests(<name> LIBS <targets>... [LABEL unit|integration])
# One test program of every *_test.cpp (label unit) and one of every *_itest.cpp (label
# integration) in the current folder. Test names are the GoogleTest names (Suite.Case).
function(vorla_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB unit_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB integ_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_itest.cpp)
  file(GLOB support_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  foreach(kind unit integration)
    if(kind STREQUAL "unit")
      set(srcs ${unit_srcs})
      set(exe ${name}_tests)
    else()
      set(srcs ${integ_srcs})
      set(exe ${name}_itests)
    endif()
    if(srcs)
      add_executable(${exe} ${srcs} ${support_srcs})
      set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
      target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
      # The modules the product loads on first use, found in ../data from build/tests.
      add_dependencies(${exe} vorla_modules)
      if(NOT "GTest::gtest_main" IN_LIST ARG_LIBS AND NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/support/main.cpp)
        target_link_libraries(${exe} PRIVATE GTest::gtest_main)
      endif()
      target_compile_definitions(${exe} PRIVATE
        VORLA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORLA_BINARY_DIR="${CMAKE_BINARY_DIR}")
      # The list of a program's tests is read from it before the tests run; on a busy machine
      # loading its libraries alone can pass the 5 s CMake allows by default.
      if(kind STREQUAL "integration")
        # Integration tests share the test bed's one X display and sound server: windows of one
        # test would land in another's screen capture, so they take turns.
        gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
          PROPERTIES LABELS ${kind} TIMEOUT 300 RESOURCE_LOCK testbed
                     ENVIRONMENT "${VORLA_TEST_ENVIRONMENT}" ENVIRONMENT_MODIFICATION ${VORLA_TEST_LOGGING})
      else()
        # Unit tests never draw on the test bed's display: their widgets would show up in an
        # integration test's screen capture.
        gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
          PROPERTIES LABELS ${kind} TIMEOUT 300
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${VORLA_TEST_ENVIRONMENT}"
                     ENVIRONMENT_MODIFICATION ${VORLA_TEST_LOGGING})
      endif()
    endif()
  endforeach()
endfunction()

# vorla_component_group(<prefix> <root> DEPENDS <targets>... [PCH_FROM <target>] [SKIP <files>...])
# One static library per folder under <root> that holds .cpp files, named <prefix>_<path>
# (slashes become underscores), and an INTERFACE target <prefix>_all that links them all. A
# folder's library links the libraries of the folders its files include, so the linker sees
# them in include order; folders that include each other are refused at build time
# (cmake/check_folder_cycles.cmake).
function(vorla_component_group prefix root)
  cmake_parse_arguments(ARG "" "PCH_FROM;ALL" "DEPENDS;SKIP" ${ARGN})
  file(GLOB_RECURSE cpps CONFIGURE_DEPENDS ${root}/*.cpp)
  foreach(sk ${ARG_SKIP})
    list(REMOVE_ITEM cpps ${sk})
  endforeach()
  set(dirs "")
  foreach(f ${cpps})
    get_filename_component(d ${f} DIRECTORY)
    if(NOT d STREQUAL root)
      list(APPEND dirs ${d})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(comps "")
  foreach(d ${dirs})
    file(RELATIVE_PATH rel ${root} ${d})
    string(REPLACE "/" "_" tname "${prefix}_${rel}")
    set(dir_of_${tname} ${rel})
    file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.h)
    foreach(sk ${ARG_SKIP})
      list(REMOVE_ITEM srcs ${sk})
    endforeach()
    add_library(${tname} STATIC ${srcs})
    target_include_directories(${tname} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${tname} PUBLIC ${ARG_DEPENDS})
    if(ARG_PCH_FROM)
      target_precompile_headers(${tname} REUSE_FROM ${ARG_PCH_FROM})
    endif()
    list(APPEND comps ${tname})
  endforeach()
  if(NOT ARG_ALL)
    set(ARG_ALL ${prefix}_all)
  endif()
  add_library(${ARG_ALL} INTERFACE)
  target_include_directories(${ARG_ALL} INTERFACE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${ARG_ALL} INTERFACE ${ARG_DEPENDS})
  file(RELATIVE_PATH include_root ${CMAKE_SOURCE_DIR} ${root})
  foreach(tname ${comps})
    file(GLOB srcs ${root}/${dir_of_${tname}}/*.cpp ${root}/${dir_of_${tname}}/*.h)
    foreach(sk ${ARG_SKIP})
      list(REMOVE_ITEM srcs ${sk})
    endforeach()
    set(uses "")
    foreach(src ${srcs})
      file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${include_root}/")
      foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"${include_root}/([^\"]*)/[^/\"]*\".*" "\\1"
               used "${line}")
        string(REPLACE "/" "_" used "${prefix}_${used}")
        if(NOT used STREQUAL tname AND TARGET ${used} AND used IN_LIST comps)
          list(APPEND uses ${used})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES uses)
    if(uses)
      target_link_libraries(${tname} PUBLIC ${uses})
    endif()
  endforeach()
  target_link_libraries(${ARG_ALL} INTERFACE ${comps})
  # The build refuses folders that include each other.
  add_custom_target(${prefix}_folder_cycles ALL
    COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DINCLUDE_ROOT=${include_root}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_folder_cycles.cmake
    COMMENT "Checking that no two ${include_root}/ folders include each other"
    VERBATIM)
  foreach(tname ${comps})
    add_dependencies(${tname} ${prefix}_folder_cycles)
  endforeach()
endfunction()

# vorla_layered_libraries(<prefix> <root> LAYERS <"dir dir ...">... NAMES <name>...
#                         DEPENDS <targets>... [PCH_FROM <target>])
# One static library per layer, bottom to top, named <prefix>_<name>: the .cpp and .h files of
# the layer's folders and their subfolders. Each layer links the one beneath it (and through it
# every lower one), never one above, so a call that reaches up a layer fails to link.
function(vorla_layered_libraries prefix root)
  cmake_parse_arguments(ARG "" "PCH_FROM" "LAYERS;NAMES;DEPENDS" ${ARGN})
  list(LENGTH ARG_LAYERS count)
  list(LENGTH ARG_NAMES name_count)
  if(NOT count EQUAL name_count)
    message(FATAL_ERROR "vorla_layered_libraries: ${count} layers but ${name_count} names")
  endif()
  set(below "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET ARG_LAYERS ${i} dirs)
    list(GET ARG_NAMES ${i} name)
    string(REPLACE " " ";" dirs "${dirs}")
    set(srcs "")
    foreach(d ${dirs})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/${d}/*.cpp ${root}/${d}/*.h)
      list(APPEND srcs ${found})
    endforeach()
    set(tname ${prefix}_${name})
    if(NOT srcs MATCHES "\\.cpp(;|$)")
      # A layer with no code yet still takes its place in the chain.
      file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${tname}_empty.cpp "// ${name} has no code yet\n")
      list(APPEND srcs ${CMAKE_CURRENT_BINARY_DIR}/${tname}_empty.cpp)
    endif()
    add_library(${tname} STATIC ${srcs})
    # Qt's code generator in an existing build folder does not look at a header that arrives
    # later (a merge, a new file) until its stamp is gone: drop the stamp when the set of files
    # changes.
    string(SHA1 files_hash "${srcs}")
    if(NOT "${files_hash}" STREQUAL "${VORLA_LAYER_FILES_${tname}}")
      file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${tname}_autogen/timestamp)
      set(VORLA_LAYER_FILES_${tname} "${files_hash}" CACHE INTERNAL "")
    endif()
    target_include_directories(${tname} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${tname} PUBLIC ${below} ${ARG_DEPENDS})
    if(ARG_PCH_FROM)
      target_precompile_headers(${tname} REUSE_FROM ${ARG_PCH_FROM})
    endif()
    set(below ${tname})
  endforeach()
endfunction()

# vorla_clang_fuzzer(<name> SOURCES <files>... [FLAGS <compile flags>...] [LIBS <link items>...])
# A libFuzzer program built with clang, AddressSanitizer and UBSan beside the main g++ build:
# build/tests/<name>. Each source is compiled on its own through ccache so a fresh clone reuses
# the objects. Defines CLANG_FUZZER_FOUND in the caller's scope when clang's fuzzer runtime exists.
find_program(VORLA_CLANGXX NAMES clang++-14 clang++)
set(VORLA_FUZZER_RUNTIME /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a)
function(vorla_clang_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;FLAGS;LIBS" ${ARGN})
  if(NOT VORLA_CLANGXX OR NOT EXISTS ${VORLA_FUZZER_RUNTIME})
    set(CLANG_FUZZER_FOUND FALSE PARENT_SCOPE)
    return()
  endif()
  set(CLANG_FUZZER_FOUND TRUE PARENT_SCOPE)
  set(flags -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR} ${ARG_FLAGS})
  set(objdir ${CMAKE_BINARY_DIR}/tests/${name}.objs)
  set(objs "")
  foreach(src ${ARG_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" objname "${rel}")
    set(obj ${objdir}/${objname}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${VORLA_CLANGXX} ${flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "clang fuzzer object ${rel}")
    list(APPEND objs ${obj})
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/tests/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${VORLA_CLANGXX} -fsanitize=fuzzer,address,undefined -o ${out} ${objs} ${ARG_LIBS}
    DEPENDS ${objs}
    COMMENT "Linking the fuzzer ${name}")
  add_custom_target(${name} ALL DEPENDS ${out})
endfunction()
