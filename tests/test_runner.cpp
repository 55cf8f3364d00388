// The command-line runner tarvel-run as a user calls it: exit codes, standard
// output and error, standard input, options, scripts that cannot be compiled
// or run. Also runs the embedding example. Both programs are built next to
// this test binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TProcResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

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

// A scratch directory for one test, removed afterwards.
class TScratch {
public:
  TScratch() {
    std::string pattern = (fs::temp_directory_path() / "tarvel-run-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Dir = pattern;
  }
  ~TScratch() {
    std::error_code ec;
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(Dir, ec);
  }
  TScratch(const TScratch &) = delete;
  TScratch &operator=(const TScratch &) = delete;

  fs::path File(const std::string &name, const std::string &text) const {
    fs::path p = Dir / name;
    fs::create_directories(p.parent_path());
    WriteFile(p, text);
    return p;
  }

  fs::path Dir;
};

// Runs a program with the given standard input; collects its exit code and
// both output streams.
TProcResult RunProgram(const fs::path &program, const std::vector<std::string> &args, const std::string &input,
                       const fs::path &scratch) {
  const fs::path in = scratch / ".stdin", out = scratch / ".stdout", err = scratch / ".stderr";
  WriteFile(in, input);
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> cargv;
  for (std::string &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  TProcResult r;
  pid_t pid = fork();
  if (pid == 0) {
    int fdIn = open(in.c_str(), O_RDONLY);
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(127);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.Out = ReadAll(out);
  r.Err = ReadAll(err);
  return r;
}

class Runner : public ::testing::Test {
protected:
  void SetUp() override {
    Program = BinDir() / "tarvel-run";
    if (!fs::exists(Program)) GTEST_SKIP() << "tarvel-run is not built";
  }
  TProcResult Run(const std::vector<std::string> &args, const std::string &input = "") {
    return RunProgram(Program, args, input, Scratch.Dir);
  }

  fs::path Program;
  TScratch Scratch;
};

// One case: a script, the arguments around it, the input, and what comes out.
struct TRunCase {
  const char *Name;
  std::string Script;
  std::vector<std::string> Args;  // before the file
  std::string Input;
  int ExitCode;
  std::string Out;
  std::string Err;
};

TEST_F(Runner, ScriptCases) {
  const std::vector<TRunCase> cases = {
      {"hello", "PrintLn('Hello, World!');", {}, "", 0, "Hello, World!\r\n", ""},
      {"print without line end", "Print('a'); Print(1); Print(2.5)", {}, "", 0, "a12.5", ""},
      {"byte order mark skipped", "\xEF\xBB\xBFPrintLn('bom');", {}, "", 0, "bom\r\n", ""},
      {"compile error runs nothing", "PrintLn('x');\nPrintLn(y);", {}, "", 1, "",
       "Syntax Error: Unknown name \"y\" [line: 2, column: 9]\n"},
      {"runtime error after output", "PrintLn('before');\nraise Exception.Create('boom');\nPrintLn('after');", {}, "",
       2, "before\r\n", "Runtime Error: User defined exception! Exception: boom [line: 2, column: 1]\n"},
      {"host error at the top", "var x: Integer;\nPrintLn(10 div x);", {}, "", 2, "", "Runtime Error: Division by zero [line: 2, column: 12]\n"},
      {"check compiles only", "PrintLn('not run');", {"--check"}, "", 0, "", ""},
      {"check reports errors", "PrintLn(y);", {"--check"}, "", 1, "",
       "Syntax Error: Unknown name \"y\" [line: 1, column: 9]\n"},
      {"optimized", "var i: Integer; for i := 1 to 3 do Print(IntToStr(i * 2));", {"-O"}, "", 0, "246", ""},
      {"parameters", "PrintLn(IntToStr(ParamCount)); PrintLn(IntToStr(Param(0) + 1)); PrintLn(ParamStr(1));",
       {"--param", "41", "--param=x y"}, "", 0, "2\r\n42\r\nx y\r\n", ""},
      {"a number that is not whole stays text", "PrintLn(ParamStr(0) + '!');", {"--param", "2.5"}, "", 0,
       "2.5!\r\n", ""},
      {"input box reads standard input", "PrintLn('Hi ' + InputBox('Name', 'Your name?', 'nobody'));", {}, "Ada\n",
       0, "Hi Ada\r\n", "Your name?"},
      {"show message writes a line", "ShowMessage('note'); PrintLn('done');", {}, "", 0, "note\r\ndone\r\n", ""},
      {"time-out stops an endless loop", "PrintLn('start');\nrepeat until False;", {"--timeout", "1"}, "", 2,
       "start\r\n", "Runtime Error: Script was stopped. [line: 2, column: 1]\n"},
      // A brace comment that is never closed runs silently to the end.
      {"unterminated comment", "PrintLn('a');\n{ never closed\nPrintLn('b');", {}, "", 0, "a\r\n", ""},
      {"missing include", "{$I 'nosuch.inc'}", {}, "", 1, "",
       "Syntax Error: Couldn't find file \"nosuch.inc\" on input paths [line: 1, column: 5]\n"},
      {"stray break", "break;", {}, "", 0, "", "Info: break without for/while/repeat or case\n"},
  };
  for (const TRunCase &c : cases) {
    SCOPED_TRACE(c.Name);
    fs::path script = Scratch.File("script.tvl", c.Script);
    std::vector<std::string> args = c.Args;
    args.push_back(script.string());
    TProcResult r = Run(args, c.Input);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Err;
    EXPECT_EQ(r.Out, c.Out);
    if (c.Name == std::string("input box reads standard input"))
      EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
    else
      EXPECT_EQ(r.Err, c.Err);
  }
}

TEST_F(Runner, ScriptFromStandardInput) {
  TProcResult r = Run({"-"}, "PrintLn('from stdin');");
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "from stdin\r\n");
}

TEST_F(Runner, IncludeSearch) {
  Scratch.File("lib/greet.inc", "procedure Greet; begin PrintLn('hello from lib') end;");
  Scratch.File("main/local.inc", "PrintLn('local');");
  fs::path main = Scratch.File("main/main.tvl", "{$I 'greet.inc'}\nGreet;\n{$I 'local.inc'}");
  // -I names the library directory; the script's own directory comes last.
  TProcResult r = Run({"-I", (Scratch.Dir / "lib").string(), main.string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "hello from lib\r\nlocal\r\n");

  r = Run({main.string()});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("Couldn't find file \"greet.inc\" on input paths"), std::string::npos) << r.Err;
}

TEST_F(Runner, BrokenIncludesEndTheCompilation) {
  // A file that includes itself, two files that include each other, an error
  // inside an include file.
  fs::path self = Scratch.File("self.tvl", "{$I 'self.tvl'}\nPrintLn('x');");
  Scratch.File("a.inc", "{$I 'b.inc'}");
  Scratch.File("b.inc", "{$I 'a.inc'}");
  fs::path mutual = Scratch.File("mutual.tvl", "{$I 'a.inc'}");
  Scratch.File("bad.inc", "PrintLn(1);\nPrintLn(zz);");
  fs::path bad = Scratch.File("bad.tvl", "{$I 'bad.inc'}");
  for (const fs::path &script : {self, mutual}) {
    TProcResult r = Run({script.string()});
    EXPECT_EQ(r.ExitCode, 1) << script;
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("Syntax Error: "), std::string::npos) << r.Err;
  }
  TProcResult r = Run({bad.string()});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("Unknown name \"zz\" [line: 2, column: 9, file: "), std::string::npos) << r.Err;
}

