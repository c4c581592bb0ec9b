// Seeded randomized stream: valid frames mixed with random garbage, fed in random chunks.
// Every frame not overlapped by garbage must come out intact; nothing may crash.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "link/Frames.h"
#include "link/RxRing.h"

using namespace qv;

namespace {

struct Sent {
  Bytes frame;
  bool clean;  // preceded by garbage that cannot reach into it
};

Bytes RandomReply(std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, 5), byte(0, 255);
  // Payloads avoid C0 so that the rest of a frame eaten by garbage cannot start a new one.
  auto b = [&] {
    const uint8_t v = static_cast<uint8_t>(byte(rng));
    return v == 0xC0 ? uint8_t{0xC1} : v;
  };
  const uint8_t five[5] = {b(), b(), b(), b(), b()};
  switch (pick(rng)) {
    case 0:
      return BuildHandshakeReply(b());
    case 1:
      return BuildMemoryReadReply(uint32_t{b()} << 16 | uint32_t{b()} << 8 | b(), five);
    case 2:
      return BuildEraseDoneReply();
    case 3:
      return BuildReportReply(b());
    case 4:
      return BuildKeyPositionReply(b());
    default:
      return BuildRemoteKeyReply(b(), b(), b());
  }
}

}  // namespace

TEST(ScannerFuzz, RandomStreams) {
  static ReceiveRing ring;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255), coin(0, 3), glen(0, 40), chunk(1, 64);
    Bytes stream;
    std::vector<Sent> sent;
    int shadow = 0;  // frames after wild garbage that a pseudo-frame in it may eat into
    for (int i = 0; i < 300; ++i) {
      bool clean = shadow == 0;
      if (shadow > 0) --shadow;
      if (coin(rng) == 0) {
        // Garbage without C0 can never start a frame, so what follows stays clean. Garbage
        // that may hold C0 06 can swallow the next frame: only count it when none appears.
        const bool wild = coin(rng) == 0;
        const int n = glen(rng);
        for (int k = 0; k < n; ++k) {
          uint8_t g = static_cast<uint8_t>(byte(rng));
          if (!wild && g == 0xC0) g = 0x11;
          stream.push_back(g);
        }
        // A pseudo-frame at the end of the garbage consumes at most 13 bytes: it can reach
        // into the next two frames, never further.
        if (wild) {
          clean = false;
          shadow = 1;
        }
      }
      Bytes f = RandomReply(rng);
      stream.insert(stream.end(), f.begin(), f.end());
      sent.push_back({f, clean});
    }

    ring.Clear();
    std::vector<Bytes> found;
    size_t pos = 0;
    int idle = 0;
    while (pos < stream.size() || idle < 3) {
      if (pos < stream.size()) {
        const size_t n = std::min<size_t>(chunk(rng), stream.size() - pos);
        for (size_t k = 0; k < n; ++k) ring.Append(stream[pos + k]);
        pos += n;
      }
      // Like the poll, but drain everything buffered.
      for (;;) {
        const uint8_t code = ring.Scan();
        if (code == NoFrame) break;
        const uint32_t len = ConsumedLength(code);
        if (len > 1 && ring.count >= len) {
          Bytes f;
          for (uint32_t k = 0; k < len; ++k) f.push_back(ring.Peek(k));
          found.push_back(f);
        }
        ring.Consume(len);
      }
      idle = pos < stream.size() ? 0 : idle + 1;
    }

    // Every clean frame appears among the found ones, in order.
    size_t j = 0;
    for (const Sent& s : sent) {
      if (!s.clean) continue;
      while (j < found.size() && found[j] != s.frame) ++j;
      ASSERT_LT(j, found.size()) << "a clean frame was lost";
      ++j;
    }
    EXPECT_LE(ring.count, kRingSize);
  }
}
