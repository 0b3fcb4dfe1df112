/*
 * Passes the arguments without the program name to RunZelHost and returns its exit status.
 */
#include <iostream>
#include <unistd.h>

#include "ZelHost.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const int status = zelhost::RunZelHost(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
    std::cout.flush();
    return status;
}
