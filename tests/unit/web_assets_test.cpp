/*
 * Checks that the page files built into the program equal their sources and are served under the
 * right addresses. The expected bytes are read at run time from the ZIRTAVO_ASSETS folder, then
 * compared with the embedded table, with the asset returned for each request target and with the
 * installers catalogue. Editing a source file without rebuilding the embedded copy therefore fails
 * here.
 */
#include "web/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/file_text.hpp"
#include "web/embedded_files.hpp"

namespace zirtavo::web {
namespace {

std::string source_file(const std::string& name) {
  return testing::file_text(std::filesystem::path(ZIRTAVO_ASSETS) / name);
}

TEST(WebAssets, EveryFileIsEmbeddedByteForByte) {
  const char* names[] = {"index.html", "installers.html", "app.js",    "monitoring.js",
                         "session.js", "installers.js",   "style.css", "installers.json"};
  for (const char* name : names) {
    const auto files = embedded_files();
    const auto found = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.name == name; });
    ASSERT_NE(found, files.end()) << name;
    const std::string expected = source_file(name);
    // An empty source would match an empty embedded copy, so emptiness is a failure of its own.
    EXPECT_FALSE(expected.empty()) << name;
    EXPECT_EQ(found->bytes, expected) << name;
  }
}

TEST(WebAssets, StaticTableMapsTargetsToFilesAndTypes) {
  struct Entry {
    const char* target;
    const char* file;
    const char* type;
  };
  const Entry table[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/installers", "installers.html", "text/html; charset=utf-8"},
      {"/app.js", "app.js", "text/javascript; charset=utf-8"},
      {"/monitoring.js", "monitoring.js", "text/javascript; charset=utf-8"},
      {"/session.js", "session.js", "text/javascript; charset=utf-8"},
      {"/installers.js", "installers.js", "text/javascript; charset=utf-8"},
      {"/style.css", "style.css", "text/css; charset=utf-8"},
  };
  for (const Entry& entry : table) {
    const auto asset = static_asset(entry.target);
    ASSERT_TRUE(asset) << entry.target;
    EXPECT_EQ(asset->content_type, entry.type) << entry.target;
    EXPECT_EQ(asset->bytes, source_file(entry.file)) << entry.target;
  }
  // Targets match exactly: a file name, another letter case or an extra slash finds nothing. The
  // catalogue is embedded but has no static target, hence its own accessor below.
  for (const char* other : {"/index.html", "/installers.json", "", "/APP.JS", "/app.js/", "//"}) {
    EXPECT_FALSE(static_asset(other)) << other;
  }
  EXPECT_EQ(installers_catalogue(), source_file("installers.json"));
}

TEST(WebAssets, TheDashboardPageLoadsTheSessionScript) {
  // Both pages need the session script; it is searched for in the bytes as served.
  EXPECT_NE(static_asset("/")->bytes.find("src=\"/session.js\""), std::string_view::npos);
  EXPECT_NE(static_asset("/installers")->bytes.find("src=\"/session.js\""), std::string_view::npos);
}

}  // namespace
}  // namespace zirtavo::web
