// kiv2ConsoleDialogs: the dialog provider of console hosts (the command-line
// runner and the script tests). Messages become output lines; questions and
// prompts read lines of input.
//
//   ShowMessage, ErrorDlg, InformationDlg  write the text and LineEnd to `out`
//   InputBox     writes the prompt to `err`, reads one line from `in`;
//                at the end of the input the answer is aDefault
//   QuestionDlg  writes the question to `err`, reads one line: true for "y" or
//                "yes" (any letter case, blanks around ignored), false for
//                anything else and at the end of the input
//   OkCancelDlg  the same with "ok"
//
// A host that streams the script's printed text to `out` as it is produced
// (TStringResult::OnText) gets message lines and printed lines in the order
// the script made them.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>

#include "kiv2VCLGUIFunctions.h"

class TConsoleDialogs : public IDialogProvider {
public:
  // The streams must outlive the provider.
  TConsoleDialogs(std::istream &in, std::ostream &out, std::ostream &err);
  // Reads its lines from the file descriptor `inFd` (standard input: 0)
  // instead of a stream, waiting for input and for the run's stop together:
  // a stop ends the wait at once.
  TConsoleDialogs(int inFd, std::ostream &out, std::ostream &err);

  void ShowMessage(const std::string &msg) override;
  std::string InputBox(const std::string &aCaption, const std::string &aPrompt, const std::string &aDefault) override;
  void ErrorDlg(const std::string &msg) override;
  void InformationDlg(const std::string &msg) override;
  bool QuestionDlg(const std::string &msg) override;
  bool OkCancelDlg(const std::string &msg) override;
  void WatchStop(std::function<bool()> stopRequested) override { StopRequested = std::move(stopRequested); }

  // Ends every message line; PrintLn's line end by default, so that message
  // lines and printed lines split alike.
  std::string LineEnd = "\r\n";

private:
  void WriteLine(const std::string &text);
  // Reads one line without its line end (a trailing "\r" is dropped too);
  // false at the end of the input.
  bool ReadLine(std::string &line);
  bool AskFor(const std::string &msg, const char *hint, const char *yes1, const char *yes2);

  // ReadLine from InFd: false at the end of the input and when the stop ends
  // the wait.
  bool ReadFdLine(std::string &line);

  std::istream *In = nullptr;
  int InFd = -1;
  std::string Pending;  // read from InFd, not yet handed out
  bool FdAtEnd = false;
  std::ostream &Out;
  std::ostream &Err;
  std::function<bool()> StopRequested;
};
