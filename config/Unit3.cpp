#include "config/Unit3.h"

#include "ui_Unit3.h"

#include <QTableWidgetItem>

TForm3* Form3 = nullptr;

TForm3::TForm3(qv::Session& session, QWidget* parent)
    : QDialog(parent), session_(session), ui_(std::make_unique<Ui::Form3>()) {
  ui_->setupUi(this);
  setModal(true);
}

TForm3::~TForm3() = default;

std::vector<qv::KeyRow> TForm3::KeyRows() const {
  auto cell = [this](int r, int c) {
    const QTableWidgetItem* item = ui_->StringGrid1->item(r, c);
    return item ? item->text() : QString();
  };
  std::vector<qv::KeyRow> rows;
  for (int r = 1; r <= 64; ++r) rows.push_back({cell(r, 1), cell(r, 2), cell(r, 3)});
  return rows;
}
