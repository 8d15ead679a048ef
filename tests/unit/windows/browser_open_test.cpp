// Opening the dashboard's link through the system's opener. Under Wine the opener of web
// links is winebrowser, which runs the first program of its browser list
// (HKCU\Software\Wine\WineBrowser, "Browsers"); the test points it at a recorder script.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/browser.hpp"
#include "platform/random.hpp"
#include "platform/windows/text.hpp"

namespace zirtavo::platform {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t browser_key[] = L"Software\\Wine\\WineBrowser";

// Points winebrowser at the recorder for the test's lifetime, then gives back the list.
class RecordingBrowser {
 public:
  RecordingBrowser() {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, browser_key, L"Browsers", RRF_RT_REG_SZ, nullptr, nullptr, &size) ==
        ERROR_SUCCESS) {
      saved_.resize(size / sizeof(wchar_t));
      RegGetValueW(HKEY_CURRENT_USER, browser_key, L"Browsers", RRF_RT_REG_SZ, nullptr, saved_.data(), &size);
      saved_.resize(wcsnlen(saved_.c_str(), saved_.size()));
      had_value_ = true;
    }
    const std::wstring recorder = windows::wide(ZIRTAVO_LINK_RECORDER);
    status_ = RegSetKeyValueW(HKEY_CURRENT_USER, browser_key, L"Browsers", REG_SZ, recorder.c_str(),
                              static_cast<DWORD>((recorder.size() + 1) * sizeof(wchar_t)));
  }
  ~RecordingBrowser() {
    if (had_value_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, browser_key, L"Browsers", REG_SZ, saved_.c_str(),
                      static_cast<DWORD>((saved_.size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, browser_key, L"Browsers");
    }
  }
  LSTATUS status() const { return status_; }

 private:
  std::wstring saved_;
  bool had_value_ = false;
  LSTATUS status_ = ERROR_SUCCESS;
};

TEST(OpenInBrowser, TheLaunchLinkReachesTheBrowserWholeWithItsToken) {
  RecordingBrowser browser;
  ASSERT_EQ(browser.status(), ERROR_SUCCESS);
  auto token = random_alphanumeric(24);
  ASSERT_TRUE(token) << token.error();
  const std::string link = "http://127.0.0.1:8123/?lang=fr&x=%C3%A9#" + *token;
  // The recorder writes on the build machine's /tmp, which Wine shows as Z:\tmp.
  const fs::path record = fs::path(L"Z:\\tmp") / ("zirtavo-opened-" + *token);
  ASSERT_TRUE(open_in_browser(link).has_value());
  // The opener answers once it has started the browser; the browser runs on its own.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(record)) << "the browser was never started";
  std::string got;
  for (int attempt = 0; attempt < 40 && got != link; ++attempt) {
    std::ifstream in(record, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (got != link) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fs::remove(record);
  EXPECT_EQ(got, link);
}

TEST(OpenInBrowser, AnAddressNoProgramOpensIsRefusedWithTheSystemsReason) {
  const auto opened = open_in_browser("zirtavo-no-such-scheme:page");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "Le système a refusé l’ouverture (" + windows::system_text(ERROR_NO_ASSOCIATION) + ").");
}

}  // namespace
}  // namespace zirtavo::platform
