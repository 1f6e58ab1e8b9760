# Small helpers so that each source folder is one library target whose
# sources are the .cpp files found in it.

# edo_moc_where_needed(<target> <sources>...)
# Turns AUTOMOC (and AUTOUIC: the project has no forms) off for a target none of whose sources (nor the header beside
# each source) declares a Qt meta-object: moc would find nothing there, yet
# the target would still pay an extra build step, an extra compiled file and
# a wait for every library it links before its own files compile. Decided
# when CMake configures: a file that gains its first Q_OBJECT needs a fresh
# cmake run (a link error "undefined reference to vtable" says so).
function(edo_moc_where_needed target)
    foreach(_src ${ARGN})
        get_filename_component(_abs ${_src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        set(_files ${_abs})
        if(_abs MATCHES "\\.cpp$")
            string(REGEX REPLACE "\\.cpp$" ".h" _beside ${_abs})
            if(EXISTS ${_beside})
                list(APPEND _files ${_beside})
            endif()
        endif()
        foreach(_f ${_files})
            if(NOT EXISTS ${_f})
                return() # generated later: moc decides
            endif()
            file(STRINGS ${_f} _hits LIMIT_COUNT 1
                 REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|QML_ELEMENT|#include \"(moc_[^\"]*|[^\"]*\\.moc)\"")
            if(_hits)
                return()
            endif()
        endforeach()
    endforeach()
    # No .ui forms either: without both the target needs no autogen step.
    set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
endfunction()

# edo_folder_library(<target> [LIBS <deps>...])
# Builds the .cpp/.h files of the current folder into a static library.
# A folder without sources yet becomes an interface target.
function(edo_folder_library target)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB _hdr CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(_src)
        add_library(${target} STATIC ${_src} ${_hdr})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${ARG_LIBS})
        edo_moc_where_needed(${target} ${_src} ${_hdr})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    endif()
endfunction()

# Environment every test runs with: headless Qt, fixtures and tools known.
set(EDO_TEST_ENV
    "QT_QPA_PLATFORM=offscreen"
    "EDO_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures"
    "EDO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "EDO_BUILD_DIR=${PROJECT_BINARY_DIR}"
    "LC_ALL=C.UTF-8"
    "TZ=UTC"
    # No test reaches the user's own session bus or keyring; the tests that
    # need a keyring start a private one (tests/standins/keyring).
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/edo-test-bus")

# edo_gtest(<name> SOURCES <files>... LIBS <libs>...)
# A GoogleTest program, run as one ctest test (so the test environment
# reaches it whole).
function(edo_gtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock edo_test_common_flags)
    target_precompile_headers(${name} REUSE_FROM test_pch_gtest)
    edo_moc_where_needed(${name} ${ARG_SOURCES})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # Each program gets a scratch folder of its own, so two test runs on one
    # machine (or two programs of one run) never share files under /tmp.
    set(_tmp ${CMAKE_CURRENT_BINARY_DIR}/tmp-${name})
    file(MAKE_DIRECTORY ${_tmp})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${EDO_TEST_ENV};TEST_TMPDIR=${_tmp}/" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# edo_qtest(<name> SOURCES <files>... LIBS <libs>...)
# A QtTest program (QTEST_MAIN), one ctest test.
function(edo_qtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test edo_test_common_flags)
    target_precompile_headers(${name} REUSE_FROM test_pch_qtest)
    edo_moc_where_needed(${name} ${ARG_SOURCES})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${EDO_TEST_ENV}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# edo_benchmark(<name> SOURCES <files>... LIBS <libs>...)
# A Google Benchmark program, never run by ctest and not part of the default
# build: the target "benchmarks" builds them all (scripts/bench.sh builds and
# runs them).
function(edo_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    add_dependencies(benchmarks ${name})
    edo_moc_where_needed(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
macro(edo_add_subfolders)
    file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _children)
    foreach(_child ${_children})
        if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
            add_subdirectory(${_child})
        endif()
    endforeach()
endmacro()

# edo_gtest_folder(<prefix> LIBS <libs>...)
# Every *_test.cpp of the current folder becomes its own GoogleTest program
# <prefix>_<file>, linked with LIBS.
function(edo_gtest_folder prefix)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(_t ${_tests})
        get_filename_component(_n ${_t} NAME_WE)
        edo_gtest(${prefix}_${_n} SOURCES ${_t} LIBS ${ARG_LIBS})
    endforeach()
endfunction()

# edo_test_cost(<seconds> <tests>...)
# Tells ctest roughly how long the tests take on a two-core machine; ctest
# starts the costliest first, so that a run with few jobs does not end with
# one long test running alone while the other cores are idle.
function(edo_test_cost seconds)
    set_tests_properties(${ARGN} PROPERTIES COST ${seconds})
endfunction()
