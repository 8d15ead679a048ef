#pragma once
// Runs the built executable as a user would and collects what it printed.

#include <string>
#include <vector>

namespace zirtavo::testing {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs the program with `arguments`, standard input closed, and waits for it.
Outcome run_binary(const std::vector<std::string>& arguments);

}  // namespace zirtavo::testing
