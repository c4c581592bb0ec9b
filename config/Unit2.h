// Keypad position map window.
#pragma once

#include <QDialog>
#include <memory>

namespace qv {
class Session;
}

namespace Ui {
class Form2;
}

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  // The dialog talks to the module through the main window's session.
  TForm2(qv::Session& session, QWidget* parent = nullptr);
  ~TForm2() override;
  Ui::Form2* ui() const { return ui_.get(); }

 private:
  qv::Session& session_;
  std::unique_ptr<Ui::Form2> ui_;
};

extern TForm2* Form2;
