/*
 * Turns each dialog call of a script into a Qt window and its answer. The public functions convert
 * their UTF-8 text and go through box() or, for InputBox, build their own window. Both hand a
 * closure to onGuiThread(), which runs it on the provider's thread, and both show the window with
 * execWindow(). The mutex-guarded state in Shared links a waiting caller with cancel(); once set,
 * the cancelled flag holds until reset().
 */
#include "qtdialogprovider.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QPushButton>
#include <QMessageBox>
#include <QThread>
#include <optional>

namespace {

QString Text(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QtDialogProvider::QtDialogProvider(QWidget *owner, QObject *parent)
    : QObject(parent), Owner(owner), Shared(std::make_shared<TShared>()) {}

// Wakes a worker that still waits, so that it does not sleep on an answer that can no longer come.
QtDialogProvider::~QtDialogProvider() { cancel(); }

void QtDialogProvider::cancel() {
  {
    std::lock_guard lock(Shared->Mutex);
    Shared->Cancelled = true;
    Shared->Changed.notify_all();
  }
  if (OpenWindow) OpenWindow->reject();
}

void QtDialogProvider::reset() {
  std::lock_guard lock(Shared->Mutex);
  Shared->Cancelled = false;
}

// The closure travels as a queued event, and the caller sleeps until it has an answer or the
// provider is cancelled. An answer already stored wins over a cancel that follows it.
template <class R>
R QtDialogProvider::onGuiThread(std::function<R()> show, R fallback) {
  {
    std::lock_guard lock(Shared->Mutex);
    if (Shared->Cancelled) return fallback;
  }
  // A queued call to the caller's own thread could not run while that thread waits, so here the
  // window is shown directly.
  if (QThread::currentThread() == thread()) return show();

  struct TCall {
    std::optional<R> Answer;
    bool Done = false;
  };
  // Shared ownership, because a cancelled caller may return while its closure is still queued or
  // its window still closing.
  auto call = std::make_shared<TCall>();
  std::shared_ptr<TShared> shared = Shared;
  QMetaObject::invokeMethod(
      this,
      [call, shared, show = std::move(show)] {
        {
          std::lock_guard lock(shared->Mutex);
          if (shared->Cancelled) return;
        }
        // Runs without the lock: cancel() takes the same mutex from inside the window's event loop
        // and would otherwise deadlock.
        R answer = show();
        std::lock_guard lock(shared->Mutex);
        call->Answer = std::move(answer);
        call->Done = true;
        shared->Changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(shared->Mutex);
  shared->Changed.wait(lock, [&] { return call->Done || shared->Cancelled; });
  return call->Done ? std::move(*call->Answer) : fallback;
}

bool QtDialogProvider::execWindow(QDialog &window, QAbstractButton *stopButton) {
  bool stopped = false;
  if (stopButton) {
    stopButton->setObjectName(StopButtonName);
    connect(stopButton, &QAbstractButton::clicked, &window, [&window, &stopped] {
      stopped = true;
      // A message box may already have closed itself on the click; an input dialog stays open
      // after a button with the destructive role and needs the reject.
      if (window.isVisible()) window.reject();
    });
  }
  OpenWindow = &window;
  window.exec();
  OpenWindow.clear();
  // Emitted after OpenWindow is cleared, so a slot that calls cancel() finds no window left to
  // close.
  if (stopped) emit stopRequested();
  return !stopped;
}

bool QtDialogProvider::box(QMessageBox::Icon icon, const QString &caption, const std::string &msg,
                           QMessageBox::StandardButtons buttons, QMessageBox::StandardButton yes) {
  QString text = Text(msg);
  return onGuiThread<bool>(
      [this, icon, caption, text, buttons, yes] {
        QMessageBox box(icon, caption, text, buttons, Owner);
        // Changing the modality resets the window flags: modality first.
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // Enter chooses the box's own answer and Escape (or the close box)
        // its negative one, never the stop button.
        box.setDefaultButton(yes);
        // Yes|No gives No, Ok|Cancel gives Cancel, and a lone Ok is its own negative answer.
        const QMessageBox::StandardButton no = buttons.testFlag(QMessageBox::No)       ? QMessageBox::No
                                               : buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel
                                                                                       : yes;
        box.setEscapeButton(box.button(no));
        QPushButton *stop = box.addButton(tr("Stop Script"), QMessageBox::DestructiveRole);
        if (!execWindow(box, stop)) return false;
        QAbstractButton *clicked = box.clickedButton();
        // No clicked button, as when cancel() rejects the box, counts as false.
        return clicked && box.standardButton(clicked) == yes;
      },
      false);
}

void QtDialogProvider::ShowMessage(const std::string &msg) {
  box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), msg, QMessageBox::Ok, QMessageBox::Ok);
}

std::string QtDialogProvider::InputBox(const std::string &aCaption, const std::string &aPrompt,
                                       const std::string &aDefault) {
  QString caption = Text(aCaption), prompt = Text(aPrompt), def = Text(aDefault);
  return onGuiThread<std::string>(
      [this, caption, prompt, def, aDefault] {
        QInputDialog dlg(Owner);
        dlg.setWindowTitle(caption);
        dlg.setLabelText(prompt);
        dlg.setTextValue(def);
        dlg.setInputMode(QInputDialog::TextInput);
        // The dialog builds its buttons on first use; asking for a button
        // text makes it do so now.
        dlg.okButtonText();
        QPushButton *stop = nullptr;
        if (auto *buttons = dlg.findChild<QDialogButtonBox *>())
          stop = buttons->addButton(tr("Stop Script"), QDialogButtonBox::DestructiveRole);
        if (execWindow(dlg, stop) && dlg.result() == QDialog::Accepted)
          return dlg.textValue().toUtf8().toStdString();
        // Cancel, Escape and the stop button all end here, with the caller's bytes unchanged by
        // any conversion.
        return aDefault;
      },
      aDefault);
}

void QtDialogProvider::ErrorDlg(const std::string &msg) {
  box(QMessageBox::Critical, tr("Error"), msg, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogProvider::InformationDlg(const std::string &msg) {
  box(QMessageBox::Information, tr("Information"), msg, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogProvider::QuestionDlg(const std::string &msg) {
  return box(QMessageBox::Question, tr("Question"), msg, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
}

bool QtDialogProvider::OkCancelDlg(const std::string &msg) {
  return box(QMessageBox::Question, tr("Confirmation"), msg, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
}
