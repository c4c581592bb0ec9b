// Pipelined memory reads against the simulated module on a virtual clock, over a line that
// loses, gains and garbles bytes: every byte read is the flash's byte at its address, whatever
// the line did, and requests overlap only where the replies show whose they are.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "link/MemoryRead.h"
#include "link/Session.h"
#include "sim/FlashModel.h"
#include "sim/ModuleSim.h"
#include "sim/SimPort.h"

using namespace qv;

namespace {

// The line between the tool and the module, with faults at given places: byte i of what the
// module sends is dropped, preceded by an extra byte, or changed; request r (counted from 0) of
// the tool's memory reads never reaches the module.
class FaultyLine : public Port {
 public:
  explicit FaultyLine(Port& inner) : inner_(inner) {}
  bool Open(const std::string& name, uint32_t baud) override { return inner_.Open(name, baud); }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  uint32_t Baud() const override { return inner_.Baud(); }
  uint32_t BytesWaiting() override { return inner_.BytesWaiting(); }
  uint32_t Read(uint8_t* buffer, uint32_t capacity) override {
    uint8_t got[4096];
    const uint32_t n = inner_.Read(got, std::min<uint32_t>(sizeof got, capacity / 2));
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i, ++received_) {
      if (auto it = insert.find(received_); it != insert.end()) buffer[k++] = it->second;
      if (drop.count(received_)) continue;
      auto x = flip.find(received_);
      buffer[k++] = x != flip.end() ? static_cast<uint8_t>(got[i] ^ x->second) : got[i];
    }
    return k;
  }
  uint32_t Write(const uint8_t* data, uint32_t n) override {
    // Memory reads one by one: the tool may send several in one write.
    if (n % 13 == 0 && n > 0 && data[3] == CmdMemoryRead) {
      for (uint32_t at = 0; at < n; at += 13) {
        const uint64_t unanswered = forwarded_ - received_ / 13;
        if (lostRequests.count(requests_++) || (capacity && unanswered >= capacity)) continue;
        ++forwarded_;
        inner_.Write(data + at, 13);
      }
      return n;
    }
    return inner_.Write(data, n);
  }
  std::string LastError() const override { return inner_.LastError(); }

  std::set<uint64_t> drop;
  std::map<uint64_t, uint8_t> insert;
  std::map<uint64_t, uint8_t> flip;  // xor mask
  std::set<uint32_t> lostRequests;
  // A module that keeps this many read requests it has not answered, and loses more (0: any).
  uint32_t capacity = 0;

 private:
  Port& inner_;
  uint64_t received_ = 0;
  uint32_t requests_ = 0;
  uint64_t forwarded_ = 0;
};

struct Rig {
  explicit Rig(ModuleConfig config, uint32_t baud = 115200)
      : flash(64 * 1024),
        module(flash, config),
        sim(module, clock),
        line(sim),
        session(line, clock) {
    clock.Every(100, [this] { session.PollTick(); });
    session.Open(QStringLiteral("sim"), baud);
    std::vector<uint8_t> page(kPageSize);
    for (uint32_t a = 0; a < flash.Size(); a += kPageSize) {
      for (uint32_t i = 0; i < kPageSize; ++i) page[i] = static_cast<uint8_t>(a / 7 + i * 31 + 5);
      flash.WriteEnable();
      flash.Program(a, page.data(), page.size());
    }
  }
  Bytes Flash(uint32_t address, uint32_t n) { return flash.Read(address, n); }

  FlashModel flash;
  ModuleSim module;
  VirtualClock clock;
  SimPort sim;
  FaultyLine line;
  Session session;
};

ModuleConfig Filling() { return {}; }
// A module that takes its time: only a full pipeline keeps the line busy.
ModuleConfig SlowFilling() {
  ModuleConfig c;
  c.readDelayUs = 20000;
  return c;
}
ModuleConfig Filler() {
  ModuleConfig c;
  c.readFiller = true;
  return c;
}
ModuleConfig Echoing() {
  ModuleConfig c;
  c.echo = true;
  return c;
}

constexpr uint32_t kStart = 0x2003;  // not on a piece of five from 0
constexpr uint32_t kLength = 400;    // 80 replies

}  // namespace

