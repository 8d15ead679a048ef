#include <iostream>
#include <string>
#include <vector>

#include "main/app.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return zirtavo::run_program(arguments, std::cout, std::cerr);
}
