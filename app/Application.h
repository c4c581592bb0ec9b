// The application object: an error that escapes a handler is shown in one error box and the
// program goes on, as the toolkit the tool was first made with did.
#pragma once

#include <QApplication>
#include <stdexcept>

namespace qv {

// Raised where a text must be a whole number and is not: "'%s' is not a valid integer value".
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const QString& text);
};

// The whole number in text (decimal, optional sign, blanks around allowed), or ConversionError.
int StrToInt(const QString& text);

class RecorderApplication : public QApplication {
 public:
  RecorderApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The standard error box.
void ShowStandardErrorBox(const QString& message);

}  // namespace qv
