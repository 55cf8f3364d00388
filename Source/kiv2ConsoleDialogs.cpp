// kiv2ConsoleDialogs: dialogs as lines of text.
#include "kiv2ConsoleDialogs.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <istream>
#include <ostream>

#include "kiv2StringFunctions.h"

// How long one wait for input lasts before the stop request is looked at
// again (milliseconds): a stop ends a wait within about this time.
static constexpr int StopPollMs = 20;

TConsoleDialogs::TConsoleDialogs(std::istream &in, std::ostream &out, std::ostream &err)
    : In(&in), Out(out), Err(err) {}

TConsoleDialogs::TConsoleDialogs(int inFd, std::ostream &out, std::ostream &err) : InFd(inFd), Out(out), Err(err) {}

void TConsoleDialogs::WriteLine(const std::string &text) {
  Out << text << LineEnd;
  Out.flush();
}

// Each pass looks at buffered text first, then at the end of the input, then at the stop. One read
// may bring several lines, and these are handed out by later calls without touching the descriptor
// again.
bool TConsoleDialogs::ReadFdLine(std::string &line) {
  for (;;) {
    if (const std::size_t end = Pending.find('\n'); end != std::string::npos) {
      line.assign(Pending, 0, end);
      Pending.erase(0, end + 1);
      return true;
    }
    // Once FdAtEnd is set the descriptor is no longer polled or read. Text left in Pending goes
    // out as one last line, and the call after that returns false.
    if (FdAtEnd) {
      if (Pending.empty()) return false;
      line.swap(Pending);  // a last line without its line end
      Pending.clear();
      return true;
    }
    if (StopRequested && StopRequested()) return false;
    pollfd ready{InFd, POLLIN, 0};
    const int n = ::poll(&ready, 1, StopPollMs);
    // A timeout (0) or an interrupting signal goes round the loop again, which is what brings the
    // stop request back into view. Other poll errors count as the end of the input.
    if (n < 0 && errno != EINTR) FdAtEnd = true;
    if (n <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(InFd, buffer, sizeof buffer);
    if (got > 0)
      Pending.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR)
      FdAtEnd = true;
  }
}

bool TConsoleDialogs::ReadLine(std::string &line) {
  if (!(In ? static_cast<bool>(std::getline(*In, line)) : ReadFdLine(line)))
    return false;
  // Only the '\n' has been removed so far, so a line ending in "\r\n" still carries its '\r'.
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return true;
}

void TConsoleDialogs::ShowMessage(const std::string &msg) { WriteLine(msg); }
void TConsoleDialogs::ErrorDlg(const std::string &msg) { WriteLine(msg); }
void TConsoleDialogs::InformationDlg(const std::string &msg) { WriteLine(msg); }

// An empty line is an answer too: it returns "", not aDefault.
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
  // The answer must match a whole word, so "yeah" is a no. yes2 may be nullptr when there is only
  // one accepted word.
  return TStringLib::CompareText(answer, yes1) == 0 || (yes2 && TStringLib::CompareText(answer, yes2) == 0);
}

bool TConsoleDialogs::QuestionDlg(const std::string &msg) { return AskFor(msg, "[y/n]", "y", "yes"); }
bool TConsoleDialogs::OkCancelDlg(const std::string &msg) { return AskFor(msg, "[ok/cancel]", "ok", nullptr); }
