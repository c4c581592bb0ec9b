// The module's protocol engine without a line: bytes in, replies, flash effects and log out,
// with the clock passed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "link/Frames.h"
#include "sim/FlashModel.h"
#include "sim/ModuleSim.h"

namespace qv {
namespace {

// Same size as the flash tests: addresses 0x0000 to 0xFFFF.
constexpr uint32_t kSize = 64 * 1024;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Cycles the pattern up to n bytes: {A5,5A,C0,06} with n = 6 gives A5 5A C0 06 A5 5A. n = 0 gives
// an empty vector.
Bytes Repeat(const Bytes& pattern, size_t n) {
  Bytes b;
  while (b.size() < n) b.push_back(pattern[b.size() % pattern.size()]);
  return b;
}

// sim holds the flash it was built with. flash is declared before sim, so it is constructed first;
// reordering these members would hand sim an unconstructed flash.
struct Rig {
  explicit Rig(ModuleConfig config = {}) : sim(flash, config), readDelayUs(config.readDelayUs) {}
  // What the module sends for these bytes, read replies included (they leave after their
  // delay).
  Bytes Feed(const Bytes& bytes, uint64_t nowMs = 0) {
    sim.Receive(bytes, nowMs);
    // Advances to the arrival time in microseconds plus the read delay, so a read reply falls due
    // and is taken. For example, nowMs 5 with delay 250 advances to 5250 us. Erase replies due
    // later stay queued.
    sim.AdvanceUs(nowMs * 1000 + readDelayUs);
    return sim.TakeOutput();
  }
  FlashModel flash{kSize};
  ModuleSim sim;
  uint32_t readDelayUs;
};

// silent suppresses the handshake reply but not a read reply. echo sends each received frame back
// ahead of its own reply.
TEST(ModuleSim, HandshakeSilentAndEcho) {
  ModuleConfig v17;
  v17.version = 0x17;
  ModuleConfig silent;
  silent.silent = true;
  ModuleConfig echo;
  echo.echo = true;
  ModuleConfig echoSilent = echo;
  echoSilent.silent = true;
  const Bytes hs = {0xC0, 0x06, 0x04, 0x00};
  const Bytes read0 = BuildMemoryRead(0);
  const Bytes readReply = {0xC0, 0x06, 0x0D, 0x02, 0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    ModuleConfig config;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"default version 18", {}, hs, {0xC0, 0x06, 0x05, 0x00, 0x18}},
      {"version option", v17, hs, {0xC0, 0x06, 0x05, 0x00, 0x17}},
      {"silent never answers", silent, hs, {}},
      {"silent still answers reads", silent, read0, readReply},
      {"echo comes before the reply", echo, hs, Cat({hs, {0xC0, 0x06, 0x05, 0x00, 0x18}})},
      {"echo while silent", echoSilent, hs, hs},
      {"each frame's echo, then its reply", echo, Cat({hs, read0}),
       Cat({hs, {0xC0, 0x06, 0x05, 0x00, 0x18}, read0, readReply})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.config);
    // Each case runs on a fresh Rig, so config and state never leak between cases.
    EXPECT_EQ(rig.Feed(c.in), c.out);
  }
}

TEST(ModuleSim, MemoryReadReplyHoldsFiveBytesFromTheAddress) {
  Rig rig;
  rig.flash.WriteEnable();
  const Bytes five = {0x11, 0x22, 0x33, 0x44, 0x55};
  rig.flash.Program(0x00ABCD, five.data(), five.size());
  // The 13-byte reply carries the request's address bytes 00 AB CD, then five data bytes.
  EXPECT_EQ(rig.Feed(BuildMemoryRead(0x00ABCD)),
            (Bytes{0xC0, 0x06, 0x0D, 0x02, 0x03, 0x00, 0xAB, 0xCD, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(rig.sim.TakeLog(), std::vector<std::string>{"rx read 00ABCD"});

  // Across the end of the flash and beyond it: 0xFF, and a reply all the same.
  rig.flash.WriteEnable();
  // Two bytes at 0xFFFE. A read there returns 11 22 then FF for the three bytes past the end, and
  // logs no error. A read starting at 0x800000 returns all FF, logs an error, and is still
  // answered.
  rig.flash.Program(kSize - 2, five.data(), 2);
  EXPECT_EQ(rig.Feed(BuildMemoryRead(kSize - 2)),
            (Bytes{0xC0, 0x06, 0x0D, 0x02, 0x03, 0x00, 0xFF, 0xFE, 0x11, 0x22, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(rig.Feed(BuildMemoryRead(0x800000)),
            (Bytes{0xC0, 0x06, 0x0D, 0x02, 0x03, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(rig.sim.TakeLog(), (std::vector<std::string>{"rx read 00FFFE", "rx read 800000",
                                                         "error: read beyond flash at 800000"}));
}

// A read is answered only after the request's last byte and the module's own time; the reply
// waits its turn behind an erase reply that fell due first, and may leave the address out.
TEST(ModuleSim, ReadReplyLeavesAfterItsDelay) {
  ModuleConfig config;
  config.readDelayUs = 250;
  config.eraseMs = 1;
  Rig rig(config);
  const Bytes read = BuildMemoryRead(0x000010);
  const Bytes reply = {0xC0, 0x06, 0x0D, 0x02, 0x03, 0x00, 0x00,
                       0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Arrives at 5000 us with readDelayUs 250, so the reply falls due at 5250. Advancing to 5249
  // releases nothing.
  rig.sim.ReceiveUs(read.data(), read.size(), 5000);
  EXPECT_TRUE(rig.sim.TakeOutput().empty());
  EXPECT_EQ(rig.sim.NextDueUs(), std::optional<uint64_t>(5250));
  rig.sim.AdvanceUs(5249);
  EXPECT_TRUE(rig.sim.TakeOutput().empty());
  rig.sim.AdvanceUs(5250);
  EXPECT_EQ(rig.sim.TakeOutput(), reply);

  // An erase at 9.0 ms is answered at 10 ms; a read at 9.9 ms at 10.15 ms, after it.
  const Bytes erase = Cat({BuildWriteEnable(), BuildWriteEnable(), BuildSectorErase(0x1000)});
  // With eraseMs 1, the erase received at 9000 us falls due at 10000. The read at 9900 falls due
  // at 10150. One advance past both yields the erase reply first, then the read reply.
  rig.sim.ReceiveUs(erase.data(), erase.size(), 9000);
  rig.sim.ReceiveUs(read.data(), read.size(), 9900);
  rig.sim.AdvanceUs(20000);
  EXPECT_EQ(rig.sim.TakeOutput(), Cat({BuildEraseDoneReply(), reply}));

  // With readFiller set, bytes 4 to 7 of the same reply become FF. Length and the first four bytes
  // are unchanged.
  ModuleConfig filler;
  filler.readFiller = true;
  Rig other(filler);
  Bytes leftOut = reply;
  std::fill(leftOut.begin() + 4, leftOut.begin() + 8, uint8_t{0xFF});
  EXPECT_EQ(other.Feed(read), leftOut);
}

// Each frame's log line and its effect on flash and output, and the write-enable rules as the
// line sees them.
TEST(ModuleSim, FramesLogAndEffects) {
  const Bytes we = BuildWriteEnable();
  const Bytes d2 = {0x12, 0x34};
  const Bytes hs = BuildHandshake();
  // A block's raw bytes that look like frames must be stored, not obeyed.
  const Bytes frameLike = Cat({hs, we, BuildSectorErase(0x0000)});
  // at and flash give the region checked after the run. handshakeReplies is how many handshake
  // replies the output must hold. In the bad-instruction case, length 32 makes the parser drop the
  // following write-enable and block write as part of that frame, so 0x0300 stays FF.
  struct Case {
    const char* name;
    Bytes in;
    std::vector<std::string> log;
    uint32_t at;
    Bytes flash;
    size_t handshakeReplies;
  } cases[] = {
      {"plain frames",
       Cat({BuildWriteStart(), BuildPlaySegment(0x13), BuildKeypadLearn(), BuildHighSpeed()}),
       {"rx write-start", "rx play 19", "rx keypad-learn", "rx high-speed"},
       0,
       {0xFF},
       0},
      {"memory write",
       Cat({we, BuildMemoryWrite(0x0100, d2)}),
       {"rx write-enable", "rx write 000100 2"},
       0x0100,
       d2,
       0},
      {"memory write wraps in its page",
       Cat({we, BuildMemoryWrite(0x01FF, d2)}),
       {"rx write-enable", "rx write 0001FF 2"},
       0x0100,
       {0x34},
       0},
      {"memory write without write-enable",
       BuildMemoryWrite(0x0100, d2),
       {"rx write 000100 2", "error: write without write-enable at 000100"},
       0x0100,
       {0xFF, 0xFF},
       0},
      {"one write-enable, two writes",
       Cat({we, BuildMemoryWrite(0x0100, d2), BuildMemoryWrite(0x0102, d2)}),
       {"rx write-enable", "rx write 000100 2", "rx write 000102 2",
        "error: write without write-enable at 000102"},
       0x0100,
       {0x12, 0x34, 0xFF},
       0},
      {"block write stores raw bytes that look like frames",
       Cat({we, BuildBlockWrite(0x0200, static_cast<uint16_t>(frameLike.size())), frameLike, hs}),
       {"rx write-enable", "rx block 000200 " + std::to_string(frameLike.size()), "rx handshake"},
       0x0200,
       frameLike,
       1},
      {"block write without write-enable swallows its raw bytes",
       Cat({BuildBlockWrite(0x0200, static_cast<uint16_t>(frameLike.size())), frameLike, hs}),
       {"rx block 000200 " + std::to_string(frameLike.size()),
        "error: write without write-enable at 000200", "rx handshake"},
       0x0200,
       {0xFF, 0xFF},
       1},
      {"block write beyond the flash swallows its raw bytes",
       Cat({we, BuildBlockWrite(0x800000, 4), hs, hs}),
       {"rx write-enable", "rx block 800000 4", "error: write beyond flash at 800000",
        "rx handshake"},
       0,
       {0xFF},
       1},
      {"a frame with a sound header but a bad instruction is dropped whole",
       Cat({{0xC0, 0x06, 32, 0x03, 0x07},
            we,
            BuildBlockWrite(0x0300, 4),
            hs,
            hs,
            {0x55, 0x55, 0x55, 0x55, 0x55},
            hs}),
       {"error: unknown memory instruction 0x07 in a frame of length 32", "rx handshake"},
       0x0300,
       {0xFF, 0xFF, 0xFF, 0xFF},
       1},
      {"block write of nothing",
       Cat({we, BuildBlockWrite(0x0200, 0), hs}),
       {"rx write-enable", "rx block 000200 0", "rx handshake"},
       0x0200,
       {0xFF},
       1},
      {"memory write beyond the flash",
       Cat({we, BuildMemoryWrite(0x900000, d2)}),
       {"rx write-enable", "rx write 900000 2", "error: write beyond flash at 900000"},
       0,
       {0xFF},
       0},
      {"erase without write-enable",
       BuildSectorErase(0x1000),
       {"rx erase 001000", "error: erase without write-enable at 001000"},
       0,
       {0xFF},
       0},
      {"erase beyond the flash",
       Cat({we, BuildSectorErase(0x010000)}),
       {"rx write-enable", "rx erase 010000", "error: erase beyond flash at 010000"},
       0,
       {0xFF},
       0},
  };
  const Bytes reply = BuildHandshakeReply(0x18);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const Bytes out = rig.Feed(c.in);
    // Repeat with reply.size() times count yields exactly count copies of the reply, and none when
    // the count is 0.
    EXPECT_EQ(out, Repeat(reply, reply.size() * c.handshakeReplies));
    EXPECT_EQ(rig.sim.TakeLog(), c.log);
    EXPECT_EQ(rig.flash.Read(c.at, c.flash.size()), c.flash);
    // Only erases that were carried out are answered.
    rig.sim.Advance(1000);
    EXPECT_TRUE(rig.sim.TakeOutput().empty());
  }
}

// The sector's erase takes effect at once and only its reply waits, because the tool sends the
// sector's first block before it waits for that reply.
TEST(ModuleSim, EraseActsAtOnceAndRepliesAfterTheEraseTime) {
  ModuleConfig config;
  config.eraseMs = 45;
  Rig rig(config);
  rig.flash.WriteEnable();
  const Bytes zeros(kSectorSize, 0x00);
  // Zeros at 0x3000 give the erase something to undo: programming only clears bits, so the block
  // would read back mangled if the sector were not already erased.
  rig.flash.Program(0x3000, zeros.data(), 256);
  const Bytes block = Repeat({0xA5, 0x5A, 0xC0, 0x06}, 240);

  EXPECT_TRUE(rig.Feed(Cat({BuildWriteEnable(), BuildWriteEnable(), BuildSectorErase(0x30AB),
                            BuildWriteEnable(), BuildBlockWrite(0x3000, 240), block}),
                       100)
                  .empty());
  EXPECT_EQ(rig.flash.Read(0x3000, 240), block);
  // 0x30F0 to 0x30FF lie past the 240-byte block but were zeroed. Reading FF there shows the erase
  // acted before its reply was sent.
  EXPECT_EQ(rig.flash.Read(0x30F0, 16), Bytes(16, 0xFF));
  ASSERT_TRUE(rig.sim.NextDueMs().has_value());
  // Received at 100 ms with eraseMs 45, so the reply falls due at 145.
  EXPECT_EQ(*rig.sim.NextDueMs(), 145u);

  rig.sim.Advance(144);
  EXPECT_TRUE(rig.sim.TakeOutput().empty());
  // A second erase while the first is running is answered in its turn.
  EXPECT_TRUE(rig.Feed(Cat({BuildWriteEnable(), BuildSectorErase(0x4000)}), 120).empty());
  rig.sim.Advance(145);
  EXPECT_EQ(rig.sim.TakeOutput(), BuildEraseDoneReply());
  EXPECT_EQ(*rig.sim.NextDueMs(), 165u);
  // A frame that arrives after the due time sends the reply first.
  EXPECT_EQ(rig.Feed(BuildHandshake(), 200),
            Cat({BuildEraseDoneReply(), BuildHandshakeReply(0x18)}));
  EXPECT_FALSE(rig.sim.NextDueMs().has_value());
}

TEST(ModuleSim, AChosenEraseReplyIsLostButTheSectorIsErased) {
  // By option: the 2nd erase of the module's life. By command: the 2nd from now on.
  for (const bool byCommand : {false, true}) {
    SCOPED_TRACE(byCommand ? "drop erase 2" : "--drop-erase-reply 2");
    ModuleConfig config;
    if (!byCommand) config.dropEraseReplies = {2};
    Rig rig(config);
    if (byCommand) {
      SimCommand command;
      std::string error;
      ASSERT_TRUE(ParseSimCommand("drop erase 2", &command, &error)) << error;
      EXPECT_EQ(command.kind, SimCommand::Kind::DropErase);
      EXPECT_EQ(command.count, 2u);
      ASSERT_TRUE(rig.sim.Apply(command));
    }
    rig.flash.WriteEnable();
    const Bytes zeros(16, 0x00);
    rig.flash.Program(0x4000, zeros.data(), zeros.size());
    Bytes replies;
    // Three erases, each answered within its advance except the second. Sector 0x4000 was zeroed,
    // and reading FF there shows the erase whose reply was dropped still took place.
    for (uint32_t sector : {0x3000u, 0x4000u, 0x5000u}) {
      rig.Feed(Cat({BuildWriteEnable(), BuildSectorErase(sector)}), 0);
      rig.sim.Advance(1000);
      const Bytes out = rig.sim.TakeOutput();
      replies.insert(replies.end(), out.begin(), out.end());
    }
    EXPECT_EQ(replies, Cat({BuildEraseDoneReply(), BuildEraseDoneReply()}));
    EXPECT_EQ(rig.flash.Read(0x4000, 16), Bytes(16, 0xFF));
    const std::vector<std::string> log = rig.sim.TakeLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "erase reply 2 dropped"), log.end());
    // Every erase is counted, including the one whose reply was dropped.
    EXPECT_EQ(rig.sim.ErasesReceived(), 3u);
  }
}

// A download-like stream fed whole, a byte at a time and in random pieces must leave the same
// flash, log and output: the raw bytes of a block are counted across reads.
TEST(ModuleSim, BlockWritesSurviveAnySplitOfTheStream) {
  // The block bodies are full of C0 06 and other header-like bytes. A parser that resynced on them
  // instead of counting raw bytes would log extra frames and store different data.
  const Bytes first = Repeat({0xC0, 0x06, 0x04, 0x00, 0x05, 0x03, 0x06, 0x77}, 240);
  const Bytes rest = Repeat({0x06, 0xC0, 0x13}, 16);
  const Bytes stream =
      Cat({BuildWriteStart(), BuildWriteEnable(), BuildWriteEnable(), BuildSectorErase(0x2000),
           BuildWriteEnable(), BuildBlockWrite(0x2000, 240), first, BuildWriteEnable(),
           BuildBlockWrite(0x20F0, 16), rest, BuildHandshake()});
  const std::vector<std::string> wantLog = {
      "rx write-start",  "rx write-enable",    "rx write-enable",
      "rx erase 002000", "rx write-enable",    "rx block 002000 240",
      "rx write-enable", "rx block 0020F0 16", "rx handshake"};

  auto run = [&](const std::vector<size_t>& pieces, const std::string& what) {
    SCOPED_TRACE(what);
    Rig rig;
    rig.flash.WriteEnable();
    const Bytes zeros(256, 0x00);
    rig.flash.Program(0x2000, zeros.data(), zeros.size());  // the erase has work to do
    Bytes out;
    size_t at = 0;
    for (size_t n : pieces) {
      // Slices [at, at+n) of the stream; every piece is fed at time 0.
      const Bytes part(stream.begin() + static_cast<long>(at),
                       stream.begin() + static_cast<long>(at + n));
      const Bytes o = rig.Feed(part, 0);
      out.insert(out.end(), o.begin(), o.end());
      at += n;
    }
    ASSERT_EQ(at, stream.size());
    EXPECT_EQ(out, BuildHandshakeReply(0x18));
    EXPECT_EQ(rig.sim.TakeLog(), wantLog);
    EXPECT_EQ(rig.flash.Read(0x2000, 240), first);
    EXPECT_EQ(rig.flash.Read(0x20F0, 16), rest);
    EXPECT_EQ(rig.flash.Read(0x2100, 1), Bytes{0xFF});
  };

  run({stream.size()}, "whole");
  run(std::vector<size_t>(stream.size(), 1), "one byte at a time");
  // A fixed seed makes the 50 random splits repeatable. Pieces are 1 to 40 bytes, capped by what
  // is left, so they sum exactly to the stream size.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 50; ++round) {
    std::vector<size_t> pieces;
    for (size_t left = stream.size(); left > 0;) {
      const size_t n = std::min<size_t>(left, std::uniform_int_distribution<size_t>(1, 40)(rng));
      pieces.push_back(n);
      left -= n;
    }
    run(pieces, "random split " + std::to_string(round));
  }
}

// Garbage and malformed headers between frames: skipped like a receiver would, reported, and
// never holding up the frame behind them.
TEST(ModuleSim, GarbageAndBadHeadersNeverStallTheParser) {
  // Each case is followed by a handshake, one 0x55 byte and another handshake. Both handshakes
  // must be answered, so neither the garbage before nor the stray byte between may swallow a
  // frame.
  struct Case {
    const char* name;
    Bytes before;
    const char* error;  // a log line starts with this
  } cases[] = {
      {"noise", {0x11, 0x22, 0x33}, "error: skipped 3 bytes of garbage: 11 22 33"},
      {"lone C0", {0xC0}, "error: skipped 1 byte of garbage: C0"},
      {"C0 C0", {0xC0, 0xC0, 0x07}, "error: skipped 3 bytes"},
      {"length 0", {0xC0, 0x06, 0x00, 0x00}, "error: bad length 0 for code 0x00"},
      {"length 2", {0xC0, 0x06, 0x02, 0x07}, "error: bad length 2 for code 0x07"},
      {"length 3", {0xC0, 0x06, 0x03, 0x00}, "error: bad length 3 for code 0x00"},
      {"length 1 then C0", {0xC0, 0x06, 0x01}, "error: unknown code 0xC0"},
      {"length 255 on a 4-byte code", {0xC0, 0x06, 0xFF, 0x00}, "error: bad length 255"},
      {"long erase", {0xC0, 0x06, 0x40, 0x07, 0x00}, "error: bad length 64 for code 0x07"},
      {"unknown code", {0xC0, 0x06, 0x04, 0x05}, "error: unknown code 0x05"},
      {"reply code", {0xC0, 0x06, 0x05, 0x09, 0x01}, "error: unknown code 0x09"},
      {"code FF", {0xC0, 0x06, 0x04, 0xFF}, "error: unknown code 0xFF"},
      {"unknown memory instruction",
       {0xC0, 0x06, 0x05, 0x03, 0x07},
       "error: unknown memory instruction 0x07"},
      {"memory read with a write instruction",
       {0xC0, 0x06, 0x0D, 0x02, 0x02, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "error: unknown read instruction 0x02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    EXPECT_EQ(rig.Feed(Cat({c.before, BuildHandshake(), {0x55}, BuildHandshake()})),
              Cat({BuildHandshakeReply(0x18), BuildHandshakeReply(0x18)}));
    const std::vector<std::string> log = rig.sim.TakeLog();
    bool found = false;
    // rfind(prefix, 0) == 0 means the line starts with c.error. Only one line of the log has to
    // match.
    for (const std::string& l : log) found = found || l.rfind(c.error, 0) == 0;
    EXPECT_TRUE(found) << "log:\n" << ::testing::PrintToString(log);
  }
}

TEST(ModuleSim, AnotherModulePluggedInHasABlankFlash) {
  FlashModel flash(64 * 1024);
  // This sim is built without Rig, so the flash it owns can be inspected directly.
  ModuleSim sim(flash, ModuleConfig{});
  const uint8_t data[3] = {1, 2, 3};
  flash.WriteEnable();
  ASSERT_EQ(flash.Program(0x100, data, 3), FlashResult::Ok);
  flash.WriteEnable();
  SimCommand command;
  ASSERT_TRUE(ParseSimCommand("plug new", &command, nullptr));
  // plug new erases every cell to FF and clears the write-enable latch, even though the latch was
  // set just before.
  ASSERT_TRUE(sim.Apply(command));
  EXPECT_TRUE(sim.Plugged());
  EXPECT_EQ(flash.Contents(), Bytes(flash.Size(), 0xFF));
  EXPECT_FALSE(flash.WriteEnabled());
}

TEST(ModuleSim, UnpluggedModuleHearsAndSaysNothing) {
  Rig rig;
  rig.Feed(Cat({BuildWriteEnable(), BuildSectorErase(0x1000), BuildWriteEnable()}), 0);
  // C0 06 is the start of a handshake. Its remaining 04 00 are sent after plugging back in.
  rig.Feed({0xC0, 0x06}, 5);  // half a handshake on the line when it is pulled
  rig.sim.TakeLog();
  rig.sim.Unplug();
  EXPECT_FALSE(rig.sim.Plugged());
  // While unplugged, input gets no echo, reply or log, and the pending erase reply is not sent.
  EXPECT_TRUE(rig.Feed(Cat({BuildHandshake(), BuildMemoryRead(0)}), 10).empty());
  rig.sim.SendKeyPosition(0x01);
  rig.sim.SendReport(0x02);
  EXPECT_TRUE(rig.sim.TakeOutput().empty());
  EXPECT_TRUE(rig.sim.TakeLog().empty());

  // Back on the line with a fresh receiver: the erase reply that was due meanwhile is gone,
  // the tail of the old half frame is garbage, and the write-enable did not survive.
  rig.sim.Plug();
  // The fresh receiver has forgotten the C0 06, so 04 00 is logged as garbage. The write fails
  // because the latch set before unplugging is gone. Output holds only the handshake reply; the
  // erase reply is never sent.
  EXPECT_EQ(rig.Feed(Cat({{0x04, 0x00}, BuildHandshake(), BuildMemoryWrite(0x0100, {0x00})}), 200),
            BuildHandshakeReply(0x18));
  EXPECT_EQ(rig.sim.TakeLog(),
            (std::vector<std::string>{"error: skipped 2 bytes of garbage: 04 00", "rx handshake",
                                      "rx write 000100 1",
                                      "error: write without write-enable at 000100"}));
  rig.sim.SendKeyPosition(0x01);
  EXPECT_EQ(rig.sim.TakeOutput(), BuildKeyPositionReply(0x01));
}

// Keywords ignore case, hex is accepted with or without 0x, and surrounding tabs and spaces are
// ignored. A remote with three bytes gives a 7-byte frame.
TEST(ModuleSim, OperatorCommands) {
  struct Good {
    const char* line;
    Bytes sent;
  } good[] = {
      {"key 3F", {0xC0, 0x06, 0x05, 0x0A, 0x3F}},
      {"KEY 0x3f", {0xC0, 0x06, 0x05, 0x0A, 0x3F}},
      {"key 0", {0xC0, 0x06, 0x05, 0x0A, 0x00}},
      {"remote 1 0x22 ff", {0xC0, 0x06, 0x07, 0x0B, 0x01, 0x22, 0xFF}},
      {"\treport  7 ", {0xC0, 0x06, 0x05, 0x09, 0x07}},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.line);
    SimCommand command;
    std::string error;
    ASSERT_TRUE(ParseSimCommand(g.line, &command, &error)) << error;
    Rig rig;
    EXPECT_TRUE(rig.sim.Apply(command));
    EXPECT_EQ(rig.sim.TakeOutput(), g.sent);
  }

  SimCommand command;
  std::string error;
  // The dump path keeps its inner space and loses the trailing one.
  ASSERT_TRUE(ParseSimCommand("  dump /tmp/a b.bin ", &command, &error));
  EXPECT_EQ(command.kind, SimCommand::Kind::Dump);
  EXPECT_EQ(command.path, "/tmp/a b.bin");
  // A blank line parses successfully as None.
  ASSERT_TRUE(ParseSimCommand("   ", &command, &error));
  EXPECT_EQ(command.kind, SimCommand::Kind::None);
  ASSERT_TRUE(ParseSimCommand("unplug", &command, &error));
  EXPECT_EQ(command.kind, SimCommand::Kind::Unplug);
  ASSERT_TRUE(ParseSimCommand("plug", &command, &error));
  EXPECT_EQ(command.kind, SimCommand::Kind::Plug);
  ASSERT_TRUE(ParseSimCommand("plug new", &command, &error));
  EXPECT_EQ(command.kind, SimCommand::Kind::PlugNew);

  // Rejected: missing or extra arguments, values over FF, non-hex or negative values, a bare 0x,
  // unknown words or suffixes, and a drop count of 0. Each rejection must come with an error
  // message.
  for (const char* bad :
       {"key",       "key 100",      "key zz",         "key 1 2",       "key -1",       "key 0x",
        "key 0x100", "remote 1 2",   "remote 1 2 3 4", "report",        "bogus",        "dump",
        "dump   ",   "unplug now",   "keys 1",         "plug old",      "plug new now", "drop",
        "drop key",  "drop erase 0", "drop erase x",   "drop erase 1 2"}) {
    SCOPED_TRACE(bad);
    error.clear();
    EXPECT_FALSE(ParseSimCommand(bad, &command, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace qv
