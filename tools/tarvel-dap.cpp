// tarvel-dap: a debug adapter for Tarvel scripts. It speaks the Debug Adapter
// Protocol over standard input and output, so that VS Code and other clients
// set breakpoints in scripts, step through them and read their variables.
//
// One script per process: `launch` names it (`program`) and its run
// parameters (`args`); the run starts at `configurationDone` on a thread of
// its own and pauses through the engine's debug session (kiv2Debug.h), while
// this thread goes on answering requests. Printed text and the dialog
// functions' text arrive as output events, the run's messages as output on
// stderr, the end as exited and terminated events.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "kiv2Comp.h"
#include "kiv2ConsoleDialogs.h"
#include "kiv2Debug.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The one thread of the debuggee as the protocol sees it.
constexpr int ThreadId = 1;
// Exit codes reported in the exited event, as tarvel-run's.
constexpr int ExitOk = 0;
constexpr int ExitRunErrors = 2;

// Writes protocol messages to standard output, one at a time. The channel is
// the only writer of std::cout and flushes it after every message; nothing
// else may flush it (main unties the streams that would).
class TChannel {
public:
  void Send(json message) {
    std::lock_guard lock(Mutex);
    message["seq"] = ++Seq;
    const std::string body = message.dump();
    std::cout << "Content-Length: " << body.size() << "\r\n\r\n" << body;
    std::cout.flush();
  }
  void Event(const std::string &name, json body = json::object()) {
    Send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
  }
  void Respond(const json &request, json body = json::object()) {
    Send({{"type", "response"},
          {"request_seq", request.value("seq", 0)},
          {"command", request.value("command", "")},
          {"success", true},
          {"body", std::move(body)}});
  }
  void Fail(const json &request, const std::string &message) {
    Send({{"type", "response"},
          {"request_seq", request.value("seq", 0)},
          {"command", request.value("command", "")},
          {"success", false},
          {"message", message}});
  }
  void Output(const std::string &text, const char *category = "stdout") {
    Event("output", {{"category", category}, {"output", text}});
  }

private:
  std::mutex Mutex;
  int Seq = 0;
};

// Reads one protocol message from standard input; false at its end.
bool ReadMessage(json &message) {
  std::string line;
  std::size_t length = 0;
  bool haveLength = false;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (haveLength) break;
      continue;
    }
    const std::string key = "Content-Length:";
    if (line.compare(0, key.size(), key) == 0) {
      length = std::stoul(line.substr(key.size()));
      haveLength = true;
    }
  }
  if (!haveLength) return false;
  std::string body(length, '\0');
  if (!std::cin.read(body.data(), static_cast<std::streamsize>(length))) return false;
  message = json::parse(body, nullptr, false);
  return !message.is_discarded();
}

// Printed text streams to the client as output events.
class TEventResult : public TStringResult {
public:
  explicit TEventResult(TChannel &channel) : Channel(channel) {}
  void AddText(const std::string &s) override {
    std::string text = s;
    std::erase(text, '\r');
    if (!text.empty()) Channel.Output(text);
  }

private:
  TChannel &Channel;
};

class TEventAdapter : public IAdapter {
public:
  explicit TEventAdapter(TChannel &channel) : Channel(channel) {}
  std::unique_ptr<TResult> CreateResult() override { return std::make_unique<TEventResult>(Channel); }
  std::string FilterSource(const std::string &text, TMsgs *) override { return text; }

private:
  TChannel &Channel;
};

// The dialog functions' text, line by line, as output events.
class TEventBuf : public std::stringbuf {
public:
  explicit TEventBuf(TChannel &channel) : Channel(channel) {}
  int sync() override {
    if (!str().empty()) Channel.Output(str());
    str(std::string());
    return 0;
  }

private:
  TChannel &Channel;
};

class TAdapter {
public:
  TAdapter() : DialogBuf(Channel), DialogOut(&DialogBuf), Dialogs(NoInput, DialogOut, NoPrompt) {}
  ~TAdapter() { EndRun(); }

