#include "support/testmain.h"
#include "support/testsettings.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, TestPrograms::Runner> &entries()
{
    // Filled while the tests' static objects are made, so it must exist before the first of them.
    static std::map<std::string, TestPrograms::Runner> byName;
    return byName;
}

} // namespace

bool TestPrograms::addEntry(const char *sourceFile, Runner run)
{
    std::string name(sourceFile);
    name.erase(0, name.find_last_of('/') + 1);
    name.erase(name.find_last_of('.'));
    if (!entries().emplace(name, run).second) {
        std::fprintf(stderr, "two test classes are named %s\n", name.c_str());
        std::abort();
    }
    return true;
}

int main(int argc, char *argv[])
{
    usePrivateHomeWhenRunByHand();
    const auto entry = argc > 1 ? entries().find(argv[1]) : entries().end();
    if (entry == entries().end()) {
        std::fprintf(stderr, "Usage: %s TEST [QTest options] [test functions]\nTests:\n", argv[0]);
        for (const auto &named : entries())
            std::fprintf(stderr, "  %s\n", named.first.c_str());
        return 2;
    }
    // QTest sees the program's name followed by the arguments after the test's name.
    std::vector<char *> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    arguments.push_back(nullptr);
    return entry->second(argc - 1, arguments.data());
}
