// The real main window, headless, driven by its controls: the fixture the window tests share.
// Each test program runs in its own folder, since the window reads the AUDIO folder beside it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/Recorder.h"
#include "config/Unit2.h"
#include "config/Unit3.h"
#include "link/Sub_uart.h"
#include "link/Waits.h"
#include "sim/SimServer.h"
#include "ui_Recorder.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace qvtest {

using namespace qv;

inline bool WaitFor(const std::function<bool()>& done, uint32_t timeoutMs = 2000) {
  const uint32_t t0 = TickCount();
  while (!done()) {
    if (TickCount() - t0 > timeoutMs) return false;
    WaitMs(5);
  }
  return true;
}

inline std::unique_ptr<SimServer> StartSim(SimOptions options = {}) {
  auto sim = std::make_unique<SimServer>(options);
  std::string error;
  EXPECT_TRUE(sim->Start(&error)) << error;
  return sim;
}

// Closes message boxes as a person would, and remembers what they said.
struct MessageBoxCloser {
  QStringList texts;
  QTimer timer;
  MessageBoxCloser() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        box->accept();
      }
    });
    timer.start(20);
  }
};

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings file lies in the folder above the current one: a scratch folder per
    // program, empty at the start of each test.
    static QTemporaryDir* root = new QTemporaryDir;
    QDir(root->path()).mkpath("run");
    QDir::setCurrent(root->path() + "/run");
    QFile::remove("../VO_vaviz.INI");
    audio = QCoreApplication::applicationDirPath() + "/AUDIO";
    QDir().mkpath(audio);
    Form_main = new TForm_main;
    Form2 = new TForm2(Form_main->Link(), Form_main);
    Form3 = new TForm3(Form_main->Link(), Form_main);
    w = Form_main;
    ui = w->ui();
    w->FormActivate();
  }
  void TearDown() override {
    UartClose();
    delete Form_main;
    Form_main = nullptr;
    Form2 = nullptr;
    Form3 = nullptr;
  }

  // A new run of the program: the window made afresh, the settings file as it is; a language
  // given for the run as the command line's --lang gives it.
  void Restart(int languageForRun = -1) {
    delete Form_main;
    Form_main = new TForm_main;
    Form2 = new TForm2(Form_main->Link(), Form_main);
    Form3 = new TForm3(Form_main->Link(), Form_main);
    w = Form_main;
    ui = w->ui();
    if (languageForRun >= 0) w->UseLanguageForThisRun(languageForRun);
    w->FormActivate();
  }

  void ConnectTo(const std::string& path) {
    ui->ComboBox1->setEditText(QString::fromStdString(path));
    w->Button1Click();
  }
  QString Status() const { return ui->Label1->text(); }
  bool OperationsEnabled() const {
    return ui->Button9->isEnabled() && ui->Button3->isEnabled() && ui->Button6->isEnabled() &&
           ui->Button8->isEnabled();
  }
  // One poll tick by hand, with the timer held off.
  void Tick() { w->Timer1Timer(); }

  QString audio;
  TForm_main* w = nullptr;
  Ui::Form_main* ui = nullptr;
};

}  // namespace qvtest
