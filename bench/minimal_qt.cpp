// The yardstick for Portlark's memory: the least a Qt Widgets program with one
// small window (a label in it, so that fonts are loaded as in any real window)
// and a tray icon costs on the same platform plugin. It prints "ready" once
// the event loop has shown the window, then runs until it is signalled.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  QWidget window;
  window.setWindowTitle(QStringLiteral("minimal"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("0 bytes"), &window));
  window.resize(173, 63);
  window.show();

  QPixmap picture(16, 16);
  picture.fill(Qt::darkBlue);
  QSystemTrayIcon tray{QIcon(picture)};
  tray.setToolTip(QStringLiteral("minimal"));
  tray.show();

  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return app.exec();
}
