#include "platform/boot_identity.hpp"

#include "platform/linux/system_files.hpp"

namespace zirtavo::platform {

std::optional<BootIdentity> boot_identity(const std::filesystem::path& root) {
  // Both files hold one line: 32 hexadecimal digits, and a UUID that changes at every boot.
  const auto machine = linux_files::read_line(linux_files::under(root, "/etc/machine-id"));
  const auto boot = linux_files::read_line(linux_files::under(root, "/proc/sys/kernel/random/boot_id"));
  if (!machine || !boot) return std::nullopt;
  const std::string_view machine_text = linux_files::trim(*machine);
  const std::string_view boot_text = linux_files::trim(*boot);
  if (machine_text.empty() || boot_text.empty()) return std::nullopt;
  return BootIdentity{std::string(machine_text), std::string(boot_text)};
}

}  // namespace zirtavo::platform
