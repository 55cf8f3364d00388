#include "scriptrunner.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>

// Collects printed text on the worker thread; the GUI thread takes it in
// batches, one queued request at a time, so a script that prints in a tight
// loop cannot flood the event queue. Only the newest text within the limits
// waits; older text is dropped and the next batch is marked.
class ScriptRunner::TSink {
public:
  TSink(ScriptRunner *owner, Limits limits) : Owner(owner), Max(limits) {}

  void add(const std::string &s) {
    {
      std::lock_guard lock(Mutex);
      Pending += s;
      Lines += static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
      // Trimming costs a scan of the tail; doing it only at twice the limit
      // keeps it at a constant cost per byte printed.
      if (Lines > 2 * static_cast<std::size_t>(Max.MaxLines) || Pending.size() > 2 * Max.MaxBytes) trim();
      if (FlushQueued) return;
      FlushQueued = true;
    }
    QMetaObject::invokeMethod(Owner, &ScriptRunner::requestFlush, Qt::QueuedConnection);
  }

  // The waiting text, within the limits; `dropped` tells whether older text
  // was dropped since the last take.
  std::string take(bool &dropped) {
    std::lock_guard lock(Mutex);
    trim();
    FlushQueued = false;
    dropped = std::exchange(Dropped, false);
    Lines = 0;
    return std::exchange(Pending, {});
  }

private:
  // Keeps the newest MaxLines lines and MaxBytes bytes, cut at a line start
  // where one lies within them and never inside a UTF-8 sequence.
  void trim() {
    std::size_t cut = 0;
    if (Lines > static_cast<std::size_t>(Max.MaxLines)) {
      std::size_t seen = 0;
      for (std::size_t i = Pending.size(); i-- > 0;)
        if (Pending[i] == '\n' && ++seen == static_cast<std::size_t>(Max.MaxLines)) {
          cut = i + 1;
          break;
        }
    }
    if (Pending.size() - cut > Max.MaxBytes) {
      cut = Pending.size() - Max.MaxBytes;
      const std::size_t lineStart = Pending.find('\n', cut);
      if (lineStart != std::string::npos && lineStart + 1 < Pending.size())
        cut = lineStart + 1;
      else
        while (cut < Pending.size() && (static_cast<unsigned char>(Pending[cut]) & 0xC0) == 0x80) ++cut;
    }
    if (cut == 0) return;
    Pending.erase(0, cut);
    Lines = static_cast<std::size_t>(std::count(Pending.begin(), Pending.end(), '\n'));
    Dropped = true;
  }

  ScriptRunner *Owner;
  const Limits Max;
  std::mutex Mutex;
  std::string Pending;
  std::size_t Lines = 0;  // line ends in Pending
  bool Dropped = false;
  bool FlushQueued = false;
};

// The result of a run: the text streams to the sink, and the result keeps
// its start up to the budget; once full, it keeps nothing more.
class ScriptRunner::TBoundedResult : public TStringResult {
public:
  void AddText(const std::string &s) override {
    if (!Full) {
      std::size_t room = ResultBudget - std::min(ResultBudget, Text.size());
      if (s.size() <= room) {
        Text += s;
      } else {
        // Not inside a UTF-8 sequence.
        while (room > 0 && (static_cast<unsigned char>(s[room]) & 0xC0) == 0x80) --room;
        Text.append(s, 0, room);
        Full = true;
      }
    }
    if (OnText) OnText(s);
  }

private:
  bool Full = false;
};

class ScriptRunner::TOutputAdapter : public IAdapter {
public:
  explicit TOutputAdapter(std::shared_ptr<TSink> sink) : Sink(std::move(sink)) {}

  std::unique_ptr<TResult> CreateResult() override {
    auto result = std::make_unique<TBoundedResult>();
    result->OnText = [sink = Sink](const std::string &s) { sink->add(s); };
    return result;
  }
  std::string FilterSource(const std::string &text, TMsgs *) override { return text; }

private:
  std::shared_ptr<TSink> Sink;
};

ScriptRunner::ScriptRunner(Limits limits, QObject *parent)
    : QObject(parent), Sink(std::make_shared<TSink>(this, limits)), Adapter(std::make_shared<TOutputAdapter>(Sink)) {
  FlushTimer.setSingleShot(true);
  connect(&FlushTimer, &QTimer::timeout, this, &ScriptRunner::flushOutput);
  SinceFlush.start();
}

ScriptRunner::~ScriptRunner() {
  if (Prog) stopAndWait();
  if (Worker.joinable()) Worker.join();
}

bool ScriptRunner::start(TProgram *prog) {
  if (Prog || !prog) return false;
  if (Worker.joinable()) Worker.join();
  Prog = prog;
  Run = prog->NextRun();
  Failure.clear();
  Decoder.resetState();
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
  Prog->Stop(Run);
}

void ScriptRunner::stopAndWait() {
  if (Prog) {
    Prog->Stop(Run);
    std::unique_lock lock(EndLock);
    EndSignal.wait(lock, [this] { return WorkerEnded; });
  }
  if (Worker.joinable()) Worker.join();
  finishRun();
}

void ScriptRunner::requestFlush() {
  if (FlushTimer.isActive()) return;
  const auto gap = std::max(FlushInterval, FlushCost * FlushShare);
  const auto wait = gap - std::chrono::milliseconds(SinceFlush.elapsed());
  FlushTimer.start(std::max(wait, std::chrono::milliseconds(0)));
}

void ScriptRunner::flushOutput() {
  FlushTimer.stop();
  SinceFlush.restart();
  bool dropped = false;
  std::string bytes = Sink->take(dropped);
  // The text after a gap starts at a character: nothing of the dropped text
  // may complete a sequence.
  if (dropped) Decoder.resetState();
  if (bytes.empty() && !dropped) return;
  QString text = Decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  text.remove(QLatin1Char('\r'));
  if (!text.isEmpty() || dropped) emit output(text, dropped);
  FlushCost = std::chrono::milliseconds(SinceFlush.elapsed());
}

void ScriptRunner::finishRun() {
  if (!Prog) return;  // already finished through waitForEnd()
  if (Worker.joinable()) Worker.join();
  flushOutput();
  Prog = nullptr;
  emit finished(QString::fromStdString(Failure));
}
