#include "config/Unit2.h"

#include "config/KeypadMap.h"

#include "ui_Unit2.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidgetItem>

#include "link/Session.h"

TForm2* Form2 = nullptr;

namespace {

constexpr int kColumnWidths[3] = {64, 73, 73};
constexpr int kHeadingHeight = 24;  // as high as a data row
// Restart empties rows 1 .. 30 and their entries, as it always has; the map is read from rows
// 1 .. 29 only, and rows 31 and 32 fill again as the capture reaches them.
constexpr int kResetRows = 30;

const Qt::ItemFlags kFixedCell = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
const Qt::ItemFlags kEditableCell = kFixedCell | Qt::ItemIsEditable;

}  // namespace

TForm2::TForm2(qv::Session& session, QWidget* parent)
    : QDialog(parent), session_(session), ui_(std::make_unique<Ui::Form2>()) {
  ui_->setupUi(this);
  setModal(true);

  // FormCreate.
  QTableWidget* grid = ui_->StringGrid1;
  if (grid->rowCount() <= kMapRows) grid->setRowCount(kMapRows + 1);
  PrepareRows(0, grid->rowCount() - 1);
  const QStringList headings = {QStringLiteral("定位"), QStringLiteral("输入键值"),
                                QStringLiteral("触发")};
  for (int c = 0; c < 3; ++c) SetCell(0, c, headings[c]);
  // Row 0 stays put while the data rows scroll: the header shows it, the row itself is
  // hidden but keeps the headings as the grid's cells.
  grid->setHorizontalHeaderLabels(headings);
  QHeaderView* header = grid->horizontalHeader();
  header->setVisible(true);
  header->setFixedHeight(kHeadingHeight);
  header->setSectionsClickable(false);
  header->setHighlightSections(false);
  header->setSectionResizeMode(QHeaderView::Fixed);
  grid->setRowHidden(0, true);
  for (int c = 0; c < 3; ++c) grid->setColumnWidth(c, kColumnWidths[c]);
  grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  CaptureRow = 1;

  connect(ui_->Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TForm2::Button3Click);
  // Positions arrive through the poll whether or not the window is open.
  connect(&session_, &qv::Session::keyPosition, this, &TForm2::CaptureKeyPosition);
}

TForm2::~TForm2() = default;

void TForm2::EnsureRows(int lastRow) {
  QTableWidget* grid = ui_->StringGrid1;
  const int had = grid->rowCount();
  if (lastRow < had) return;
  grid->setRowCount(lastRow + 1);
  PrepareRows(had, lastRow);
}

void TForm2::PrepareRows(int first, int last) {
  QTableWidget* grid = ui_->StringGrid1;
  for (int r = first; r <= last; ++r) {
    // Every cell has its item: an empty cell without one would take the view's editable
    // default, also in column 0.
    for (int c = 0; c < 3; ++c) {
      if (grid->item(r, c)) continue;
      auto* item = new QTableWidgetItem;
      item->setFlags(r == 0 || c == 0 ? kFixedCell : kEditableCell);
      grid->setItem(r, c, item);
    }
    if (r > kShownRows) grid->setRowHidden(r, true);
  }
}

QString TForm2::Cell(int row, int column) const {
  const QTableWidgetItem* item = ui_->StringGrid1->item(row, column);
  return item ? item->text() : QString();
}

void TForm2::SetCell(int row, int column, const QString& text) {
  if (row < 0 || column < 0 || column > 2) return;
  EnsureRows(row);
  ui_->StringGrid1->item(row, column)->setText(text);
}

std::vector<qv::KeypadRow> TForm2::StoredRows() const {
  std::vector<qv::KeypadRow> rows;
  for (int r = 1; r <= kMapRows; ++r) rows.push_back({Cell(r, 0), Cell(r, 1), Cell(r, 2)});
  return rows;
}

void TForm2::SetStoredRows(const std::vector<qv::KeypadRow>& rows) {
  for (int r = 1; r <= int(rows.size()); ++r) {
    SetCell(r, 0, rows[r - 1].position);
    SetCell(r, 1, rows[r - 1].value);
    SetCell(r, 2, rows[r - 1].trigger);
  }
}

std::vector<qv::KeypadRow> TForm2::MapRows() const {
  std::vector<qv::KeypadRow> rows;
  for (int r = 1; r <= qv::kKeypadGridRows; ++r)
    rows.push_back({Cell(r, 0), Cell(r, 1), Cell(r, 2)});
  return rows;
}

void TForm2::MapBuilt(const qv::KeypadTables& tables) {
  Tables = tables;
  CaptureRow = 1;
  close();
}

QStringList TForm2::BuildKeypadMap() {
  // Rows that name no position from 1 .. 32 or give no whole number for the key value are
  // left out with a note; the table has no room for anything else.
  qv::KeypadTables tables = Tables;
  const QStringList notes = qv::BuildKeypadMap(MapRows(), &tables);
  MapBuilt(tables);
  return notes;
}

void TForm2::Button1Click() {
  // A failed send reaches the log through the session's linkProblem.
  qv::StartKeypadLearning(session_);
  ResetKeypadMap();
}

void TForm2::Button2Click() {
  const QStringList notes = BuildKeypadMap();
  if (notes.isEmpty()) return;
  QMessageBox box(QMessageBox::Information, QStringLiteral("Info"), notes.join('\n'),
                  QMessageBox::Ok, parentWidget());
  box.exec();
}

void TForm2::Button3Click() { close(); }

void TForm2::ResetKeypadMap() {
  for (int r = 1; r <= kResetRows; ++r) {
    for (int c = 0; c < 3; ++c) SetCell(r, c, QString());
    Tables.KeyValue[r] = 0;
    Tables.KeyTrigger[r] = 0;
  }
  CaptureRow = 1;
}

void TForm2::CaptureKeyPosition(uint8_t position) {
  // The tables and the settings file hold 32 rows; the counter must neither run past them
  // nor wrap onto the heading row.
  if (CaptureRow < 1 || CaptureRow > kMapRows) {
    emit positionDropped(position,
                         QStringLiteral("Keypad position %1 not taken: all %2 rows of the map are "
                                        "filled; \"重新开始\" starts the map again.")
                             .arg(position)
                             .arg(kMapRows));
    return;
  }
  const int r = CaptureRow;
  SetCell(r, 0, QString::number(position));
  SetCell(r, 1, QString::number(r));
  SetCell(r, 2, QStringLiteral("否"));
  CaptureRow = static_cast<uint8_t>(r + 1);
}
