// tarvel-run: compiles and runs one script from the command line.
//
// The script's Print and PrintLn text goes to standard output as it is
// produced; compiler and run messages go to standard error, one display line
// each. Exit codes: 0 success, 1 the script did not compile, 2 the run ended
// with an error, 64 wrong usage, 66 the script file cannot be read, 70 an
// internal failure.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kiv2Comp.h"
#include "kiv2ConsoleDialogs.h"

namespace fs = std::filesystem;

static constexpr int ExitOk = 0;
static constexpr int ExitCompileErrors = 1;
static constexpr int ExitRunErrors = 2;
static constexpr int ExitUsage = 64;     // sysexits EX_USAGE
static constexpr int ExitNoInput = 66;   // sysexits EX_NOINPUT
static constexpr int ExitInternal = 70;  // sysexits EX_SOFTWARE

static const char *const UsageText =
    "Usage: tarvel-run [options] FILE\n"
    "Compiles and runs the script FILE (\"-\" reads the script from standard input).\n"
    "\n"
    "Options:\n"
    "  -I DIR                 search include files in DIR (repeatable; the script's\n"
    "                         own directory is searched last)\n"
    "  --timeout SECONDS      stop the run after SECONDS (0: no limit)\n"
    "  --max-data-size BYTES  limit the script's data to BYTES (0: no limit)\n"
    "  -O                     compile with optimisation\n"
    "  --check                compile only, report the messages, do not run\n"
    "  --param VALUE          pass a run parameter (repeatable; a whole number is\n"
    "                         an Integer, anything else a String)\n"
    "  --help                 show this help\n"
    "  --version              show the version\n"
    "\n"
    "Exit status: 0 success, 1 compile errors, 2 run-time error, 64 wrong usage,\n"
    "66 unreadable script file.\n";

struct TRunOptions {
  std::vector<std::string> IncludeDirs;
  std::int32_t Timeout = 0;
  std::int32_t MaxDataSize = 0;
  bool Optimize = false;
  bool CheckOnly = false;
  std::vector<Variant> Params;
  std::string File;
  bool Help = false;
  bool Version = false;
};

class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A whole number in 32 bits: optional sign and decimal digits only.
static std::optional<std::int32_t> ParseWholeNumber(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

static std::int32_t ParseCount(const std::string &option, const std::string &value) {
  std::optional<std::int32_t> n = ParseWholeNumber(value);
  if (!n || *n < 0) throw EUsage(option + " expects a whole number from 0 to 2147483647, not \"" + value + "\"");
  return *n;
}

static TRunOptions ParseArguments(int argc, char **argv) {
  TRunOptions opts;
  bool haveFile = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      if (haveFile) throw EUsage("only one script file may be given (also got \"" + arg + "\")");
      opts.File = arg;
      haveFile = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" and "-IDIR" carry their value; otherwise it is the next
    // argument.
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    } else if (arg.rfind("-I", 0) == 0 && arg.size() > 2) {
      name = "-I";
      inlineValue = arg.substr(2);
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) throw EUsage(name + " needs a value");
      return argv[++i];
    };
    auto noValue = [&] {
      if (inlineValue) throw EUsage(name + " takes no value");
    };
    if (name == "-I") {
      opts.IncludeDirs.push_back(value());
    } else if (name == "--timeout") {
      opts.Timeout = ParseCount(name, value());
    } else if (name == "--max-data-size") {
      opts.MaxDataSize = ParseCount(name, value());
    } else if (name == "-O") {
      opts.Optimize = true;
    } else if (name == "--check") {
      noValue();
      opts.CheckOnly = true;
    } else if (name == "--param") {
      std::string v = value();
      if (std::optional<std::int32_t> n = ParseWholeNumber(v))
        opts.Params.emplace_back(*n);
      else
        opts.Params.emplace_back(v);
    } else if (name == "--help" || name == "-h") {
      noValue();
      opts.Help = true;
    } else if (name == "--version") {
      noValue();
      opts.Version = true;
    } else {
      throw EUsage("unknown option \"" + arg + "\"");
    }
  }
  if (!haveFile && !opts.Help && !opts.Version) throw EUsage("no script file given");
  return opts;
}

// The whole script text, without a UTF-8 byte order mark. Throws
// std::runtime_error naming the reason when the file cannot be read.
static std::string ReadScript(const std::string &file) {
  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) throw std::runtime_error("cannot read the script from standard input");
  } else {
    std::error_code ec;
    if (fs::is_directory(file, ec)) throw std::runtime_error("cannot read \"" + file + "\": it is a directory");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read \"" + file + "\": " + std::strerror(errno));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read \"" + file + "\": " + std::strerror(errno));
    text = buf.str();
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

// Print and PrintLn text goes straight to standard output, so a long run
// shows its output while it runs.
class TConsoleResult : public TStringResult {
public:
  void AddText(const std::string &s) override {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  }
};

class TConsoleAdapter : public IAdapter {
public:
  std::unique_ptr<TResult> CreateResult() override { return std::make_unique<TConsoleResult>(); }
  std::string FilterSource(const std::string &text, TMsgs *) override { return text; }
};

static void ReportMessages(const TMsgs &msgs) {
  for (int i = 0; i < msgs.MsgCount(); ++i) std::cerr << msgs.MsgAt(i)->FormattedText() << '\n';
  std::cerr.flush();
}

static int Run(const TRunOptions &opts) {
  std::string text;
  try {
    text = ReadScript(opts.File);
  } catch (const std::exception &e) {
    std::cerr << "tarvel-run: " << e.what() << '\n';
    return ExitNoInput;
  }

  TKivendaII engine;
  TConfiguration &config = engine.Config();
  std::vector<std::string> paths = opts.IncludeDirs;
  if (opts.File != "-") {
    fs::path dir = fs::path(opts.File).parent_path();
    paths.push_back(dir.empty() ? std::string(".") : dir.string());
  }
  config.SetScriptPaths(paths);
  config.Timeout = opts.Timeout;
  config.MaxDataSize = opts.MaxDataSize;
  if (opts.Optimize) config.CompilerOptions.Include(TCompilerOption::coOptimize);
  config.Adapter = std::make_shared<TConsoleAdapter>();
  TConsoleDialogs dialogs(std::cin, std::cout, std::cerr);
  config.DialogProvider = &dialogs;

  std::unique_ptr<TProgram> prog = engine.Compile(text);
  ReportMessages(*prog->Msgs);
  if (prog->Msgs->HasErrors() || prog->Msgs->HasSyntaxErrors()) return ExitCompileErrors;
  if (opts.CheckOnly) return ExitOk;

  prog->Parameters = opts.Params;
  prog->Execute();
  std::fflush(stdout);
  ReportMessages(*prog->Msgs);
  return prog->Msgs->HasRuntimeErrors() || prog->Msgs->HasErrors() ? ExitRunErrors : ExitOk;
}

int main(int argc, char **argv) {
  TRunOptions opts;
  try {
    opts = ParseArguments(argc, argv);
  } catch (const EUsage &e) {
    std::cerr << "tarvel-run: " << e.what() << " (see tarvel-run --help)\n";
    return ExitUsage;
  }
  if (opts.Help) {
    std::cout << UsageText;
    return ExitOk;
  }
  if (opts.Version) {
    std::cout << "tarvel-run " << TKivendaII().Version() << '\n';
    return ExitOk;
  }
  try {
    return Run(opts);
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::cerr << "tarvel-run: internal failure: " << e.what() << '\n';
    return ExitInternal;
  }
}
