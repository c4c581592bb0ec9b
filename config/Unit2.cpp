#include "config/Unit2.h"

#include "ui_Unit2.h"

#include <QTableWidgetItem>

TForm2* Form2 = nullptr;

TForm2::TForm2(qv::Session& session, QWidget* parent)
    : QDialog(parent), session_(session), ui_(std::make_unique<Ui::Form2>()) {
  ui_->setupUi(this);
  setModal(true);
}

TForm2::~TForm2() = default;

QString TForm2::Cell(int row, int column) const {
  const QTableWidgetItem* item = ui_->StringGrid1->item(row, column);
  return item ? item->text() : QString();
}

void TForm2::SetCell(int row, int column, const QString& text) {
  QTableWidget* grid = ui_->StringGrid1;
  if (row >= grid->rowCount()) grid->setRowCount(row + 1);
  if (QTableWidgetItem* item = grid->item(row, column))
    item->setText(text);
  else
    grid->setItem(row, column, new QTableWidgetItem(text));
}

QStringList TForm2::BuildKeypadMap() {
  std::vector<qv::KeypadRow> rows;
  for (int r = 1; r <= 29; ++r) rows.push_back({Cell(r, 0), Cell(r, 1), Cell(r, 2)});
  const QStringList notes = qv::BuildKeypadMap(rows, &Tables);
  close();
  return notes;
}
