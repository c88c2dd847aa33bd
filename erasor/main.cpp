#include "erasor/erasor.h"
#include "erasor/erasorsystem.h"

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char *argv[])
{
#ifdef _WIN32
    // The lines end in CR LF already; text mode would turn them into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
#ifdef SIGPIPE
    // The output is only a report: a reader that went away must not stop the deletion halfway.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    erasor::StdErasorSystem system;
    return erasor::runErasor(arguments, std::cout, system);
}
