/*
 * Simulates a flash memory chip in RAM. Cells start erased at 0xFF, erasing sets a whole sector
 * back to 0xFF, and programming can only clear bits. Each erase or program needs writeEnabled_ set
 * beforehand and clears it, whether or not the attempt then succeeds. Programming wraps inside one
 * page. The contents can be loaded from an image file and saved to one, where the save replaces
 * the file by renaming a finished temporary copy.
 */
#include "sim/FlashModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

// Whole sectors, at least one, at most what 24-bit addresses reach.
uint32_t UsableSize(uint32_t size) {
  if (size == 0) size = kSectorSize;
  if (size > FlashModel::kMaxSize) size = FlashModel::kMaxSize;
  // Rounds up to whole sectors: a request one byte larger than a sector yields two sectors.
  return (size + kSectorSize - 1) / kSectorSize * kSectorSize;
}

}  // namespace

FlashModel::FlashModel(uint32_t size) : cells_(UsableSize(size), 0xFF) {}

void FlashModel::EraseAll() {
  std::fill(cells_.begin(), cells_.end(), 0xFF);
  writeEnabled_ = false;
}

FlashResult FlashModel::EraseSector(uint32_t address) {
  if (!writeEnabled_) return FlashResult::NotEnabled;
  // Cleared before the range check, so an out-of-range erase still uses up the write enable.
  writeEnabled_ = false;
  if (address >= Size()) return FlashResult::OutOfRange;
  // The mask takes the address down to its sector start, which needs kSectorSize to be a power of
  // two. Because Size is a multiple of the sector size, the whole sector lies inside cells_.
  const uint32_t base = address & ~(kSectorSize - 1);
  std::fill(cells_.begin() + base, cells_.begin() + base + kSectorSize, 0xFF);
  return FlashResult::Ok;
}

FlashResult FlashModel::BeginProgram(uint32_t address) {
  if (!writeEnabled_) return FlashResult::NotEnabled;
  writeEnabled_ = false;
  if (address >= Size()) return FlashResult::OutOfRange;
  return FlashResult::Ok;
}

void FlashModel::ProgramByte(uint32_t address, size_t i, uint8_t data) {
  // The size is a multiple of the page size, so the whole page of an in-range address is in range.
  if (address >= Size()) return;
  // Keeps the page bits of address and wraps the offset within the page: starting two bytes before
  // a page end, i = 3 lands on the page's second byte.
  const uint32_t cell =
      (address & ~(kPageSize - 1)) | static_cast<uint32_t>((address + i) & (kPageSize - 1));
  // AND only clears bits, so programming 0x0F over 0xF0 leaves 0x00 until the sector is erased.
  cells_[cell] &= data;
}

FlashResult FlashModel::Program(uint32_t address, const uint8_t* data, size_t n) {
  const FlashResult r = BeginProgram(address);
  if (r != FlashResult::Ok) return r;
  // All bytes share one latch check; more than a page's worth wraps and ANDs over bytes this same
  // call already programmed.
  for (size_t i = 0; i < n; ++i) ProgramByte(address, i, data[i]);
  return FlashResult::Ok;
}

uint8_t FlashModel::Read(uint32_t address) const {
  return address < Size() ? cells_[address] : 0xFF;
}

Bytes FlashModel::Read(uint32_t address, size_t n) const {
  Bytes out(n, 0xFF);
  for (size_t i = 0; i < n; ++i) {
    // Summed in 64 bits so an address near 2^32 cannot wrap back into range; cells past the end
    // read as 0xFF.
    const uint64_t a = static_cast<uint64_t>(address) + i;
    if (a < Size()) out[i] = cells_[a];
  }
  return out;
}

bool FlashModel::LoadImage(const std::string& path, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // A missing image means a blank flash, not an error.
    if (errno == ENOENT) {
      std::fill(cells_.begin(), cells_.end(), 0xFF);
      return true;
    }
    if (error) *error = "cannot open image " + path + ": " + std::strerror(errno);
    return false;
  }
  // A shorter file leaves the tail erased. Loading into a separate buffer and swapping only on
  // success keeps the old contents after any failure.
  Bytes loaded(cells_.size(), 0xFF);
  const size_t got = std::fread(loaded.data(), 1, loaded.size(), f);
  const bool readError = std::ferror(f) != 0;
  // A full read followed by one more byte means the file is larger than the flash.
  const bool larger = !readError && got == loaded.size() && std::fgetc(f) != EOF;
  std::fclose(f);
  if (readError) {
    if (error) *error = "cannot read image " + path;
    return false;
  }
  if (larger) {
    if (error) {
      *error = "image " + path + " is larger than the flash (" + std::to_string(cells_.size()) +
               " bytes); give a larger --flash-size";
    }
    return false;
  }
  cells_.swap(loaded);
  return true;
}

bool FlashModel::SaveImage(const std::string& path, std::string* error) const {
  return SaveImage(cells_, path, error);
}

bool FlashModel::SaveImage(const Bytes& cells, const std::string& path, std::string* error) {
  static std::atomic<unsigned> serial{0};
  // The process id and a per-process counter make the temporary name distinct, and O_EXCL refuses
  // an existing file, so two saves never share a temporary.
  const std::string tmp =
      path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
  auto fail = [&](const std::string& what) {
    if (error) *error = what + " " + path + ": " + std::strerror(errno);
    return false;
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail("cannot write image");
  size_t done = 0;
  while (done < cells.size()) {
    // write may store fewer bytes than asked or be interrupted; the loop continues from done until
    // all bytes are out.
    const ssize_t n = ::write(fd, cells.data() + done, cells.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved across close and unlink so the message names the write's own cause.
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = e;
      return fail("cannot write image");
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return fail("cannot write image");
  }
  // The temporary sits beside path, so rename replaces the image in one step and a reader sees
  // either the old file or the new one.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return fail("cannot replace image");
  }
  return true;
}

}  // namespace qv
