// Runs a compiled program on a worker thread, so the window stays responsive
// and can stop the run, and streams the text the script prints back to the
// GUI thread.
//
// Everything a run prints is bounded: the text waiting for the GUI thread
// keeps only its newest lines and bytes (older ones are dropped and the
// next batch says so), batches go to the GUI thread at most every
// FlushInterval and take at most a FlushShare of its time, and the run's
// result object keeps only the start of the text, up to ResultBudget bytes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kiv2Exprs.h"

class ScriptRunner : public QObject {
  Q_OBJECT

public:
  // Printed text kept for the GUI thread between two batches.
  struct Limits {
    int MaxLines = 10'000;
    std::size_t MaxBytes = 1'000'000;
  };
  // The part of the printed text a run's result object keeps.
  static constexpr std::size_t ResultBudget = 1 << 20;
  // The GUI thread takes printed text at most this often, and waits after
  // each batch so that showing the batches takes at most 1 / FlushShare of
  // its time: a script that prints in a tight loop leaves it time for the
  // user whatever a batch costs.
  static constexpr std::chrono::milliseconds FlushInterval{50};
  static constexpr int FlushShare = 4;

  explicit ScriptRunner(QObject *parent = nullptr) : ScriptRunner(Limits{}, parent) {}
  ScriptRunner(Limits limits, QObject *parent = nullptr);
  // Stops a run that is still going and waits for it; anything the run may
  // be waiting for on the GUI thread (a dialog) must be released first.
  ~ScriptRunner() override;

  // The adapter to install in the engine's configuration: the result of
  // every run it creates streams its text to output().
  IAdapterPtr adapter() const { return Adapter; }

  // Starts prog->Execute() on a worker thread. The program must stay alive
  // until finished() has been emitted. False while another run is going.
  bool start(TProgram *prog);
  // Asks the run to stop at its next statement; a run that has not begun
  // yet on the worker stops at its first.
  void stop();
  bool isRunning() const { return Prog != nullptr; }
  TProgram *program() const { return Prog; }
  // Stops the run and waits for the worker to end (for a closing window);
  // then finishes the run at once.
  void stopAndWait();

signals:
  // Text the script printed, in order, line ends as "\n". `droppedBefore`:
  // older text was dropped between this batch and the one before.
  void output(const QString &text, bool droppedBefore);
  // The run has ended; the program's messages hold its outcome. `failure` is
  // the message of an error that escaped the run, empty normally.
  void finished(const QString &failure);

private:
  class TSink;
  class TOutputAdapter;
  class TBoundedResult;

  void requestFlush();
  void flushOutput();
  void finishRun();

  std::shared_ptr<TSink> Sink;
  IAdapterPtr Adapter;
  std::thread Worker;
  TProgram *Prog = nullptr;
  TRunToken Run;  // the run of Prog that start() began
  QTimer FlushTimer;
  QElapsedTimer SinceFlush;              // since the last batch began
  std::chrono::milliseconds FlushCost{0};  // what the last batch took
  std::mutex EndLock;
  std::condition_variable EndSignal;
  bool WorkerEnded = false;  // guarded by EndLock
  std::string Failure;       // written by the worker before it ends
  // Keeps a UTF-8 sequence that a batch splits until its rest arrives.
  QStringDecoder Decoder{QStringDecoder::Utf8};
};
