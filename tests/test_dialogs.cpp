// The console dialog provider, and the dialog functions as scripts see them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv2Comp.h"
#include "kiv2ConsoleDialogs.h"
#include "kiv2Exprs.h"
#include "program_runs.h"

// Tests a console dialog provider directly, on string streams and on a pipe, then through scripts
// whose dialog calls reach the provider set in the engine's configuration. A script run without a
// provider must get an error it can catch. The streams here are declared before the provider
// because members are initialised in declaration order and the provider is constructed on them.
// Afterwards the tests read Out and Err to see which stream a text went to.
struct TConsole {
  explicit TConsole(const std::string &input) : In(input), Dialogs(In, Out, Err) {}
  std::istringstream In;
  std::ostringstream Out, Err;
  TConsoleDialogs Dialogs;
};

TEST(ConsoleDialogs, MessagesAreOutputLines) {
  TConsole c("");
  c.Dialogs.ShowMessage("hello");
  c.Dialogs.ErrorDlg("bad");
  c.Dialogs.InformationDlg("");
  // All three kinds of message share the output stream and end in CR LF; an empty message still
  // gives an empty line.
  EXPECT_EQ(c.Out.str(), "hello\r\nbad\r\n\r\n");
  EXPECT_EQ(c.Err.str(), "");
}

TEST(ConsoleDialogs, InputBoxReadsALine) {
  // One line ends in CR LF, one in a bare LF and the last in nothing; the CR must not become part
  // of "Alice".
  TConsole c("Alice\r\n\nBob");
  EXPECT_EQ(c.Dialogs.InputBox("Caption", "Name?", "x"), "Alice");
  EXPECT_EQ(c.Dialogs.InputBox("Caption", "Name?", "x"), "");   // an empty answer stays empty
  EXPECT_EQ(c.Dialogs.InputBox("Caption", "Name?", "x"), "Bob"); // a last line without line end
  EXPECT_EQ(c.Dialogs.InputBox("Caption", "Name?", "x"), "x");   // end of input
  // The prompt goes to the error stream, so output that is piped onwards holds no prompts.
  EXPECT_EQ(c.Out.str(), "");
  EXPECT_NE(c.Err.str().find("Name?"), std::string::npos);
}

// Reading a file descriptor: the same lines as from a stream, and a wait on
// input that stays open without data ends once the stop is requested.
TEST(ConsoleDialogs, ReadingADescriptorEndsWithTheStop) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = "Alice\r\n\nBo";
  // These 10 bytes fit in the pipe's buffer, so the write completes although nobody is reading
  // yet.
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  std::ostringstream out, err;
  TConsoleDialogs dialogs(fds[0], out, err);
  EXPECT_EQ(dialogs.InputBox("Caption", "Name?", "x"), "Alice");
  EXPECT_EQ(dialogs.InputBox("Caption", "Name?", "x"), "");
  // "Bo" waits for the rest of its line, which never comes: the stop ends
  // the wait (the writing end stays open all the while).
  std::atomic<bool> stop{false};
  // The predicate reads the flag by reference, so the provider sees the change that the other
  // thread makes while the dialog is waiting.
  dialogs.WatchStop([&stop] { return stop.load(); });
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  // A stopped wait answers with the default, as the end of input does, and not with the partial
  // "Bo".
  EXPECT_EQ(dialogs.InputBox("Caption", "Name?", "x"), "x");
  // The flag is still set, so this question ends as well, and a stopped question counts as no.
  EXPECT_FALSE(dialogs.QuestionDlg("Sure?"));
  stopper.join();
  // The end of the input gives the last line without its line end.
  dialogs.WatchStop([] { return false; });
  // Closing the only writing end is what turns the open wait into an end of input. "Bo", kept
  // through the two stopped dialogs, now comes out as the last line, and the call after it finds
  // nothing and returns the default.
  close(fds[1]);
  EXPECT_EQ(dialogs.InputBox("Caption", "Name?", "x"), "Bo");
  EXPECT_EQ(dialogs.InputBox("Caption", "Name?", "x"), "x");
  close(fds[0]);
}

