// kiv2ConsoleDialogs: dialogs as lines of text.
#include "kiv2ConsoleDialogs.h"

#include <istream>
#include <ostream>

#include "kiv2StringFunctions.h"

TConsoleDialogs::TConsoleDialogs(std::istream &in, std::ostream &out, std::ostream &err)
    : In(in), Out(out), Err(err) {}

void TConsoleDialogs::WriteLine(const std::string &text) {
  Out << text << LineEnd;
  Out.flush();
}

bool TConsoleDialogs::ReadLine(std::string &line) {
  if (!std::getline(In, line))
    return false;
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return true;
}

void TConsoleDialogs::ShowMessage(const std::string &msg) { WriteLine(msg); }
void TConsoleDialogs::ErrorDlg(const std::string &msg) { WriteLine(msg); }
void TConsoleDialogs::InformationDlg(const std::string &msg) { WriteLine(msg); }

std::string TConsoleDialogs::InputBox(const std::string &, const std::string &aPrompt, const std::string &aDefault) {
  Err << aPrompt << ' ';
  Err.flush();
  std::string line;
  return ReadLine(line) ? line : aDefault;
}

bool TConsoleDialogs::AskFor(const std::string &msg, const char *hint, const char *yes1, const char *yes2) {
  Err << msg << ' ' << hint << ' ';
  Err.flush();
  std::string line;
  if (!ReadLine(line))
    return false;
  const std::string answer = TStringLib::Trim(line);
  return TStringLib::CompareText(answer, yes1) == 0 || (yes2 && TStringLib::CompareText(answer, yes2) == 0);
}

bool TConsoleDialogs::QuestionDlg(const std::string &msg) { return AskFor(msg, "[y/n]", "y", "yes"); }
bool TConsoleDialogs::OkCancelDlg(const std::string &msg) { return AskFor(msg, "[ok/cancel]", "ok", nullptr); }
