// Start-up only: the vantro tool on the process's arguments, environment and streams.
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/tool.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = vantro::cli::runTool(
        args, [](const char* name) { return std::getenv(name); }, std::cout, std::cerr);
    std::cout.flush();
    return std::cout.fail() && status == 0 ? 1 : status;
}
