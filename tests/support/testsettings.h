#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Under ctest every test has a home and configuration folder of its own inside the build tree
// (cmake/Pop3Testing.cmake sets POP3_TEST_HOME). A test program run by hand would otherwise read and
// write the real user's settings, accounts, header cache and keyring: this gives it a new empty home
// in the temporary folder, removed when the program ends, and a session bus that does not exist.
// Every test program calls it first in main(), before Qt reads any of these variables.
inline void usePrivateHomeWhenRunByHand()
{
    if (std::getenv("POP3_TEST_HOME"))
        return;
    std::string pattern = (std::filesystem::temp_directory_path() / "pop3-test-home-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("a private home for the test");
        std::exit(2);
    }
    static const std::string home = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    });
    const auto set = [](const char *name, const std::string &value) { setenv(name, value.c_str(), 1); };
    set("POP3_TEST_HOME", home);
    set("HOME", home);
    set("XDG_CONFIG_HOME", home + "/.config");
    set("XDG_DATA_HOME", home + "/.local/share");
    set("XDG_CACHE_HOME", home + "/.cache");
    set("XDG_CONFIG_DIRS", home + "/no-system-config");
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-session-bus");
}
