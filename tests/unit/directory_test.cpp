/*
 * Checks against real files how a Directory lists its items, opens a child and gets back to a
 * parent, and how canonical_path resolves a path. Each test builds its own TempTree. Opening a
 * child or parent answers in two layers: the outer result carries an error text, and a good outer
 * result with nothing inside means the request was refused, so tests check the outer layer first.
 */
#include <sys/stat.h>

#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "platform/directory.hpp"
#include "support/storage_tree.hpp"

namespace zirtavo::platform {
namespace {

using testing::TempTree;

// Every item of `folder` by name, read to the end.
std::map<std::string, Result<Item>> read_all(Directory& folder) {
  std::map<std::string, Result<Item>> items;
  int errors = 0;
  // An empty next() ends the loop, while a failed item does not: it is stored as "error 1", "error
  // 2" and so on, and still counts in the map's size.
  while (auto next = folder.next()) {
    // The name is copied out here because the next line moves the item away.
    const std::string name = *next ? (*next)->name : "error " + std::to_string(++errors);
    items.emplace(name, std::move(*next));
  }
  return items;
}

TEST(Directory, ItemsCarryTheirKindAndFileLength) {
  TempTree tree;
  tree.file("text", 12);
  // The length is above 2^32 (4294967296), so one cut to 32 bits would show up as 705032704.
  tree.sparse_file("sparse", 5'000'000'000ull);
  tree.folder("folder");
  tree.link("link-to-file", tree.path("text"));
  tree.link("link-to-folder", tree.path("folder"));
  ASSERT_EQ(mkfifo(tree.path("pipe").c_str(), 0644), 0);

  auto folder = Directory::open(tree.root());
  ASSERT_TRUE(folder) << folder.error();
  const auto items = read_all(*folder);
  // Links are reported as themselves: "link-to-file" has length 0, not the 12 bytes of its target.
  // A pipe counts as a file of length 0.
  const struct {
    std::string name;
    ItemKind kind;
    std::uint64_t length;
  } expected[] = {
      {"text", ItemKind::file, 12},
      {"sparse", ItemKind::file, 5'000'000'000ull},
      {"folder", ItemKind::directory, 0},
      {"link-to-file", ItemKind::link, 0},
      {"link-to-folder", ItemKind::link, 0},
      {"pipe", ItemKind::file, 0},
  };
  ASSERT_EQ(items.size(), std::size(expected));  // "." and ".." never appear
  for (const auto& e : expected) {
    const auto found = items.find(e.name);
    ASSERT_NE(found, items.end()) << e.name;
    ASSERT_TRUE(found->second) << e.name << ": " << found->second.error();
    EXPECT_EQ(found->second->kind, e.kind) << e.name;
    EXPECT_EQ(found->second->length, e.length) << e.name;
  }
  // Reading on after the end still gives nothing.
  EXPECT_FALSE(folder->next());
}

TEST(Directory, OpenChildRefusesLinksAndFiles) {
  TempTree tree;
  tree.folder("real");
  tree.file("real/inside", 3);
  tree.file("plain", 1);
  tree.link("link", tree.path("real"));
  auto folder = Directory::open(tree.root());
  ASSERT_TRUE(folder) << folder.error();

  auto real = folder->open_child("real");
  ASSERT_TRUE(real) << real.error();
  ASSERT_TRUE(*real);
  const auto inside = read_all(**real);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside.at("inside")->length, 3u);

  // Both names exist, so the call succeeds with nothing inside; only the missing name below is an
  // error.
  for (const char* name : {"link", "plain"}) {
    auto child = folder->open_child(name);
    ASSERT_TRUE(child) << name << ": " << child.error();
    EXPECT_FALSE(*child) << name;
  }
  auto missing = folder->open_child("missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Directory, AParentIsReachedOnlyWhileItIsTheSameFolder) {
  TempTree tree;
  tree.folder("a/b");
  tree.folder("c");
  auto a = Directory::open(tree.path("a"));
  auto c = Directory::open(tree.path("c"));
  ASSERT_TRUE(a && c);
  auto b = a->open_child("b");
  ASSERT_TRUE(b && *b);
  EXPECT_FALSE(a->identity() == c->identity());

  auto parent = (**b).open_parent(a->identity());
  ASSERT_TRUE(parent) << parent.error();
  ASSERT_TRUE(*parent);
  EXPECT_TRUE((**parent).identity() == a->identity());
  // Its parent is "a", not "c".
  auto other = (**b).open_parent(c->identity());
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(*other);
  // Once "b" has moved into "c", its old parent is no longer reached through it.
  ASSERT_EQ(rename(tree.path("a/b").c_str(), tree.path("c/b").c_str()), 0);
  // The handle to "b" was opened before the rename and is used again without reopening.
  auto moved = (**b).open_parent(a->identity());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(*moved);
  auto now = (**b).open_parent(c->identity());
  ASSERT_TRUE(now && *now);
}

TEST(Directory, OpeningSomethingElseFailsWithTheSystemText) {
  TempTree tree;
  tree.file("plain", 1);
  auto file = Directory::open(tree.path("plain"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "Not a directory");
  auto missing = canonical_path(tree.path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Directory, CanonicalPathResolvesLinksAndDots) {
  TempTree tree;
  tree.folder("a/b");
  tree.link("l", "a/b");
  // "l" leads to a/b, ".." goes up to a, then "b" gives a/b. Dropping "l/.." as plain text would
  // give "/b", which does not exist.
  auto path = canonical_path(tree.root() + "/l/../b/./");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, tree.canonical() + "/a/b");
}

}  // namespace
}  // namespace zirtavo::platform