TEST(MemoryRead, OverlapsRequestsOnlyWhereRepliesNameTheirAddress) {
  struct Case {
    const char* what;
    ModuleConfig config;
    uint32_t depth;
    uint32_t inFlight;  // at most, as seen
    Session::ReplyAddress learned;
    bool echoes;
  } cases[] = {
      {"replies repeat the address", SlowFilling(), 8, 8, Session::ReplyAddress::Filled, false},
      {"a smaller bound", SlowFilling(), 3, 3, Session::ReplyAddress::Filled, false},
      {"replies leave bytes 4..7 as filler", Filler(), 8, 1, Session::ReplyAddress::Filler, false},
      {"the line echoes the requests", Echoing(), 8, 1, Session::ReplyAddress::Filled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.config);
    ReadOptions o;
    o.depth = c.depth;
    Bytes got;
    const ReadResult r = ReadMemoryRange(rig.session, kStart, kLength, &got, o);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(got, rig.Flash(kStart, kLength));
    EXPECT_EQ(r.maxInFlight, c.inFlight);
    EXPECT_EQ(r.reasked, 0u);
    EXPECT_EQ(rig.session.MemoryReplyAddress, c.learned);
    EXPECT_EQ(rig.session.LineEchoes(), c.echoes);
    EXPECT_TRUE(rig.sim.Errors().empty()) << rig.sim.Errors()[0];
    // What the first read showed holds for the next one in the session.
    const ReadResult again = ReadMemoryRange(rig.session, 0x100, 100, &got, o);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(got, rig.Flash(0x100, 100));
    EXPECT_EQ(again.maxInFlight, c.depth == 8 && c.inFlight == 1 ? 1u : c.depth);
  }
}

TEST(MemoryRead, EveryByteIsTheFlashsAfterLostGainedAndGarbledBytes) {
  // Places in what the module sends, for the k-th reply of a line without echo; with echo each
  // reply follows the 13 bytes of its request's echo.
  struct Fault {
    const char* what;
    std::function<void(FaultyLine&, std::function<uint64_t(int, int)>)> apply;
    bool onlyWhereAddressed = false;  // bytes 4..7 matter only where the reader uses them
  } faults[] = {
      {"a whole reply is lost",
       [](FaultyLine& l, auto at) {
         for (int b = 0; b < 13; ++b) l.drop.insert(at(20, b));
       }},
      {"a request never reaches the module", [](FaultyLine& l, auto) { l.lostRequests = {30}; }},
      {"a reply loses its second sync byte", [](FaultyLine& l, auto at) { l.drop = {at(7, 1)}; }},
      {"a reply loses a data byte", [](FaultyLine& l, auto at) { l.drop = {at(12, 9)}; }},
      {"a reply gains a byte among its data",
       [](FaultyLine& l, auto at) {
         l.insert = {{at(15, 10), 0x5A}};
       }},
      {"a reply gains a byte that looks like a frame start",
       [](FaultyLine& l, auto at) {
         l.insert = {{at(15, 12), 0xC0}};
       }},
      {"a reply gains a byte and the next request is lost",
       [](FaultyLine& l, auto at) {
         l.insert = {{at(15, 10), 0x5A}};
         l.lostRequests = {16};
       }},
      {"garbage after a reply",
       [](FaultyLine& l, auto at) {
         l.insert = {{at(40, 13), 0x33}};
       }},
      {"the length byte is hit",
       [](FaultyLine& l, auto at) {
         l.flip = {{at(9, 2), 0x08}};
       }},
      {"an address byte is hit",
       [](FaultyLine& l, auto at) {
         l.flip = {{at(25, 7), 0x04}};
       },
       true},
      {"the last reply loses its last byte", [](FaultyLine& l, auto at) { l.drop = {at(79, 12)}; }},
      {"the last reply gains a byte",
       [](FaultyLine& l, auto at) {
         l.insert = {{at(79, 11), 0x01}};
       }},
      {"several faults",
       [](FaultyLine& l, auto at) {
         l.drop = {at(3, 4), at(10, 10), at(17, 0)};
         l.insert = {{at(24, 8), 0xC0}, {at(24, 9), 0x06}};
       }},
  };
  struct Mode {
    const char* what;
    ModuleConfig config;
    int stride, offset;
  } modes[] = {{"replies repeat the address", Filling(), 13, 0},
               {"filler", Filler(), 13, 0},
               {"echo", Echoing(), 26, 13}};
  for (const Mode& mode : modes) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(mode.what) + ": " + f.what);
      Rig rig(mode.config);
      f.apply(rig.line, [&](int reply, int byte) {
        return static_cast<uint64_t>(reply * mode.stride + mode.offset + byte);
      });
      Bytes got;
      const ReadResult r = ReadMemoryRange(rig.session, kStart, kLength, &got);
      ASSERT_TRUE(r.ok) << r.error.toStdString();
      EXPECT_EQ(got, rig.Flash(kStart, kLength));
      const bool addressed = !mode.config.echo && !mode.config.readFiller;
      if (!f.onlyWhereAddressed || addressed) {
        EXPECT_GE(r.reasked, 1u);
      }
      EXPECT_LE(r.reasked, 10u);
      // The read leaves the line clean: the next one needs nothing asked again.
      const ReadResult next = ReadMemoryRange(rig.session, 0x8000, 50, &got);
      ASSERT_TRUE(next.ok) << next.error.toStdString();
      EXPECT_EQ(got, rig.Flash(0x8000, 50));
      EXPECT_EQ(next.reasked, 0u);
    }
  }
}

