#pragma once
// ATA commands sent through the SCSI layer (SG_IO with the 16-byte ATA PASS-THROUGH command),
// as libata and most USB bridges take them, and the register values they answer in sense data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "platform/disk_health.hpp"

namespace zirtavo::platform::linux_ata {

struct AtaCommand {
  std::uint8_t command = 0;
  std::uint8_t features = 0;
  std::uint8_t count = 0;
  std::uint8_t lba_low = 0, lba_mid = 0, lba_high = 0;
  bool reads_sector = false;  // PIO data-in of one 512-byte sector, else non-data
};

// The ATA PASS-THROUGH (16) command block for `command`. A non-data command asks for its
// registers back (CK_COND), which RETURN STATUS needs.
std::array<std::uint8_t, 16> command_block(const AtaCommand& command);

// The LBA mid and high registers in the sense data of a pass-through command: the ATA Status
// Return descriptor of descriptor-format sense (72h/73h), or the fixed format's (70h/71h)
// information and command-specific fields. Nothing for any other sense.
std::optional<AtaRegisters> registers_from_sense(std::span<const std::uint8_t> sense);

// A command's outcome: the sector read (empty for a non-data command) and the registers where
// the sense data held them, or errno (EIO for a command the device refused).
struct AtaAnswer {
  std::string sector;
  std::optional<AtaRegisters> registers;
};
tl::expected<AtaAnswer, int> send(int fd, const AtaCommand& command, unsigned timeout_ms);

}  // namespace zirtavo::platform::linux_ata
