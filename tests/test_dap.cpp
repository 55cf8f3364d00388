// tarvel-dap driven by a small Debug Adapter Protocol client, as an editor
// drives it: a whole session over the adapter's standard input and output.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "program_runs.h"

using json = nlohmann::json;

namespace {

// Generous: only a hung adapter ever waits this long.
constexpr int ReplyWaitMs = 30000;

// Runs the adapter as a child process and talks to it over two pipes. Response and Event both read
// through Next and pass whatever they were not waiting for to Keep, so an event that arrives ahead
// of a response is still there when the test asks for it.
class TDapClient {
public:
  TDapClient() {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
    Child = fork();
    if (Child == 0) {
      dup2(toChild[0], STDIN_FILENO);
      dup2(fromChild[1], STDOUT_FILENO);
      // The copies on descriptors 0 and 1 are enough. A child that kept toChild[1] would hold the
      // write end of its own input and never see end of file when ExitCode closes In.
      for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
      const std::string program = (BinDir() / "tarvel-dap").string();
      execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and unflushed stdio buffers
      // inherited from the test process.
      _exit(127);
    }
    close(toChild[0]);
    // With this copy left open, Out would not report end of file when the adapter ends, and
    // ReadByte would wait out its whole time-out.
    close(fromChild[1]);
    In = toChild[1];
    Out = fromChild[0];
  }
  ~TDapClient() {
    if (In >= 0) close(In);
    close(Out);
    // A failed ASSERT leaves the test with the child still running. Once ExitCode has reaped it,
    // its process id may belong to another process and must not be signalled.
    if (Child > 0 && !Reaped) {
      kill(Child, SIGKILL);
      waitpid(Child, nullptr, 0);
    }
  }

