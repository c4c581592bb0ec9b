#include "config/Unit3.h"

#include "ui_Unit3.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QShowEvent>
#include <QTableWidgetItem>

#include "app/Application.h"
#include "config/KeyTable.h"
#include "link/Frames.h"
#include "link/Session.h"

TForm3* Form3 = nullptr;

namespace {

constexpr int kColumnWidths[4] = {64, 106, 64, 64};
constexpr int kRowHeight = 18;
constexpr int kDefaultRows = 32;  // given defaults at the first opening

}  // namespace

void ErasedEntryDelegate::initStyleOption(QStyleOptionViewItem* option,
                                          const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (index.row() < 1 || index.column() < 1 || !option->text.isEmpty()) return;
  option->text = index.column() == 1 ? QStringLiteral("FF FF FF") : QStringLiteral("255");
  option->features |= QStyleOptionViewItem::HasDisplay;
  option->palette.setColor(QPalette::Text, Qt::gray);
}

TForm3::TForm3(qv::Session& session, QWidget* parent)
    : QDialog(parent), session_(session), ui_(std::make_unique<Ui::Form3>()) {
  ui_->setupUi(this);
  setModal(true);

  QTableWidget* grid = ui_->StringGrid1;
  grid->setRowCount(kGridRows);
  for (int c = 0; c < 4; ++c) grid->setColumnWidth(c, kColumnWidths[c]);
  grid->verticalHeader()->setMinimumSectionSize(kRowHeight);
  grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->setItemDelegate(new ErasedEntryDelegate(grid));
  // The heading row and the entry numbers are fixed cells: not editable, in the heading colour.
  for (int r = 0; r < kGridRows; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!grid->item(r, c)) grid->setItem(r, c, new QTableWidgetItem);
      QTableWidgetItem* item = grid->item(r, c);
      if (r == 0 || c == 0) {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setBackground(palette().button());
      }
    }
    if (r > 0) grid->item(r, 0)->setText(QString::number(r));
  }
  // As a grid with a fixed heading row and column: the first entry's code cell is current, so
  // a remote code that comes before any click lands in entry 1.
  grid->setCurrentCell(1, 1);

  connect(ui_->Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
  connect(ui_->Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
  connect(ui_->Button3, &QPushButton::clicked, this, &TForm3::Button3Click);
  connect(ui_->Button4, &QPushButton::clicked, this, &TForm3::Button4Click);
  connect(ui_->Button5, &QPushButton::clicked, this, &TForm3::Button5Click);
  connect(&session_, &qv::Session::remoteKey, this, &TForm3::ShowRemoteKeyCode);

  const QString filter = QStringLiteral("*.ini");
  OpenDialog1 = [this, filter] {
    return QFileDialog::getOpenFileName(this, QString(), QString(), filter);
  };
  SaveDialog1 = [this, filter] {
    return QFileDialog::getSaveFileName(this, QString(), QString(), filter);
  };
}

TForm3::~TForm3() = default;

QString TForm3::Cell(int row, int column) const {
  const QTableWidgetItem* item = ui_->StringGrid1->item(row, column);
  return item ? item->text() : QString();
}

void TForm3::SetCell(int row, int column, const QString& text) {
  QTableWidget* grid = ui_->StringGrid1;
  if (row >= grid->rowCount()) grid->setRowCount(row + 1);
  if (QTableWidgetItem* item = grid->item(row, column))
    item->setText(text);
  else
    grid->setItem(row, column, new QTableWidgetItem(text));
}

std::vector<qv::KeyRow> TForm3::KeyRows() const {
  std::vector<qv::KeyRow> rows;
  for (int r = 1; r <= qv::kKeyEntries; ++r) rows.push_back({Cell(r, 1), Cell(r, 2), Cell(r, 3)});
  return rows;
}

void TForm3::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window the system shows again (restored from the task bar) is not opened anew.
  if (!event->spontaneous()) FormActivate();
}

void TForm3::FormActivate() {
  // The table the user typed stays from one opening to the next: only the first opening fills
  // entries 1 .. 32 with a free code playing segment n once.
  if (activated_) return;
  activated_ = true;
  for (int n = 1; n <= kDefaultRows; ++n) {
    SetCell(n, 1, QStringLiteral("FF FF FF"));
    SetCell(n, 2, QString::number(n));
    SetCell(n, 3, QStringLiteral("1"));
  }
}

void TForm3::Button1Click() {
  const QString chosen = OpenDialog1 ? OpenDialog1() : QString();
  if (chosen.isEmpty()) return;
  QString error;
  const std::vector<qv::KeyRow> rows = qv::LoadKeyFile(qv::KeyFilePath(chosen), &error);
  if (!error.isEmpty()) {
    // Not a file to read (a FIFO, a device ...): the table stays as it is.
    qv::ShowStandardErrorBox(error);
    return;
  }
  for (int n = 1; n <= static_cast<int>(rows.size()); ++n) {
    SetCell(n, 1, rows[n - 1].code);
    SetCell(n, 2, rows[n - 1].segment);
    SetCell(n, 3, rows[n - 1].count);
  }
}

void TForm3::Button2Click() {
  const QString chosen = SaveDialog1 ? SaveDialog1() : QString();
  if (chosen.isEmpty()) return;
  QString error;
  if (!qv::SaveKeyFile(qv::KeyFilePath(chosen), KeyRows(), &error)) qv::ShowStandardErrorBox(error);
}

void TForm3::Button3Click() {
  ui_->Edit1->selectAll();
  QGuiApplication::clipboard()->setText(ui_->Edit1->text());
}

void TForm3::Button4Click() {
  if (reading_) return;
  ui_->Button4->setEnabled(false);
  reading_ = true;
  stopRead_ = false;
  // Button4 comes back however the read ends.
  struct Ended {
    TForm3* form;
    ~Ended() {
      form->reading_ = false;
      form->ui_->Button4->setEnabled(true);
    }
  } ended{this};

  KeyReadRow = 1;
  const qv::KeyTableRead read = qv::ReadKeyTable(
      session_,
      [this](int row, const qv::KeyRow& entry) {
        SetCell(row, 1, entry.code);
        SetCell(row, 2, entry.segment);
        SetCell(row, 3, entry.count);
        KeyReadRow = row + 1;
      },
      qv::kKeyEntryTimeoutMs, [this] { return stopRead_; });
  // Closing the window stopped it: nothing to tell.
  if (!read.Complete() && !read.stopped)
    QMessageBox::information(this, QStringLiteral("Info"), read.message);
}

void TForm3::Button5Click() { close(); }

void TForm3::done(int result) {
  if (reading_) stopRead_ = true;
  QDialog::done(result);
}

void TForm3::ShowRemoteKeyCode(uint8_t k1, uint8_t k2, uint8_t k3) {
  const uint8_t code[3] = {k1, k2, k3};
  const QString text = QString::fromStdString(qv::HexText(code, 3));
  ui_->Edit1->setText(text);
  // The heading row is no entry: a code arriving while it is selected only shows in Edit1.
  const int row = ui_->StringGrid1->currentRow();
  if (row >= 1) SetCell(row, 1, text);
}
