// fuzz_input: the host around each fuzz input (limits, units, dialogs,
// include files, a stopper thread) and the invariants it checks.
#include "fuzz_input.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kiv2Comp.h"
#include "kiv2Tokenizer.h"
#include "kiv2VCLGUIFunctions.h"

namespace {

// How long a run may take before the host stops it from another thread. A
// script that loops without end costs the fuzzer this much, so it is short;
// most test scripts end well within it even under the sanitizers.
constexpr auto RunBudget = std::chrono::milliseconds(100);
// The engine's own time-out: it only strikes when the host's stop went
// unheeded.
constexpr std::int32_t RunTimeoutMs = 500;
// Enough data for every honest test script; a script that wants more meets
// the limit instead of exhausting the fuzzer's memory.
constexpr std::int32_t MaxDataBytes = 16 * 1024 * 1024;
// The same for everything else a run holds (strings, objects, output).
constexpr std::uint64_t MaxMemoryBytes = std::uint64_t(256) << 20;
// Printed text kept per run. The rest is counted and dropped, as a host that
// streams the output keeps none of it.
constexpr std::size_t MaxKeptOutput = 1024 * 1024;
// An input that holds this line is compiled with optimisation, the way the
// script tests ask for it, so the fuzzer reaches both forms of the tree.
constexpr std::string_view OptimizeMarker = "// option: optimize";

// Faults known and not mended yet, each with its input in regressions/ and
// its line in known_failures.txt. The fuzz targets spare them, so that a fuzz
// run looks for new faults instead of meeting these again and again; the
// replay of the regression corpus does not, so it shows when one is mended,
// and then its exemption here goes too.
#if defined(KIV2_FUZZ_SPARE_KNOWN_FAULTS)
constexpr bool SpareKnownFaults = true;
#else
constexpr bool SpareKnownFaults = false;
#endif

// The ".." that the scanner splits off a number ("1..2") has no place, and
// neither has a syntax error found at it (tokenizer/range_dots_without_place,
// script/syntax_error_at_range_dots_without_place).
bool SparedTokenWithoutPlace(const TToken &token) {
  return SpareKnownFaults && token.Kind == ttDOTDOT && token.Pos == NoPos;
}
// Besides the syntax errors above: a stop that strikes inside TObject.Free
// is reported without a place. Only a stop from another thread lands there,
// so no input of the corpus shows it on every run; about every second run of
// "while True do begin o := TObject.Create; o.Free end" under
// tarvel-run --timeout 1 does.
bool SparedMessageWithoutPlace(const Tkiv2Msg &msg) {
  return SpareKnownFaults && (dynamic_cast<const TSyntaxErrorMsg *>(&msg) != nullptr ||
                              msg.PlainText() == "Script was stopped.");
}

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void Check(bool condition, const char *what) {
  if (!condition) Fail(what);
}

// Printed text up to MaxKeptOutput; the amount beyond is only counted.
class TBoundedResult : public TStringResult {
public:
  void AddText(const std::string &s) override {
    if (Text.size() < MaxKeptOutput) Text.append(s, 0, MaxKeptOutput - Text.size());
    Printed += s.size();
  }
  std::size_t Printed = 0;
};

class TBoundedOutputAdapter : public IAdapter {
public:
  std::unique_ptr<TResult> CreateResult() override { return std::make_unique<TBoundedResult>(); }
  std::string FilterSource(const std::string &text, TMsgs *) override { return text; }
};

// Dialogs that nobody sees. The answers depend on the text asked, so the
// script decides which branch it takes, the same way on every run.
class TSilentDialogs : public IDialogProvider {
public:
  void ShowMessage(const std::string &) override {}
  std::string InputBox(const std::string &, const std::string &prompt, const std::string &aDefault) override {
    return prompt.size() % 2 == 0 ? aDefault : prompt;
  }
  void ErrorDlg(const std::string &) override {}
  void InformationDlg(const std::string &) override {}
  bool QuestionDlg(const std::string &msg) override { return msg.size() % 2 == 0; }
  bool OkCancelDlg(const std::string &msg) override { return msg.size() % 2 != 0; }
};

// Stops a run from another thread once RunBudget has passed, and again after
// each further RunBudget until the run has ended (a stop that arrives before
// the run has begun is cleared by it), as an interactive host does.
class TStopper {
public:
  explicit TStopper(TProgram &prog) : Thread([this, &prog] { StopWhenDue(prog); }) {}
  ~TStopper() {
    {
      std::lock_guard<std::mutex> lock(Lock);
      Ended = true;
    }
    Wake.notify_all();
    Thread.join();
  }
  TStopper(const TStopper &) = delete;
  TStopper &operator=(const TStopper &) = delete;

private:
  void StopWhenDue(TProgram &prog) {
    std::unique_lock<std::mutex> lock(Lock);
    while (!Wake.wait_for(lock, RunBudget, [this] { return Ended; })) prog.Stop();
  }

