#include "app/Application.h"

#include <QDir>
#include <QIcon>
#include <QMessageBox>

namespace qv {

ConversionError::ConversionError(const QString& text)
    : std::runtime_error(
          QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString()) {}

int StrToInt(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok) throw ConversionError(text);
  return value;
}

RecorderApplication::RecorderApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Every window takes the application's icon: the main window, both dialogs, the boxes. The
  // desktop entry's name lets a task switcher match the window with the menu entry's icon.
  QIcon icon;
  const QDir icons(QStringLiteral(":/icons"));
  for (const QString& name : icons.entryList(QDir::Files)) icon.addFile(icons.filePath(name));
  setWindowIcon(icon);
  setDesktopFileName(QStringLiteral("qv_rec"));
}

bool RecorderApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowStandardErrorBox(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowStandardErrorBox(QStringLiteral("An unexpected error ended the action."));
  }
  return false;
}

void ShowStandardErrorBox(const QString& message) {
  QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), message);
}

}  // namespace qv
