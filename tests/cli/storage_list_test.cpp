#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/storage_tree.hpp"
#include "run_binary.hpp"

namespace zirtavo::testing {
namespace {

TEST(StorageListCommand, PrintsTheListingAsIndentedJson) {
  TempTree tree;
  tree.folder("docs/sub");
  tree.file("docs/a.txt", 12);
  tree.file("docs/sub/b.bin", 30);
  tree.file("notes.txt", 5);
  tree.link("link", tree.path("docs"));
  const std::string root = json_escaped(binary_path(tree.canonical()));
  const std::string parent = json_escaped(binary_path(std::filesystem::path(tree.canonical()).parent_path()));
  const std::string separator = windows_binary() ? "\\\\" : "/";

  // The path as typed goes through a detour; the listing shows the canonical folder.
  const Outcome outcome = run_binary({"storage-list", tree.root() + "/docs/sub/../.."});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "{\n"
                         "  \"directory\": \"" + root + "\",\n"
                         "  \"parent\": \"" + parent + "\",\n"
                         "  \"total_bytes\": 47,\n"
                         "  \"skipped\": 0,\n"
                         "  \"entries\": [\n"
                         "    {\n"
                         "      \"name\": \"docs\",\n"
                         "      \"directory\": \"" + root + separator + "docs\",\n"
                         "      \"kind\": \"directory\",\n"
                         "      \"bytes\": 42\n"
                         "    },\n"
                         "    {\n"
                         "      \"name\": \"notes.txt\",\n"
                         "      \"directory\": null,\n"
                         "      \"kind\": \"file\",\n"
                         "      \"bytes\": 5\n"
                         "    }\n"
                         "  ]\n"
                         "}\n");
}

TEST(StorageListCommand, NamesOutsideLatin1SurviveTheArgumentsAndTheListing) {
  // Greek, CJK and an emoji (a surrogate pair in UTF-16): none fits a Windows code page.
  TempTree tree;
  const std::string folder = "\xce\xb4\xce\xb5\xce\xb4\xce\xbf\xce\xbc\xce\xad\xce\xbd\xce\xb1-\xe6\x97\xa5\xe6\x9c\xac-\xf0\x9f\x93\x81";
  tree.folder(folder + "/inner");
  tree.file(folder + "/inner/f", 7);
  const Outcome outcome = run_binary({"storage-list", tree.root() + "/" + folder});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string separator = windows_binary() ? "\\\\" : "/";
  const std::string listed = json_escaped(binary_path(tree.canonical())) + separator + folder;
  EXPECT_NE(outcome.out.find("\"directory\": \"" + listed + "\",\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("\"directory\": \"" + listed + separator + "inner\",\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("\"total_bytes\": 7,"), std::string::npos) << outcome.out;
}

TEST(StorageListCommand, FailuresNameThePathAsTyped) {
  TempTree tree;
  tree.file("plain", 1);
  const struct {
    std::string path;
    std::string system_text;
  } cases[] = {
      {tree.root() + "/missing", os_text("No such file or directory", "File not found.")},
      {tree.root() + "//missing/../x", os_text("No such file or directory", "File not found.")},
      {tree.root() + "/plain", os_text("Not a directory", "Directory name invalid.")},
      {tree.root() + "/plain/", os_text("Not a directory", "Invalid name.")},
      {"", os_text("No such file or directory", "Path not found.")},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run_binary({"storage-list", c.path});
    EXPECT_EQ(outcome.status, 2) << c.path;
    EXPECT_EQ(outcome.out, "") << c.path;
    EXPECT_EQ(outcome.err, "zirtavo-check: " + c.path + ": " + c.system_text + "\n") << c.path;
  }
}

// Notices the first read of a folder's entries, by anyone (inotify's IN_ACCESS on it).
class FolderReads {
 public:
  explicit FolderReads(const std::string& folder) : descriptor_(inotify_init1(IN_CLOEXEC)) {
    if (descriptor_ < 0 || inotify_add_watch(descriptor_, folder.c_str(), IN_ACCESS) < 0) {
      throw std::runtime_error("inotify failed");
    }
  }
  ~FolderReads() { close(descriptor_); }
  FolderReads(const FolderReads&) = delete;
  FolderReads& operator=(const FolderReads&) = delete;

