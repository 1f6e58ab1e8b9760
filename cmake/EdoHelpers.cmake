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

# _edo_project_targets(<out-var>)
# Every target the project's folders define, folder by folder.
function(_edo_project_targets out)
    set(_all "")
    set(_dirs ${PROJECT_SOURCE_DIR})
    while(_dirs)
        list(POP_FRONT _dirs _dir)
        get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
        list(APPEND _dirs ${_subdirs})
        get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
        list(APPEND _all ${_targets})
    endwhile()
    set(${out} ${_all} PARENT_SCOPE)
endfunction()

# edo_moc_where_needed_everywhere()
# edo_moc_where_needed for every target of the project that still has AUTOMOC
# on, called once all folders are added: a program, a stand-in server or a
# test whose files declare no Qt meta-object then has no autogen step and no
# mocs_compilation file to compile. A target with a generated source (in the
# build folder, or named through a generator expression) keeps moc. A target
# of the tests that keeps moc runs it through cmake/moc_test_file.sh.in,
# which reads a test file without the include paths (the same output in a
# fraction of the time).
function(edo_moc_where_needed_everywhere)
    get_target_property(_moc Qt6::moc IMPORTED_LOCATION)
    if(NOT _moc)
        get_target_property(_configs Qt6::moc IMPORTED_CONFIGURATIONS)
        list(GET _configs 0 _config)
        get_target_property(_moc Qt6::moc IMPORTED_LOCATION_${_config})
    endif()
    set(EDO_MOC_EXECUTABLE ${_moc})
    set(_test_moc ${PROJECT_BINARY_DIR}/moc_test_file.sh)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/moc_test_file.sh.in ${_test_moc} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    _edo_project_targets(_all)
    foreach(_target ${_all})
        get_target_property(_type ${_target} TYPE)
        if(_type STREQUAL "INTERFACE_LIBRARY" OR NOT _type MATCHES "EXECUTABLE|LIBRARY")
            continue()
        endif()
        get_target_property(_automoc ${_target} AUTOMOC)
        if(NOT _automoc)
            continue()
        endif()
        get_target_property(_sources ${_target} SOURCES)
        get_target_property(_source_dir ${_target} SOURCE_DIR)
        set(_files "")
        set(_generated OFF)
        foreach(_src ${_sources})
            if(_src MATCHES "\\$<")
                set(_generated ON)
                break()
            endif()
            get_filename_component(_abs ${_src} ABSOLUTE BASE_DIR ${_source_dir})
            string(FIND "${_abs}" "${PROJECT_BINARY_DIR}/" _in_build)
            if(_in_build EQUAL 0)
                set(_generated ON)
                break()
            endif()
            list(APPEND _files ${_abs})
        endforeach()
        if(_files AND NOT _generated)
            edo_moc_where_needed(${_target} ${_files})
        endif()
        get_target_property(_automoc ${_target} AUTOMOC)
        string(FIND "${_source_dir}/" "${PROJECT_SOURCE_DIR}/tests/" _in_tests)
        if(_moc AND _automoc AND NOT _generated AND _in_tests EQUAL 0)
            set_target_properties(${_target} PROPERTIES AUTOMOC_EXECUTABLE ${_test_moc})
        endif()
    endforeach()
endfunction()

# edo_quick_unity(<target>...)
# In a build for the tests only (EDO_QUICK_CHECK) a library compiles its
# files in units of up to twenty (see _edo_unity_groups; most libraries of
# the project are one unit): the Qt, standard and project headers its
# files share are read and compiled once per library, not once per file. The programs users build keep one unit per file. A file whose
# file-local names (static functions, anonymous namespaces) clash with another
# file's of the same target gets SKIP_UNITY_BUILD_INCLUSION, or better a
# name of its own.
function(edo_quick_unity)
    if(EDO_QUICK_CHECK)
        # Files of one library that both define a helper of one name (an
        # isDigit in an anonymous namespace) go to different units.
        set(_edo_unity_size 20)
        foreach(_target ${ARGN})
            get_target_property(_sources ${_target} SOURCES)
            _edo_unity_groups(${_target} ${_sources})
        endforeach()
    endif()
