# Helpers shared by every module, test and benchmark folder.
#
# Folders are found by globbing, so a new module or test folder needs only its
# own CMakeLists.txt; nobody edits a shared list to add one.

# Adds every folder below ROOT that has a CMakeLists.txt (ROOT itself excluded).
# Nested folders are added from here too: a folder's CMakeLists.txt never calls
# add_subdirectory for its children.
function(quarn_add_subdirs root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(f ${lists})
    get_filename_component(dir ${f} DIRECTORY)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    add_subdirectory(${dir} ${PROJECT_BINARY_DIR}/${rel})
  endforeach()
endfunction()

# quarn_module(NAME [DEPS lib...] [LIBS syslib...])
# One library from every .cpp/.c below the calling folder (folders that hold a
# CMakeLists.txt of their own are left to it): static, or shared where
# QUARN_SHARED_MODULES is on.
function(quarn_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE sublists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sl ${sublists})
    get_filename_component(sd ${sl} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${sd}/")
  endforeach()
  if(QUARN_SHARED_MODULES)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY QUARN_MODULES ${name})
endfunction()

# The test programs' sources share one precompiled header of GoogleTest and
# GoogleMock, whose parse is about a second of every test file. It is made by
# a program of its own, compiled as the tests are (their flags must agree).
function(quarn_test_pch)
  if(TARGET quarn_test_pch)
    return()
  endif()
  set(main ${PROJECT_BINARY_DIR}/quarn_test_pch.cpp)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "int main() { return 0; }\n")
  endif()
  add_executable(quarn_test_pch ${main})
  target_link_libraries(quarn_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  if(QUARN_TEST_CXX_FLAGS)
    target_compile_options(quarn_test_pch PRIVATE ${QUARN_TEST_CXX_FLAGS})
  endif()
  target_precompile_headers(quarn_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# quarn_test(NAME SOURCES file... [DEPS lib...])
# One GoogleTest executable, run by CTest as one test.
function(quarn_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  quarn_test_pch()
  target_precompile_headers(${name} REUSE_FROM quarn_test_pch)
  target_link_libraries(${name} PRIVATE ${T_DEPS} ${T_LIBS} quarn_test_startup quarn_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE QUARN_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
                                             QUARN_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(QUARN_TEST_CXX_FLAGS)
    target_compile_options(${name} PRIVATE ${QUARN_TEST_CXX_FLAGS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# quarn_tests_each([DEPS lib...]): one test executable per *_test.cpp of the folder.
function(quarn_tests_each)
  cmake_parse_arguments(T "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB cases CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(c ${cases})
    get_filename_component(stem ${c} NAME_WE)
    quarn_test(${prefix}_${stem} SOURCES ${c} DEPS ${T_DEPS} LIBS ${T_LIBS})
  endforeach()
endfunction()

# quarn_bench(NAME SOURCES file... [DEPS lib...]): a Google Benchmark program.
# It starts on the tables quarn's start-up fills: bench/support/bench_main.cpp
# is its main, unless a source has a main of its own (which installs them).
function(quarn_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  set(own_main FALSE)
  foreach(src ${B_SOURCES})
    get_filename_component(full ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(STRINGS ${full} mains REGEX "^int main\\(")
    if(mains)
      set(own_main TRUE)
    endif()
  endforeach()
  if(own_main)
    add_executable(${name} ${B_SOURCES})
  else()
    add_executable(${name} ${B_SOURCES} ${PROJECT_SOURCE_DIR}/bench/support/bench_main.cpp)
    if(QUARN_TESTS)
      # The program starts (its fixtures' static set-up on the start-up's
      # tables) and names its benchmarks.
      add_test(NAME ${name}_starts COMMAND ${name} --benchmark_list_tests)
    endif()
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${B_DEPS} ${B_LIBS} quarn_test_support benchmark::benchmark Threads::Threads)
endfunction()

# quarn_tests_use_gateways(): the tests of the calling folder load the test
# gateway modules (tests/support/gateway) from their folder.
function(quarn_tests_use_gateways)
  file(GLOB cases CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(c ${cases})
    get_filename_component(stem ${c} NAME_WE)
    target_compile_definitions(${prefix}_${stem} PRIVATE QUARN_TEST_GATEWAY_DIR="${CMAKE_BINARY_DIR}/test_gateways")
    add_dependencies(${prefix}_${stem} qndb0005 qndb0006)
  endforeach()
endfunction()

# quarn_lazy_library(NAME FILE [BY_PATH] [HOT] [PREFIX P]): a static library NAME of stubs for the
# functions of the shared library FILE (a path or a library target), which load it on the first call of
# one of them (platform/lazy/lazy_lib.h): by its soname, or with BY_PATH (a
# module of the engine's own) by its file's path, the copy beside the
# running program first. A module links NAME where it would
# link FILE: a process that never calls the library never loads it, nor
# the libraries it needs. Functions only: a reference to the library's data
# fails the link. HOT: each stub is one jump through its slot (the slots
# relocated at load), for a library called on a hot road. PREFIX: stubs
# only for the functions whose names begin with P (the library's interface).
function(quarn_lazy_library name file)
  if(TARGET ${name})
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(NOT QUARN_SYSTEM_LIBS)
    foreach(l libc.so.6 libm.so.6)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${l}
                      OUTPUT_VARIABLE p OUTPUT_STRIP_TRAILING_WHITESPACE)
      get_filename_component(p ${p} REALPATH)
      list(APPEND QUARN_SYSTEM_LIBS ${p})
    endforeach()
    set(QUARN_SYSTEM_LIBS ${QUARN_SYSTEM_LIBS} CACHE INTERNAL "Libraries whose functions never get lazy stubs")
  endif()
  cmake_parse_arguments(L "BY_PATH;HOT" "PREFIX" "" ${ARGN})
  set(by_path)
  if(L_BY_PATH)
    set(by_path --by-path)
  endif()
  if(L_HOT)
    list(APPEND by_path --hot)
  endif()
  if(L_PREFIX)
    list(APPEND by_path --prefix ${L_PREFIX})
  endif()
  if(TARGET ${file})
    set(real $<TARGET_FILE:${file}>)
    set(dep ${file})
  else()
    get_filename_component(real ${file} REALPATH)
    set(dep ${real})
    # The soname as ${NAME}_SONAME, for callers that check the library first.
    execute_process(COMMAND readelf -dW ${real} OUTPUT_VARIABLE dyn)
    string(REGEX MATCH "Library soname: \\[([^]]+)\\]" m "${dyn}")
    set(${name}_SONAME ${CMAKE_MATCH_1} CACHE INTERNAL "The soname of ${file}")
  endif()
  set(out ${PROJECT_BINARY_DIR}/lazy/${name}.cpp)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/lazy
                     COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/lazy_stubs.py ${by_path} ${out} ${real}
                             ${QUARN_SYSTEM_LIBS}
                     DEPENDS ${PROJECT_SOURCE_DIR}/cmake/lazy_stubs.py ${dep}
                     COMMENT "Lazy stubs of ${file}" VERBATIM)
  add_library(${name} STATIC ${out})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC platform_lazy)
endfunction()

# quarn_ondemand_module(NAME MAP SOURCES file... [LIBS lib...]): the shared
# library libNAME.so beside the engine, exporting only the names its version
# script MAP gives global, and lazy_NAME, the stubs that load it on the first
# call of one of them (quarn_lazy_library). Compiled with hidden names: the
# engine's own code it holds binds within it.
function(quarn_ondemand_module name map)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_libraries(${name} PRIVATE ${M_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map}")
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} LINK_DEPENDS ${map})
  quarn_lazy_library(lazy_${name} ${name} BY_PATH)
  add_dependencies(lazy_${name} ${name})
endfunction()
