// tarvel: the script workbench.
//
//   tarvel [FILE]                     opens FILE in the editor
//   tarvel --screenshot PNG [FILE]    runs FILE, saves a picture of the
//                                     window when the run has ended, quits
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "mainwindow.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvel"));
  QApplication::setApplicationVersion(QStringLiteral("1.0"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("The Tarvel script workbench"));
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                QStringLiteral("Run FILE, save a picture of the window to <png> and quit."),
                                QStringLiteral("png"));
  parser.addOption(screenshot);
  parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The script to open."), QStringLiteral("[file]"));
  parser.process(app);

  MainWindow window;
  window.show();
  const QStringList files = parser.positionalArguments();
  bool loaded = !files.isEmpty() && window.loadFile(files.constFirst());

  if (parser.isSet(screenshot)) {
    const QString png = parser.value(screenshot);
    int exitCode = 0;
    auto grab = [&] {
      if (!window.grab().save(png, "PNG")) {
        qCritical("tarvel: cannot write the picture %s", qPrintable(png));
        exitCode = 1;
      }
      app.exit(exitCode);
    };
    if (loaded) {
      QObject::connect(&window, &MainWindow::runFinished, &app, [&] { QTimer::singleShot(200, &app, grab); });
      QTimer::singleShot(0, &window, &MainWindow::run);
    } else {
      QTimer::singleShot(200, &app, grab);
    }
    app.exec();
    return exitCode;
  }
  return app.exec();
}
