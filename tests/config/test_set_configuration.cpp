// Set into the simulated module in-process: the frames in their order and the configuration
// sector the module keeps afterwards, with each block present or erased as the controls say.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config/SetConfiguration.h"
#include "tests/support/FlashImage.h"
#include "tests/support/InProcessModule.h"

using namespace qv;
using qvtest::Bytes;
using qvtest::InProcessModule;
using qvtest::SentFrame;

namespace {

ConfigControls Unified() {
  // The base controls every test starts from; each test changes only the fields it needs.
  ConfigControls c;
  c.baudText = "9600 BPS";
  c.idText = "1";
  c.unified = true;
  c.triggerIndex = 0;
  c.triggerText = "CLOSE 1 (H->L)";
  c.priority = true;
  c.openStopAll = true;
  c.model = "KXB500";
  c.deviceVersion = 0x18;
  for (int n = 0; n < 8; ++n) c.roadText[n] = "CLOSE 1 (H->L)";
  return c;
}

// The first 4096 bytes of the simulated flash hold the configuration sector.
Bytes Sector(InProcessModule& m) { return m.flash.Read(0, 4096); }

}  // namespace

TEST(SetConfiguration, TheSectorHoldsThreeCopiesAndOnlyTheBlocksAskedFor) {
  struct Case {
    const char* what;
    bool custom2, custom4, keypad, wireless;
  };
  const Case cases[] = {
      {"record only", false, false, false, false},
      {"custom2 block", true, false, false, false},
      {"custom4 block", false, true, false, false},
      {"both parameter blocks", true, true, false, false},
      {"keypad map", false, false, true, false},
      {"key table", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessModule m;
    m.FillFlash();
    SetInput in;
    in.controls = Unified();
    in.controls.paramText = "12 34";
    if (c.custom2) {
      in.controls.roadIndex[0] = 7;
      in.controls.roadText[0] = "custom2";
    }
    if (c.custom4 || c.keypad) {
      // custom4 and the keypad map are both chosen through the trigger, so one case can ask for
      // only one of them.
      in.controls.triggerIndex = c.custom4 ? 15 : 11;
      in.controls.triggerText = c.custom4 ? "custom4" : "Key Board3";
    }
    // Set in every case; it reaches the sector only when the keypad trigger is chosen, as the
    // check at 0x40 shows.
    in.keypad.KeyValue[5] = 3;
    in.keypad.KeyTrigger[5] = 1;
    in.controls.wireless = c.wireless;
    // Entry i gets segment i and count 255; both appear as bytes 3 and 4 of the stored entry
    // below.
    for (int i = 0; i < 64; ++i) in.keys.push_back({"12 34 56", QString::number(i), "255"});
    const SetFrames frames = BuildSetFrames(in);
    ASSERT_TRUE(frames.problem.isEmpty()) << frames.problem.toStdString();
    const uint32_t t0 = m.clock.Now();
    const SetResult result = RunSet(m.session, frames);
    EXPECT_EQ(result.outcome, SetResult::Outcome::Done);
    // The virtual clock shows that Set waited at least the erase wait.
    EXPECT_GE(m.clock.Now() - t0, kSetEraseWaitMs);

    EXPECT_TRUE(result.eraseConfirmed);

    // On the line: write-start, the erase behind two write-enables, every memory write behind
    // its own write-enable, then the memory reads of the read-back.
    std::vector<SentFrame> sent = qvtest::ParseSent(m.port.Sent());
    ASSERT_GE(sent.size(), 10u);
    EXPECT_EQ(sent[0].raw, (Bytes{0xC0, 0x06, 0x04, 0x01}));
    // sent[1] and sent[2] are the two write-enables in front of this erase of address 0.
    EXPECT_EQ(sent[3].raw, (Bytes{0xC0, 0x06, 0x07, 0x07, 0x00, 0x00, 0x00}));
    const auto firstRead =
        std::find_if(sent.begin(), sent.end(), [](const SentFrame& f) { return f.code == 0x02; });
    ASSERT_NE(firstRead, sent.end());
    // The read-back frames form an unbroken tail; they are cut off before the write pairs are
    // checked.
    for (auto f = firstRead; f != sent.end(); ++f) EXPECT_EQ(f->code, 0x02);
    sent.erase(firstRead, sent.end());
    // From index 4 on, frames come in pairs, a write-enable and then a memory write, so an odd
    // count fails at the ASSERT.
    for (size_t i = 4; i < sent.size(); i += 2) {
      EXPECT_EQ(sent[i].raw, (Bytes{0xC0, 0x06, 0x05, 0x03, 0x06})) << i;
      ASSERT_LT(i + 1, sent.size());
      EXPECT_EQ(sent[i + 1].code, 0x03);
    }

    const Bytes sector = Sector(m);
    // The stored record is the frame from byte 8 on, kept three times at 0x00, 0x10 and 0x20.
    const Bytes record(frames.record.begin() + 8, frames.record.end());
    for (int copy = 0; copy < 3; ++copy)
      EXPECT_EQ(Bytes(sector.begin() + 16 * copy, sector.begin() + 16 * copy + 16), record) << copy;
    const bool parameters = c.custom2 || c.custom4;
    if (parameters) {
      // 0x31 is byte 1 of the parameter block at 0x30.
      EXPECT_EQ(sector[0x31], 0x12);  // custom4 copies its byte 3 into byte 1
      // Both blocks go to the same place; the flash keeps the bits both leave set.
      Bytes want(16, 0xFF);
      // Parameter frames are 24 bytes long with 0x30 at index 7 and their data from index 8. Since
      // the flash only clears bits, the expected block is the AND of every such frame's data.
      for (const Bytes& b : frames.blocks)
        if (b.size() == 24 && b[7] == 0x30)
          for (int i = 0; i < 16; ++i) want[i] &= b[8 + i];
      EXPECT_EQ(Bytes(sector.begin() + 0x30, sector.begin() + 0x40), want);
      // With a single block, byte 0 is the 8-bit wrapping sum of bytes 1 to 7. The AND of two
      // blocks breaks that sum, so it is not checked then.
      if (!(c.custom2 && c.custom4)) {
        uint8_t sum = 0;
        for (int i = 1; i <= 7; ++i) sum = static_cast<uint8_t>(sum + sector[0x30 + i]);
        EXPECT_EQ(sector[0x30], sum);
      }
    } else {
      EXPECT_EQ(Bytes(sector.begin() + 0x30, sector.begin() + 0x40), Bytes(16, 0xFF));
    }
    if (c.keypad) {
      EXPECT_EQ(sector[0x40 + 5], 0x83);
      EXPECT_EQ(sector[0x40], 0x83);
      EXPECT_EQ(sector[0x40 + 32], 0x83);
    } else {
      EXPECT_EQ(Bytes(sector.begin() + 0x40, sector.begin() + 0x80), Bytes(64, 0xFF));
    }
    for (int i = 0; i < 64; ++i) {
      // Entry i takes 8 bytes at 0x100 + 8i, so the 64 entries fill 0x100 to 0x2FF.
      const Bytes entry(sector.begin() + 0x100 + 8 * i, sector.begin() + 0x108 + 8 * i);
      const Bytes want =
          c.wireless ? Bytes{0x56, 0x34, 0x12, static_cast<uint8_t>(i), 0xFF, 0x00, 0xFF, 0xFF}
                     : Bytes(8, 0xFF);
      ASSERT_EQ(entry, want) << "key entry " << i + 1;
    }
    // Nothing else in the sector was written.
    for (size_t a = 0x80; a < 0x100; ++a) ASSERT_EQ(sector[a], 0xFF) << a;
    for (size_t a = 0x300; a < 4096; ++a) ASSERT_EQ(sector[a], 0xFF) << a;
    // The streamed message is evaluated only on failure, so front() runs only when there are
    // errors.
    EXPECT_TRUE(m.port.Errors().empty()) << m.port.Errors().front();
  }
}

TEST(SetConfiguration, ARefusedSetSendsNothingAndAFailedOneSaysSo) {
  InProcessModule m;
  SetInput in;
  in.controls = Unified();
  // An empty id makes BuildSetFrames refuse, and RunSet then sends nothing at all.
  in.controls.idText = "";
  const SetResult refused = RunSet(m.session, BuildSetFrames(in));
  EXPECT_EQ(refused.outcome, SetResult::Outcome::Refused);
  EXPECT_FALSE(refused.message.isEmpty());
  EXPECT_TRUE(m.port.Sent().empty());

  in.controls.idText = "1";
  // A vanished port yields NotWritten with the system's error text.
  m.port.SetVanished(true);
  const SetResult failed = RunSet(m.session, BuildSetFrames(in));
  EXPECT_EQ(failed.outcome, SetResult::Outcome::NotWritten);
  EXPECT_EQ(failed.message, "the port went away: Input/output error");
}

TEST(SetConfiguration, OnlyWhatTheModuleHoldsConfirmsIt) {
  using Outcome = SetResult::Outcome;
  struct Case {
    const char* what;
    ModuleConfig config;
    // What happens to the module, given the time Set starts (ms).
    std::function<void(InProcessModule&, uint64_t)> meanwhile;
    Outcome want;
    // -1 is for the unplug during the erase, where either answer can happen first.
    int eraseConfirmed;  // 1 yes, 0 no, -1 either
    const char* says;    // in the message
  };
  ModuleConfig slowErase;
  slowErase.eraseMs = 2000;
  ModuleConfig echo;
  echo.echo = true;
  const auto none = [](InProcessModule&, uint64_t) {};
  const Case cases[] = {
      {"a module that answers", {}, none, Outcome::Done, 1, ""},
      {"behind a line that echoes", echo, none, Outcome::Done, 1, ""},
      // The erase reply is late, but every byte reads back: the read-back decides.
      {"its erase reply comes too late", slowErase, none, Outcome::Done, 0, ""},
      {"it answers the handshake only",
       {},
       [](InProcessModule& m, uint64_t) { m.module.Unplug(); },
       Outcome::NoAnswer,
       0,
       "the module did not confirm the erase of the configuration sector; the module did not "
       "answer the read of 0x000000"},
      {"pulled during the erase",
       {},
       [](InProcessModule& m, uint64_t t) { m.clock.At(t + 30, [&m] { m.module.Unplug(); }); },
       Outcome::NoAnswer,
       -1,
       "the module did not answer the read of 0x000000"},
      // Off the line for the erase only: the writes land on what the sector held before.
      {"its sector was not erased",
       {},
       [](InProcessModule& m, uint64_t t) {
         // Unplugged for the erase only and plugged back 10 ms later: the writes land on the
         // filled flash, so the read-back differs.
         m.module.Unplug();
         m.clock.At(t + 10, [&m] { m.module.Plug(); });
       },
       Outcome::Mismatch,
       0,
       "the module did not confirm the erase of the configuration sector; the module holds "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessModule m(c.config);
    m.FillFlash();
    // Connected: the handshake answered (behind an echo, the echo heard first).
    m.session.Send(BuildHandshake());
    // The handshake is answered first, which sets DevicePresent to 255.
    ASSERT_TRUE(m.session.WaitUntil([&] { return m.session.DevicePresent == 255; }, 500));
    SetInput in;
    in.controls = Unified();
    in.controls.wireless = true;
    for (int i = 0; i < 64; ++i) in.keys.push_back({"12 34 56", QString::number(i), "255"});
    const SetFrames frames = BuildSetFrames(in);
    // The callback gets the virtual time at which Set starts, for scheduling events after it.
    c.meanwhile(m, m.clock.Now());
    const SetResult r = RunSet(m.session, frames);
    EXPECT_EQ(r.outcome, c.want) << r.message.toStdString();
    if (c.eraseConfirmed >= 0) {
      EXPECT_EQ(r.eraseConfirmed, c.eraseConfirmed == 1);
    }
    // An empty says means the message must be empty.
    if (*c.says)
      EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.says))) << r.message.toStdString();
    else
      EXPECT_TRUE(r.message.isEmpty()) << r.message.toStdString();
    if (c.want == Outcome::Done) {
      EXPECT_EQ(
          qvtest::FirstDifference(m.flash.Read(0, kConfigWrittenEnd), ConfigSectorAfterSet(frames)),
          "");
      // Every byte written was read back: the records, and the key entries with the erased
      // bytes between them.
      EXPECT_EQ(r.bytesRead, 0x30u + 0x200u - 2);
    }
  }
}

TEST(SetConfiguration, ReadBackAsksForRecordBytesOneToFive) {
  InProcessModule m;
  m.session.ReadTarget = ReadTargetKeyTable;
  QByteArray got;
  QObject::connect(&m.session, &Session::configReply, [&](const QByteArray& f) { got = f; });
  SetInput in;
  in.controls = Unified();
  RunSet(m.session, BuildSetFrames(in));
  // Clears what Set sent, so only the read-back request is compared.
  m.port.ClearSent();
  RequestConfigReadBack(m.session);
  EXPECT_EQ(m.port.Sent(),
            (Bytes{0xC0, 0x06, 0x0D, 0x02, 0x03, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  m.session.WaitMs(300);
  // The read-back moves ReadTarget from the key table back to the configuration, so the reply goes
  // to configReply.
  EXPECT_EQ(m.session.ReadTarget, ReadTargetConfig);
  EXPECT_EQ(got, QByteArray::fromHex("b80100fc1e"));
}
