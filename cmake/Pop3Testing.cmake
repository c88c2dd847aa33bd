# pop3_add_test(<name> LABEL <core|net|gui|integration> LINK <targets...> [SOURCES <extra files...>]
#               [WRAPPER <program>])
#
# Builds tst_<name>.cpp from the calling folder into one QTest executable and registers it with ctest.
# Each test gets a home and configuration folder of its own inside the build tree, so no test reads
# or writes the real user's settings; widget tests run on the offscreen platform. The machine-wide
# configuration folder (XDG_CONFIG_DIRS) points to a folder that does not exist, so a test run as root
# never registers anything for the whole machine. The session bus is a dead address, so no test reaches
# the user's keyring or starts a bus of its own. A WRAPPER runs the test program as its argument
# (for example inside a private D-Bus session).
function(pop3_add_test name)
    cmake_parse_arguments(ARG "" "LABEL;WRAPPER" "LINK;SOURCES" ${ARGN})
    set(target tst_${name})
    add_executable(${target} tst_${name}.cpp ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE Qt6::Test ${ARG_LINK})
    target_compile_definitions(${target} PRIVATE
        QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
        TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${target} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${target}>)
    set(home ${CMAKE_BINARY_DIR}/test-home/${target})
    file(MAKE_DIRECTORY ${home})
    set_tests_properties(${target} PROPERTIES
        LABELS "${ARG_LABEL}"
        TIMEOUT 600
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DBUS_SESSION_BUS_ADDRESS=unix:path=${home}/no-session-bus;HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_CACHE_HOME=${home}/.cache;XDG_CONFIG_DIRS=${home}/no-system-config;QT_LOGGING_RULES=qt.qpa.*=false")
endfunction()
