// The session against the simulated module in-process: each reply reaches its listener with
// the right payload, one frame per tick, and the erase bookkeeping that the download relies on.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <string>
#include <vector>

#include "download/FlashWrites.h"
#include "link/MemoryRead.h"
#include "link/Session.h"
#include "tests/support/InProcessModule.h"

using namespace qv;
using qvtest::InProcessModule;

namespace {

struct Heard {
  std::vector<uint8_t> versions, reports, positions;
  std::vector<std::vector<uint8_t>> remotes;
  std::vector<QByteArray> configs, keyRows;
  int erases = 0;
  std::vector<QString> problems;

  explicit Heard(Session& s) {
    QObject::connect(&s, &Session::handshakeReply, [this](uint8_t v) { versions.push_back(v); });
    QObject::connect(&s, &Session::reportByte, [this](uint8_t b) { reports.push_back(b); });
    QObject::connect(&s, &Session::keyPosition, [this](uint8_t p) { positions.push_back(p); });
    QObject::connect(&s, &Session::remoteKey, [this](uint8_t a, uint8_t b, uint8_t c) {
      remotes.push_back({a, b, c});
    });
    QObject::connect(&s, &Session::configReply,
                     [this](const QByteArray& f) { configs.push_back(f); });
    QObject::connect(&s, &Session::keyRowReply,
                     [this](const QByteArray& f) { keyRows.push_back(f); });
    QObject::connect(&s, &Session::eraseDone, [this] { ++erases; });
    QObject::connect(&s, &Session::linkProblem,
                     [this](const QString& c) { problems.push_back(c); });
  }
};

}  // namespace

