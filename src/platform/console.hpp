#pragma once
// The program's own process: its arguments and its standard streams.

#include <string>
#include <vector>

namespace zirtavo::platform {

// The command-line arguments after the program's name, as UTF-8 (on Windows read from the
// wide command line, so names outside the console's code page survive).
std::vector<std::string> program_arguments(int argc, char** argv);

// Standard output and error carry the program's bytes unchanged: no line-ending translation,
// and a console shows them as UTF-8.
void prepare_standard_streams();

}  // namespace zirtavo::platform
