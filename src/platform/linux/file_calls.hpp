#pragma once
// The system calls that create a temporary file without a name, move an output file into
// place, write, read and flush temporary files and the journal, and measure free space, behind a table that tests
// replace to make one of them fail (a file system that refuses files without a name or the
// no-replace rename, a removal refused, a full or failing device). The program never changes it.

#include <sys/statvfs.h>
#include <sys/types.h>

namespace zirtavo::platform {

struct FileCalls {
  // Opens a new file without a name in `directory` for reading and writing (O_TMPFILE).
  int (*open_unnamed)(int directory, mode_t mode);
  int (*renameat2)(int old_directory, const char* old_name, int new_directory, const char* new_name, unsigned flags);
  int (*linkat)(int old_directory, const char* old_name, int new_directory, const char* new_name, int flags);
  int (*unlinkat)(int directory, const char* name, int flags);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  int (*fsync)(int fd);
  int (*statvfs)(const char* path, struct statvfs* info);
  // Forces a file's data to the device (the journal's durability).
  int (*fdatasync)(int fd);
};

FileCalls& file_calls();

}  // namespace zirtavo::platform
