/*
 * Runs scripts and programs for the tests and gathers what they produced. A script is compiled and
 * executed inside the test process, and its messages and printed text are copied out of the
 * program object. A program is started with fork and execv: the child points its standard streams
 * at files in the caller's scratch directory or at a pseudo-terminal, and the parent waits and
 * reads the results back. Both launchers use the same .stdout name, so a later run in one scratch
 * directory replaces the earlier output.
 */
#include "program_runs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The argument vector of a program to start: its path and the arguments.
class TCommandLine {
public:
  TCommandLine(const fs::path &program, const std::vector<std::string> &args) : Words{program.string()} {
    Words.insert(Words.end(), args.begin(), args.end());
    // Pointers are taken only once Words is complete, because a growing vector moves its strings
    // and would leave them dangling. execv needs the closing null.
    for (std::string &w : Words) Pointers.push_back(w.data());
    Pointers.push_back(nullptr);
  }
  const char *Program() const { return Pointers[0]; }
  char *const *Argv() const { return Pointers.data(); }

private:
  std::vector<std::string> Words;
  std::vector<char *> Pointers;
};

}  // namespace

std::vector<std::string> MessageLines(const TMsgs &msgs) {
  std::vector<std::string> lines;
  for (int i = 0; i < msgs.MsgCount(); ++i) lines.push_back(msgs.MsgAt(i)->FormattedText());
  return lines;
}

TScriptRun CompileAndRun(TKivendaII &engine, const std::string &script, const TData &parameters) {
  TScriptRun run;
  std::unique_ptr<TProgram> prog = engine.Compile(script);
  run.Messages = MessageLines(*prog->Msgs);
  // Returns with Output still empty; messages that are not errors do not prevent the run.
  if (prog->Msgs->HasErrors() || prog->Msgs->HasSyntaxErrors()) return run;
  prog->Parameters = parameters;
  prog->Execute();
  for (std::string &line : MessageLines(*prog->Msgs)) run.Messages.push_back(std::move(line));
  if (TResult *result = prog->GetResult()) run.Output = result->GetText();
  return run;
}

fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string ReadAll(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void WriteFile(const fs::path &file, const std::string &text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

TScratch::TScratch() {
  std::string pattern = (fs::temp_directory_path() / "tarvel-run-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Dir = pattern;
}

TScratch::~TScratch() {
  std::error_code ec;
  // A test may have taken rights away from Dir itself, which would stop the removal. The
  // error_code overloads keep the destructor from throwing.
  fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(Dir, ec);
}

fs::path TScratch::File(const std::string &name, const std::string &text) const {
  fs::path p = Dir / name;
  fs::create_directories(p.parent_path());
  WriteFile(p, text);
  return p;
}

TProcResult RunProgram(const fs::path &program, const std::vector<std::string> &args, const std::string &input,
                       const fs::path &scratch) {
  const fs::path in = scratch / ".stdin", out = scratch / ".stdout", err = scratch / ".stderr";
  // Using files for input and output means neither side can block on a full pipe while the parent
  // just waits.
  WriteFile(in, input);
  TCommandLine argv(program, args);

  TProcResult r;
  pid_t pid = fork();
  // The child leaves only through execv or _exit, so it never returns into the test code or runs
  // the parent's exit handlers.
  if (pid == 0) {
    int fdIn = open(in.c_str(), O_RDONLY);
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(127);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    execv(argv.Program(), argv.Argv());
    _exit(127);
  }
  int status = 0;
  // A signal is reported as 128 plus its number, so SIGSEGV (11) gives 139. If fork or waitpid
  // fails, ExitCode stays -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.Out = ReadAll(out);
  r.Err = ReadAll(err);
  return r;
}

bool TerminalAvailable() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  close(master);
  close(slave);
  return true;
}

TProcResult RunOnTerminal(const fs::path &program, const std::vector<std::string> &args, const std::string &input,
                          const fs::path &scratch) {
  const fs::path out = scratch / ".stdout";
  TCommandLine argv(program, args);

  TProcResult r;
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fdOut < 0) _exit(127);
    dup2(slave, 0);
    dup2(fdOut, 1);
    dup2(slave, 2);
    close(master);
    execv(argv.Program(), argv.Argv());
    _exit(127);
  }
  // While the parent held this end open, reading the master could not report that the program had
  // closed the terminal.
  close(slave);
  if (!input.empty() && write(master, input.data(), input.size()) < 0) ADD_FAILURE() << "cannot type on the terminal";
  // Read what the terminal shows until the program has ended and nothing is
  // left to read.
  int status = 0;
  bool ended = false;
  for (;;) {
    pollfd pfd{master, POLLIN, 0};
    // The 50 ms limit lets the loop notice the program's end even when nothing is shown. After
    // that, one more empty poll is needed to leave, so late output is still collected.
    if (poll(&pfd, 1, 50) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        r.Err.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (ended || n < 0) break;  // the other side is closed
    } else if (ended) {
      break;
    }
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
  }
  // The terminal can close before the program has been reaped, so its status is still to be
  // fetched here.
  if (!ended) waitpid(pid, &status, 0);
  close(master);
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.Out = ReadAll(out);
  return r;
}