// A script waiting in a dialog is stopped by the time-out: the run ends as
// stopped at the dialog's call.
TEST(DialogFunctions, TheTimeOutEndsAWaitForInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::ostringstream out, err;
  TConsoleDialogs dialogs(fds[0], out, err);
  TKivendaII engine;
  engine.Config().DialogProvider = &dialogs;
  // Nothing is ever written and the writing end stays open until the checks are done, so only this
  // time-out can end the dialog.
  engine.Config().TimeoutMs = 200;
  std::unique_ptr<TProgram> prog = engine.Compile("PrintLn('asking');\nPrintLn(InputBox('c', 'p', 'd'));");
  ASSERT_EQ(prog->Msgs->MsgCount(), 0);
  prog->Execute();
  EXPECT_EQ(prog->GetResult()->GetText(), "asking\r\n");
  ASSERT_EQ(prog->Msgs->MsgCount(), 1);
  EXPECT_EQ(prog->Msgs->MsgAt(0)->FormattedText().rfind("Runtime Error: Script was stopped. [line: 2, column: ", 0), 0u)
      << prog->Msgs->MsgAt(0)->FormattedText();
  close(fds[1]);
  close(fds[0]);
}

TEST(ConsoleDialogs, QuestionsReadAnswers) {
  // Case and surrounding blanks do not matter, but the whole word must match: " YES " is a yes,
  // "yess" is not. Each dialog knows its own words, so "ok" does not confirm a question and "y"
  // does not confirm an OK/Cancel dialog.
  struct {
    const char *answer;
    bool question, okCancel;
  } cases[] = {
      {"y", true, false},   {"Yes", true, false}, {" YES ", true, false}, {"n", false, false},
      {"ok", false, true},  {"OK", false, true},  {"Ok\r", false, true},  {"", false, false},
      {"yess", false, false}, {"cancel", false, false},
  };
  for (auto &c : cases) {
    // Each dialog consumes a line, so the two get separate consoles with the same answer. With the
    // added line end, "Ok\r" arrives as a CR LF line.
    TConsole q(std::string(c.answer) + "\n"), o(std::string(c.answer) + "\n");
    EXPECT_EQ(q.Dialogs.QuestionDlg("Go on?"), c.question) << c.answer;
    EXPECT_EQ(o.Dialogs.OkCancelDlg("Go on?"), c.okCancel) << c.answer;
    EXPECT_EQ(q.Out.str(), "");
  }
  TConsole eof("");
  EXPECT_FALSE(eof.Dialogs.QuestionDlg("Go on?"));
  EXPECT_FALSE(eof.Dialogs.OkCancelDlg("Go on?"));
}

// ---------------------------------------------------------------------------
// Scripts

// Records every dialog and answers from a script of replies.
class TRecordingDialogs : public IDialogProvider {
public:
  void ShowMessage(const std::string &msg) override { Log.push_back("ShowMessage:" + msg); }
  std::string InputBox(const std::string &aCaption, const std::string &aPrompt, const std::string &aDefault) override {
    Log.push_back("InputBox:" + aCaption + "|" + aPrompt + "|" + aDefault);
    // Confirm also steers this dialog: false acts like a cancelled box and hands back the default.
    return Confirm ? "typed" : aDefault;
  }
  void ErrorDlg(const std::string &msg) override { Log.push_back("ErrorDlg:" + msg); }
  void InformationDlg(const std::string &msg) override { Log.push_back("InformationDlg:" + msg); }
  bool QuestionDlg(const std::string &msg) override {
    Log.push_back("QuestionDlg:" + msg);
    return Confirm;
  }
  bool OkCancelDlg(const std::string &msg) override {
    Log.push_back("OkCancelDlg:" + msg);
    return Confirm;
  }

  bool Confirm = true;
  std::vector<std::string> Log;
};

// The provider is passed as a plain pointer and stays the caller's; it must live until the run is
// over, and nullptr means a run without dialogs.
static TScriptRun RunScript(const std::string &text, IDialogProvider *provider, bool optimize = false) {
  TKivendaII engine;
  engine.Config().DialogProvider = provider;
  engine.Config().CompilerOptions.Optimize = optimize;
  return CompileAndRun(engine, text);
}