  // Waits (at most 20 s) for a read; false if none came.
  bool wait() const {
    pollfd ready{descriptor_, POLLIN, 0};
    return poll(&ready, 1, 20000) == 1;
  }

 private:
  int descriptor_;
};

// Holds every opening of a folder until this object is destroyed: each opener waits in its
// open call for this process's answer (fanotify's permission events; they need the
// CAP_SYS_ADMIN that the test machines' root has). Destroying the group lets every held
// opening through.
class HeldFolderOpens {
 public:
  explicit HeldFolderOpens(const std::string& folder)
      : descriptor_(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)) {
    if (descriptor_ >= 0 &&
        fanotify_mark(descriptor_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, folder.c_str()) != 0) {
      close(descriptor_);
      descriptor_ = -1;
    }
  }
  ~HeldFolderOpens() { release(); }
  HeldFolderOpens(const HeldFolderOpens&) = delete;
  HeldFolderOpens& operator=(const HeldFolderOpens&) = delete;

  bool available() const { return descriptor_ >= 0; }

  // Waits (at most 20 s) for the first opening and gives the process that is held in it, or 0
  // if none came.
  pid_t wait() const {
    pollfd ready{descriptor_, POLLIN, 0};
    if (poll(&ready, 1, 20000) != 1) return 0;
    fanotify_event_metadata event{};
    if (read(descriptor_, &event, sizeof event) < static_cast<ssize_t>(sizeof event)) return 0;
    if (event.fd >= 0) close(event.fd);
    return event.pid;
  }

  void release() {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_;
};

TEST(StorageListCommand, CtrlCPrintsNothingAndExits130) {
  // A tree large enough that the listing is still at work when the interrupt arrives.
  TempTree tree;
  for (int f = 0; f < 100; ++f) {
    tree.folder("d" + std::to_string(f));
    for (int i = 0; i < 200; ++i) tree.file("d" + std::to_string(f) + "/" + std::to_string(i), 1);
  }
  // The handler is in place before the listing starts. The Linux program is held in its opening
  // of the tree's root while the interrupt is sent, so the listing cannot have read a single
  // entry before it. Through Wine, whose Ctrl-C reaches the program on a thread of its own
  // some time after the request, the interrupt comes as soon as the listing reads the root
  // (nothing else shows that the handler is there, and the listing can end within any fixed
  // start-up allowance).
  std::optional<HeldFolderOpens> held;
  if (!windows_binary()) held.emplace(tree.root());
  const bool hold = held && held->available();
  std::optional<FolderReads> reads;
  if (!hold) reads.emplace(tree.root());
  const char* variant = hold ? "held open" : "watched";
  RecordProperty("variant", variant);
  SCOPED_TRACE(std::string("the listing's start ") + variant);
  std::printf("the listing's start: %s\n", variant);
  const Outcome outcome = run_binary({"storage-list", tree.root()}, {.while_running = [&](pid_t child) {
                                       if (hold) {
                                         EXPECT_EQ(held->wait(), child) << "the listing never opened the tree";
                                         interrupt(child);
                                         held->release();
                                         return;
                                       }
                                       EXPECT_TRUE(reads->wait()) << "the listing never read the tree";
                                       interrupt(child);
                                     }});
  EXPECT_EQ(outcome.status, 130) << outcome.out;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

TEST(StorageListCommand, AFailedWriteIsReportedWithTheWritersText) {
  TempTree tree;
  tree.file("f", 1);
  const Outcome outcome = run_binary({"storage-list", tree.root()}, {.standard_output = "/dev/full"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "zirtavo-check: No space left on device\n");
}

}  // namespace
}  // namespace zirtavo::testing