  // Serves requests until the client disconnects or the input ends.
  void Serve() {
    json request;
    while (!Done && ReadMessage(request)) {
      if (request.value("type", "") != "request") continue;
      try {
        Handle(request);
      } catch (const std::exception &e) {
        Channel.Fail(request, e.what());
      }
    }
    EndRun();
  }

private:
  void Handle(const json &request) {
    const std::string command = request.value("command", "");
    const json args = request.value("arguments", json::object());
    if (command == "initialize") {
      Channel.Respond(request, {{"supportsConfigurationDoneRequest", true},
                                {"supportsConditionalBreakpoints", true},
                                {"supportsHitConditionalBreakpoints", true},
                                {"supportsEvaluateForHovers", true},
                                {"supportsTerminateRequest", true}});
      Channel.Event("initialized");
    } else if (command == "launch") {
      Launch(request, args);
    } else if (command == "setBreakpoints") {
      SetBreakpoints(request, args);
    } else if (command == "configurationDone") {
      Channel.Respond(request);
      StartRun();
    } else if (command == "threads") {
      Channel.Respond(request, {{"threads", json::array({{{"id", ThreadId}, {"name", "main"}}})}});
    } else if (command == "stackTrace") {
      StackTrace(request);
    } else if (command == "scopes") {
      json scopes = json::array();
      if (Session)
        for (const TDebugScope &s : Session->Scopes(args.value("frameId", 1) - 1))
          scopes.push_back({{"name", s.Name}, {"variablesReference", s.Ref}, {"expensive", s.Name == "Globals"}});
      Channel.Respond(request, {{"scopes", scopes}});
    } else if (command == "variables") {
      json variables = json::array();
      if (Session)
        for (const TDebugVariable &v : Session->Variables(args.value("variablesReference", 0)))
          variables.push_back(
              {{"name", v.Name}, {"value", v.Value}, {"type", v.Type}, {"variablesReference", v.Ref}});
      Channel.Respond(request, {{"variables", variables}});
    } else if (command == "evaluate") {
      Evaluate(request, args);
    } else if (command == "continue") {
      Channel.Respond(request, {{"allThreadsContinued", true}});
      if (Session) Session->Continue();
    } else if (command == "next") {
      Channel.Respond(request);
      if (Session) Session->StepOver();
    } else if (command == "stepIn") {
      Channel.Respond(request);
      if (Session) Session->StepInto();
    } else if (command == "stepOut") {
      Channel.Respond(request);
      if (Session) Session->StepOut();
    } else if (command == "pause") {
      Channel.Respond(request);
      if (Session) Session->Pause();
    } else if (command == "terminate") {
      Channel.Respond(request);
      if (Session) Session->Stop();
    } else if (command == "disconnect") {
      EndRun();
      Channel.Respond(request);
      Done = true;
    } else {
      Channel.Fail(request, "unsupported request " + command);
    }
  }

  void Launch(const json &request, const json &args) {
    ProgramPath = args.value("program", "");
    std::ifstream in(ProgramPath, std::ios::binary);
    if (ProgramPath.empty() || !in) return Channel.Fail(request, "cannot read the script \"" + ProgramPath + "\"");
    std::ostringstream text;
    text << in.rdbuf();
    StopOnEntry = args.value("stopOnEntry", false);

    TConfiguration &config = Engine.Config();
    const fs::path dir = fs::path(ProgramPath).parent_path();
    config.SetScriptPaths({dir.empty() ? std::string(".") : dir.string()});
    config.Adapter = std::make_shared<TEventAdapter>(Channel);
    config.DialogProvider = &Dialogs;
    Prog = Engine.Compile(text.str());
    if (Prog->Msgs->HasErrors() || Prog->Msgs->HasSyntaxErrors()) {
      ReportMessages();
      Channel.Fail(request, "the script does not compile");
      Channel.Event("terminated");
      return;
    }
    for (const auto &arg : args.value("args", json::array()))
      Prog->Parameters.push_back(Variant(arg.is_string() ? arg.get<std::string>() : arg.dump()));
    Session = TDebugSession::Attach(Prog.get());
    Session->OnPaused = [this](const TDebugStop &stop) { Paused(stop); };
    Channel.Respond(request);
  }

  // The engine's name of a source the client names by its path.
  std::string SourceName(const std::string &path) const {
    std::error_code ec;
    if (path == ProgramPath || fs::equivalent(path, ProgramPath, ec)) return std::string(MainModuleName);
    return TMsgs::NormalizeFileName(path);
  }
  std::string SourcePath(const std::string &name) const { return name == MainModuleName ? ProgramPath : name; }