TEST(MemoryRead, AModuleThatKeepsFewRequestsIsGivenFewer) {
  Rig rig(Filling());
  rig.line.capacity = 3;
  Bytes got;
  ReadOptions o;
  o.depth = 16;
  const ReadResult r = ReadMemoryRange(rig.session, kStart, 20000, &got, o);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(got, rig.Flash(kStart, 20000));
  // The requests lost while it finds out how many the module keeps, not a share of them all.
  EXPECT_LT(r.reasked, 60u);
}

TEST(MemoryRead, AModuleThatStopsAnsweringEndsTheReadWithWhatCameWithoutAGap) {
  for (ModuleConfig config : {Filling(), Filler()}) {
    Rig rig(config);
    Bytes got;
    ReadOptions o;
    o.progress = [&](uint32_t done, uint32_t) {
      if (done >= 200) rig.module.Unplug();
    };
    const uint64_t t0 = rig.clock.NowUs();
    const ReadResult r = ReadMemoryRange(rig.session, kStart, kLength, &got, o);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.startsWith("the module did not answer the read of 0x"))
        << r.error.toStdString();
    ASSERT_GE(got.size(), 200u);
    EXPECT_LT(got.size(), kLength);
    EXPECT_EQ(got, rig.Flash(kStart, static_cast<uint32_t>(got.size())));
    // Three requests for the piece, each awaited once: bounded, not a wait per piece left.
    EXPECT_LT(rig.clock.NowUs() - t0, 3500000u);
  }
}

TEST(MemoryRead, AStopEndsTheReadAndLeavesTheLineQuiet) {
  Rig rig(Filling());
  Bytes got;
  ReadOptions o;
  uint32_t seen = 0;
  o.progress = [&](uint32_t done, uint32_t) { seen = done; };
  o.stop = [&] { return seen >= 100; };
  const ReadResult r = ReadMemoryRange(rig.session, kStart, kLength, &got, o);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(got, rig.Flash(kStart, static_cast<uint32_t>(got.size())));
  EXPECT_EQ(rig.session.Ring().count, 0u);
  const ReadResult next = ReadMemoryRange(rig.session, 0, 20, &got);
  ASSERT_TRUE(next.ok);
  EXPECT_EQ(got, rig.Flash(0, 20));
}

TEST(MemoryRead, ErasedMemoryFromAModuleThatRepeatsTheAddressIsNotTakenForAnEcho) {
  // The first reply is byte for byte the request: an echo would be followed by the reply.
  Rig rig(Filling());
  rig.flash.EraseAll();
  Bytes got;
  const ReadResult r = ReadMemoryRange(rig.session, 0x1000, 30, &got);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(got, Bytes(30, 0xFF));
  EXPECT_FALSE(rig.session.LineEchoes());
  EXPECT_EQ(r.reasked, 0u);
}
