// Runs a compiled program on a worker thread, so the window stays responsive
// and can stop the run, and streams the text the script prints back to the
// GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QTimer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kiv2Exprs.h"

class ScriptRunner : public QObject {
  Q_OBJECT

public:
  explicit ScriptRunner(QObject *parent = nullptr);
  // Stops a run that is still going and waits for it; anything the run may
  // be waiting for on the GUI thread (a dialog) must be released first.
  ~ScriptRunner() override;

  // The adapter to install in the engine's configuration: the result of
  // every run it creates streams its text to output().
  IAdapterPtr adapter() const { return Adapter; }

  // Starts prog->Execute() on a worker thread. The program must stay alive
  // until finished() has been emitted. False while another run is going.
  bool start(TProgram *prog);
  // Asks the running program to stop at its next statement. A run clears
  // any stop request when it begins, so the request is repeated until the
  // run has ended.
  void stop();
  bool isRunning() const { return Prog != nullptr; }
  TProgram *program() const { return Prog; }
  // Stops the run and waits for the worker to end (for a closing window);
  // then finishes the run at once.
  void stopAndWait();

signals:
  // Text the script printed, in order, line ends as "\n".
  void output(const QString &text);
  // The run has ended; the program's messages hold its outcome. `failure` is
  // the message of an error that escaped the run, empty normally.
  void finished(const QString &failure);

private:
  class TSink;
  class TOutputAdapter;

  void flushOutput();
  void finishRun();

  std::shared_ptr<TSink> Sink;
  IAdapterPtr Adapter;
  std::thread Worker;
  TProgram *Prog = nullptr;
  QTimer StopRepeater;
  std::mutex EndLock;
  std::condition_variable EndSignal;
  bool WorkerEnded = false;  // guarded by EndLock
  std::string Failure;       // written by the worker before it ends
  // Keeps a UTF-8 sequence that a batch splits until its rest arrives.
  QStringDecoder Decoder{QStringDecoder::Utf8};
};
