// tarvel-run: compiles and runs one script from the command line.
//
//   tarvel-run [options] FILE [ARGS...]     FILE "-" reads the script from stdin
//   tarvel-run [options] -e TEXT [ARGS...]
//
// The arguments after the script are its run parameters, as for lua and
// python3; options stand before the script, and "--" ends them.
//
// The script's Print and PrintLn text goes to standard output as it is
// produced, with LF line ends (the program's result text keeps the CR LF that
// PrintLn writes; --crlf keeps it on standard output too). Compiler and run
// messages go to standard error, one display line each; when standard error
// is a terminal, the source line and a caret under the column follow each
// message. Exit codes: 0 success, 1 the script did not compile, 2 the run
// ended with an error, 64 wrong usage, 66 the script file cannot be read, 70
// an internal failure.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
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

// How messages name the script when it has no file of its own.
static constexpr std::string_view StdinName = "<stdin>";
static constexpr std::string_view CommandLineName = "<command-line>";

static const char *const UsageText =
    "Usage: tarvel-run [options] FILE [ARGS...]\n"
    "       tarvel-run [options] -e TEXT [ARGS...]\n"
    "Compiles and runs the script FILE (\"-\" reads the script from standard input)\n"
    "or the script TEXT. ARGS are the script's run parameters (Param, ParamStr,\n"
    "ParamCount): a whole number is an Integer, anything else a String.\n"
    "\n"
    "Options:\n"
    "  -e TEXT                run the script TEXT\n"
    "  -I DIR                 search include files in DIR (repeatable; the script's\n"
    "                         own directory is searched last)\n"
    "  --timeout TIME         stop the run after TIME: seconds, or with a unit\n"
    "                         500ms, 2s (0: no limit)\n"
    "  --max-data-size BYTES  limit the script's data stack to BYTES (0: no limit)\n"
    "  --max-memory SIZE      end the run when it holds more than SIZE bytes of\n"
    "                         data, strings, objects and output (suffix K, M or G;\n"
    "                         0: no limit)\n"
    "  --max-output SIZE      end the run when it prints more than SIZE bytes\n"
    "                         (suffix K, M or G; 0: no limit)\n"
    "  --sandbox              for scripts nobody vouches for: includes only from\n"
    "                         the script's directory and -I directories, at most\n"
    "                         1M each, and unless given otherwise --timeout 10s,\n"
    "                         --max-memory 256M, --max-output 16M\n"
    "  -O                     compile with optimisation\n"
    "  --check                compile only, report the messages, do not run\n"
    "  --param VALUE          pass a run parameter before those after the script\n"
    "                         (repeatable)\n"
    "  --crlf                 keep the CR LF line ends of PrintLn on standard output\n"
    "  --error-format=FORMAT  plain (the default) or gnu: FILE:LINE:COLUMN: before\n"
    "                         each message\n"
    "  --help                 show this help\n"
    "  --version              show the version\n"
    "  --                     end of the options\n"
    "\n"
    "Exit status: 0 success, 1 compile errors, 2 run-time error, 64 wrong usage,\n"
    "66 unreadable script file.\n";

enum class TErrorFormat { Plain, Gnu };

// What --sandbox sets, unless the options give other values.
static constexpr std::int32_t SandboxTimeoutMs = 10 * 1000;
static constexpr std::uint64_t SandboxMaxMemory = std::uint64_t(256) << 20;
static constexpr std::uint64_t SandboxMaxOutput = std::uint64_t(16) << 20;
static constexpr std::uint64_t SandboxMaxIncludeSize = std::uint64_t(1) << 20;

struct TRunOptions {
  std::vector<std::string> IncludeDirs;
  std::optional<std::int32_t> TimeoutMs;
  std::int32_t MaxDataSize = 0;
  std::optional<std::uint64_t> MaxMemory;
  std::optional<std::uint64_t> MaxOutput;
  bool Sandbox = false;
  bool Optimize = false;
  bool CheckOnly = false;
  bool KeepCrLf = false;
  TErrorFormat ErrorFormat = TErrorFormat::Plain;
  std::vector<Variant> Params;
  std::string File;                      // "-" for standard input
  std::optional<std::string> ScriptText;  // -e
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

// A number of bytes: digits with an optional K, M or G (powers of 1024).
static std::uint64_t ParseSize(const std::string &option, const std::string &value) {
  std::string_view digits = value;
  unsigned shift = 0;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      default: break;
    }
    if (shift != 0) digits.remove_suffix(1);
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n > (UINT64_MAX >> 30))
    throw EUsage(option + " expects a size in bytes with an optional K, M or G, not \"" + value + "\"");
  return n << shift;
}

