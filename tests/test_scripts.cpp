// The script tests: every tests/scripts/<feature>/<name>.tvl runs as its own
// test (Scripts/ScriptTest.Run/<feature>_<name>). A script carries its
// expectations in comments, one directive a line:
//
//   // expect: <text>            one line of output, in order: Print/PrintLn
//                                text and the lines the console dialogs write
//   // expect message: <text>    one message display line, in order (compile
//                                messages, then run messages)
//   // option: optimize          compile with coOptimize
//   // timeout: <seconds>        Config.Timeout
//   // max-data-size: <bytes>    Config.MaxDataSize
//   // max-memory: <bytes>       Config.MaxMemory
//   // max-output: <bytes>       Config.MaxOutput
//   // param: <value>            a run parameter (whole number: Integer, else String)
//   // stdin: <text>             one line of standard input for the dialogs
//   // include <name>: <text>    OnInclude supplies <text> for <name>; several
//                                lines for one name are joined with "\r\n"
//
// One blank after the colon is dropped; the rest of the line is the text.
// The script runs with its own directory as the current directory and as the
// include search path; in message lines that directory (as the engine writes
// file names: absolute and normalised) reads "$DIR".
//
// Every script runs a second time, with and without the optimising pass
// (Scripts/OptimisationTest.SameResult/<feature>_<name>): both runs must give
// the same output and messages. And every script is checked without being
// compiled to run (Scripts/CheckTest.SameMessages/<feature>_<name>): the
// check must report what the compile reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "kiv2Comp.h"
#include "kiv2ConsoleDialogs.h"
#include "program_runs.h"

