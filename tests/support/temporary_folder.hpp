#pragma once
// A fresh, uniquely named folder for a test, made with the standard library alone so that
// the same test builds on every platform.

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zirtavo::testing {

// Creates `base`/`prefix` followed by six random letters and digits; a name that already
// exists is never reused.
inline std::filesystem::path make_temporary_folder(const std::filesystem::path& base, const std::string& prefix) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += alphabet[pick(entropy)];
    const std::filesystem::path path = base / name;
    std::error_code error;
    if (std::filesystem::create_directory(path, error)) return path;
    if (error) throw std::runtime_error("cannot create " + path.string() + ": " + error.message());
  }
  throw std::runtime_error("no free folder name under " + base.string());
}

}  // namespace zirtavo::testing