  void SetBreakpoints(const json &request, const json &args) {
    json result = json::array();
    const std::string path = args.value("source", json::object()).value("path", "");
    std::vector<TBreakpointRequest> wanted;
    for (const json &bp : args.value("breakpoints", json::array())) {
      const std::string hits = bp.value("hitCondition", "");
      wanted.emplace_back(bp.value("line", 0), bp.value("condition", ""), hits.empty() ? 0 : std::atoi(hits.c_str()));
    }
    if (Session)
      for (const TBreakpointPlace &place : Session->SetBreakpoints(SourceName(path), wanted))
        result.push_back({{"id", place.Id}, {"verified", place.Verified}, {"line", place.Line}});
    else
      for (const TBreakpointRequest &bp : wanted) result.push_back({{"verified", false}, {"line", bp.Line}});
    Channel.Respond(request, {{"breakpoints", result}});
  }

  void StartRun() {
    if (!Session || Runner.joinable()) return;
    Session->StopOnEntry = StopOnEntry;
    Runner = std::thread([this] {
      Prog->Execute();
      ReportMessages();
      const bool failed = Prog->Msgs->HasRuntimeErrors() || Prog->Msgs->HasErrors();
      Channel.Event("exited", {{"exitCode", failed ? ExitRunErrors : ExitOk}});
      Channel.Event("terminated");
    });
  }

  void EndRun() {
    if (Session) Session->Stop();
    if (Runner.joinable()) Runner.join();
  }

  void Paused(const TDebugStop &stop) {
    static const char *const reasons[] = {"entry", "breakpoint", "step", "pause"};
    json body = {{"reason", reasons[static_cast<int>(stop.Reason)]},
                 {"threadId", ThreadId},
                 {"allThreadsStopped", true}};
    if (stop.Reason == TStopReason::Breakpoint) body["hitBreakpointIds"] = json::array({stop.BreakpointId});
    if (!stop.ConditionError.empty()) body["text"] = "breakpoint condition: " + stop.ConditionError;
    Channel.Event("stopped", body);
  }

  void StackTrace(const json &request) {
    json frames = json::array();
    if (Session) {
      const std::vector<TDebugFrame> stack = Session->CallStack();
      for (std::size_t i = 0; i < stack.size(); ++i) {
        const std::string path = SourcePath(stack[i].File);
        frames.push_back({{"id", static_cast<int>(i) + 1},
                          {"name", stack[i].Name},
                          {"line", stack[i].Line},
                          {"column", stack[i].Column},
                          {"source", {{"name", fs::path(path).filename().string()}, {"path", path}}}});
      }
    }
    Channel.Respond(request, {{"stackFrames", frames}, {"totalFrames", frames.size()}});
  }

  void Evaluate(const json &request, const json &args) {
    if (!Session) return Channel.Fail(request, "no script is running");
    const TDebugValue value = Session->Evaluate(args.value("frameId", 1) - 1, args.value("expression", ""));
    if (!value.Ok) return Channel.Fail(request, value.Value);
    Channel.Respond(request, {{"result", value.Value}, {"type", value.Type}, {"variablesReference", value.Ref}});
  }

  void ReportMessages() {
    for (int i = 0; i < Prog->Msgs->MsgCount(); ++i)
      Channel.Output(Prog->Msgs->MsgAt(i)->FormattedText() + "\n", "stderr");
  }

  TChannel Channel;
  std::istringstream NoInput;  // standard input carries the protocol
  std::ostream NoPrompt{nullptr};
  TEventBuf DialogBuf;
  std::ostream DialogOut;
  TConsoleDialogs Dialogs;
  TKivendaII Engine;
  std::unique_ptr<TProgram> Prog;
  std::shared_ptr<TDebugSession> Session;
  std::thread Runner;
  std::string ProgramPath;
  bool StopOnEntry = false;
  bool Done = false;
};

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  // A tied stream flushes std::cout before it reads or writes: reading the
  // next request would then flush the buffer on this thread, outside the
  // channel's lock, while the run's thread writes an event into it, and the
  // client would get that event twice or torn.
  std::cin.tie(nullptr);
  std::cerr.tie(nullptr);
  try {
    TAdapter adapter;
    adapter.Serve();
  } catch (const std::exception &e) {
    std::cerr << "tarvel-dap: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
