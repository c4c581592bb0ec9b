#include "config/Unit2.h"

#include "ui_Unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(qv::Session& session, QWidget* parent)
    : QDialog(parent), session_(session), ui_(std::make_unique<Ui::Form2>()) {
  ui_->setupUi(this);
  setModal(true);
}

TForm2::~TForm2() = default;
