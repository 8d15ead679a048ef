#pragma once
// The system calls that move an output file into place, behind a table that tests replace to
// make one of them fail (a file system without the no-replace rename, a removal refused).
// The program never changes it.

namespace zirtavo::platform {

struct FileCalls {
  int (*renameat2)(int old_directory, const char* old_name, int new_directory, const char* new_name, unsigned flags);
  int (*linkat)(int old_directory, const char* old_name, int new_directory, const char* new_name, int flags);
  int (*unlinkat)(int directory, const char* name, int flags);
};

FileCalls& file_calls();

}  // namespace zirtavo::platform
