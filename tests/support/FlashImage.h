// What the module's flash must hold after a download, built from the file list alone, and a
// reader of the frames the tool sent. Both are written from the protocol's rules, apart from
// the tool's code, so that a test compares two independent accounts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// One frame the tool sent; a block-write frame carries the raw bytes that followed it.
struct SentFrame {
  uint8_t code = 0;
  uint32_t address = 0;  // memory frames
  Bytes data;            // memory-write data, or the raw block of a block write
  Bytes raw;             // the frame's own bytes
};

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline uint32_t Addr(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// Splits the tool's byte stream into frames. Anything that is not a well-formed frame of
// the tool's kind makes it stop and return what it has, with the offset in *bad.
inline std::vector<SentFrame> ParseSent(const Bytes& s, size_t* bad = nullptr) {
  std::vector<SentFrame> frames;
  size_t i = 0;
  if (bad) *bad = SIZE_MAX;
  while (i < s.size()) {
    if (s.size() - i < 4 || s[i] != 0xC0 || s[i + 1] != 0x06 || s[i + 2] < 4 ||
        i + s[i + 2] > s.size()) {
      if (bad) *bad = i;
      break;
    }
    SentFrame f;
    f.code = s[i + 3];
    f.raw.assign(s.begin() + i, s.begin() + i + s[i + 2]);
    const uint8_t* p = s.data() + i;
    if (f.code == 0x03 && f.raw.size() >= 8) {
      f.address = Addr(p + 5);
      f.data.assign(f.raw.begin() + 8, f.raw.end());
    } else if (f.code == 0x07 && f.raw.size() == 7) {
      f.address = Addr(p + 4);
    }
    i += f.raw.size();
    if (f.code == 0x08 && f.raw.size() == 9) {
      f.address = Addr(p + 4);
      const size_t n = (size_t{p[7]} << 8) | p[8];
      if (i + n > s.size()) {
        if (bad) *bad = i;
        break;
      }
      f.data.assign(s.begin() + i, s.begin() + i + n);
      i += n;
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

struct ImageFile {
  uint8_t format = 1;
  Bytes data;             // the bytes the file holds after its data chunk header, to its end
  uint32_t declared = 0;  // the data chunk's declared size
  bool refused = false;
};

// The flash after a complete download of files into a module whose flash held `before`.
// Addresses: first file at 0x2000; a file ends at start + its size (the declared size, or what
// the file holds when that is less), cut at the limit; the
// next file starts at the next page boundary, except after a file that ended inside the first
// block (240 or 32 bytes) of a sector, where it starts right at the end.
inline Bytes ExpectedImage(Bytes image, const std::vector<ImageFile>& files,
                           uint32_t limit = 0x7FFFFF, uint32_t firstBlock = 240) {
  auto eraseSector = [&](uint32_t a) {
    for (uint32_t i = 0; i < 4096 && a + i < image.size(); ++i) image[a + i] = 0xFF;
  };
  auto put = [&](uint32_t a, const Bytes& b) {
    for (size_t i = 0; i < b.size(); ++i) image[a + i] = b[i];
  };
  auto twice = [](Bytes r) {
    Bytes e = r;
    e.insert(e.end(), r.begin(), r.end());
    return e;
  };
  eraseSector(0x1000);
  const size_t count = files.size() < 255 ? files.size() : 255;
  uint8_t headerSum = static_cast<uint8_t>(count + 6 * 0xFF);
  put(0x1000, twice({headerSum, static_cast<uint8_t>(count), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  uint32_t wa = 0x2000;
  for (size_t n = 0; n < count; ++n) {
    const ImageFile& f = files[n];
    if (f.refused) continue;
    const uint32_t start = wa;
    const uint64_t held = f.data.size() < f.declared ? f.data.size() : f.declared;
    const uint64_t want = uint64_t{start} + held;
    const uint32_t end = want > limit ? limit : static_cast<uint32_t>(want);
    if (start >= limit) {
      // Left out by a full memory: no segment under this number.
      Bytes empty(16, 0x00);
      empty[0] = 0x01;
      put(0x1000 + 16 * static_cast<uint32_t>(n + 1), empty);
      continue;
    }
    Bytes rec = {f.format,           uint8_t(start >> 16), uint8_t(start >> 8), uint8_t(start),
                 uint8_t(end >> 16), uint8_t(end >> 8),    uint8_t(end),        0};
    for (int k = 0; k < 7; ++k) rec[7] = static_cast<uint8_t>(rec[7] + rec[k]);
    put(0x1000 + 16 * static_cast<uint32_t>(n + 1), twice(rec));
    if (end <= start) continue;
    // Every sector the data enters is erased before its first byte is written.
    for (uint32_t sec = (start + 4095) / 4096 * 4096; sec < end; sec += 4096) eraseSector(sec);
    for (uint32_t a = start; a < end; ++a) {
      const size_t k = a - start;
      image[a] = k < f.data.size() ? f.data[k] : 0xFF;
    }
    const uint32_t lastSector = (end - 1) / 4096 * 4096;
    const bool endsInFirstBlock = start <= lastSector && end - lastSector <= firstBlock;
    wa = endsInFirstBlock ? end : (end + 255) / 256 * 256;
    // The last block runs to the end of its page: a file cut by the memory's end supplies its
    // next bytes there; past the file's end the bytes are erased ones and change nothing.
    for (uint32_t a = end; a < wa && a < image.size(); ++a) {
      const size_t k = a - start;
      if (k < held) image[a] = f.data[k];
    }
  }
  for (uint32_t c = static_cast<uint32_t>(count) + 1; c <= 255; ++c) {
    Bytes empty(16, 0x00);
    empty[0] = 0x01;
    put(0x1000 + 16 * c, empty);
  }
  return image;
}

// "" when equal, else where the first difference is and a few bytes around it.
inline std::string FirstDifference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size())
    return "sizes differ: " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    std::ostringstream o;
    o << std::hex << "first difference at 0x" << i << ": got";
    for (size_t k = i; k < i + 8 && k < got.size(); ++k) o << ' ' << int(got[k]);
    o << ", want";
    for (size_t k = i; k < i + 8 && k < want.size(); ++k) o << ' ' << int(want[k]);
    return o.str();
  }
  return "";
}

}  // namespace qvtest
