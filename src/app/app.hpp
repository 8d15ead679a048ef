#pragma once
// The program's entry: start-up steps, dispatch of the parsed command, and the exit status.

#include <ostream>
#include <string>
#include <vector>

namespace zirtavo {

// Runs the program with the arguments after the program path and returns the exit status.
// `out` and `err` stand for standard output and standard error.
int run_program(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace zirtavo
