/*
 * Carries an ATA command to a disk inside a SCSI command and brings back its sector or registers.
 * send has command_block lay out the 16 bytes, issues them through SG_IO and gives the returned
 * sense bytes to registers_from_sense. A non-data command asks for its registers, so its success
 * arrives as a check condition, which send has to tell apart from a real error.
 */
#include "platform/linux/ata_pass_through.hpp"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>

namespace zirtavo::platform::linux_ata {

namespace {

constexpr std::uint8_t ata_pass_through_16 = 0x85;
constexpr std::uint8_t protocol_non_data = 3;
constexpr std::uint8_t protocol_pio_in = 4;
constexpr std::uint8_t check_condition = 0x02;
constexpr std::uint8_t recovered_error = 0x01;

}  // namespace

std::array<std::uint8_t, 16> command_block(const AtaCommand& c) {
  std::array<std::uint8_t, 16> cdb{};
  cdb[0] = ata_pass_through_16;
  if (c.reads_sector) {
    cdb[1] = protocol_pio_in << 1;
    // T_DIR from the device, BYT_BLOK in blocks, T_LENGTH in the sector count field.
    cdb[2] = 0x08 | 0x04 | 0x02;
  } else {
    // The protocol field starts at bit 1, so 3 is stored as 6; bit 0 stays clear, which marks a
    // 28-bit command.
    cdb[1] = protocol_non_data << 1;
    cdb[2] = 0x20;  // CK_COND: the registers come back in the sense data
  }
  // Only the low byte of each register is filled; the bytes between them are the high halves that
  // 48-bit commands use.
  cdb[4] = c.features;
  cdb[6] = c.count;
  cdb[8] = c.lba_low;
  cdb[10] = c.lba_mid;
  cdb[12] = c.lba_high;
  cdb[14] = c.command;
  return cdb;
}

std::optional<AtaRegisters> registers_from_sense(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (code == 0x72 || code == 0x73) {
    if (sense.size() < 8) return std::nullopt;
    // The end is the smaller of the length the device claims and the bytes really received. With
    // sense[7] = 14 it is 22, so a 14-byte descriptor at 8 just fits and its registers are read
    // from bytes 17 and 19.
    const std::size_t end = std::min<std::size_t>(sense.size(), 8 + std::size_t{sense[7]});
    for (std::size_t at = 8; at + 2 <= end;) {
      const std::size_t length = 2 + std::size_t{sense[at + 1]};
      if (sense[at] == 0x09 && length >= 14 && at + 14 <= end) {
        return AtaRegisters{sense[at + 9], sense[at + 11]};
      }
      // The length is at least 2, so the walk advances even over an empty descriptor.
      at += length;
    }
    return std::nullopt;
  }
  if (code == 0x70 || code == 0x71) {
    // ASC 00h ASCQ 1Dh: "ATA pass through information available".
    if (sense.size() < 14 || sense[12] != 0x00 || sense[13] != 0x1D) return std::nullopt;
    return AtaRegisters{sense[10], sense[11]};
  }
  return std::nullopt;
}

tl::expected<AtaAnswer, int> send(int fd, const AtaCommand& command, unsigned timeout_ms) {
  auto cdb = command_block(command);
  std::array<std::uint8_t, 64> sense{};
  AtaAnswer answer;
  std::array<std::uint8_t, 512> sector{};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmd_len = cdb.size();
  io.cmdp = cdb.data();
  io.mx_sb_len = sense.size();
  io.sbp = sense.data();
  io.timeout = timeout_ms;
  if (command.reads_sector) {
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.dxfer_len = sector.size();
    io.dxferp = sector.data();
  } else {
    io.dxfer_direction = SG_DXFER_NONE;
  }
  if (::ioctl(fd, SG_IO, &io) != 0) return tl::unexpected(errno);
  // The ioctl can succeed although the transport failed; that shows only here.
  if (io.host_status != 0) return tl::unexpected(EIO);
  // Only the bytes the kernel reports as written count as sense data.
  const std::span<const std::uint8_t> got(sense.data(), std::min<std::size_t>(io.sb_len_wr, sense.size()));
  if (io.status == check_condition) {
    // Only the answer CK_COND asked for is a success: a recovered error carrying the registers.
    const std::uint8_t key = got.size() > 2 ? ((got[0] & 0x7F) >= 0x72 ? got[1] : got[2]) & 0x0F : 0xFF;
    answer.registers = registers_from_sense(got);
    if (key != recovered_error || !answer.registers) return tl::unexpected(EIO);
  } else if (io.status != 0) {
    return tl::unexpected(EIO);
  } else {
    answer.registers = registers_from_sense(got);
  }
  if (command.reads_sector) {
    // After a short transfer the rest of the buffer would still be the initial zeros, not data
    // from the disk.
    if (io.resid != 0) return tl::unexpected(EIO);
    answer.sector.assign(reinterpret_cast<const char*>(sector.data()), sector.size());
  }
  return answer;
}

}  // namespace zirtavo::platform::linux_ata