  int Request(const std::string &command, json arguments = json::object()) {
    const json message = {{"seq", ++Seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}};
    const std::string body = message.dump();
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(write(In, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    return Seq;
  }

  // The response to a request; events read on the way are kept.
  json Response(int seq) {
    for (;;) {
      json m = Next();
      if (m.is_null()) return m;
      if (m["type"] == "response" && m["request_seq"] == seq) return m;
      Keep(m);
    }
  }
  // Sends, waits and expects success. A request that is meant to fail goes through Request and
  // Response instead.
  json Call(const std::string &command, json arguments = json::object()) {
    json r = Response(Request(command, std::move(arguments)));
    EXPECT_TRUE(r.value("success", false)) << command << ": " << r.dump();
    return r.value("body", json::object());
  }
  // The next event of that name (kept ones first).
  json Event(const std::string &name) {
    // Kept events are in order of arrival, so the oldest of that name is taken. It is removed so
    // that a later call cannot return it again.
    for (auto it = Events.begin(); it != Events.end(); ++it)
      if ((*it)["event"] == name) {
        json e = *it;
        Events.erase(it);
        return e.value("body", json::object());
      }
    for (;;) {
      json m = Next();
      if (m.is_null()) return m;
      if (m["type"] == "event" && m["event"] == name) {
        if (name == "output") Output += m["body"].value("output", "");
        return m.value("body", json::object());
      }
      Keep(m);
    }
  }
  // Closing the pipe gives the adapter end of file on its input, then the wait blocks until it
  // ends, so no request can follow. An adapter killed by a signal gives -1.
  int ExitCode() {
    close(In);
    In = -1;
    int status = 0;
    waitpid(Child, &status, 0);
    Reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Output;  // the stdout output events' text so far
  std::string Errors;  // the stderr ones'

private:
  void Keep(const json &m) {
    if (m["type"] == "event" && m["event"] == "output") {
      (m["body"].value("category", "") == "stderr" ? Errors : Output) += m["body"].value("output", "");
      return;
    }
    // A response to some other request lands here too. Event passes over it because it has no
    // event name, and Response does not search this list.
    Events.push_back(m);
  }
  // One message from the adapter; null when it ended or kept silent.
  json Next() {
    std::string header;
    while (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0) {
      char c;
      if (!ReadByte(c)) return nullptr;
      header += c;
    }
    // stoul skips the space after the colon and stops at the carriage return, so "Content-Length:
    // 52" gives 52.
    const std::size_t length = std::stoul(header.substr(header.find(':') + 1));
    std::string body(length, '\0');
    for (char &c : body)
      if (!ReadByte(c)) return nullptr;
    json message = json::parse(body);
    // The adapter numbers its messages 1, 2, 3...: a message it wrote twice,
    // or lost, shows here rather than as a surprising answer further on.
    EXPECT_EQ(message.value("seq", 0), LastSeq + 1) << body;
    // Taking the number received, not the one expected, reports a gap once: after 5 and then 7,
    // the next expected is 8.
    LastSeq = message.value("seq", 0);
    return message;
  }
  // The time-out applies to each byte, not to a whole message. At end of file poll returns at once
  // and read gives 0, which also comes out as false.
  bool ReadByte(char &c) {
    pollfd fd{Out, POLLIN, 0};
    if (poll(&fd, 1, ReplyWaitMs) <= 0) return false;
    return read(Out, &c, 1) == 1;
  }

  pid_t Child = -1;
  bool Reaped = false;
  int In = -1;
  int Out = -1;
  int Seq = 0;
  int LastSeq = 0;  // of the adapter's last message
  std::vector<json> Events;
};

// Asks for the frame's scopes, then for the variables behind the matching scope's reference. A
// scope the frame does not have gives an empty map.
std::map<std::string, std::string> Values(TDapClient &dap, int frameId, const std::string &scope) {
  std::map<std::string, std::string> values;
  const json scopes = dap.Call("scopes", {{"frameId", frameId}})["scopes"];
  for (const json &s : scopes)
    if (s["name"] == scope) {
      const json variables = dap.Call("variables", {{"variablesReference", s["variablesReference"]}})["variables"];
      for (const json &v : variables) values[v["name"]] = v["value"];
    }
  return values;
}

}  // namespace

TEST(DebugAdapter, WholeSession) {
  TScratch scratch;
  const std::string script = scratch
                                 .File("greet.tvl",
                                       "procedure Greet(name: String);\n"  // 1
                                       "var text: String;\n"               // 2
                                       "begin\n"                           // 3
                                       "  text := 'Hello, ' + name;\n"     // 4
                                       "  PrintLn(text);\n"                // 5
                                       "end;\n"                            // 6
                                       "\n"                                // 7
                                       "Greet(ParamStr(0));\n"             // 8
                                       "PrintLn('done');\n")               // 9
                                 .string();
  TDapClient dap;
  const json capabilities = dap.Call("initialize", {{"adapterID", "tarvel"}});
  EXPECT_TRUE(capabilities.value("supportsConfigurationDoneRequest", false));
  dap.Event("initialized");
  dap.Call("launch", {{"program", script}, {"args", {"world"}}});
  // Line 2 declares: the breakpoint lands on line 4, the first statement after.
  const json set = dap.Call("setBreakpoints", {{"source", {{"path", script}}}, {"breakpoints", {{{"line", 2}}}}});
  // ASSERT rather than EXPECT, because indexing a const JSON array past its end is undefined.
  ASSERT_EQ(set["breakpoints"].size(), 1u);
  EXPECT_TRUE(set["breakpoints"][0]["verified"]);
  EXPECT_EQ(set["breakpoints"][0]["line"], 4);
  dap.Call("configurationDone");

  json stopped = dap.Event("stopped");
  EXPECT_EQ(stopped["reason"], "breakpoint");
  const json threads = dap.Call("threads")["threads"];
  ASSERT_EQ(threads.size(), 1u);
  const int thread = threads[0]["id"];
  const json frames = dap.Call("stackTrace", {{"threadId", thread}})["stackFrames"];
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["name"], "Greet");
  EXPECT_EQ(frames[0]["line"], 4);
  EXPECT_EQ(frames[0]["source"]["path"], script);
  EXPECT_EQ(frames[1]["line"], 8);
  // ParamStr(0) is the first of the launch arguments, and string values are shown as quoted
  // literals.
  EXPECT_EQ(Values(dap, frames[0]["id"], "Parameters"), (std::map<std::string, std::string>{{"name", "'world'"}}));

  dap.Call("next", {{"threadId", thread}});
  stopped = dap.Event("stopped");
  EXPECT_EQ(stopped["reason"], "step");
  // The step moved the frame, so its line and id are asked for again.
  const json top = dap.Call("stackTrace", {{"threadId", thread}})["stackFrames"][0];
  EXPECT_EQ(top["line"], 5);
  EXPECT_EQ(Values(dap, top["id"], "Locals").at("text"), "'Hello, world'");
  // "Hello, world" has 12 characters, and 12 * 2 is 24.
  const json watch = dap.Call("evaluate", {{"expression", "Length(text) * 2"}, {"frameId", top["id"]}});
  EXPECT_EQ(watch["result"], "24");

  dap.Call("continue", {{"threadId", thread}});
  // Event looks through the kept events first, so the order of "exited" and "terminated" is not
  // checked here.
  EXPECT_EQ(dap.Event("exited")["exitCode"], 0);
  dap.Event("terminated");
  dap.Call("disconnect");
  EXPECT_EQ(dap.Output, "Hello, world\ndone\n");
  EXPECT_EQ(dap.Errors, "");
  EXPECT_EQ(dap.ExitCode(), 0);
}

TEST(DebugAdapter, ScriptThatDoesNotCompile) {
  TScratch scratch;
  const std::string script = scratch.File("bad.tvl", "PrintLn(missing);\n").string();
  TDapClient dap;
  dap.Call("initialize");
  const json launch = dap.Response(dap.Request("launch", {{"program", script}}));
  EXPECT_FALSE(launch.value("success", true));
  dap.Event("terminated");
  // The compiler's message comes as an output event of category stderr, which Keep adds to Errors
  // while the calls above wait for something else.
  EXPECT_NE(dap.Errors.find("Unknown name \"missing\""), std::string::npos) << dap.Errors;
  dap.Call("disconnect");
  EXPECT_EQ(dap.ExitCode(), 0);
}