TEST(Session, EveryReplyReachesItsListenerWithItsPayload) {
  ModuleConfig config;
  config.version = 0x17;
  InProcessModule m(config);
  Heard heard(m.session);
  const uint8_t five[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  m.flash.WriteEnable();
  m.flash.Program(0x000101, five, 5);

  m.session.Send(BuildHandshake());
  m.Key(0x1F);
  m.Remote(0xA1, 0xB2, 0xC3);
  m.Report(0x3F);
  m.session.ReadTarget = ReadTargetConfig;
  m.session.Send(BuildMemoryRead(0x000101));
  m.session.WaitMs(1000);
  m.session.ReadTarget = ReadTargetKeyTable;
  m.session.Send(BuildMemoryRead(0x000100));
  m.session.WaitMs(1000);

  EXPECT_EQ(heard.versions, std::vector<uint8_t>{0x17});
  EXPECT_EQ(m.session.DevicePresent, 255);
  EXPECT_EQ(m.session.DeviceVersion, 0x17);
  EXPECT_EQ(heard.positions, std::vector<uint8_t>{0x1F});
  ASSERT_EQ(heard.remotes.size(), 1u);
  EXPECT_EQ(heard.remotes[0], (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
  EXPECT_EQ(heard.reports, std::vector<uint8_t>{0x3F});
  ASSERT_EQ(heard.configs.size(), 1u);
  EXPECT_EQ(heard.configs[0], QByteArray("\x11\x22\x33\x44\x55"));
  ASSERT_EQ(heard.keyRows.size(), 1u);
  EXPECT_EQ(heard.keyRows[0], QByteArray("\xFF\x11\x22\x33\x44"));
  EXPECT_EQ(m.session.Ring().count, 0u);
  EXPECT_TRUE(heard.problems.empty());
}

TEST(Session, OneFramePerTickAndNoTickInsideATick) {
  InProcessModule m;
  Heard heard(m.session);
  for (uint8_t b : {1, 2, 3}) m.Report(b);
  m.session.WaitMs(50);  // all three are in, no poll has run yet
  EXPECT_EQ(m.session.PollTick(), RplReport);
  EXPECT_EQ(heard.reports, std::vector<uint8_t>{1});
  // A listener that polls from inside a tick gets nothing: the tick is already running.
  uint8_t nested = 0;
  QObject::connect(&m.session, &Session::reportByte,
                   [&](uint8_t) { nested = m.session.PollTick(); });
  EXPECT_EQ(m.session.PollTick(), RplReport);
  EXPECT_EQ(nested, NoFrame);
  EXPECT_EQ(heard.reports, (std::vector<uint8_t>{1, 2}));
}

// Sends an erase as the download does (the frame, the 35 ms first wait) and waits for its
// reply. The time from the frame to the end of the wait goes to *took.
bool Erase(InProcessModule& m, uint32_t sector, uint32_t* took = nullptr) {
  EraseSector(m.session, sector);
  const uint32_t sent = m.session.Now();
  m.session.WaitMs(35);
  const bool answered = WaitEraseReply(m.session);
  if (took) *took = m.session.Now() - sent;
  return answered;
}

TEST(Session, ALostEraseReplyIsNotTakenForTheNextErase) {
  // Erase replies carry no address. Each case: erases in order, some replies lost or late;
  // every wait must end on its own erase's reply, or give up when there is none.
  struct Step {
    uint32_t eraseMs;  // the module's time for this erase
    bool drop;         // its reply is lost on the line
    uint32_t gapMs;    // time before the next erase frame (the rest of the sector's blocks)
    bool answered;     // the wait ends on a reply
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one reply lost in the middle",
       {{45, false, 300, true},
        {45, true, 300, false},
        {45, false, 300, true},
        {45, false, 300, true}}},
      {"the very first reply lost",
       {{45, true, 300, false}, {45, false, 300, true}, {45, false, 300, true}}},
      {"two replies lost, not in a row",
       {{45, false, 50, true},
        {45, true, 50, false},
        {45, false, 50, true},
        {45, true, 50, false},
        {45, false, 50, true}}},
      {"a slow sector's late reply comes before the next frame",
       {{45, false, 300, true},
        {1500, false, 300, false},
        {45, false, 300, true},
        {45, false, 300, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessModule m;
    uint32_t sector = 0x002000;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      m.module.SetEraseMs(step.eraseMs);
      if (step.drop) m.module.DropEraseReply(1);
      uint32_t took = 0;
      EXPECT_EQ(Erase(m, sector, &took), step.answered);
      // Its own reply, not an earlier one: no sooner than the module's erase time.
      if (step.answered) {
        EXPECT_GE(took, step.eraseMs);
        EXPECT_LT(took, step.eraseMs + 10);
      }
      m.session.WaitMs(step.gapMs);
      sector += 0x1000;
    }
    m.session.WaitMs(2000);
    EXPECT_EQ(m.session.ErasePending, 0);
  }
}

TEST(Session, AModuleThatNeverAnswersHasItsErasesForgotten) {
  InProcessModule m;
  EraseSector(m.session, 0x003000);
  m.module.Unplug();
  m.module.Plug();
  m.session.WaitMs(Session::kEraseForgetMs + 200);
  EXPECT_EQ(m.session.ErasePending, 0);
  EXPECT_EQ(m.session.ErasesWaiting(), 0u);
}

TEST(Session, TheEraseReplyIsSeenAsSoonAsItArrives) {
  // The wait runs the poll itself: no waiting for the next 100 ms tick.
  ModuleConfig config;
  config.eraseMs = 45;
  InProcessModule m(config);
  EraseSector(m.session, 0x002000);
  const uint32_t sent = m.session.Now();
  m.session.WaitMs(35);
  ASSERT_TRUE(WaitEraseReply(m.session));
  EXPECT_LT(m.session.Now() - sent, 45u + 5u);
}

TEST(Session, WritesOnAClosedOrVanishedLineAreCountedAndToldOnce) {
  InProcessModule m;
  Heard heard(m.session);
  m.session.Close();
  EXPECT_FALSE(m.session.Send(BuildHandshake()));
  EXPECT_FALSE(m.session.Send(BuildHandshake()));
  EXPECT_EQ(m.session.WriteFailures(), 2u);
  EXPECT_EQ(m.session.FirstWriteFailure(), "not sent: the port is closed");
  ASSERT_EQ(heard.problems.size(), 1u);

  ASSERT_TRUE(m.session.Open("sim", 115200));
  EXPECT_TRUE(m.session.Send(BuildHandshake()));
  m.port.SetVanished(true);
  EXPECT_FALSE(m.session.Send(BuildHandshake()));
  ASSERT_EQ(heard.problems.size(), 2u);
  EXPECT_EQ(heard.problems[1], "the port went away: Input/output error");
  m.session.ClearWriteFailures();
  EXPECT_EQ(m.session.WriteFailures(), 0u);

  // An open that fails says why.
  m.session.Close();
  EXPECT_FALSE(m.session.Open("sim", 115200));
  EXPECT_EQ(m.session.LastOpenError(), "sim: No such file or directory");
}

TEST(Session, HighSpeedSwitchReopensAt460800OrSaysWhyNot) {
  InProcessModule m;
  Heard heard(m.session);
  ASSERT_TRUE(m.session.SwitchToHighSpeed("sim"));
  EXPECT_EQ(m.session.Baud(), 460800u);
  bool sawSwitch = false;
  for (const std::string& l : m.port.Log()) sawSwitch |= l == "rx high-speed";
  EXPECT_TRUE(sawSwitch);
  EXPECT_TRUE(heard.problems.empty());
  // The port is taken away between the close and the reopen.
  m.port.SetAbsent("sim");
  EXPECT_FALSE(m.session.SwitchToHighSpeed("sim"));
  EXPECT_FALSE(m.session.IsOpen());
  ASSERT_EQ(heard.problems.size(), 1u);
  EXPECT_EQ(heard.problems[0],
            "the port could not be opened again at 460800 baud: sim: No such file or directory");
}

TEST(Session, MemoryReadsBackWhatTheFlashHolds) {
  InProcessModule m;
  Bytes data(37);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  m.flash.WriteEnable();
  m.flash.Program(0x002010, data.data(), data.size());
  Bytes got;
  QString error;
  const uint32_t t0 = m.clock.Now();
  ASSERT_TRUE(ReadMemory(m.session, 0x002010, 37, &got, &error)) << error.toStdString();
  EXPECT_EQ(got, data);
  EXPECT_LT(m.clock.Now() - t0, 100u);  // eight reads at the line's pace, not a tick each
  EXPECT_EQ(m.session.ReadTarget, ReadTargetConfig);
  m.module.Unplug();
  EXPECT_FALSE(ReadMemory(m.session, 0x002000, 10, &got, &error));
  EXPECT_EQ(error, "the module did not answer the read of 0x002000");
}

namespace {

// A line that repeats the module's reply to one memory read: the copy arrives right behind it,
// while the next read waits for its own reply.
class RepeatingLine : public Port {
 public:
  RepeatingLine(Port& line, uint32_t address) : line_(line), address_(address) {}
  bool Open(const std::string& name, uint32_t baud) override { return line_.Open(name, baud); }
  void Close() override { line_.Close(); }
  bool IsOpen() const override { return line_.IsOpen(); }
  uint32_t Baud() const override { return line_.Baud(); }
  uint32_t BytesWaiting() override { return line_.BytesWaiting() + uint32_t(copy_.size()); }
  uint32_t Write(const uint8_t* data, uint32_t n) override { return line_.Write(data, n); }
  std::string LastError() const override { return line_.LastError(); }
  uint32_t Read(uint8_t* buffer, uint32_t capacity) override {
    uint32_t n = 0;
    for (; n < capacity && !copy_.empty(); ++n) {
      buffer[n] = copy_.front();
      copy_.erase(copy_.begin());
    }
    const uint32_t fresh = line_.Read(buffer + n, capacity - n);
    seen_.insert(seen_.end(), buffer + n, buffer + n + fresh);
    const uint8_t head[8] = {0xC0,
                             0x06,
                             0x0D,
                             0x02,
                             0x03,
                             uint8_t(address_ >> 16),
                             uint8_t(address_ >> 8),
                             uint8_t(address_)};
    const auto at = std::search(seen_.begin(), seen_.end(), head, head + 8);
    if (!repeated_ && seen_.end() - at >= 13) {
      copy_.assign(at, at + 13);
      repeated_ = true;
    }
    return n + fresh;
  }
  bool Repeated() const { return repeated_; }

 private:
  Port& line_;
  uint32_t address_;
  Bytes seen_, copy_;
  bool repeated_ = false;
};

}  // namespace

TEST(Session, AReadReplyThatComesTwiceIsTakenOnce) {
  FlashModel flash;
  ModuleSim module(flash, ModuleConfig{});
  VirtualClock clock;
  SimPort sim(module, clock);
  RepeatingLine line(sim, 0x002010);
  Session session(line, clock);
  clock.Every(100, [&] { session.PollTick(); });
  ASSERT_TRUE(session.Open(QStringLiteral("sim"), 115200));
  Bytes data(37);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 11 + 3);
  flash.WriteEnable();
  flash.Program(0x002010, data.data(), data.size());
  Bytes got;
  QString error;
  ASSERT_TRUE(ReadMemory(session, 0x002010, 37, &got, &error)) << error.toStdString();
  EXPECT_TRUE(line.Repeated());
  EXPECT_EQ(got, data);
}