namespace {

namespace fs = std::filesystem;

struct TScriptCase {
  std::string Name;  // <feature>_<name>
  fs::path File;
};

// Failure reports name the script.
void PrintTo(const TScriptCase &sc, std::ostream *os) { *os << sc.File.string(); }

struct TScriptExpectations {
  std::vector<std::string> Output;
  std::vector<std::string> Messages;
  std::vector<std::string> StdinLines;
  bool Optimize = false;
  std::int32_t Timeout = 0;
  std::int32_t MaxDataSize = 0;
  std::int32_t MaxMemory = 0;
  std::int32_t MaxOutput = 0;
  std::vector<Variant> Params;
  std::map<std::string, std::string> Includes;
  std::vector<std::string> Problems;  // malformed directives
};

std::optional<std::int32_t> WholeNumber(const std::string &s) {
  std::int32_t v = 0;
  const char *first = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
  if (first == s.data() + s.size() || *first == '+') return std::nullopt;
  auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The text after "<keyword>:" with one leading blank dropped.
std::string DirectiveValue(const std::string &rest, std::size_t colon) {
  std::string v = rest.substr(colon + 1);
  if (!v.empty() && v[0] == ' ') v.erase(0, 1);
  return v;
}

// Reads the directive (if any) of one comment text (what follows "//").
// Returns false when the comment is not a directive.
bool ReadDirective(const std::string &comment, int lineNo, TScriptExpectations &expected) {
  std::string c = comment;
  std::size_t start = c.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  c.erase(0, start);
  auto starts = [&](const char *prefix) { return c.rfind(prefix, 0) == 0; };
  auto problem = [&](const std::string &what) {
    expected.Problems.push_back("line " + std::to_string(lineNo) + ": " + what);
    return true;
  };
  if (starts("expect:")) {
    expected.Output.push_back(DirectiveValue(c, 6));
  } else if (starts("expect message:")) {
    expected.Messages.push_back(DirectiveValue(c, 14));
  } else if (starts("expect") && c.find(':') != std::string::npos &&
             c.find_first_not_of("abcdefghijklmnopqrstuvwxyz- ", 6) == c.find(':')) {
    // "expect <words>:" that is none of the forms above: a misspelt directive.
    return problem("unknown directive \"" + c + "\"");
  } else if (starts("option:")) {
    std::string v = DirectiveValue(c, 6);
    if (v != "optimize") return problem("unknown option \"" + v + "\"");
    expected.Optimize = true;
  } else if (starts("timeout:") || starts("max-data-size:") || starts("max-memory:") || starts("max-output:")) {
    std::size_t colon = c.find(':');
    std::optional<std::int32_t> n = WholeNumber(DirectiveValue(c, colon));
    if (!n) return problem("a whole number expected in \"" + c + "\"");
    (starts("timeout:")         ? expected.Timeout
     : starts("max-data-size:") ? expected.MaxDataSize
     : starts("max-memory:")    ? expected.MaxMemory
                                : expected.MaxOutput) = *n;
  } else if (starts("param:")) {
    std::string v = DirectiveValue(c, 5);
    if (std::optional<std::int32_t> n = WholeNumber(v))
      expected.Params.emplace_back(*n);
    else
      expected.Params.emplace_back(v);
  } else if (starts("stdin:")) {
    expected.StdinLines.push_back(DirectiveValue(c, 5));
  } else if (starts("include ")) {
    std::size_t colon = c.find(':');
    if (colon == std::string::npos) return problem("include directive without colon");
    std::string name = c.substr(8, colon - 8);
    std::string text = DirectiveValue(c, colon);
    auto [it, isNew] = expected.Includes.try_emplace(name, text);
    if (!isNew) it->second += "\r\n" + text;
  } else {
    return false;
  }
  return true;
}

TScriptExpectations ReadExpectations(const std::string &source) {
  TScriptExpectations expected;
  std::istringstream lines(source);
  std::string line;
  int lineNo = 0;
  while (std::getline(lines, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first "//" that starts a directive counts ("//" may also stand in a
    // string literal or start a plain comment).
    for (std::size_t p = line.find("//"); p != std::string::npos; p = line.find("//", p + 2))
      if (ReadDirective(line.substr(p + 2), lineNo, expected)) break;
  }
  return expected;
}

// The output split at "\r\n"; a last line without a line end counts too.
std::vector<std::string> OutputLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

void ReplaceAll(std::string &s, const std::string &from, const std::string &to) {
  if (from.empty()) return;
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

std::string Listing(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += "    |" + l + "|\n";
  return s.empty() ? "    (none)\n" : s;
}

// Runs with another current directory and restores it.
class TCurrentDir {
public:
  explicit TCurrentDir(const fs::path &dir) : Saved(fs::current_path()) { fs::current_path(dir); }
  ~TCurrentDir() {
    std::error_code ec;
    fs::current_path(Saved, ec);
  }
  TCurrentDir(const TCurrentDir &) = delete;
  TCurrentDir &operator=(const TCurrentDir &) = delete;

private:
  fs::path Saved;
};

// Print and PrintLn append to the transcript.
class TTranscriptResult : public TStringResult {
public:
  explicit TTranscriptResult(std::string &transcript) : Transcript(transcript) {}
  void AddText(const std::string &s) override {
    CountText(s.size());
    Text += s;
    Transcript += s;
  }

private:
  std::string &Transcript;
};

class TTranscriptAdapter : public IAdapter {
public:
  explicit TTranscriptAdapter(std::string &transcript) : Transcript(transcript) {}
  std::unique_ptr<TResult> CreateResult() override { return std::make_unique<TTranscriptResult>(Transcript); }
  std::string FilterSource(const std::string &text, TMsgs *) override { return text; }

private:
  std::string &Transcript;
};

// The dialogs' output stream appends to the transcript.
class TTranscriptBuf : public std::streambuf {
public:
  explicit TTranscriptBuf(std::string &transcript) : Transcript(transcript) {}

protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) Transcript += traits_type::to_char_type(ch);
    return ch;
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    Transcript.append(s, static_cast<std::size_t>(n));
    return n;
  }

private:
  std::string &Transcript;
};

std::vector<TScriptCase> FindScripts() {
  std::vector<TScriptCase> cases;
  const fs::path root = KIV2_TEST_SCRIPTS;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return cases;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".tvl") continue;
    std::string name = entry.path().lexically_relative(root).replace_extension().generic_string();
    for (char &ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    cases.push_back({name, entry.path()});
  }
  std::sort(cases.begin(), cases.end(), [](const auto &a, const auto &b) { return a.Name < b.Name; });
  return cases;
}

class ScriptTest : public ::testing::TestWithParam<TScriptCase> {};

// What one run of a script gave: its output lines and its message lines.
struct TScriptOutcome {
  std::vector<std::string> Output;
  std::vector<std::string> Messages;
};

// How far a script goes: compiled and run, only compiled, or only checked.
enum class TScriptMode { Run, Compile, Check };

// Compiles and runs a script as its directives ask, with or without the
// optimising pass.
TScriptOutcome RunScriptFile(const TScriptCase &sc, const std::string &source, const TScriptExpectations &expected,
                             bool optimize, TScriptMode mode = TScriptMode::Run) {
  const fs::path dir = fs::absolute(sc.File).parent_path();
  TCurrentDir cwd(dir);

  TKivendaII engine;
  TConfiguration &config = engine.Config();
  config.SetScriptPaths({dir.string()});
  config.Timeout = expected.Timeout;
  config.MaxDataSize = expected.MaxDataSize;
  config.MaxMemory = static_cast<std::uint64_t>(expected.MaxMemory);
  config.MaxOutput = static_cast<std::uint64_t>(expected.MaxOutput);
  if (optimize) config.CompilerOptions.Include(TCompilerOption::coOptimize);
  engine.SetOnInclude([&expected](const std::string &name, std::string &text) {
    if (auto it = expected.Includes.find(name); it != expected.Includes.end()) text = it->second;
  });
  // Printed text and the dialogs' message lines go into one transcript, in
  // the order the script made them.
  std::string transcript;
  config.Adapter = std::make_shared<TTranscriptAdapter>(transcript);
  std::string input;
  for (const std::string &l : expected.StdinLines) input += l + "\n";
  std::istringstream dialogIn(input);
  TTranscriptBuf dialogBuf(transcript);
  std::ostream dialogOut(&dialogBuf);
  std::ostringstream prompts;
  TConsoleDialogs dialogs(dialogIn, dialogOut, prompts);
  config.DialogProvider = &dialogs;

  TScriptOutcome outcome;
  try {
    if (mode == TScriptMode::Run) {
      TScriptRun run = CompileAndRun(engine, source, expected.Params);
      outcome.Messages = std::move(run.Messages);
    } else {
      std::unique_ptr<TProgram> prog = mode == TScriptMode::Check ? engine.Check(source) : engine.Compile(source);
      outcome.Messages = MessageLines(*prog->Msgs);
    }
  } catch (const std::exception &e) {
    ADD_FAILURE() << sc.File.string() << ": the engine let an exception escape: " << e.what();
  }

  const std::string dirPrefix = TMsgs::NormalizeFileName((dir / "x").string());
  const std::string dirName = dirPrefix.substr(0, dirPrefix.size() - 1);
  for (std::string &m : outcome.Messages) ReplaceAll(m, dirName, "$DIR/");
  outcome.Output = OutputLines(transcript);
  return outcome;
}

// A failure names the script and lists both sides under their labels.
void ExpectSameLines(const TScriptCase &sc, const std::vector<std::string> &actual, const char *actualLabel,
                     const std::vector<std::string> &expected, const char *expectedLabel) {
  EXPECT_EQ(actual, expected) << sc.File.string() << "\n  " << actualLabel << ":\n"
                              << Listing(actual) << "  " << expectedLabel << ":\n"
                              << Listing(expected);
}

TEST_P(ScriptTest, Run) {
  const TScriptCase &sc = GetParam();
  const std::string source = ReadAll(sc.File);
  const TScriptExpectations expected = ReadExpectations(source);
  for (const std::string &p : expected.Problems) ADD_FAILURE() << sc.File.string() << ": " << p;

  const TScriptOutcome outcome = RunScriptFile(sc, source, expected, expected.Optimize);
  ExpectSameLines(sc, outcome.Output, "output", expected.Output, "expected");
  ExpectSameLines(sc, outcome.Messages, "messages", expected.Messages, "expected");
}

// The optimising pass never changes what a script does: every script gives
// the same output and messages with and without it.
class OptimisationTest : public ::testing::TestWithParam<TScriptCase> {};

TEST_P(OptimisationTest, SameResult) {
  const TScriptCase &sc = GetParam();
  const std::string source = ReadAll(sc.File);
  const TScriptExpectations expected = ReadExpectations(source);
  const TScriptOutcome plain = RunScriptFile(sc, source, expected, false);
  const TScriptOutcome optimized = RunScriptFile(sc, source, expected, true);
  ExpectSameLines(sc, optimized.Output, "output with the pass", plain.Output, "without it");
  ExpectSameLines(sc, optimized.Messages, "messages with the pass", plain.Messages, "without it");
}

// A check reports what a compile of the same script reports, with and
// without the optimising pass.
class CheckTest : public ::testing::TestWithParam<TScriptCase> {};

TEST_P(CheckTest, SameMessages) {
  const TScriptCase &sc = GetParam();
  const std::string source = ReadAll(sc.File);
  const TScriptExpectations expected = ReadExpectations(source);
  for (bool optimize : {false, true}) {
    const TScriptOutcome compiled = RunScriptFile(sc, source, expected, optimize, TScriptMode::Compile);
    const TScriptOutcome checked = RunScriptFile(sc, source, expected, optimize, TScriptMode::Check);
    ExpectSameLines(sc, checked.Messages, "messages of the check", compiled.Messages, "of the compile");
  }
}

std::string CaseName(const ::testing::TestParamInfo<TScriptCase> &info) { return info.param.Name; }

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTest, ::testing::ValuesIn(FindScripts()), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScriptTest);
INSTANTIATE_TEST_SUITE_P(Scripts, OptimisationTest, ::testing::ValuesIn(FindScripts()), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OptimisationTest);
INSTANTIATE_TEST_SUITE_P(Scripts, CheckTest, ::testing::ValuesIn(FindScripts()), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CheckTest);

}  // namespace
