// The application's icon on the real windows, headless: what the title bar and the task
// switcher show.
#include <QIcon>
#include <QWindow>

#include "app/Application.h"
#include "tests/window/MainWindowFixture.h"

using namespace qv;
using namespace qvtest;

namespace {

using WindowIcon = MainWindow;

TEST_F(WindowIcon, EveryWindowShowsTheApplicationsIcon) {
  const QIcon icon = QApplication::windowIcon();
  // Rendered for each size a title bar, a task switcher or a menu asks for.
  const QList<QSize> sizes = icon.availableSizes();
  for (const int n : {16, 32, 48, 256}) EXPECT_TRUE(sizes.contains(QSize(n, n))) << n;
  EXPECT_EQ(QGuiApplication::desktopFileName(), "qv_rec");

  const QImage want = icon.pixmap(QSize(32, 32)).toImage();
  for (QWidget* window : {static_cast<QWidget*>(Form_main), static_cast<QWidget*>(Form2),
                          static_cast<QWidget*>(Form3)}) {
    SCOPED_TRACE(window->objectName().toStdString());
    window->show();
    ASSERT_NE(window->windowHandle(), nullptr);
    const QIcon shown = window->windowHandle()->icon();
    EXPECT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixmap(QSize(32, 32)).toImage(), want);
    if (window != Form_main) window->hide();
  }
}

}  // namespace

int main(int argc, char** argv) {
  RecorderApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