TEST(DialogFunctions, ReachTheProviderInOrder) {
  const char *script =
      "ShowMessage('hi');\n"
      "PrintLn(InputBox('Cap', 'Prompt', 'def'));\n"
      "ErrorDlg('e');\n"
      "InformationDlg('i');\n"
      "if QuestionDlg('q') then PrintLn('yes') else PrintLn('no');\n"
      "if OkCancelDlg('o') then PrintLn('ok') else PrintLn('cancel');\n"
      "ShowMessage(IntToStr(1 + 2));\n";
  for (bool optimize : {false, true}) {
    for (bool confirm : {true, false}) {
      TRecordingDialogs dialogs;
      dialogs.Confirm = confirm;
      const TScriptRun run = RunScript(script, &dialogs, optimize);
      EXPECT_TRUE(run.Messages.empty()) << (run.Messages.empty() ? "" : run.Messages[0]);
      EXPECT_EQ(run.Output, confirm ? "typed\r\nyes\r\nok\r\n" : "def\r\nno\r\ncancel\r\n");
      const std::vector<std::string> expected = {"ShowMessage:hi", "InputBox:Cap|Prompt|def", "ErrorDlg:e",
                                                 "InformationDlg:i", "QuestionDlg:q", "OkCancelDlg:o",
                                                 "ShowMessage:3"};
      // Comparing the whole log checks the order and also that no dialog was shown twice or left
      // out; the last entry shows 1 + 2 arriving as "3" with and without optimising.
      EXPECT_EQ(dialogs.Log, expected);
    }
  }
}

TEST(DialogFunctions, ShowMessageOfAConstantRunsAtRunTime) {
  TRecordingDialogs dialogs;
  TKivendaII engine;
  engine.Config().DialogProvider = &dialogs;
  engine.Config().CompilerOptions.Optimize = true;
  std::unique_ptr<TProgram> prog = engine.Compile("ShowMessage('x'); ShowMessage('');");
  EXPECT_TRUE(dialogs.Log.empty()); // nothing shown while compiling
  // Two runs of one compiled program must show both messages twice, so a constant argument may not
  // lead the optimiser to drop or pre-run the call.
  prog->Execute();
  prog->Execute();
  EXPECT_EQ(dialogs.Log, (std::vector<std::string>{"ShowMessage:x", "ShowMessage:", "ShowMessage:x", "ShowMessage:"}));
}

TEST(DialogFunctions, WithoutAProviderTheScriptGetsACatchableError) {
  for (bool optimize : {false, true}) {
    const TScriptRun caught = RunScript(
        "try\n"
        "  QuestionDlg('q');\n"
        "except\n"
        "  on e: Exception do PrintLn(e.Message);\n"
        "end;\n",
        nullptr, optimize);
    // The script sees exactly the provider text as the exception's message, and catching it leaves
    // no message behind on the program.
    EXPECT_EQ(caught.Output, std::string(NoDialogProviderText) + "\r\n");
    EXPECT_TRUE(caught.Messages.empty());

    const TScriptRun uncaught = RunScript("ShowMessage('x');", nullptr, optimize);
    ASSERT_EQ(uncaught.Messages.size(), 1u);
    // Uncaught, the same text is only part of the message, hence a search instead of a comparison.
    EXPECT_NE(uncaught.Messages[0].find(NoDialogProviderText), std::string::npos) << uncaught.Messages[0];
  }
}

TEST(DialogFunctions, ConsoleProviderInterleavesWithPrint) {
  std::istringstream in("y\n");
  std::ostringstream out, err;
  TConsoleDialogs dialogs(in, out, err);
  TKivendaII engine;
  engine.Config().DialogProvider = &dialogs;
  std::unique_ptr<TProgram> prog = engine.Compile(
      "PrintLn('one');\n"
      "ShowMessage('two');\n"
      "if QuestionDlg('three?') then PrintLn('three');\n");
  ASSERT_FALSE(prog->Msgs->HasErrors());
  // The host streams printed text to the same stream as it is produced.
  class TStreamingAdapter : public IAdapter {
  public:
    explicit TStreamingAdapter(std::ostream &o) : Out(o) {}
    std::unique_ptr<TResult> CreateResult() override {
      auto r = std::make_unique<TStringResult>();
      // The callback uses the adapter through this, so the adapter must outlive the result; the
      // program's shared pointer keeps it alive during the run.
      r->OnText = [this](const std::string &s) { Out << s; };
      return r;
    }
    std::string FilterSource(const std::string &text, TMsgs *) override { return text; }
    std::ostream &Out;
  };
  prog->Adapter = std::make_shared<TStreamingAdapter>(out);
  prog->Execute();
  // The order proves that neither side holds text back until the end. The question's own text is
  // absent because it goes to err.
  EXPECT_EQ(out.str(), "one\r\ntwo\r\nthree\r\n");
}
