// What the workbench tests share: answering modal windows as they come up,
// running a script to its end, and settings kept in a temporary folder so
// that no test reads or writes the user's own.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>

#include "mainwindow.h"

// Generous: a sanitizer build on a busy machine is slow.
constexpr int WaitMs = 20000;

// Answers modal windows as they appear, one handler per window, in order.
// Each handler gets the window and closes it in its own way; a window its
// handler did not close is rejected, unless the handler set the window's
// "leaveOpen" property (it arranged for something else to close it).
class ModalAnswerer : public QObject {
public:
  using Handler = std::function<void(QWidget *)>;

  explicit ModalAnswerer(std::initializer_list<Handler> handlers) : Handlers(handlers) {
    connect(&Poll, &QTimer::timeout, this, &ModalAnswerer::check);
    Poll.start(10);
  }
  bool done() const { return Handlers.empty(); }
  int remaining() const { return static_cast<int>(Handlers.size()); }

private:
  void check() {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || Handlers.empty() || modal->property("answered").toBool() || !modal->isVisible()) return;
    modal->setProperty("answered", true);
    Handler handler = Handlers.front();
    Handlers.pop_front();
    handler(modal);
    // A handler that failed before closing its window must not leave the
    // test waiting for it.
    if (QPointer<QWidget> still = modal; still && still->isVisible() && !still->property("leaveOpen").toBool())
      if (auto *dialog = qobject_cast<QDialog *>(still)) dialog->reject();
  }

  std::deque<Handler> Handlers;
  QTimer Poll;
};

inline QMessageBox *AsBox(QWidget *w) {
  auto *box = qobject_cast<QMessageBox *>(w);
  if (!box) qWarning("expected a message box, got %s", w->metaObject()->className());
  return box;
}

// Clicks a standard button of a message box.
inline ModalAnswerer::Handler Click(QMessageBox::StandardButton which, QStringList *seen = nullptr) {
  return [which, seen](QWidget *w) {
    QMessageBox *box = AsBox(w);
    if (!box) return;
    if (seen) *seen << box->windowTitle() + "|" + box->text();
    box->button(which)->click();
  };
}

// Clicks the button of a message box that has this text.
inline ModalAnswerer::Handler ClickText(const QString &text) {
  return [text](QWidget *w) {
    QMessageBox *box = AsBox(w);
    if (!box) return;
    for (QAbstractButton *b : box->buttons())
      if (b->text() == text) {
        b->click();
        return;
      }
    qWarning("no button %s", qPrintable(text));
  };
}

inline QAction *Action(QWidget &w, const char *name) {
  auto *a = w.findChild<QAction *>(name);
  if (!a) qFatal("no action %s", name);
  return a;
}

// Runs the editor's text and waits until the run has ended.
inline bool RunToEnd(MainWindow &w) {
  QSignalSpy spy(&w, &MainWindow::runFinished);
  w.run();
  return spy.count() > 0 || spy.wait(WaitMs);
}

// Writes a file and returns its name.
inline QString WriteFile(const QString &name, const QByteArray &bytes) {
  QFile file(name);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(name));
  return name;
}

inline QByteArray ReadFile(const QString &name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

// What every workbench test program needs while it runs: the application's
// name, Qt's own file dialogs (which the tests can answer), and QSettings in a
// temporary folder under an organisation of the tests' own.
class TestEnvironment {
public:
  TestEnvironment() {
    QApplication::setApplicationName(QStringLiteral("Tarvel"));
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QCoreApplication::setOrganizationName(QStringLiteral("TarvelTests"));
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
      for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
        QSettings::setPath(format, scope, Dir.path());
  }
  QString path() const { return Dir.path(); }

private:
  QTemporaryDir Dir;
};
