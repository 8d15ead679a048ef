/*
 * Checks the exact JSON text produced for storage listings and the reading of scan requests from
 * JSON. Listings go through two forms: to_json keeps the declared key order, while to_map sorts
 * the keys, and to_map_text must give the same bytes as dumping that map. sample_listing supplies
 * values that are hard to print and is shared by three of the listing tests. The request tests run
 * tables of inputs through parse_scan_request and compare the directory or the error text.
 */
#include <limits>

#include <gtest/gtest.h>

#include "storage/listing.hpp"

namespace zirtavo::storage {
namespace {

// The quotes in the path force escaping, the largest 64-bit value needs its 20 digits intact where
// a double would round it, and one entry has a folder path while the other has none, which prints
// as null.
Listing sample_listing() {
  Listing listing;
  listing.directory = "/srv/a \"b\"";
  listing.parent = "/srv";
  listing.total_bytes = std::numeric_limits<std::uint64_t>::max();
  listing.skipped = 2;
  listing.entries = {
      Entry{"x", "/srv/a \"b\"/x", EntryKind::directory, std::numeric_limits<std::uint64_t>::max()},
      Entry{"\xEF\xBF\xBD.bin", std::nullopt, EntryKind::file, 0},
  };
  return listing;
}

TEST(ListingJson, CommandLineFormKeepsTheDeclaredKeyOrder) {
  const std::string expected = R"({
  "directory": "/srv/a \"b\"",
  "parent": "/srv",
  "total_bytes": 18446744073709551615,
  "skipped": 2,
  "entries": [
    {
      "name": "x",
      "directory": "/srv/a \"b\"/x",
      "kind": "directory",
      "bytes": 18446744073709551615
    },
    {
      "name": "�.bin",
      "directory": null,
      "kind": "file",
      "bytes": 0
    }
  ]
})";
  EXPECT_EQ(json::dump(to_json(sample_listing()), json::Layout::indented), expected);
}

TEST(ListingJson, EmptyListingAtTheRoot) {
  Listing listing;
  listing.directory = "/";
  EXPECT_EQ(json::dump(to_json(listing), json::Layout::compact),
            R"({"directory":"/","parent":null,"total_bytes":0,"skipped":0,"entries":[]})");
}

// Sorting applies to keys, not to array elements: `x` stays ahead of the `.bin` entry, while
// `bytes` moves to the front of both entry objects.
TEST(ListingJson, GenericMapFormSortsEveryObjectsKeys) {
  EXPECT_EQ(json::dump(to_map(sample_listing()), json::Layout::compact),
            R"({"directory":"/srv/a \"b\"","entries":[)"
            R"({"bytes":18446744073709551615,"directory":"/srv/a \"b\"/x","kind":"directory","name":"x"},)"
            R"({"bytes":0,"directory":null,"kind":"file","name":"�.bin"}],)"
            R"("parent":"/srv","skipped":2,"total_bytes":18446744073709551615})");
}

TEST(ListingJson, TheWrittenMapTextIsTheDumpOfTheMap) {
  Listing awkward;
  awkward.directory = "/srv/\x01tab\tquote\"back\\slash";
  // The explicit length 8 keeps the NUL byte inside the first name; without it the string would
  // end after `nul`.
  awkward.entries = {
      Entry{std::string("nul\0name", 8), std::nullopt, EntryKind::file, 1},
      Entry{"line\nfeed \xE2\x80\xA8", "/srv/line\nfeed", EntryKind::directory, 0},
      Entry{"bad \xFF utf-8 \xC3", std::nullopt, EntryKind::file, 7},
      Entry{"", std::nullopt, EntryKind::file, 0},
  };
  Listing many;
  many.directory = "/big";
  many.parent = "/";
  for (int i = 0; i < 1000; ++i) {
    many.entries.push_back(Entry{"f" + std::to_string(i), std::nullopt, EntryKind::file, 1000u - i});
  }
  Listing root;
  root.directory = "/";
  for (const Listing& listing : {sample_listing(), awkward, many, root}) {
    EXPECT_EQ(to_map_text(listing), json::dump(to_map(listing), json::Layout::compact)) << listing.directory;
  }
}

TEST(ScanRequestReading, AcceptsExactlyTheOneKeyOrAOneElementArray) {
  const struct {
    std::string text;
    std::string directory;
  } accepted[] = {
      {R"({"directory":"C:\\Users"})", "C:\\Users"},
      {R"( { "directory" : "/home/é" } )", "/home/é"},
      {R"(["/tmp"])", "/tmp"},
      {R"({"directory":""})", ""},
  };
  for (const auto& c : accepted) {
    auto request = parse_scan_request(c.text);
    ASSERT_TRUE(request) << c.text << ": " << request.error();
    EXPECT_EQ(request->directory, c.directory) << c.text;
  }
}

// Columns count from 1 and point at the last character read: in the duplicate case the second
// key's closing quote is the 28th character, and in `{}` the brace is the 2nd.
TEST(ScanRequestReading, RefusesEverythingElse) {
  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {R"({"directory":"a","directory":"b"})", "duplicate field `directory` at line 1 column 28"},
      {R"({"directory":"a","x":1})", "unknown field `x`, expected `directory` at line 1 column 20"},
      {R"({"Directory":"a"})", "unknown field `Directory`, expected `directory`"},
      {R"({})", "missing field `directory` at line 1 column 2"},
      {R"({"directory":null})", "invalid type: null, expected a string"},
      {R"({"directory":5})", "invalid type: integer `5`, expected a string"},
      {R"([])", "invalid length 0, expected struct ScanRequest with 1 element"},
      {R"(["a","b"])", "invalid length 2, expected struct ScanRequest with 1 element"},
      {R"([5])", "expected a string"},
      {R"("a")", "expected struct ScanRequest"},
      {R"({"directory":"a"} x)", "at line 1 column"},
      {R"({"directory":"a")", "at line 1 column"},
  };
  for (const auto& c : refused) {
    auto request = parse_scan_request(c.text);
    ASSERT_FALSE(request) << c.text;
    // A substring match lets a row give just the part of the message that matters, such as a
    // position without its column number.
    EXPECT_NE(request.error().find(c.message), std::string::npos) << c.text << ": " << request.error();
  }
}

}  // namespace
}  // namespace zirtavo::storage
