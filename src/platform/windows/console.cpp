#include "platform/console.hpp"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "platform/windows/text.hpp"

namespace zirtavo::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide_arguments == nullptr) {
    // Without the wide command line the narrow one is all there is.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  for (int i = 1; i < count; ++i) arguments.push_back(windows::utf8(wide_arguments[i]));
  LocalFree(wide_arguments);
  return arguments;
}

void prepare_standard_streams() {
  // Text mode would turn every "\n" into "\r\n": reports and listings are the same bytes on
  // every system, and the same bytes as the files the program writes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace zirtavo::platform