endfunction()

# edo_folder_library(<target> [LIBS <deps>...] [UNITY_ALONE <files>...])
# Builds the .cpp/.h files of the current folder into a static library.
# A folder without sources yet becomes an interface target. The files named
# after UNITY_ALONE compile on their own in a unity build too (see
# edo_quick_unity).
function(edo_folder_library target)
    cmake_parse_arguments(ARG "" "" "LIBS;UNITY_ALONE" ${ARGN})
    file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB _hdr CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(_src)
        add_library(${target} STATIC ${_src} ${_hdr})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${ARG_LIBS})
        edo_moc_where_needed(${target} ${_src} ${_hdr})
        edo_quick_unity(${target})
        if(ARG_UNITY_ALONE)
            set_source_files_properties(${ARG_UNITY_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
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
    edo_moc_where_needed(${name} ${ARG_SOURCES})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${EDO_TEST_ENV}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# _edo_unity_groups(<target> <files>...)
# Compiles the target's .cpp files in units of up to sixteen (a unity build in
# groups), never putting two files into one unit that both define, at the
# start of a line, a constant or a free function of the same name: file-local
# names that are alike in several test files (a PIN, an INN) would otherwise
# be defined twice in one unit.
function(_edo_unity_groups target)
    set(_size 16)
    if(_edo_unity_size)
        set(_size ${_edo_unity_size})
    endif()
    set(_groups 0)
    foreach(_f ${ARGN})
        if(NOT _f MATCHES "\\.cpp$")
            continue()
        endif()
        get_filename_component(_abs ${_f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(STRINGS ${_abs} _lines REGEX "^(static |inline )?(const|constexpr|[A-Za-z_][A-Za-z0-9_:<>,]*)[^=;({]* [*&]?[A-Za-z_][A-Za-z0-9_]*[ ]*(=|\\{|\\()")
        set(_names "")
        foreach(_line ${_lines})
            if(_line MATCHES "^(return|else|case|using|namespace|class|struct|enum|template|typedef|#)")
                continue()
            endif()
            string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_:]*[ ]*(=|\\{|\\()" _name "${_line}")
            string(REGEX REPLACE "[ ]*(=|\\{|\\()$" "" _name "${_name}")
            if(_name AND NOT _name MATCHES "::")
                list(APPEND _names ${_name})
            endif()
        endforeach()
        set(_chosen "")
        set(_i 0)
        while(_i LESS _groups)
            list(LENGTH _group_${_i}_files _count)
            set(_free ON)
            if(_count GREATER_EQUAL _size)
                set(_free OFF)
            endif()
            foreach(_n ${_names})
                if(_n IN_LIST _group_${_i}_names)
                    set(_free OFF)
                endif()
            endforeach()
            if(_free)
                set(_chosen ${_i})
                break()
            endif()
            math(EXPR _i "${_i} + 1")
        endwhile()
        if(_chosen STREQUAL "")
            set(_chosen ${_groups})
            math(EXPR _groups "${_groups} + 1")
        endif()
        list(APPEND _group_${_chosen}_files ${_abs})
        list(APPEND _group_${_chosen}_names ${_names})
        # The unit's name is its number alone, as in a batched unity build
        # (unity_<n>_cxx.cxx): a file two programs of one folder share (a
        # group's main()) has one UNITY_GROUP for both, and it is the first
        # unit in each.
        set_source_files_properties(${_abs} PROPERTIES UNITY_GROUP ${_chosen})
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# edo_qtest_group(<program> PREFIX <prefix> TESTS <files>... [SOURCES <files>...] LIBS <libs>...)
# Several QtTest files (QTEST_MAIN and its kin) in one program: each file of
# TESTS is the ctest test <prefix><file name>, as if it were a program of its
# own, and the files compile as one unit, so the Qt and project headers they
# share are read once, and the program is generated and linked once.
# tests/qtest_group/qtest_group.h turns each file's QTEST_MAIN into a
# registration; the program runs the test its first argument names:
#   <program> <prefix><file name> [QtTest arguments]
# A QtTest file joins a group by its line in TESTS. The files compile in
# units of up to sixteen; two files that both define a constant or a free
# function of one name at the start of a line go to different units (see
# _edo_unity_groups). A clash that finds no such line still stops the build
# with "redefinition of": give the file's name a name of its own.
function(edo_qtest_group program)
    cmake_parse_arguments(ARG "" "PREFIX" "TESTS;SOURCES;LIBS" ${ARGN})
    add_executable(${program} ${ARG_TESTS} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/qtest_group/qtest_group_main.cpp)
    target_link_libraries(${program} PRIVATE ${ARG_LIBS} Qt6::Test edo_test_common_flags)
    target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${program} PRIVATE EDO_QTEST_PREFIX="${ARG_PREFIX}")
    target_compile_options(${program} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/qtest_group/qtest_group.h)
    # moc's collected output holds no test (the test files include their
    # own .moc): it compiles without the forced include's QtTest headers.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${program}_autogen/mocs_compilation.cpp
                                PROPERTIES COMPILE_DEFINITIONS EDO_QTEST_GROUP_NOTHING)
    # The main() joins the first unit, which reads the Qt headers anyway.
    _edo_unity_groups(${program} ${PROJECT_SOURCE_DIR}/tests/qtest_group/qtest_group_main.cpp ${ARG_TESTS}
                      ${ARG_SOURCES})
    foreach(_t ${ARG_TESTS})
        get_filename_component(_n ${_t} NAME_WE)
        add_test(NAME ${ARG_PREFIX}${_n} COMMAND ${program} ${ARG_PREFIX}${_n}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${ARG_PREFIX}${_n} PROPERTIES ENVIRONMENT "${EDO_TEST_ENV}" TIMEOUT 300)
    endforeach()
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

# edo_support_code([TARGETS <targets>...])
# Code of the tests that the benchmarks link too (the stand-ins, the fakes,
# the interface fixture) is compiled with the program's flags in a build with
# benchmarks, not with the tests' own (EDO_TEST_CODE_OPTIONS, no
# optimisation): a benchmark that runs it beside the program's code would
# otherwise time unoptimised copies. With TARGETS, those targets; without,
# every target the current folder and the folders it adds define after the
# call. A build for the tests only (no benchmarks) keeps the tests' flags.
function(edo_support_code)
    if(NOT EDO_BUILD_BENCH OR NOT EDO_TEST_CODE_OPTIONS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "TARGETS" ${ARGN})
    if(ARG_TARGETS)
        foreach(_t ${ARG_TARGETS})
            get_target_property(_options ${_t} COMPILE_OPTIONS)
            if(_options)
                list(REMOVE_ITEM _options ${EDO_TEST_CODE_OPTIONS})
                set_property(TARGET ${_t} PROPERTY COMPILE_OPTIONS "${_options}")
            endif()
        endforeach()
    else()
        get_directory_property(_options COMPILE_OPTIONS)
        list(REMOVE_ITEM _options ${EDO_TEST_CODE_OPTIONS})
        set_property(DIRECTORY PROPERTY COMPILE_OPTIONS "${_options}")
    endif()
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

# _edo_gtest_filter(<out-var> <suites-var> <file>)
# The GoogleTest filter that selects exactly the cases one test file defines:
# Suite.Name for TEST and TEST_F, every instantiation of a TEST_P or a typed
# test; and the names of its suites.
function(_edo_gtest_filter out suites file)
    file(READ ${file} _text)
    set(_w "[ \t\r\n]*")
    string(REGEX MATCHALL "(TYPED_TEST_P|TYPED_TEST|TEST_P|TEST_F|TEST)${_w}\\(${_w}[A-Za-z0-9_]+${_w},${_w}[A-Za-z0-9_]+"
           _hits "${_text}")
    set(_patterns "")
    set(_suites "")
    foreach(_hit ${_hits})
        string(REGEX REPLACE "^([A-Z_]+).*" "\\1" _kind "${_hit}")
        string(REGEX REPLACE "^[A-Z_]+${_w}\\(${_w}([A-Za-z0-9_]+).*" "\\1" _suite "${_hit}")
        string(REGEX REPLACE ".*,${_w}([A-Za-z0-9_]+)$" "\\1" _case "${_hit}")
        list(APPEND _suites ${_suite})
        if(_kind STREQUAL "TEST_P")
            list(APPEND _patterns "*/${_suite}.${_case}/*" "${_suite}.${_case}/*")
        elseif(_kind STREQUAL "TYPED_TEST")
            list(APPEND _patterns "${_suite}/*.${_case}")
        elseif(_kind STREQUAL "TYPED_TEST_P")
            list(APPEND _patterns "*/${_suite}/*.${_case}")
        else()
            list(APPEND _patterns "${_suite}.${_case}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES _patterns)
    string(REPLACE ";" ":" _filter "${_patterns}")
    set(${out} "${_filter}" PARENT_SCOPE)
    list(REMOVE_DUPLICATES _suites)
    set(${suites} "${_suites}" PARENT_SCOPE)
endfunction()

# edo_gtest_folder(<prefix> LIBS <libs>...)
# Every *_test.cpp of the current folder is a ctest test <prefix>_<file>
# running that file's cases, with a scratch folder of its own as before.
# The files share one GoogleTest program, <prefix>_tests, linked with LIBS
# (one link and one set of generated files per folder instead of one per
# file); each test runs it with a filter naming the file's cases. A file with
# its own main(), or a folder with a single file, is a program of its own,
# <prefix>_<file>. The program compiles its files in batches of up to sixteen, each
# batch as one unit (a unity build: the headers and templates the files share
# are compiled once per batch, not once per file); a file named after ALONE
# compiles on its own, for names in its anonymous namespace that another
# file of the folder defines too. Adding a test file needs no change here: a
# new *_test.cpp joins its folder's program at the next configure (when it
# fails to compile with "redefinition of" or "ambiguous" naming another file
# of the folder, rename the helper or name the file after ALONE). A file
# whose main() must make a Qt application first, or serve a helper mode,
# writes it as EDO_GTEST_MAIN(<file name>) { ... } (tests/gtest_group/
# gtest_group.h) and shares the program too: its test runs the program with
# EDO_GTEST_MAIN=<file name> in its environment, and that main() runs. The test
# <prefix>_tests_cases_all_run fails when a case of the program is in no
# file's filter (a case defined in a way the filter does not read), so no
# case goes unrun. Sets <prefix>_TEST_TARGETS in the caller to every program
# made, for per-program settings (compile definitions, dependencies).
function(edo_gtest_folder prefix)
    cmake_parse_arguments(ARG "" "" "LIBS;ALONE" ${ARGN})
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    # The filters and the choice of program are read from the files' text:
    # a case added to a file configures the build anew, so it gets run.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tests})
    set(_shared "")
    set(_own "")
    # A file that names a suite another file of the folder names too keeps
    # a program of its own: one program may not define a suite's cases both
    # with and without a fixture, nor with two fixtures.
    set(_seen "")
    set(_own_mains "")
    foreach(_t ${_tests})
        file(STRINGS ${_t} _main REGEX "int main[ \t]*\\(|QTEST_MAIN|GTEST_API_")
        file(STRINGS ${_t} _group_main REGEX "^EDO_GTEST_MAIN[ \t]*\\(")
        _edo_gtest_filter(_filter _suites ${_t})
        set(_clash OFF)
        foreach(_s ${_suites})
            if(_s IN_LIST _seen)
                set(_clash ON)
            endif()
        endforeach()
        if(_main OR _clash)
            list(APPEND _own ${_t})
        else()
            list(APPEND _shared ${_t})
            list(APPEND _seen ${_suites})
            if(_group_main)
                list(APPEND _own_mains ${_t})
            endif()
        endif()
    endforeach()
    list(LENGTH _shared _n_shared)
    if(_n_shared LESS 2)
        list(APPEND _own ${_shared})
        set(_shared "")
    endif()
    set(_targets "")
    foreach(_t ${_own})
        get_filename_component(_n ${_t} NAME_WE)
        edo_gtest(${prefix}_${_n} SOURCES ${_t} LIBS ${ARG_LIBS})
        list(APPEND _targets ${prefix}_${_n})
    endforeach()
    if(_shared)
        set(_program ${prefix}_tests)
        if(_own_mains)
            # Files with a main() of their own: the program's main() runs the
            # one its test names (see tests/gtest_group/gtest_group.h).
            add_executable(${_program} ${_shared} ${PROJECT_SOURCE_DIR}/tests/gtest_group/gtest_group_main.cpp)
            target_link_libraries(${_program} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock edo_test_common_flags)
            target_compile_definitions(${_program} PRIVATE EDO_GTEST_GROUP)
        else()
            add_executable(${_program} ${_shared})
            target_link_libraries(${_program} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                                                      edo_test_common_flags)
        endif()
        edo_moc_where_needed(${_program} ${_shared})
        # Units of up to sixteen that never hold two files defining one
        # constant or free function; the files after ALONE compile alone.
        set(_grouped ${_shared})
        foreach(_alone ${ARG_ALONE})
            get_filename_component(_alone ${_alone} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
            list(REMOVE_ITEM _grouped ${_alone})
        endforeach()
        if(_own_mains)
            list(PREPEND _grouped ${PROJECT_SOURCE_DIR}/tests/gtest_group/gtest_group_main.cpp)
        endif()
        _edo_unity_groups(${_program} ${_grouped})
        list(APPEND _targets ${_program})
        set(_all "")
        foreach(_t ${_shared})
            get_filename_component(_n ${_t} NAME_WE)
            _edo_gtest_filter(_filter _suites ${_t})
            if(NOT _filter)
                message(FATAL_ERROR "${_t}: no GoogleTest case found")
            endif()
            string(APPEND _all ":${_filter}")
            set(_name ${prefix}_${_n})
            add_test(NAME ${_name} COMMAND ${_program} "--gtest_filter=${_filter}"
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
            set(_tmp ${CMAKE_CURRENT_BINARY_DIR}/tmp-${_name})
            file(MAKE_DIRECTORY ${_tmp})
            set(_env "${EDO_TEST_ENV};TEST_TMPDIR=${_tmp}/")
            if(_t IN_LIST _own_mains)
                list(APPEND _env "EDO_GTEST_MAIN=${_n}")
            endif()
            set_tests_properties(${_name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 300)
        endforeach()
        # Lists the cases no file's filter names (each listed case is a line
        # indented by two spaces): there must be none.
        add_test(NAME ${_program}_cases_all_run COMMAND ${_program} --gtest_list_tests "--gtest_filter=-${_all}")
        set_tests_properties(${_program}_cases_all_run PROPERTIES ENVIRONMENT "${EDO_TEST_ENV}" TIMEOUT 60
                             FAIL_REGULAR_EXPRESSION "\n  [A-Za-z0-9_]")
        if(_own_mains)
            # Asked for a main() it does not hold, the program runs nothing,
            # fails and lists the ones it holds.
            list(GET _own_mains 0 _first)
            get_filename_component(_first ${_first} NAME_WE)
            add_test(NAME ${_program}_unknown_main_refused
                     COMMAND sh -c "EDO_GTEST_MAIN=no_such_test \"$0\"; echo \"exit $?\"" $<TARGET_FILE:${_program}>)
            set_tests_properties(${_program}_unknown_main_refused PROPERTIES ENVIRONMENT "${EDO_TEST_ENV}" TIMEOUT 60
                PASS_REGULAR_EXPRESSION "no main\\(\\) of a file named no_such_test.*${_first}.*exit 2")
        endif()
    endif()
    set(${prefix}_TEST_TARGETS ${_targets} PARENT_SCOPE)
endfunction()

# edo_test_cost(<seconds> <tests>...)
# Tells ctest roughly how long the tests take on a two-core machine; ctest
# starts the costliest first, so that a run with few jobs does not end with
# one long test running alone while the other cores are idle. A name that is
# no test of the current folder (a test document since removed, a test that
# only some configurations define) is passed over: a cost is only a hint.
function(edo_test_cost seconds)
    set(_tests "")
    foreach(_t ${ARGN})
        if(TEST ${_t})
            list(APPEND _tests ${_t})
        endif()
    endforeach()
    if(_tests)
        set_tests_properties(${_tests} PROPERTIES COST ${seconds})
    endif()
endfunction()

# edo_test_busy(<tests>...)
# Tests that keep two cores busy by themselves (several programs at once, a
# whole configure of the project) take two of ctest's job slots each.
# scripts/test.sh runs twice as many tests at once as the machine has cores,
# since most tests spend most of their time waiting on servers, timers and
# child programs; the busy ones must not pile up on the same cores.
function(edo_test_busy)
    set_tests_properties(${ARGN} PROPERTIES PROCESSORS 2)
endfunction()

# _edo_reaches(<out-var> <target> <wanted>)
# Whether <target> links <wanted>, directly or through the libraries it links.
function(_edo_reaches out target wanted)
    set(_todo ${target})
    set(_seen "")
    set(_found OFF)
    while(_todo)
        list(POP_FRONT _todo _t)
        if(_t STREQUAL wanted)
            set(_found ON)
            break()
        endif()
        if(_t IN_LIST _seen OR NOT TARGET ${_t})
            continue()
        endif()
        list(APPEND _seen ${_t})
        get_target_property(_alias ${_t} ALIASED_TARGET)
        if(_alias)
            list(APPEND _todo ${_alias})
            continue()
        endif()
        set(_links "")
        get_target_property(_type ${_t} TYPE)
        get_target_property(_imported ${_t} IMPORTED)
        if(NOT _type STREQUAL "INTERFACE_LIBRARY" AND NOT _imported)
            get_target_property(_own ${_t} LINK_LIBRARIES)
            if(_own)
                list(APPEND _links ${_own})
            endif()
        endif()
        get_target_property(_interface ${_t} INTERFACE_LINK_LIBRARIES)
        if(_interface)
            list(APPEND _links ${_interface})
        endif()
        foreach(_l ${_links})
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _l "${_l}")
            if(NOT _l MATCHES "[$<>]")
                list(APPEND _todo ${_l})
            endif()
        endforeach()
    endwhile()
    set(${out} ${_found} PARENT_SCOPE)
endfunction()

# edo_precompiled_headers()
# A test file spends about half its compile reading the standard library's,
# GoogleTest's and Qt's headers. The ones most test files share are
# precompiled once and read from there, in every build, by the test code
# (the targets compiled with EDO_TEST_CODE_OPTIONS and nothing else). The
# program's own code reads only what it includes: a header it does not name
# could change which function a call picks (a helper called quoted() lost to
# std::quoted from <iomanip>), and the program a user builds would then differ
# from the one tested. A precompiled header is valid only where every macro
# it was made with is defined alike and the flags agree, so there is one with
# and one without Qt, each with and without GoogleTest, made with only what
# all its users share: Qt Core's and GoogleTest's own definitions, and the
# other Qt modules' folders without their *_LIB macros, which their headers
# never read. A target with a precompiled header of its own or files that
# start with a forced include (the QtTest groups), and shared libraries, read
# their headers as before; -Winvalid-pch names a file that falls back to
# reading them. Called once all folders are added.
function(edo_precompiled_headers)
    get_property(EDO_TEST_CODE_OPTIONS GLOBAL PROPERTY EDO_TEST_CODE_OPTIONS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT EDO_TEST_CODE_OPTIONS)
        return()
    endif()
    set(_std <algorithm> <atomic> <chrono> <condition_variable> <csignal> <cstdio> <cstdlib> <cstring> <deque>
        <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <string> <thread> <vector>)
    set(_core <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QElapsedTimer>
        <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QHash> <QtCore/QJsonArray> <QtCore/QJsonDocument>
        <QtCore/QJsonObject> <QtCore/QJsonValue> <QtCore/QObject> <QtCore/QPointer> <QtCore/QProcess>
        <QtCore/QRegularExpression> <QtCore/QSet> <QtCore/QString> <QtCore/QStringList> <QtCore/QTemporaryDir>
        <QtCore/QTimer> <QtCore/QUrl> <QtCore/QVariant> <QtCore/QVariantList> <QtCore/QVariantMap>)
    set(_interface <QtGui/QGuiApplication> <QtQml/QQmlComponent> <QtQml/QQmlContext> <QtQml/QQmlEngine>
        <QtQuick/QQuickItem> <QtQuick/QQuickWindow>)
    set(_interface_dirs "")
    foreach(_m Gui Qml QmlModels QmlIntegration Network OpenGL Quick)
        if(TARGET Qt6::${_m})
            list(APPEND _interface_dirs $<TARGET_PROPERTY:Qt6::${_m},INTERFACE_INCLUDE_DIRECTORIES>)
        endif()
    endforeach()
    set(_anchor ${PROJECT_BINARY_DIR}/edo_pch_anchor.cpp)
    file(WRITE ${_anchor} "// The precompiled headers' own compile unit: it holds nothing.\n")
    set(_made "")

    _edo_project_targets(_all)
    foreach(_target ${_all})
        get_target_property(_type ${_target} TYPE)
        if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR _target MATCHES "^edo_pch_")
            continue()
        endif()
        get_target_property(_own_headers ${_target} PRECOMPILE_HEADERS)
        get_target_property(_reused ${_target} PRECOMPILE_HEADERS_REUSE_FROM)
        get_target_property(_pic ${_target} POSITION_INDEPENDENT_CODE)
        get_target_property(_options ${_target} COMPILE_OPTIONS)
        if(_own_headers OR _reused OR _pic)
            continue()
        endif()
        if(NOT _options)
            set(_options "")
        endif()
        # Test code: the tests' options, all of them and nothing else.
        set(_rest ${_options})
        list(REMOVE_ITEM _rest ${EDO_TEST_CODE_OPTIONS})
        set(_test_code ON)
        foreach(_o ${EDO_TEST_CODE_OPTIONS})
            if(NOT _o IN_LIST _options)
                set(_test_code OFF)
            endif()
        endforeach()
        if(NOT _test_code OR _rest)
            continue()
        endif()
        _edo_reaches(_qt ${_target} Qt6::Core)
        _edo_reaches(_gtest ${_target} GTest::gtest)
        set(_owner edo_pch_test)
        set(_headers ${_std})
        set(_links "")
        if(_gtest)
            string(APPEND _owner _gtest)
            list(APPEND _headers <gtest/gtest.h>)
            list(APPEND _links GTest::gtest)
        endif()
        if(_qt)
            string(APPEND _owner _qt)
            list(APPEND _headers ${_core})
            list(APPEND _links Qt6::Core)
            if(NOT _gtest)
                list(APPEND _headers ${_interface})
            endif()
        endif()
        if(NOT _owner IN_LIST _made)
            list(APPEND _made ${_owner})
            add_library(${_owner} OBJECT ${_anchor})
            set_target_properties(${_owner} PROPERTIES COMPILE_OPTIONS "${_options}" AUTOMOC OFF AUTOUIC OFF
                                                       AUTORCC OFF)
            target_link_libraries(${_owner} PRIVATE ${_links})
            if(_qt AND NOT _gtest)
                target_include_directories(${_owner} SYSTEM PRIVATE ${_interface_dirs})
            endif()
            target_precompile_headers(${_owner} PRIVATE ${_headers})
        endif()
        if(_qt AND NOT _gtest)
            target_include_directories(${_target} SYSTEM PRIVATE ${_interface_dirs})
        endif()
        target_precompile_headers(${_target} REUSE_FROM ${_owner})
    endforeach()
endfunction()
