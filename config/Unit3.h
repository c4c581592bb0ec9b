// Wireless remote key-code window.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <vector>

#include "config/ConfigRecord.h"

namespace qv {
class Session;
}

namespace Ui {
class Form3;
}

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  // The dialog talks to the module through the main window's session.
  TForm3(qv::Session& session, QWidget* parent = nullptr);
  ~TForm3() override;
  Ui::Form3* ui() const { return ui_.get(); }

  // The key table as Set writes it: entries 1 .. 64 (cells that do not exist are empty).
  std::vector<qv::KeyRow> KeyRows() const;

 private:
  qv::Session& session_;
  std::unique_ptr<Ui::Form3> ui_;
};

extern TForm3* Form3;
