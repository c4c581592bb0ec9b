#include "config/Unit3.h"

#include "ui_Unit3.h"

TForm3* Form3 = nullptr;

TForm3::TForm3(qv::Session& session, QWidget* parent)
    : QDialog(parent), session_(session), ui_(std::make_unique<Ui::Form3>()) {
  ui_->setupUi(this);
  setModal(true);
}

TForm3::~TForm3() = default;
