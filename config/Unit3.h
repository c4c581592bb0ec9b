// Wireless remote key-code window: learns the codes the module reports, holds the key table Set
// writes (entries 1 .. 64), saves it to and loads it from key files, and reads it back from the
// module.
//
// The grid has a heading row and one row per entry, 64 in all: entries 1 .. 32 first, entries
// 33 .. 64 below them by scrolling. A cell left empty is written by Set as the erased value; the
// grid shows that value in grey in it, so that what Set writes is always in view, while the
// cell's text stays empty (a key file saved then keeps it empty).
#pragma once

#include <QDialog>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/ConfigRecord.h"

namespace qv {
class Session;
}

namespace Ui {
class Form3;
}

// Paints an empty cell of the key table as what the module gets for it: "FF FF FF" for the code,
// "255" for the segment number and the play count, in grey.
class ErasedEntryDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Public so that what a cell shows can be checked without painting it.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  // The dialog talks to the module through the main window's session.
  TForm3(qv::Session& session, QWidget* parent = nullptr);
  ~TForm3() override;
  Ui::Form3* ui() const { return ui_.get(); }

  static constexpr int kGridRows = 1 + 64;  // the heading and entries 1 .. 64

  // The key table as Set writes it: entries 1 .. 64.
  std::vector<qv::KeyRow> KeyRows() const;
  // Grid cell of row r (0 the heading, 1 .. 64 the entries) and column c.
  QString Cell(int row, int column) const;
  void SetCell(int row, int column, const QString& text);

  // Each opening of the window; the defaults go in at the first only.
  void FormActivate();
  void Button1Click();  // load a key file
  void Button2Click();  // save a key file
  void Button3Click();  // copy the last key code
  void Button4Click();  // read the table from the module
  void Button5Click();  // close
  // A key code the module received, shown whether or not the window is.
  void ShowRemoteKeyCode(uint8_t k1, uint8_t k2, uint8_t k3);

  // The file dialogs ("*.ini"): the chosen name, empty when cancelled. Tests choose for the user.
  std::function<QString()> OpenDialog1;
  std::function<QString()> SaveDialog1;

  // The grid row the next read-back entry fills.
  int KeyReadRow = 1;
  bool Reading() const { return reading_; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Closing during a device read stops the read.
  void done(int result) override;

 private:
  qv::Session& session_;
  std::unique_ptr<Ui::Form3> ui_;
  bool activated_ = false;
  bool reading_ = false;
  bool stopRead_ = false;
};

extern TForm3* Form3;