TEST_F(Runner, DataSizeLimit) {
  fs::path script = Scratch.File("big.tvl", "var a: array[1..100000] of Integer;\na[1] := 1;\nPrintLn('ran');");
  TProcResult r = Run({"--max-data-size", "1000", script.string()});
  EXPECT_NE(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "");
  EXPECT_FALSE(r.Err.empty());
  r = Run({script.string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "ran\r\n");
}

TEST_F(Runner, UsageErrors) {
  fs::path script = Scratch.File("ok.tvl", "PrintLn('ok');");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", script.string()},
      {"--timeout", "soon", script.string()},
      {"--timeout", "-1", script.string()},
      {"--max-data-size", "99999999999", script.string()},
      {script.string(), script.string()},
      {"--timeout"},
      {"--check=yes", script.string()},
  };
  for (const auto &args : cases) {
    TProcResult r = Run(args);
    SCOPED_TRACE(args.empty() ? std::string("(no arguments)") : args[0]);
    EXPECT_EQ(r.ExitCode, 64);
    EXPECT_EQ(r.Out, "");
    ASSERT_FALSE(r.Err.empty());
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << "one line: " << r.Err;
  }
}

TEST_F(Runner, UnreadableFiles) {
  fs::path missing = Scratch.Dir / "missing.tvl";
  fs::path locked = Scratch.File("locked.tvl", "PrintLn(1);");
  fs::permissions(locked, fs::perms::none);
  const bool canReadLocked = std::ifstream(locked).good();  // root reads anyway
  std::vector<fs::path> cases = {missing, Scratch.Dir};
  if (!canReadLocked) cases.push_back(locked);
  for (const fs::path &file : cases) {
    TProcResult r = Run({file.string()});
    EXPECT_EQ(r.ExitCode, 66) << file;
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find(file.string()), std::string::npos) << r.Err;
  }
}

TEST_F(Runner, HelpAndVersion) {
  TProcResult r = Run({"--help"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out.rfind("Usage: tarvel-run [options] FILE", 0), 0u) << r.Out;
  r = Run({"--version"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "tarvel-run 1.0\n");
}

TEST(EmbedExample, RunsAsDocumented) {
  fs::path program = BinDir() / "tarvel-embed-example";
  if (!fs::exists(program)) GTEST_SKIP() << "the embedding example is not built";
  TScratch scratch;
  TProcResult r = RunProgram(program, {}, "", scratch.Dir);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Hello, World!\r\n"
            "Twice(21) = 42\r\n"
            "2 parameters, the first is 10\r\n"
            "Runtime Error: Division by zero [line: 2, column: 12]\n"
            "The second run failed.\n");
}

// The README shows the embedding example in full.
TEST(EmbedExample, ReadmeShowsIt) {
  const std::string readme = ReadAll(fs::path(KIV2_SOURCE_ROOT) / "README.md");
  const std::string example = ReadAll(fs::path(KIV2_SOURCE_ROOT) / "examples" / "embed.cpp");
  ASSERT_FALSE(example.empty());
  EXPECT_NE(readme.find("```cpp\n" + example + "```"), std::string::npos)
      << "README.md must hold examples/embed.cpp verbatim";
}

}  // namespace
