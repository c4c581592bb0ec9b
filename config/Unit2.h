// Keypad position map window.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "config/ConfigRecord.h"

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

  // Grid cell of row r (1 .. 32 and beyond; row 0 is the heading) and column c; rows past
  // the grid's last are made when a cell is set.
  QString Cell(int row, int column) const;
  void SetCell(int row, int column, const QString& text);

  // Rebuilds KeyValue and KeyTrigger from grid rows 1 .. 29 and closes the window; notes on
  // rows that could not be used.
  QStringList BuildKeypadMap();

  // The map as Set writes it: KeyValue and KeyTrigger, positions 1 .. 32.
  qv::KeypadTables Tables;

 private:
  qv::Session& session_;
  std::unique_ptr<Ui::Form2> ui_;
};

extern TForm2* Form2;