  std::mutex Lock;
  std::condition_variable Wake;
  bool Ended = false;  // guarded by Lock
  std::thread Thread;  // last: it starts once the members above exist
};

// Host functions of the kinds embedders write: a value in and out, var
// parameters, and a host error. HostStop asks the run to stop, as a host
// does from another thread, but at the point the script chooses, so that an
// input that shows a fault of the stop shows it on every run.
class THostUnit : public Tkiv2AbstractUnit {
public:
  THostUnit() { UnitName_ = "Host"; }
  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    RegisterHostFunction(table.get(), "HostTwice", {"x", "Integer"}, "Integer",
                         [](TProgramInfo &info) { info.WriteResult(info.ReadValue("x").ToInteger() * 2); });
    RegisterHostFunction(table.get(), "HostSwap", {"@a", "Variant", "@b", "Variant"}, "", [](TProgramInfo &info) {
      Variant a = info.ReadValue("a");
      info.WriteValue("a", info.ReadValue("b"));
      info.WriteValue("b", a);
    });
    RegisterHostFunction(table.get(), "HostFail", {"msg", "String"}, "",
                         [](TProgramInfo &info) { throw std::runtime_error(info.ReadValue("msg").ToString()); });
    RegisterHostFunction(table.get(), "HostStop", {}, "", [](TProgramInfo &info) { info.Caller->Root->Stop(); });
    return table;
  }
};

// Reads no file: the text of an included file is its name, so an input can
// include any text it writes into the directive ({$I 'PrintLn(1);'}), and
// nest includes or include itself. An empty name is refused, as the engine
// would otherwise search the disk for it.
void IncludeFromName(const std::string &name, std::string &text) {
  if (name.empty()) throw std::runtime_error("Include files are not read from disk here");
  text = name;
}

// Every message has a text, and one about the script (a warning, a syntax or
// run-time error) has its place in the script: the units of the harness are
// sound, so nothing else may go wrong without a place.
void CheckMessages(const TMsgs &msgs) {
  for (int i = 0; i < msgs.MsgCount(); ++i) {
    const Tkiv2Msg *msg = msgs.MsgAt(i);
    Check(!msg->FormattedText().empty(), "an empty message line");
    const auto *scriptMsg = dynamic_cast<const TScriptMsg *>(msg);
    if (scriptMsg && (scriptMsg->Pos.Line < 1 || scriptMsg->Pos.Column < 1) && !SparedMessageWithoutPlace(*msg)) {
      std::fprintf(stderr, "%s\n", msg->FormattedText().c_str());
      Fail("a message about the script without its place");
    }
  }
}

std::vector<std::string> MessageTexts(const TMsgs &msgs) {
  std::vector<std::string> texts;
  for (int i = 0; i < msgs.MsgCount(); ++i) texts.push_back(msgs.MsgAt(i)->FormattedText());
  return texts;
}

