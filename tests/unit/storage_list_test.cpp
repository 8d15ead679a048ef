/*
 * Runs the storage listing against real directory trees and checks the entries, totals, skipped
 * counts and errors that come back. A typical test fills a TempTree, calls list_now and compares
 * the entries, in order, with values built by file and folder. Tests that change process-wide
 * state, such as the user, the root, the mounts or the descriptor limit, list inside
 * in_child_process and return the outcome as text. Two of them assert that they run as root. A few
 * others call parent_of, saturating_add and read_entry directly, without a tree.
 */
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "storage/listing.hpp"
#include "support/child_process.hpp"
#include "support/storage_tree.hpp"

namespace zirtavo::storage {

// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// Entry; inside the unnamed namespace below it would not be found and failures would print Entry
// in a generic form.
void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{" << entry.name << ", " << (entry.directory ? *entry.directory : "null") << ", "
       << (entry.kind == EntryKind::directory ? "directory" : "file") << ", " << entry.bytes << "}";
}

namespace {

using testing::in_child_process;
using testing::TempTree;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Lists with a cancel flag that stays false, for tests where interruption plays no part. The flag
// lives on this stack frame, which outlasts the call to list.
tl::expected<Listing, ListError> list_now(const std::string& directory) {
  const std::atomic<bool> cancel{false};
  return list(directory, cancel);
}

// A file has no path of its own to open, so its directory is nullopt. Folders whose path is not
// valid UTF-8 also have none and are written out as Entry values in the tests.
Entry file(std::string name, std::uint64_t bytes) { return Entry{std::move(name), std::nullopt, EntryKind::file, bytes}; }

Entry folder(std::string name, std::string path, std::uint64_t bytes) {
  return Entry{std::move(name), std::move(path), EntryKind::directory, bytes};
}

// The outcome of a listing as text, to come back from a child process.
std::string describe(const tl::expected<Listing, ListError>& listing) {
  // The prefix keeps a failure apart from a listing, whose text starts with a brace.
  if (!listing) return "error: " + listing.error().message;
  return json::dump(to_json(*listing), json::Layout::compact);
}

TEST(StorageList, EmptyDirectory) {
  TempTree tree;
  auto listing = list_now(tree.root());
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(listing->directory, tree.canonical());
  EXPECT_EQ(listing->parent, std::filesystem::path(tree.canonical()).parent_path().string());
  EXPECT_TRUE(listing->entries.empty());
  EXPECT_EQ(listing->total_bytes, 0u);
  EXPECT_EQ(listing->skipped, 0u);
}

TEST(StorageList, FoldersCarryTheTotalOfEverythingBelowThem) {
  TempTree tree;
  tree.file("big.bin", 1000);
  tree.folder("docs/sub/deeper");
  tree.folder("docs/empty");
  tree.file("docs/a.txt", 100);
  tree.file("docs/sub/b.txt", 250);
  tree.file("docs/sub/deeper/c.txt", 50);
  tree.file("small", 7);
  tree.file("zero", 0);
  tree.folder("emptydir");

  auto listing = list_now(tree.root());
  ASSERT_TRUE(listing) << listing.error().message;
  const std::string& root = tree.canonical();
  // Largest first, with equal sizes ordered by name, so emptydir comes before zero. Empty items
  // are still listed, and the total is 1000 + 400 + 7 = 1407.
  const std::vector<Entry> expected = {
      file("big.bin", 1000),
      folder("docs", root + "/docs", 400),  // 100 + 250 + 50
      file("small", 7),
      folder("emptydir", root + "/emptydir", 0),
      file("zero", 0),
  };
  EXPECT_EQ(listing->entries, expected);
  EXPECT_EQ(listing->total_bytes, 1407u);
  EXPECT_EQ(listing->skipped, 0u);
}

TEST(StorageList, TheDirectoryIsShownInItsCanonicalForm) {
  TempTree tree;
  tree.folder("a/b");
  tree.link("via", "a");
  // The link has to be resolved along with the dots: `via` leads to `a`, `b/..` returns to `a`,
  // and the doubled slash and final dot vanish. Tidying the text alone would leave `/via`.
  auto listing = list_now(tree.root() + "/via/b/..//.");
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(listing->directory, tree.canonical() + "/a");
  EXPECT_EQ(listing->parent, tree.canonical());
  ASSERT_EQ(listing->entries.size(), 1u);
  EXPECT_EQ(listing->entries[0], folder("b", tree.canonical() + "/a/b", 0));
}

TEST(StorageList, LinksAreNeitherListedNorSizedNorFollowed) {
  TempTree tree;
  tree.folder("outside");
  // A sparse file has a length of 2^40 bytes without using that much disk. Following a link to it,
  // or adding its length, would push the total far beyond the expected 15.
  tree.sparse_file("outside/huge", 1ull << 40);
  tree.folder("listed/sub");
  tree.file("listed/real.txt", 10);
  tree.file("listed/sub/inner.txt", 5);
  tree.link("listed/to-huge-file", tree.path("outside/huge"));
  tree.link("listed/to-folder", tree.path("outside"));
  tree.link("listed/dangling", tree.path("nowhere"));
  tree.link("listed/sub/inner-to-file", tree.path("outside/huge"));
  // Relative targets resolve from the folder holding the link, so this one reaches `outside` at
  // the top of the tree, and `loop` below points back to `listed`, where a walk that followed
  // links would go round again.
  tree.link("listed/sub/inner-to-folder", "../../outside");
  tree.link("listed/sub/loop", "..");

  auto listing = list_now(tree.path("listed"));
  ASSERT_TRUE(listing) << listing.error().message;
  const std::vector<Entry> expected = {
      file("real.txt", 10),
      folder("sub", tree.canonical() + "/listed/sub", 5),
  };
  EXPECT_EQ(listing->entries, expected);
  EXPECT_EQ(listing->total_bytes, 15u);
  EXPECT_EQ(listing->skipped, 0u);
}

TEST(StorageList, TreesDeeperThanTheLongestPathAreSized) {
  // 1200 nested folders of 11 characters make paths of more than 14000 bytes, far beyond
  // what a path-based walk could pass to the system. Each folder holds one 1-byte file.
  constexpr int depth = 1200;
  TempTree tree;
  int current = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(current, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(mkdirat(current, "deep-folder", 0755), 0) << level;
    const int child = openat(current, "deep-folder", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(child, 0) << level;
    // The parent is closed as soon as the child is open, so building the chain holds one folder
    // descriptor at a time instead of one per level.
    close(current);
    current = child;
    const int byte = openat(current, "byte", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(write(byte, "x", 1), 1);
    close(byte);
  }

  // The result is not asserted until the chain has been removed: a failing ASSERT returns from the
  // test at once and would leave the deep folders behind.
  auto listing = list_now(tree.root());

  // Remove the chain from the bottom up through "..": no path from the top would fit.
  for (int level = depth; level > 0; --level) {
    // A folder can be removed only when empty and only through its parent. At each level the file
    // goes first, then `..` is opened, and the folder just left is removed from there.
    unlinkat(current, "byte", 0);
    const int parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(current);
    current = parent;
    unlinkat(current, "deep-folder", AT_REMOVEDIR);
  }
  close(current);

  ASSERT_TRUE(listing) << listing.error().message;
  // With one byte per level, the top folder's size equals the depth, 1200, so a walk that stopped
  // early would show a smaller number.
  const std::vector<Entry> expected = {folder("deep-folder", tree.canonical() + "/deep-folder", depth)};
  EXPECT_EQ(listing->entries, expected);
  EXPECT_EQ(listing->skipped, 0u);
}

TEST(StorageList, OtherKindsOfFilesAreListedWithTheirLength) {
  TempTree tree;
  tree.folder("d");
  // Opening a FIFO for reading normally blocks until a writer appears, so a listing that opened
  // items to size them would hang here. A FIFO counts as a file of length 0.
  ASSERT_EQ(mkfifo(tree.path("pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(tree.path("d/pipe").c_str(), 0644), 0);
  tree.file("d/f", 3);
  auto listing = list_now(tree.root());
  ASSERT_TRUE(listing) << listing.error().message;
  const std::vector<Entry> expected = {folder("d", tree.canonical() + "/d", 3), file("pipe", 0)};
  EXPECT_EQ(listing->entries, expected);
}

TEST(StorageList, EqualSizesAreOrderedByNameBytes) {
  TempTree tree;
  tree.file("a", 4);
  tree.file("ab", 4);
  tree.file("B", 4);
  tree.file("\xC3\xA4", 4);  // a-umlaut: its first byte sorts after every ASCII letter
  tree.file("Z", 9);
  tree.folder("b");
  tree.file("b/inside", 4);
  tree.file("A", 0);

  auto listing = list_now(tree.root());
  ASSERT_TRUE(listing) << listing.error().message;
  // Size decides first: Z with 9 leads and A with 0 ends the list although its name sorts first.
  // Among the 4-byte items folders and files mix, and bytes compare as unsigned: B is 0x42, a is
  // 0x61 and the umlaut starts with 0xC3. The total is 9 + 5 * 4 = 29.
  const std::vector<Entry> expected = {
      file("Z", 9),
      file("B", 4),
      file("a", 4),
      file("ab", 4),
      folder("b", tree.canonical() + "/b", 4),
      file("\xC3\xA4", 4),
      file("A", 0),
  };
  EXPECT_EQ(listing->entries, expected);
  EXPECT_EQ(listing->total_bytes, 29u);
}

TEST(StorageList, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
  TempTree tree;
  tree.file("file\xFF", 3);
  tree.folder("dir\xFE");
  tree.file("dir\xFE/inner", 5);
  tree.folder("ok\xFE/sub");
  tree.file("ok\xFE/sub/x", 2);

  auto listing = list_now(tree.root());
  ASSERT_TRUE(listing) << listing.error().message;
  // Each invalid byte shows as U+FFFD, which is EF BF BD in UTF-8. The replaced text no longer
  // names the folder on disk, so these folders get no path, yet their contents are still sized.
  const std::vector<Entry> expected = {
      Entry{"dir\xEF\xBF\xBD", std::nullopt, EntryKind::directory, 5},
      file("file\xEF\xBF\xBD", 3),
      Entry{"ok\xEF\xBF\xBD", std::nullopt, EntryKind::directory, 2},
  };
  EXPECT_EQ(listing->entries, expected);

  // Listing a folder whose own path is not valid UTF-8: its children have no path to show,
  // while its parent does.
  auto inner = list_now(tree.path("ok\xFE"));
  ASSERT_TRUE(inner) << inner.error().message;
  EXPECT_EQ(inner->directory, tree.canonical() + "/ok\xEF\xBF\xBD");
  EXPECT_EQ(inner->parent, tree.canonical());
  ASSERT_EQ(inner->entries.size(), 1u);
  // The name `sub` is valid by itself; the missing path comes from the invalid byte in the folder
  // above it.
  EXPECT_EQ(inner->entries[0], (Entry{"sub", std::nullopt, EntryKind::directory, 2}));
}

TEST(StorageList, MissingPathsAndFilesFailWithTheSystemText) {
  TempTree tree;
  tree.file("plain", 1);
  // The messages are compared whole, so the system text must arrive without a path or prefix
  // added. A path that runs through or ends at a regular file is told apart from a missing one.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {tree.path("missing"), "No such file or directory"},
      {tree.path("missing/deeper"), "No such file or directory"},
      {tree.path("plain"), "Not a directory"},
      {tree.path("plain/"), "Not a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto listing = list_now(c.path);
    ASSERT_FALSE(listing) << c.path;
    EXPECT_EQ(listing.error().kind, ListError::Kind::io) << c.path;
    EXPECT_EQ(listing.error().message, c.message) << c.path;
  }
}

// Runs the listing of `directory` as the user nobody, so that permissions apply.
std::string list_as_nobody(const std::string& directory) {
  return in_child_process([&] {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Doing this in a child leaves the test process with its own rights.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return std::string("setup failed");
    return describe(list_now(directory));
  });
}

TEST(StorageList, RefusedItemsAreCountedAndContributeNothing) {
  // Root is needed for the change of user, and root itself would pass the permission checks that
  // this test relies on.
  ASSERT_EQ(geteuid(), 0u) << "this test drops privileges to the user nobody and needs root";
  TempTree tree;
  tree.file("readable.txt", 3);
  // A child folder that cannot be opened at all.
  tree.folder("locked");
  tree.file("locked/hidden", 1000);
  // A folder deeper down that cannot be opened, beside a readable file.
  tree.folder("nested/locked");
  tree.file("nested/seen", 10);
  tree.file("nested/locked/hidden", 1000);
  // A folder whose names can be read but whose items cannot be reached: each of its two
  // files and its one sub-folder is refused.
  tree.folder("names-only/sub");
  tree.file("names-only/x", 4);
  tree.file("names-only/y", 6);
  ASSERT_EQ(chmod(tree.path("locked").c_str(), 0000), 0);
  ASSERT_EQ(chmod(tree.path("nested/locked").c_str(), 0000), 0);
  // Mode 0444 grants reading the names but not the search permission needed to reach the items,
  // unlike 0000, which blocks opening the folder as well.
  ASSERT_EQ(chmod(tree.path("names-only").c_str(), 0444), 0);

  const std::string outcome = list_as_nobody(tree.root());
  const std::string& root = tree.canonical();
  const std::string parent = std::filesystem::path(root).parent_path().string();
  // Skipped is 1 for locked, 1 for nested/locked and 3 for the items of names-only, making 5. The
  // total is 10 + 3 = 13. Refused folders remain in the list with 0 bytes.
  const std::string expected = R"({"directory":")" + root + R"(","parent":")" + parent + R"(","total_bytes":13,"skipped":5,"entries":[)" +
                               R"({"name":"nested","directory":")" + root + R"(/nested","kind":"directory","bytes":10},)" +
                               R"({"name":"readable.txt","directory":null,"kind":"file","bytes":3},)" +
                               R"({"name":"locked","directory":")" + root + R"(/locked","kind":"directory","bytes":0},)" +
                               R"({"name":"names-only","directory":")" + root +
                               R"(/names-only","kind":"directory","bytes":0}]})";
  EXPECT_EQ(outcome, expected);

  // The comparison above is an EXPECT, so the permissions are restored even when it fails.
  chmod(tree.path("locked").c_str(), 0755);
  chmod(tree.path("nested/locked").c_str(), 0755);
  chmod(tree.path("names-only").c_str(), 0755);
}

TEST(StorageList, TheRootHasNoParent) {
  TempTree tree;
  tree.folder("etc");
  tree.file("etc/conf", 6);
  tree.file("top", 1);
  // The tree becomes the root of a child process, whose listing of "/" is then known exactly.
  const std::string outcome = in_child_process([&] {
    // Changing the root needs a privilege that an ordinary user lacks; a new user namespace grants
    // it within that namespace, where the system permits creating one.
    if (geteuid() != 0 && unshare(CLONE_NEWUSER) != 0) return std::string("no way to change the root");
    // chroot leaves the working directory where it was, so chdir is needed to move it inside the
    // new root.
    if (chroot(tree.root().c_str()) != 0 || chdir("/") != 0) return std::string("chroot failed");
    return describe(list_now("/"));
  });
  // Child paths under the root must have a single slash, `/etc` and not `//etc`, and the total is
  // 6 + 1 = 7.
  EXPECT_EQ(outcome,
            R"({"directory":"/","parent":null,"total_bytes":7,"skipped":0,"entries":[)"
            R"({"name":"etc","directory":"/etc","kind":"directory","bytes":6},)"
            R"({"name":"top","directory":null,"kind":"file","bytes":1}]})");
}

TEST(StorageList, MountPointsAreLeftOutLikeLinks) {
  ASSERT_EQ(geteuid(), 0u) << "this test mounts file systems in a private mount namespace and needs root";
  TempTree tree;
  tree.file("plain", 1);
  tree.folder("tmpfs");
  tree.folder("bound");
  tree.folder("sub/inner-mount");
  tree.file("sub/seen", 2);
  tree.folder("source");
  tree.file("source/data", 20);
  const std::string outcome = in_child_process([&] {
    // A new mount namespace can still pass mounts on to the one it was copied from. Marking the
    // whole tree private stops that, and must come before the first mount below.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("no private mount namespace");
    }
    for (const char* target : {"tmpfs", "sub/inner-mount"}) {
      if (mount("tmpfs", tree.path(target).c_str(), "tmpfs", 0, nullptr) != 0) return std::string("mount failed");
      // Written after the mount, the file lands on the new file system and not in the folder
      // beneath it. Its 300 bytes would show in the totals if the walk went in.
      tree.file(std::string(target) + "/on-tmpfs", 300);
    }
    // A bind mount of a folder of the same file system is a mount point as well.
    if (mount(tree.path("source").c_str(), tree.path("bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string("bind mount failed");
    }
    return describe(list_now(tree.root()));
  });
  const std::string& root = tree.canonical();
  const std::string parent = std::filesystem::path(root).parent_path().string();
  // The total is 20 + 2 + 1 = 23: source counts once, through its own folder, and nothing comes
  // from the mounts. They are left out on purpose, so skipped stays 0.
  EXPECT_EQ(outcome, R"({"directory":")" + root + R"(","parent":")" + parent + R"(","total_bytes":23,"skipped":0,"entries":[)" +
                         R"({"name":"source","directory":")" + root + R"(/source","kind":"directory","bytes":20},)" +
                         R"({"name":"sub","directory":")" + root + R"(/sub","kind":"directory","bytes":2},)" +
                         R"({"name":"plain","directory":null,"kind":"file","bytes":1}]})");
}

TEST(StorageList, ASetCancelFlagStopsBeforeTheFirstItem) {
  TempTree tree;
  tree.file("f", 1);
  // The flag is set before the call, so even a tiny tree must give an error instead of a listing.
  const std::atomic<bool> cancel{true};
  auto listing = list(tree.root(), cancel);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().kind, ListError::Kind::interrupted);
  EXPECT_EQ(listing.error().message, "Analyse annulée.");
}

TEST(StorageList, CancellingFromAnotherThreadStopsTheWalk) {
  TempTree tree;
  constexpr int folders = 100;
  constexpr int files_per_folder = 100;
  for (int f = 0; f < folders; ++f) {
    tree.folder("d" + std::to_string(f));
    for (int i = 0; i < files_per_folder; ++i) tree.file("d" + std::to_string(f) + "/" + std::to_string(i), 1);
  }
  // The flag is set while the listing runs on its own thread. Should the listing win the
  // race and finish first, it must then be complete, and the attempt is made again.
  int interrupted = 0;
  for (int attempt = 0; attempt < 10 && interrupted == 0; ++attempt) {
    std::atomic<bool> cancel{false};
    // The async policy forces a separate thread; a deferred call would start in get(), after the
    // flag was set. The flag is declared before the future, whose destructor waits for the task,
    // so the reference stays valid throughout.
    auto running = std::async(std::launch::async, [&] { return list(tree.root(), cancel); });
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    cancel.store(true);
    auto listing = running.get();
    if (listing) {
      // A listing returned after the flag was set must hold the full 100 * 100 = 10000 bytes; a
      // partial result passed off as success fails here.
      EXPECT_EQ(listing->total_bytes, std::uint64_t{folders * files_per_folder});
      continue;
    }
    EXPECT_EQ(listing.error().kind, ListError::Kind::interrupted);
    EXPECT_EQ(listing.error().message, "Analyse annulée.");
    ++interrupted;
  }
  // The loop ends at the first interruption, so the count is 1, or 0 if the listing finished first
  // in ten attempts.
  EXPECT_EQ(interrupted, 1);
}

TEST(StorageList, ParentOfACanonicalPath) {
  // The parent is absent for the root and when its own text is not valid UTF-8. An invalid byte in
  // the last component does no harm, since that component is cut off: `/a/b\xFF` gives `/a`.
  const struct {
    std::string path;
    std::optional<std::string> parent;
  } cases[] = {
      {"/", std::nullopt},
      {"/usr", "/"},
      {"/usr/share", "/usr"},
      {"/a\xFF/b", std::nullopt},
      {"/a/b\xFF", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
}

TEST(StorageList, SumsStayAtTheLargestValue) {
  EXPECT_EQ(saturating_add(u64_max - 1, 1), u64_max);
  // Plain unsigned addition would wrap to 0 here, while the case above reaches the largest value
  // exactly, without clamping.
  EXPECT_EQ(saturating_add(u64_max - 1, 2), u64_max);
  EXPECT_EQ(saturating_add(u64_max, u64_max), u64_max);
  EXPECT_EQ(saturating_add(40, 2), 42u);
}

TEST(StorageList, ReadEntryCountsErrorsAndDropsLinks) {
  std::uint64_t skipped = 0;
  // An empty result has two meanings that only the counter tells apart: an error adds 1 to
  // skipped, while a link leaves it unchanged.
  EXPECT_FALSE(read_entry(Result<platform::Item>(fail("Permission denied")), skipped));
  EXPECT_EQ(skipped, 1u);
  EXPECT_FALSE(read_entry(platform::Item{"l", platform::ItemKind::link, 0}, skipped));
  EXPECT_EQ(skipped, 1u);
  auto kept = read_entry(platform::Item{"f", platform::ItemKind::file, 9}, skipped);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->name, "f");
  EXPECT_EQ(kept->length, 9u);
  EXPECT_EQ(skipped, 1u);
}

TEST(StorageList, DepthIsNotBoundedByTheDescriptorLimit) {
  // 1,900 levels, each holding a 10-byte file, the folder of the next level and three empty
  // folders (named after the level, so that the order in which a level lists them varies):
  // a folder listed before the next level is still pending while the walk goes down. The
  // walk runs with the usual limit of 1,024 open descriptors.
  // The levels are made through the descriptor of the level above, so that no call resolves
  // the whole path, which costs time in the square of the depth.
  TempTree tree;
  constexpr int levels = 1900;
  int above = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(above, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(mkdirat(above, "d", 0755), 0) << level;
    const int here = openat(above, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(above);
    ASSERT_GE(here, 0) << level;
    above = here;
    const int file = openat(here, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << level;
    // The result is kept so that the file can be closed before a failing ASSERT leaves the test.
    const bool written = write(file, "0123456789", 10) == 10;
    close(file);
    ASSERT_TRUE(written) << level;
    for (const char* sibling : {"a", "b", "c"}) {
      ASSERT_EQ(mkdirat(here, (sibling + std::to_string(level)).c_str(), 0755), 0) << level;
    }
  }
  close(above);
  const std::string outcome = in_child_process([&] {
    // The limit applies to the whole process, and lowering the hard limit cannot be undone without
    // privilege, so it is set in the child.
    const rlimit limit{1024, 1024};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
    std::atomic<bool> cancel{false};
    auto listing = list(tree.root(), cancel);
    if (!listing) return listing.error().message;
    return std::to_string(listing->total_bytes) + " bytes, " + std::to_string(listing->skipped) + " skipped";
  });
  // 1900 levels of 10 bytes make 19000. A walk holding one descriptor per level would run out at
  // 1,024, well before the bottom.
  EXPECT_EQ(outcome, "19000 bytes, 0 skipped");
}

}  // namespace
}  // namespace zirtavo::storage