// A time: whole seconds, or a number with the unit s or ms; in milliseconds.
static std::int32_t ParseTime(const std::string &option, const std::string &value) {
  std::string_view digits = value;
  std::int64_t scale = 1000;
  if (digits.size() > 2 && digits.substr(digits.size() - 2) == "ms") {
    digits.remove_suffix(2);
    scale = 1;
  } else if (digits.size() > 1 && digits.back() == 's') {
    digits.remove_suffix(1);
  }
  std::optional<std::int32_t> n = ParseWholeNumber(digits);
  if (!n || *n < 0 || static_cast<std::int64_t>(*n) * scale > INT32_MAX || digits[0] == '+' || digits[0] == '-')
    throw EUsage(option + " expects a time like 2, 2s or 500ms (at most 2147483647ms), not \"" + value + "\"");
  return static_cast<std::int32_t>(*n * scale);
}

// A run parameter as the script sees it: a whole number is an Integer.
static Variant ParamValue(const std::string &text) {
  if (std::optional<std::int32_t> n = ParseWholeNumber(text)) return Variant(*n);
  return Variant(text);
}

static TRunOptions ParseArguments(int argc, char **argv) {
  TRunOptions opts;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-" || arg.empty() || arg[0] != '-') break;
    // "--name=value", "-IDIR" and "-eTEXT" carry their value; otherwise it is
    // the next argument.
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    } else if ((arg.rfind("-I", 0) == 0 || arg.rfind("-e", 0) == 0) && arg.size() > 2) {
      name = arg.substr(0, 2);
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
    if (name == "-e") {
      if (opts.ScriptText) throw EUsage("-e may be given once");
      opts.ScriptText = value();
    } else if (name == "-I") {
      opts.IncludeDirs.push_back(value());
    } else if (name == "--timeout") {
      opts.TimeoutMs = ParseTime(name, value());
    } else if (name == "--max-data-size") {
      opts.MaxDataSize = ParseCount(name, value());
    } else if (name == "--max-memory") {
      opts.MaxMemory = ParseSize(name, value());
    } else if (name == "--max-output") {
      opts.MaxOutput = ParseSize(name, value());
    } else if (name == "--sandbox") {
      noValue();
      opts.Sandbox = true;
    } else if (name == "-O") {
      opts.Optimize = true;
    } else if (name == "--check") {
      noValue();
      opts.CheckOnly = true;
    } else if (name == "--crlf") {
      noValue();
      opts.KeepCrLf = true;
    } else if (name == "--error-format") {
      std::string format = value();
      if (format == "gnu")
        opts.ErrorFormat = TErrorFormat::Gnu;
      else if (format == "plain")
        opts.ErrorFormat = TErrorFormat::Plain;
      else
        throw EUsage("--error-format expects plain or gnu, not \"" + format + "\"");
    } else if (name == "--param") {
      opts.Params.push_back(ParamValue(value()));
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
  // The script file (unless -e gave the text), then the script's own
  // arguments.
  if (!opts.ScriptText && i < argc) opts.File = argv[i++];
  for (; i < argc; ++i) opts.Params.push_back(ParamValue(argv[i]));
  if (!opts.ScriptText && opts.File.empty() && !opts.Help && !opts.Version) throw EUsage("no script file given");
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
    // Read straight into the text, sized by the file's size where it has one:
    // a large script is held once, in blocks rather than character by character.
    if (const auto size = fs::file_size(file, ec); !ec) text.reserve(static_cast<std::size_t>(size));
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw std::runtime_error("cannot read \"" + file + "\": " + std::strerror(errno));
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

// ---------------------------------------------------------------------------
// Standard output

// Everything the run writes to standard output: the printed text and the
// dialogs' message lines. Unless CR LF is kept, each CR LF pair becomes LF,
// also a pair split between two writes (the CR is held back until the next
// write or Finish). Every write is flushed, so a long run shows its output as
// it goes.
class TStdout {
public:
  explicit TStdout(bool keepCrLf) : KeepCrLf(keepCrLf) {}

  void Write(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    if (HeldCr && (text.empty() || text.front() != '\n')) out += '\r';
    HeldCr = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r' || KeepCrLf) {
        out += text[i];
      } else if (i + 1 == text.size()) {
        HeldCr = true;
      } else if (text[i + 1] != '\n') {
        out += '\r';
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }

  void Finish() {
    if (HeldCr) std::fputc('\r', stdout);
    HeldCr = false;
    std::fflush(stdout);
  }

private:
  bool KeepCrLf;
  bool HeldCr = false;
};

// A stream buffer that hands what is written to a TStdout.
class TStdoutBuf : public std::streambuf {
public:
  explicit TStdoutBuf(TStdout &out) : Out(out) {}

protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) {
      const char c = traits_type::to_char_type(ch);
      Out.Write(std::string_view(&c, 1));
    }
    return ch;
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    Out.Write(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }

private:
  TStdout &Out;
};

class TConsoleResult : public TStringResult {
public:
  explicit TConsoleResult(TStdout &out) : Out(out) {}
  void AddText(const std::string &s) override {
    CountText(s.size());
    Out.Write(s);
  }

private:
  TStdout &Out;
};

class TConsoleAdapter : public IAdapter {
public:
  explicit TConsoleAdapter(TStdout &out) : Out(out) {}
  std::unique_ptr<TResult> CreateResult() override { return std::make_unique<TConsoleResult>(Out); }
  std::string FilterSource(const std::string &text, TMsgs *) override { return text; }

private:
  TStdout &Out;
};

// ---------------------------------------------------------------------------
// Messages

// Where messages point and how they are shown.
struct TMessageStyle {
  TErrorFormat Format = TErrorFormat::Plain;
  bool ShowSource = false;  // the source line and a caret after each message
  std::string MainName;     // the script as the user named it
  // Include files by the name the engine registers them under (absolute and
  // normalised) to the path as the search found it.
  std::map<std::string, std::string> IncludePaths;
};

// Line `line` (1-based) of a text, without its line end.
static std::string_view SourceLine(std::string_view text, std::int32_t line) {
  std::size_t start = 0;
  for (std::int32_t n = 1; n < line; ++n) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  std::string_view rest = text.substr(start);
  rest = rest.substr(0, rest.find('\n'));
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  return rest;
}

//     3 | PrintLn(x);
//       |         ^
// Columns count bytes, as the tokenizer does; the caret line copies the tabs
// of the source line and gives each UTF-8 character one blank, so the caret
// stands under its character in a terminal.
static std::string SourceExcerpt(std::string_view text, std::int32_t line, std::int32_t column) {
  std::string_view source = SourceLine(text, line);
  std::string number = std::to_string(line);
  std::string gutter = number.size() < 5 ? std::string(5 - number.size(), ' ') : std::string();
  std::string caret;
  for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(column) && i < source.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(source[i]);
    if (c == '\t')
      caret += '\t';
    else if ((c & 0xC0) != 0x80)
      caret += ' ';
  }
  return gutter + number + " | " + std::string(source) + "\n" + std::string(gutter.size() + number.size(), ' ') +
         " | " + caret + "^\n";
}

