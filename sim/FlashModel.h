// The module's serial NOR flash: erased to 0xFF in 4096-byte sectors, programmed in pages of
// 256 bytes where programming can only clear bits, and nothing is erased or programmed
// without a preceding write-enable (the latch is used up by each erase and each program).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/Frames.h"

namespace qv {

enum class FlashResult {
  Ok,
  NotEnabled,  // no write-enable before the erase or program: ignored
  OutOfRange,  // address at or beyond the flash size: ignored
};

class FlashModel {
 public:
  static constexpr uint32_t kDefaultSize = 8u << 20;
  static constexpr uint32_t kMaxSize = 1u << 24;  // 24-bit addresses

  // size is taken in whole sectors (rounded up), one sector at least and kMaxSize at most.
  explicit FlashModel(uint32_t size = kDefaultSize);

  uint32_t Size() const { return static_cast<uint32_t>(cells_.size()); }
  const Bytes& Contents() const { return cells_; }

  void WriteEnable() { writeEnabled_ = true; }
  bool WriteEnabled() const { return writeEnabled_; }
  // Power loss: the latch does not survive it, the cells do.
  void PowerCycle() { writeEnabled_ = false; }

  // Every cell back to 0xFF, as a module fresh from the factory.
  void EraseAll();
  // Erases the sector holding address (rounded down to its sector).
  FlashResult EraseSector(uint32_t address);

  // A page program in two steps, so that a block arriving over many reads can be stored as
  // it comes: BeginProgram checks and uses up the latch; ProgramByte stores byte i of the
  // program begun at address, wrapping inside the page: (address & ~0xFF) | ((address + i) & 0xFF).
  FlashResult BeginProgram(uint32_t address);
  void ProgramByte(uint32_t address, size_t i, uint8_t data);
  // Both steps for data in hand.
  FlashResult Program(uint32_t address, const uint8_t* data, size_t n);

  // Bytes beyond the flash read as 0xFF.
  uint8_t Read(uint32_t address) const;
  Bytes Read(uint32_t address, size_t n) const;

  // Loads an image file: a missing file leaves the flash erased, a shorter one is padded with
  // 0xFF; a file larger than the flash is refused rather than cut.
  bool LoadImage(const std::string& path, std::string* error);
  // Writes the whole flash to path through a temporary file and a rename, so that a failed
  // write never leaves a half image in place of the old one.
  bool SaveImage(const std::string& path, std::string* error) const;
  static bool SaveImage(const Bytes& cells, const std::string& path, std::string* error);

 private:
  Bytes cells_;
  bool writeEnabled_ = false;
};

}  // namespace qv
