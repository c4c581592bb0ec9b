// Wireless remote key-code window.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

namespace Ui {
class Form3;
}

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* parent = nullptr);
  ~TForm3() override;
  Ui::Form3* ui() const { return ui_.get(); }

  // Where the poll sends a memory-read reply: 0 configuration read-back, 1 key-table row.
  uint8_t ReadTarget = 0;

 private:
  std::unique_ptr<Ui::Form3> ui_;
};

extern TForm3* Form3;
