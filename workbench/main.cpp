// tarvel: the script workbench.
//
//   tarvel [FILE]                     opens FILE in the editor
//   tarvel --screenshot PNG [FILE]    runs FILE, saves a picture of the
//                                     window when the run has ended, quits
//   tarvel --theme light|dark ...     the Fusion style with a light or dark
//                                     palette instead of the desktop's
//   tarvel --break-at LINE ...        a breakpoint on LINE; with --screenshot
//                                     the picture shows the run paused there
#include <QApplication>
#include <QCommandLineParser>
#include <QPalette>
#include <QStyle>
#include <QTimer>

#include "codeeditor.h"
#include "mainwindow.h"

namespace {

// Setting a role without naming a group fills the active, inactive and disabled groups alike.
// Roles left out here keep what a default-constructed QPalette gives them.
QPalette DarkPalette() {
  QPalette p;
  const QColor window(45, 45, 48), base(30, 30, 30), text(220, 220, 220), disabled(128, 128, 128);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Light, QColor(70, 70, 74));
  p.setColor(QPalette::Midlight, QColor(60, 60, 64));
  p.setColor(QPalette::Mid, QColor(40, 40, 42));
  p.setColor(QPalette::Dark, QColor(20, 20, 22));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, QColor(38, 110, 190));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(110, 170, 255));
  // Has to follow the calls above, which also wrote the disabled group: disabled text would
  // otherwise keep the bright 220 grey of enabled text instead of the dimmer 128 grey.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

}  // namespace

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  // Default-constructed QSettings objects find their storage by these names, so they are set
  // before MainWindow, whose constructor reads the settings.
  QApplication::setOrganizationName(QStringLiteral("Tarvel"));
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
  QCommandLineOption theme(QStringLiteral("theme"),
                           QStringLiteral("Colours: system (the desktop's, the default), light or dark."),
                           QStringLiteral("scheme"), QStringLiteral("system"));
  parser.addOption(theme);
  QCommandLineOption breakAt(QStringLiteral("break-at"), QStringLiteral("Set a breakpoint on <line>."),
                             QStringLiteral("line"));
  parser.addOption(breakAt);
  parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The script to open."), QStringLiteral("[file]"));
  // Ends the program itself for --help, --version and unknown options; the code below then does
  // not run.
  parser.process(app);

  const QString scheme = parser.value(theme);
  // Style and palette are in place before the window is made, so its widgets start with the right
  // colours.
  if (scheme == QLatin1String("light") || scheme == QLatin1String("dark")) {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(scheme == QLatin1String("dark") ? DarkPalette() : QApplication::style()->standardPalette());
  } else if (scheme != QLatin1String("system")) {
    qCritical("tarvel: unknown theme %s (system, light or dark)", qPrintable(scheme));
    return 2;
  }

  MainWindow window;
  window.show();
  const QStringList files = parser.positionalArguments();
  // False without a file as well as after a failed load. The test for an empty list comes first
  // because constFirst() must not be called on one.
  bool loaded = !files.isEmpty() && window.loadFile(files.constFirst());
  // Comes after loadFile, which replaces the editor's text, and before the run is queued, since
  // startRun passes the editor's breakpoints to its debug session.
  if (parser.isSet(breakAt)) window.editor()->setBreakpoints({parser.value(breakAt).toInt()});

  if (parser.isSet(screenshot)) {
    const QString png = parser.value(screenshot);
    int exitCode = 0;
    // Captures locals of main by reference, which works because main stays in app.exec() below
    // while the timers can fire.
    auto grab = [&] {
      if (!window.grab().save(png, "PNG")) {
        qCritical("tarvel: cannot write the picture %s", qPrintable(png));
        exitCode = 1;
      }
      // Has an effect only inside a running event loop, which is why the picture is taken from a
      // timer.
      app.exit(exitCode);
    };
    if (loaded) {
      QObject::connect(&window, &MainWindow::runFinished, &app, [&] { QTimer::singleShot(200, &app, grab); });
      QObject::connect(&window, &MainWindow::runPaused, &app, [&] { QTimer::singleShot(200, &app, grab); });
      // Starts the run from the event loop, with both connections already made: run() can emit
      // runFinished before it returns when the script has errors.
      QTimer::singleShot(0, &window, &MainWindow::run);
    } else {
      // No run will end here, so the picture is taken once the window has had 200 ms to appear.
      QTimer::singleShot(200, &app, grab);
    }
    app.exec();
    return exitCode;
  }
  return app.exec();
}