static void ReportMessages(const TMsgs &msgs, const TMessageStyle &style) {
  for (int i = 0; i < msgs.MsgCount(); ++i) {
    const Tkiv2Msg *msg = msgs.MsgAt(i);
    const auto *scriptMsg = dynamic_cast<const TScriptMsg *>(msg);
    const bool placed = scriptMsg && scriptMsg->Pos.Line > 0 && scriptMsg->Pos.Column > 0;
    const TSourceFile *source = placed ? scriptMsg->Pos.SourceFile : nullptr;
    std::string file = style.MainName;
    if (source && source->FileName != MainModuleName) {
      auto found = style.IncludePaths.find(source->FileName);
      file = found != style.IncludePaths.end() ? found->second : source->FileName;
    }
    if (style.Format == TErrorFormat::Gnu) {
      std::cerr << file << ':';
      if (placed) std::cerr << scriptMsg->Pos.Line << ':' << scriptMsg->Pos.Column << ':';
      std::cerr << ' ';
    }
    std::cerr << msg->FormattedText() << '\n';
    if (style.ShowSource && source)
      std::cerr << SourceExcerpt(source->SourceText, scriptMsg->Pos.Line, scriptMsg->Pos.Column);
  }
  std::cerr.flush();
}

// ---------------------------------------------------------------------------

// The runner's last step once a program has compiled: the process ends at
// once, and the system takes the program's memory back in one piece instead
// of the program freeing its nodes and a stopped run's millions of objects
// one by one. Sanitizer builds end the usual way, so that leaks still show.
static int EndWith(int code) {
#if !defined(TARVEL_RUN_FREES_AT_EXIT)
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
#else
  return code;
#endif
}

