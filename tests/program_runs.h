// Helpers the tests share: scripts compiled and run by an engine inside the
// test, with their output and messages collected; scratch directories and
// files; and the project's programs started as a user does, with standard
// input from a text or from a terminal (the programs are built next to the
// test binary).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kiv2Comp.h"

// The display lines of a message list, in order of arrival.
std::vector<std::string> MessageLines(const TMsgs &msgs);

// What compiling and running a script gave: the printed text, and the
// compilation's messages followed by the run's. A compilation with errors
// is not run.
struct TScriptRun {
  std::string Output;
  std::vector<std::string> Messages;
};
TScriptRun CompileAndRun(TKivendaII &engine, const std::string &script, const TData &parameters = {});

struct TProcResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// The directory of the running test binary.
std::filesystem::path BinDir();

std::string ReadAll(const std::filesystem::path &file);
void WriteFile(const std::filesystem::path &file, const std::string &text);

// A scratch directory for one test, removed afterwards.
class TScratch {
public:
  TScratch();
  ~TScratch();
  TScratch(const TScratch &) = delete;
  TScratch &operator=(const TScratch &) = delete;

  // Writes a file below the directory (creating its directories) and returns
  // its path.
  std::filesystem::path File(const std::string &name, const std::string &text) const;

  std::filesystem::path Dir;
};

// Runs a program with the given standard input; collects its exit code and
// both output streams.
TProcResult RunProgram(const std::filesystem::path &program, const std::vector<std::string> &args,
                       const std::string &input, const std::filesystem::path &scratch);

// Whether a pseudo-terminal can be opened here (for RunOnTerminal).
bool TerminalAvailable();

// Runs a program whose standard input and standard error are a terminal (a
// pseudo-terminal in raw mode, so that what the program writes arrives
// unchanged) on which `input` is typed; standard output goes to a file. Err
// is what the terminal showed.
TProcResult RunOnTerminal(const std::filesystem::path &program, const std::vector<std::string> &args,
                          const std::string &input, const std::filesystem::path &scratch);
