#include "platform/console.hpp"

namespace zirtavo::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

// Linux streams are bytes already.
void prepare_standard_streams() {}

}  // namespace zirtavo::platform