// A large script becomes a tree of some million nodes, in the chunks of its
// node arena and in small blocks beside them, and the heap grows under it a
// page at a time: every first touch of a 4 KiB page is a
// fault, which costs about as much as compiling the script's lines on it.
// So before the compile, the heap is grown once by about what the tree will
// take and that range is marked for huge pages; the blocks of the tree then
// come from it, 2 MiB to a fault. Nothing of it is resident before it is
// used, and the allocator keeps it when the reservation goes. Where any of
// this is not had (another allocator, no transparent huge pages, a limit of
// the address space), the heap grows as before.
static void PrepareHeapFor(std::size_t scriptBytes) {
  constexpr std::size_t HugePage = std::size_t(2) << 20;
  // The tree takes about sixteen bytes for each byte of script text; the
  // range leaves room for scripts denser than most.
  constexpr std::size_t BytesPerScriptByte = 24;
  constexpr std::size_t Smallest = std::size_t(8) << 20;
  constexpr std::size_t Largest = std::size_t(1) << 30;
  if (scriptBytes > Largest / BytesPerScriptByte) scriptBytes = Largest / BytesPerScriptByte;
  const std::size_t bytes = scriptBytes * BytesPerScriptByte;
  if (bytes < Smallest) return;
  // From the heap proper, not from a mapping of its own, and kept there
  // when given back.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<std::size_t>(2 * bytes, INT_MAX)));
  mallopt(M_MMAP_MAX, 0);
  void *block = std::malloc(bytes);
  mallopt(M_MMAP_MAX, 65536);
  if (!block) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + HugePage - 1) & ~(HugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(HugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
  std::free(block);
}

static int Run(const TRunOptions &opts) {
  std::string text;
  TMessageStyle style;
  style.Format = opts.ErrorFormat;
  style.ShowSource = isatty(STDERR_FILENO) == 1;
  if (opts.ScriptText) {
    text = *opts.ScriptText;
    style.MainName = CommandLineName;
  } else {
    try {
      text = ReadScript(opts.File);
      PrepareHeapFor(text.size());
    } catch (const std::exception &e) {
      std::cerr << "tarvel-run: " << e.what() << '\n';
      return ExitNoInput;
    }
    style.MainName = opts.File == "-" ? std::string(StdinName) : opts.File;
  }

  TKivendaII engine;
  TConfiguration &config = engine.Config();
  std::vector<std::string> paths = opts.IncludeDirs;
  if (!opts.ScriptText && opts.File != "-") {
    fs::path dir = fs::path(opts.File).parent_path();
    paths.push_back(dir.empty() ? std::string(".") : dir.string());
  }
  config.SetScriptPaths(paths);
  config.TimeoutMs = opts.TimeoutMs.value_or(opts.Sandbox ? SandboxTimeoutMs : 0);
  config.MaxDataSize = opts.MaxDataSize;
  config.MaxMemory = opts.MaxMemory.value_or(opts.Sandbox ? SandboxMaxMemory : 0);
  config.MaxOutput = opts.MaxOutput.value_or(opts.Sandbox ? SandboxMaxOutput : 0);
  if (opts.Sandbox) {
    config.ConfineIncludes = true;
    config.MaxIncludeSize = SandboxMaxIncludeSize;
  }
  if (opts.Optimize) config.CompilerOptions.Include(TCompilerOption::coOptimize);
  // The engine still loads every include itself; the runner only learns
  // where each one was found, to name it in messages.
  engine.SetOnInclude([&style, &config](const std::string &name, std::string &) {
    try {
      const std::string found = config.FindIncludeDir(name) + name;
      style.IncludePaths[TMsgs::NormalizeFileName(found)] = found;
    } catch (const std::exception &) {
      // Not found: the engine reports it.
    }
  });

  TStdout out(opts.KeepCrLf);
  config.Adapter = std::make_shared<TConsoleAdapter>(out);
  TStdoutBuf dialogBuf(out);
  std::ostream dialogOut(&dialogBuf);
  // The reading dialogs prompt only a user at a terminal; a script fed from a
  // pipe or a file gets no prompt text, neither on standard output nor on
  // standard error.
  std::ostream noPrompt(nullptr);
  // The dialogs read standard input directly, so that a stop (the time-out)
  // ends a wait for the user.
  TConsoleDialogs dialogs(STDIN_FILENO, dialogOut, isatty(STDIN_FILENO) == 1 ? std::cerr : noPrompt);
  config.DialogProvider = &dialogs;

  // The engine takes the text over: a large script is not held twice.
  std::unique_ptr<TProgram> prog = opts.CheckOnly ? engine.Check(std::move(text)) : engine.Compile(std::move(text));
  ReportMessages(*prog->Msgs, style);
  if (prog->Msgs->HasErrors() || prog->Msgs->HasSyntaxErrors()) return EndWith(ExitCompileErrors);
  if (opts.CheckOnly) return EndWith(ExitOk);

  prog->Parameters = opts.Params;
  prog->Execute();
  out.Finish();
  ReportMessages(*prog->Msgs, style);
  return EndWith(prog->Msgs->HasRuntimeErrors() || prog->Msgs->HasErrors() ? ExitRunErrors : ExitOk);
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
