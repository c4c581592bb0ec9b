// Keypad position map window.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class Form2;
}

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;
  Ui::Form2* ui() const { return ui_.get(); }

 private:
  std::unique_ptr<Ui::Form2> ui_;
};

extern TForm2* Form2;
