#pragma once
// The check of folder paths that arrive from the dashboard's browser before anything touches the
// file system: a local folder path by the Windows rules, with no device namespace, network share
// or reserved device name in it, and no U+0000. The same rules apply on every platform, so a path accepted on
// one is accepted on the other.

#include <string_view>

#include "core/result.hpp"

namespace zirtavo {

// Nothing when `path` is acceptable; otherwise the reply's message: "Chemin vide." or
// "Utilise un chemin de dossier Windows local, sans nom de périphérique.". Relative paths are
// accepted (they are resolved later against the working directory).
Result<void> validate_browser_path(std::string_view path);

}  // namespace zirtavo
