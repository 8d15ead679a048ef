#include "paths/browser_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zirtavo {
namespace {

using namespace std::string_literals;

constexpr const char* not_local = "Utilise un chemin de dossier Windows local, sans nom de périphérique.";

struct Case {
  std::string path;
  const char* error;  // nullptr when accepted
};

TEST(BrowserPath, AcceptsLocalFoldersAndRefusesDevicesAndShares) {
  const Case cases[] = {
      {"", "Chemin vide."},
      // Accepted: drives, their extended-length form, relative and dotted paths, near-misses of
      // reserved names.
      {"C:\\Temp", nullptr},
      {"C:", nullptr},
      {"c:/Users/tech/Documents", nullptr},
      {"D:relative\\folder", nullptr},
      {"\\\\?\\C:\\Users\\tech", nullptr},
      {"\\\\?\\C:", nullptr},
      {".", nullptr},
      {"..\\..\\x", nullptr},
      {"\\Windows\\Temp", nullptr},
      {"/home/tech/Téléchargements", nullptr},
      {"COM0", nullptr},
      {"console", nullptr},
      {"LPT10", nullptr},
      {"COM⁴", nullptr},
      {"CONIN", nullptr},
      {"auxiliary.log", nullptr},
      {"  .txt", nullptr},
      {"...", nullptr},
      {"C:\\a\\\\b\\", nullptr},
      {"dossier\xFF", nullptr},
      // Refused: reserved device names in any component, in any case, with extensions and
      // trailing white space before the dot.
      {"con.txt", not_local},
      {"C:\\Temp\\con.txt", not_local},
      {"COM1", not_local},
      {"lpt¹", not_local},
      {"Com²\\x", not_local},
      {"lpt³.log", not_local},
      {"aux  .log", not_local},
      {"nul\t.tar.gz", not_local},
      {"PRN\u00A0", not_local},
      {"C:\\x\\CONOUT$", not_local},
      {"conin$.txt", not_local},
      {"C:/data/NUL/sub", not_local},
      {"\\\\?\\C:\\Temp\\aux", not_local},
      // Refused: a colon inside a name (alternate data streams, misplaced drives).
      {"C:\\Temp\\file:stream", not_local},
      {"folder\\D:", not_local},
      // Refused: shares, device namespace, extended-length forms without a drive.
      {"\\\\server\\share", not_local},
      {"\\\\server\\share\\folder", not_local},
      {"//server/share", not_local},
      {"\\/server\\share", not_local},
      {"\\\\.\\COM1", not_local},
      {"\\\\.\\PhysicalDrive0", not_local},
      {"\\\\?\\UNC\\server\\share", not_local},
      {"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\", not_local},
      {"\\\\?\\C:foo", not_local},
      {"\\\\", not_local},
      // Refused: U+0000 anywhere, where the system calls would end the path.
      {"C:\\Temp\0evil"s, not_local},
      {"/tmp\0/etc"s, not_local},
      {"\0"s, not_local},
      {"dossier\0"s, not_local},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<void> result = validate_browser_path(c.path);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace zirtavo
