// Wireless remote key-code window.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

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

 private:
  qv::Session& session_;
  std::unique_ptr<Ui::Form3> ui_;
};

extern TForm3* Form3;
