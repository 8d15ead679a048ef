// Runs a Windows program in a console and presses Ctrl-C in that console when asked:
//
//   console_interrupt TRIGGER PROGRAM [ARGUMENT...]
//
// The program starts with this process's standard handles, in a console that this process
// opens (started from a Linux test through Wine there is none, and without one Windows has
// nowhere to deliver a Ctrl-C). When the file TRIGGER appears, every process in the console
// gets CTRL_C_EVENT, which this process itself swallows. The exit status is the program's own;
// 125 and a line on standard error when the program could not be run or interrupted.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument quoted so that the C runtime's command-line parser gives it back unchanged.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled too.
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

int failed(const char* what) {
  std::fprintf(stderr, "console_interrupt: %s failed (error %lu)\n", what, GetLastError());
  return 125;
}

BOOL WINAPI swallow_console_event(DWORD) { return TRUE; }

// Owns one handle.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_interrupt TRIGGER PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  const wchar_t* trigger = argv[1];
  std::wstring command_line = quoted(argv[2]);
  for (int i = 3; i < argc; ++i) command_line += L' ' + quoted(argv[i]);

  // Opening a console replaces the standard handles: the program gets the ones this process had.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return failed("AllocConsole");
  SetStdHandle(STD_INPUT_HANDLE, input);
  SetStdHandle(STD_OUTPUT_HANDLE, output);
  SetStdHandle(STD_ERROR_HANDLE, error);
  // A handler, not the inherited "ignore Ctrl-C" flag, so that the program still receives it.
  if (!SetConsoleCtrlHandler(swallow_console_event, TRUE)) return failed("SetConsoleCtrlHandler");

  // The program ends with this process, however this one ends.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) return failed("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return failed("SetInformationJobObject");
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &started)) {
    return failed("CreateProcessW");
  }
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    TerminateProcess(process.get(), 125);
    return failed("AssignProcessToJobObject");
  }
  ResumeThread(thread.get());

  bool interrupted = false;
  while (WaitForSingleObject(process.get(), 10) == WAIT_TIMEOUT) {
    if (interrupted || GetFileAttributesW(trigger) == INVALID_FILE_ATTRIBUTES) continue;
    interrupted = true;
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
      TerminateProcess(process.get(), 125);
      return failed("GenerateConsoleCtrlEvent");
    }
  }
  DWORD status = 0;
  if (!GetExitCodeProcess(process.get(), &status)) return failed("GetExitCodeProcess");
  return static_cast<int>(status);
}
