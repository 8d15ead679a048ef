/*
 * Hands the arguments after the program name to run_program, whose status becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "main/app.hpp"
#include "platform/interrupt.hpp"

int main(int argc, char** argv) {
  zirtavo::platform::ignore_broken_pipes();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return zirtavo::run_program(arguments, std::cout, std::cerr);
}
