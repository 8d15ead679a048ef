#pragma once
// Which machine this is and which of its boots is running, so that a journal read back later
// tells whether its machine restarted or only the program stopped: the machine's identity
// (Linux /etc/machine-id, Windows the MachineGuid of the cryptography settings) and this
// boot's (Linux the kernel's random boot_id, Windows the time the system says it booted).

#include <filesystem>
#include <optional>
#include <string>

namespace zirtavo::platform {

struct BootIdentity {
  // The system's own texts, trimmed; neither is empty.
  std::string machine;
  std::string boot;

  bool operator==(const BootIdentity&) const = default;
};

// Nothing when the system does not give both (a container without a machine id). The reads
// are of small system files or settings that never block.
std::optional<BootIdentity> boot_identity(const std::filesystem::path& root = "/");

}  // namespace zirtavo::platform
