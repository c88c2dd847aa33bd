# pop3_add_test(<name> LABEL <core|net|gui|integration> LINK <targets...> [SOURCES <extra files...>]
#               [WRAPPER <program>] [DEFINES <definitions...>] [DEPENDS <targets...>] [ALONE])
#
# Registers the QTest class in tst_<name>.cpp of the calling folder with ctest as the test tst_<name>.
# The classes of one folder are built into one program, tst_<folder> (tst_core, tst_gui, ...), which
# links once for all of them: a program of its own per class made the build link, and run moc setup,
# some fifty times. tests/support/testmain.h, included into every source of such a program, turns each
# QTEST_MAIN or QTEST_GUILESS_MAIN into an entry that the program runs when named first on its command
# line, with the same kind of application object; QTest gets the arguments after the name:
#
#     build/tests/core/tst_core tst_texts formatByteSize
#
# ctest starts the program once per class, so every class still runs in a process of its own. LINK,
# SOURCES, DEFINES (compile definitions; the whole program gets them, since a source with definitions
# of its own would leave its unity batch) and DEPENDS (targets that must be built first, such as a
# program the test starts) add to the folder's program. ALONE builds a program tst_<name> of its own
# instead, for a test that has its own main().
#
# Each test gets a home and configuration folder of its own inside the build tree, so no test reads
# or writes the real user's settings (run by hand, a test program makes a temporary one:
# tests/support/testsettings.h); widget tests run on the offscreen platform. The machine-wide
# configuration folder (XDG_CONFIG_DIRS) points to a folder that does not exist, so a test run as root
# never registers anything for the whole machine. The session bus is a dead address, so no test reaches
# the user's keyring or starts a bus of its own. A WRAPPER runs the test program as its argument
# (for example inside a private D-Bus session).
function(pop3_add_test name)
    cmake_parse_arguments(ARG "ALONE" "LABEL;WRAPPER" "LINK;SOURCES;DEFINES;DEPENDS" ${ARGN})
    set(test tst_${name})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${test}.cpp)
    if(ARG_ALONE)
        set(program ${test})
        add_executable(${program} ${source})
        pop3_test_program_defaults(${program})
        set(command $<TARGET_FILE:${program}>)
    else()
        get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
        set(program tst_${folder})
        if(NOT TARGET ${program})
            add_executable(${program} ${PROJECT_SOURCE_DIR}/tests/support/testmain.cpp)
            pop3_test_program_defaults(${program})
            # Every source of the program is a test or testmain.cpp (moc has no other source to read),
            # so every compiler run takes testmain.h. Unity batches parse Qt's headers once per batch;
            # a precompiled header cost more to build than it saved them.
            target_compile_options(${program} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/testmain.h)
        endif()
        target_sources(${program} PRIVATE ${source})
        set(command $<TARGET_FILE:${program}> ${test})
    endif()
    target_sources(${program} PRIVATE ${ARG_SOURCES})
    pop3_moc_test_source(${program} ${source})
    target_link_libraries(${program} PRIVATE ${ARG_LINK})
    target_compile_definitions(${program} PRIVATE ${ARG_DEFINES})
    if(ARG_DEPENDS)
        add_dependencies(${program} ${ARG_DEPENDS})
    endif()

    add_test(NAME ${test} COMMAND ${ARG_WRAPPER} ${command})
    pop3_test_environment(${test} LABEL ${ARG_LABEL})
endfunction()

# pop3_test_environment(<test> LABEL <label>)
#
# The label, time-out and private home and configuration folders pop3_add_test gives its tests, for a
# test registered otherwise (fuzz/ registers the replays of its corpora).
function(pop3_test_environment test)
    cmake_parse_arguments(ARG "" "LABEL" "" ${ARGN})
    set(home ${CMAKE_BINARY_DIR}/test-home/${test})
    file(MAKE_DIRECTORY ${home})
    set_tests_properties(${test} PROPERTIES
        LABELS "${ARG_LABEL}"
        TIMEOUT 600
        ENVIRONMENT "POP3_TEST_HOME=${home};QT_QPA_PLATFORM=offscreen;DBUS_SESSION_BUS_ADDRESS=unix:path=${home}/no-session-bus;HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_CACHE_HOME=${home}/.cache;XDG_CONFIG_DIRS=${home}/no-system-config;QT_LOGGING_RULES=qt.qpa.*=false")
endfunction()

# What every test program needs: QTest, the shared test helpers' headers and the test data folder.
function(pop3_test_program_defaults program)
    target_link_libraries(${program} PRIVATE Qt6::Test)
    target_compile_definitions(${program} PRIVATE
        QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
        TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # The tests' own code is optimized less: -O1 builds it in little more than half the time of -O2,
    # and the layers it tests keep the build type's optimization, as the program and the benchmarks do.
    target_compile_options(${program} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>)
    # Only the test sources need moc, and they get it from pop3_moc_test_source; helpers that need it
    # belong in pop3testsupport.
    set_target_properties(${program} PROPERTIES AUTOMOC OFF)
    # In a unity build a test's source is an included file, where GCC warns of a lambda or struct that
    # uses the source's anonymous namespace as it would in a header; in a source of its own it does not.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${program} PRIVATE $<$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>:-Wno-subobject-linkage>)
    endif()
endfunction()

# Runs moc on a test's source for its "tst_<name>.moc", where AUTOMOC would. AUTOMOC hands moc the
# program's include path, and moc then reads every header the source includes, with all they include:
# for <QtTest> some 750 headers of Qt and the standard library, two seconds of processor per test,
# over a tenth of the build. A test class declares its slots without macros from headers, so moc
# needs the source alone and writes the same file.
function(pop3_moc_test_source program source)
    get_filename_component(name ${source} NAME_WE)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/moc)
    set(output ${folder}/${name}.moc)
    add_custom_command(OUTPUT ${output}
        COMMAND Qt6::moc -o ${output} ${source}
        DEPENDS ${source} Qt6::moc
        COMMENT "Generating ${name}.moc"
        VERBATIM)
    target_sources(${program} PRIVATE ${output})
    target_include_directories(${program} PRIVATE ${folder})
endfunction()
