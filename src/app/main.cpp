/*
 * Prepares pipe handling and the standard streams before run_program uses them, and returns its
 * result as the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"

int main(int argc, char** argv) {
  zirtavo::platform::ignore_broken_pipes();
  zirtavo::platform::prepare_standard_streams();
  return zirtavo::run_program(zirtavo::platform::program_arguments(argc, argv), std::cout, std::cerr);
}
