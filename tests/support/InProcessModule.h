// A module and the tool's session in one process on a virtual clock: the protocol runs as it
// does on a serial line (10 bits per byte each way, erase replies after their time) but in
// a fraction of the time and the same way every run. The poll ticks every 100 ms of virtual
// time, as the window's poll timer does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/Session.h"
#include "sim/FlashModel.h"
#include "sim/ModuleSim.h"
#include "sim/SimPort.h"

namespace qvtest {

struct InProcessModule {
  explicit InProcessModule(qv::ModuleConfig config = {},
                           uint32_t flashSize = qv::FlashModel::kDefaultSize,
                           uint32_t baud = 115200)
      : flash(flashSize), module(flash, config), port(module, clock), session(port, clock) {
    clock.Every(100, [this] { session.PollTick(); });
    session.Open(QStringLiteral("sim"), baud);
  }

  // Fills every sector with a pattern, as a module that held something else before: a
  // sector the tool forgets to erase, or a byte it never writes, then shows.
  void FillFlash(uint8_t seed = 0x3C) {
    std::vector<uint8_t> page(qv::kPageSize);
    for (uint32_t a = 0; a < flash.Size(); a += qv::kPageSize) {
      for (uint32_t i = 0; i < qv::kPageSize; ++i)
        page[i] = static_cast<uint8_t>((a >> 8) * 7 + i * 13 + seed) & 0x7F;
      flash.WriteEnable();
      flash.Program(a, page.data(), page.size());
    }
  }

  // The module's surroundings acting, at this moment of virtual time.
  void Key(uint8_t position) {
    module.SendKeyPosition(position);
    port.Sync();
  }
  void Remote(uint8_t k1, uint8_t k2, uint8_t k3) {
    module.SendRemoteKey(k1, k2, k3);
    port.Sync();
  }
  void Report(uint8_t b) {
    module.SendReport(b);
    port.Sync();
  }

  qv::FlashModel flash;
  qv::ModuleSim module;
  qv::VirtualClock clock;
  qv::SimPort port;
  qv::Session session;
};

}  // namespace qvtest
