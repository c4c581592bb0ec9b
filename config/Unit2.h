// Keypad position map window.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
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
  // Data rows of the map: the module knows 32 positions, the settings file keeps 32 rows.
  static constexpr int kMapRows = 32;
  // Data rows the grid shows; the rest hold their cells unseen.
  static constexpr int kShownRows = 28;

  // The dialog talks to the module through the main window's session, and takes the
  // positions the module reports from the moment it exists, shown or not.
  TForm2(qv::Session& session, QWidget* parent = nullptr);
  ~TForm2() override;
  Ui::Form2* ui() const { return ui_.get(); }

  // Grid cell of row r (1 .. 32 and beyond; row 0 is the heading) and column c; rows past
  // the grid's last are made when a cell is set.
  QString Cell(int row, int column) const;
  void SetCell(int row, int column, const QString& text);

  // Rebuilds KeyValue and KeyTrigger from grid rows 1 .. 29 and closes the window; notes on
  // rows that could not be used. The next reported position fills row 1 again.
  QStringList BuildKeypadMap();
  // Grid rows 1 .. 32, as the settings file keeps them.
  std::vector<qv::KeypadRow> StoredRows() const;
  void SetStoredRows(const std::vector<qv::KeypadRow>& rows);
  // Grid rows 1 .. 29, from which the map is built.
  std::vector<qv::KeypadRow> MapRows() const;
  // Set built the map from those rows: the tables take it, learning starts again from row 1
  // and the window closes (as after "保存并退出").
  void MapBuilt(const qv::KeypadTables& tables);

  // "重新开始": puts the module into keypad learning and empties the map.
  void Button1Click();
  // "保存并退出": BuildKeypadMap, its notes in a box when there are any.
  void Button2Click();
  // The hidden "退出".
  void Button3Click();

  // Grid rows 1 .. 30 and their table entries emptied; the next position fills row 1.
  void ResetKeypadMap();
  // A position the module reported: into row CaptureRow as p, the row number, "否". Once
  // all 32 rows are filled, further positions are dropped until "重新开始" or BuildKeypadMap
  // starts at row 1 again.
  void CaptureKeyPosition(uint8_t position);

  // The map as Set writes it: KeyValue and KeyTrigger, positions 1 .. 32.
  qv::KeypadTables Tables;
  // Grid row the next reported position fills.
  uint8_t CaptureRow = 1;

 signals:
  // A reported position was dropped, with a line for the log saying why.
  void positionDropped(uint8_t position, const QString& line);

 private:
  // Grid rows 0 .. lastRow exist; PrepareRows gives each cell of its rows an item whose flags
  // say whether it may be edited, and hides the rows past the shown ones.
  void EnsureRows(int lastRow);
  void PrepareRows(int first, int last);

  qv::Session& session_;
  std::unique_ptr<Ui::Form2> ui_;
};

extern TForm2* Form2;
