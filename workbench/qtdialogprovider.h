// The windows the workbench shows for a script's dialog functions.
//
// A script runs on a worker thread; every call is carried over to the GUI
// thread, where the window is shown modally over the main window, and the
// worker waits for the answer. Every window has a "Stop Script" button
// besides its own ones: it closes the window and asks, through
// stopRequested(), for the run to end, so that a script showing windows in a
// loop can always be stopped. cancel() ends all waiting and closes the window
// that is open (for a stop or a window that is closing): calls made after it
// return at once with the answer of a closed window (false, or the InputBox
// default).
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "kiv2VCLGUIFunctions.h"

class QAbstractButton;
class QDialog;
class QWidget;

class QtDialogProvider : public QObject, public IDialogProvider {
  Q_OBJECT

public:
  // `owner` is the window the dialogs belong to (may be null). The provider
  // must be created on the GUI thread.
  explicit QtDialogProvider(QWidget *owner, QObject *parent = nullptr);
  ~QtDialogProvider() override;

  void ShowMessage(const std::string &msg) override;
  std::string InputBox(const std::string &aCaption, const std::string &aPrompt,
                       const std::string &aDefault) override;
  void ErrorDlg(const std::string &msg) override;
  void InformationDlg(const std::string &msg) override;
  bool QuestionDlg(const std::string &msg) override;
  bool OkCancelDlg(const std::string &msg) override;

  // Makes every waiting and later call return without a window, and closes
  // the window that is open. GUI thread only.
  void cancel();
  // Accepts calls again after cancel().
  void reset();

  // The object name of the stop button in every window.
  static constexpr const char *StopButtonName = "stopScriptButton";

signals:
  // The user chose "Stop Script" in a window; the window is closed.
  void stopRequested();

private:
  struct TShared {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Cancelled = false;
  };

  // Runs `show` on the GUI thread and returns its answer; `fallback` when the
  // provider is cancelled before the window closes.
  template <class R>
  R onGuiThread(std::function<R()> show, R fallback);
  // A message box over the owner; true when the user chose `yes`.
  bool box(QMessageBox::Icon icon, const QString &caption, const std::string &msg,
           QMessageBox::StandardButtons buttons, QMessageBox::StandardButton yes);
  // Shows a window modally; true unless the user chose "Stop Script".
  bool execWindow(QDialog &window, QAbstractButton *stopButton);

  QPointer<QWidget> Owner;
  QPointer<QDialog> OpenWindow;
  std::shared_ptr<TShared> Shared;
};
