#include "scriptrunner.h"

#include <chrono>
#include <exception>
#include <mutex>

// Collects printed text on the worker thread; the GUI thread takes it in
// batches, one queued flush at a time, so a script that prints in a tight
// loop cannot flood the event queue.
class ScriptRunner::TSink {
public:
  explicit TSink(ScriptRunner *owner) : Owner(owner) {}

  void add(const std::string &s) {
    std::lock_guard lock(Mutex);
    Pending += s;
    if (FlushQueued) return;
    FlushQueued = true;
    QMetaObject::invokeMethod(Owner, &ScriptRunner::flushOutput, Qt::QueuedConnection);
  }

  std::string take() {
    std::lock_guard lock(Mutex);
    FlushQueued = false;
    return std::exchange(Pending, {});
  }

private:
  ScriptRunner *Owner;
  std::mutex Mutex;
  std::string Pending;
  bool FlushQueued = false;
};

class ScriptRunner::TOutputAdapter : public IAdapter {
public:
  explicit TOutputAdapter(std::shared_ptr<TSink> sink) : Sink(std::move(sink)) {}

  std::unique_ptr<TResult> CreateResult() override {
    auto result = std::make_unique<TStringResult>();
    result->OnText = [sink = Sink](const std::string &s) { sink->add(s); };
    return result;
  }
  std::string FilterSource(const std::string &text, TMsgs *) override { return text; }

private:
  std::shared_ptr<TSink> Sink;
};

namespace {

// How often a stop request is repeated while the run has not ended.
constexpr auto StopRepeatInterval = std::chrono::milliseconds(50);

}  // namespace

ScriptRunner::ScriptRunner(QObject *parent)
    : QObject(parent), Sink(std::make_shared<TSink>(this)), Adapter(std::make_shared<TOutputAdapter>(Sink)) {
  StopRepeater.setInterval(StopRepeatInterval);
  connect(&StopRepeater, &QTimer::timeout, this, [this] {
    if (Prog)
      Prog->Stop();
    else
      StopRepeater.stop();
  });
}

ScriptRunner::~ScriptRunner() {
  if (Prog) stopAndWait();
  if (Worker.joinable()) Worker.join();
}

bool ScriptRunner::start(TProgram *prog) {
  if (Prog || !prog) return false;
  if (Worker.joinable()) Worker.join();
  Prog = prog;
  Failure.clear();
  WorkerEnded = false;
  Worker = std::thread([this, prog] {
    try {
      prog->Execute();
    } catch (const std::exception &e) {
      Failure = e.what();
      if (Failure.empty()) Failure = "The script run ended with an unknown error";
    } catch (...) {
      Failure = "The script run ended with an unknown error";
    }
    {
      std::lock_guard lock(EndLock);
      WorkerEnded = true;
    }
    EndSignal.notify_all();
    QMetaObject::invokeMethod(this, &ScriptRunner::finishRun, Qt::QueuedConnection);
  });
  return true;
}

void ScriptRunner::stop() {
  if (!Prog) return;
  Prog->Stop();
  StopRepeater.start();
}

void ScriptRunner::stopAndWait() {
  if (Prog) {
    std::unique_lock lock(EndLock);
    while (!WorkerEnded) {
      Prog->Stop();
      EndSignal.wait_for(lock, StopRepeatInterval);
    }
  }
  if (Worker.joinable()) Worker.join();
  finishRun();
}

void ScriptRunner::flushOutput() {
  std::string bytes = Sink->take();
  if (bytes.empty()) return;
  QString text = Decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  text.remove(QLatin1Char('\r'));
  if (!text.isEmpty()) emit output(text);
}

void ScriptRunner::finishRun() {
  if (!Prog) return;  // already finished through waitForEnd()
  if (Worker.joinable()) Worker.join();
  flushOutput();
  StopRepeater.stop();
  Prog = nullptr;
  emit finished(QString::fromStdString(Failure));
}
