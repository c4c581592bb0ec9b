#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <cstdio>
#include <cstring>
#include <exception>

#ifndef Q_OS_WIN
#include <csignal>
#endif

#include "app/Application.h"
#include "app/Recorder.h"
#include "app/RecorderOptions.h"
#include "config/Unit2.h"
#include "config/Unit3.h"
#include "ui_Recorder.h"

int main(int argc, char* argv[]) {
#ifndef Q_OS_WIN
  // A save past the user's file-size limit is a failed write to report, not the end of the run.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // Answered before any window system is needed.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qv_rec %s\n", QV_VERSION);
    return 0;
  }
  qv::RecorderApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qv_rec"));
  qv::RecorderOptions options;
  QString error;
  switch (qv::ParseRecorderOptions(QApplication::arguments(), &options, &error)) {
    case qv::RecorderArgs::Help:
      std::fputs(qUtf8Printable(qv::RecorderUsage()), stdout);
      return 0;
    case qv::RecorderArgs::Error:
      std::fprintf(stderr, "qv_rec: %s (see --help)\n", qUtf8Printable(error));
      return 2;
    case qv::RecorderArgs::Run:
      break;
  }
  try {
    Form_main = new TForm_main;
    Form_main->setAttribute(Qt::WA_DeleteOnClose);
    if (options.language >= 0) Form_main->UseLanguageForThisRun(options.language);
    Form2 = new TForm2(Form_main->Link(), Form_main);
    Form3 = new TForm3(Form_main->Link(), Form_main);
    // Key positions the map has no room for are told in the log.
    QObject::connect(Form2, &TForm2::positionDropped, Form_main,
                     [](uint8_t, const QString& line) { Form_main->AppendMemoLine(line); });

    // Start pointed at a given port, e.g. the simulated module of the demo: it wins over the
    // port in the settings file.
    const QByteArray port = qgetenv("QV_REC_PORT");
    if (!port.isEmpty()) Form_main->portOverride = QString::fromLocal8Bit(port);

    Form_main->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, Form_main->size(),
                                               app.primaryScreen()->availableGeometry()));
    Form_main->show();
    app.exec();
  } catch (const std::exception& e) {
    qv::ShowStandardErrorBox(QString::fromUtf8(e.what()));
  }
  return 0;
}