// A token as the compiler receives it: a known kind and a place inside the
// text, in the tokenizer's own source file.
void CheckToken(const TToken &token, const TTokenizer &tokenizer, std::size_t textSize) {
  Check(token.Kind != ttNone && token.Kind <= ttFASTCALL, "a token of no known kind");
  if (SparedTokenWithoutPlace(token)) return;
  const TSourcePos &pos = token.Pos;
  Check(pos.SourceFile == tokenizer.SourceFile(), "a token placed in another source file");
  Check(pos.Line >= 1 && pos.Column >= 1, "a token without a line and column");
  // The scanner appends a line end and a final delimiter to the text.
  Check(pos.CharIndex >= 1 && static_cast<std::size_t>(pos.CharIndex) <= textSize + 3,
        "a token placed outside the text");
}

}  // namespace

void FuzzScript(const std::uint8_t *data, std::size_t size) {
  const std::string source(reinterpret_cast<const char *>(data), size);

  TKivendaII engine;
  TConfiguration &config = engine.Config();
  config.TimeoutMs = RunTimeoutMs;
  config.MaxDataSize = MaxDataBytes;
  config.MaxMemory = MaxMemoryBytes;
  if (source.find(OptimizeMarker) != std::string::npos) config.CompilerOptions.Include(TCompilerOption::coOptimize);
  config.Adapter = std::make_shared<TBoundedOutputAdapter>();
  TSilentDialogs dialogs;
  config.DialogProvider = &dialogs;
  engine.SetOnInclude(IncludeFromName);
  auto host = std::make_shared<THostUnit>();
  host->SetScript(&engine);

  // Neither call may throw, whatever the script: an escaping exception ends
  // the input as a failure.
  std::unique_ptr<TProgram> prog = engine.Compile(source);
  CheckMessages(*prog->Msgs);
  // A check, which keeps no statements, reports what the compile reported.
  Check(MessageTexts(*engine.Check(source)->Msgs) == MessageTexts(*prog->Msgs),
        "a check reported other messages than the compile");
  const bool compiled = !prog->Msgs->HasErrors() && !prog->Msgs->HasSyntaxErrors();
  prog->Parameters = {Variant(7), Variant("seven")};
  {
    TStopper stopper(*prog);
    prog->Execute();
  }
  CheckMessages(*prog->Msgs);
  if (!compiled) {
    const auto *result = dynamic_cast<const TBoundedResult *>(prog->GetResult());
    Check(!result || result->Printed == 0, "a program that did not compile printed text");
  }
}

void FuzzTokenizer(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  TMsgs msgs;
  TTokenizer tokenizer(text, std::string(MainModuleName), msgs);
  // The compiler's way with switches: an include becomes a token, any other
  // switch is read up to its closing brace and dropped.
  tokenizer.SetSwitchHandler([&](const std::string &name) {
    if (name == "I" || name == "INCLUDE") return true;
    while (std::unique_ptr<TToken> token = tokenizer.ScanToken()) {
      CheckToken(*token, tokenizer, size);
      if (token->Kind == ttCRIGHT) break;
    }
    return false;
  });
  std::int32_t lastIndex = 0;
  try {
    while (tokenizer.HasMore()) {
      const TToken &token = *tokenizer.Current();
      CheckToken(token, tokenizer, size);
      if (!SparedTokenWithoutPlace(token)) {
        Check(token.Pos.CharIndex > lastIndex, "tokens out of order");
        lastIndex = token.Pos.CharIndex;
      }
      // The compiler often looks one token ahead before it decides.
      (void)tokenizer.IsNextKind(ttSEMI);
      tokenizer.Drop();
    }
  } catch (const EScriptError &) {
    // A lexical error ends the scan as it ends a compilation: with a message.
    Check(msgs.HasSyntaxErrors(), "a lexical error without a message");
  }
  CheckMessages(msgs);
}
