// The command-line runner tarvel-run as a user calls it: exit codes, standard
// output and error, standard input, options, scripts that cannot be compiled
// or run. Also runs the embedding example. Both programs are built next to
// this test binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_runs.h"

namespace {

namespace fs = std::filesystem;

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

// AddressSanitizer reserves more address space than the limits of the tests
// that set one leave.
#if defined(__SANITIZE_ADDRESS__)
#define KIV2_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV2_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KIV2_TEST_ADDRESS_SANITIZER
#define KIV2_TEST_ADDRESS_SANITIZER 0
#endif
static constexpr bool AddressSanitizerBuild = KIV2_TEST_ADDRESS_SANITIZER;
static constexpr const char *AddressSanitizerSkip = "AddressSanitizer reserves more address space than the limit leaves";

class Runner : public ::testing::Test {
protected:
  void SetUp() override {
    Program = BinDir() / "tarvel-run";
    if (!fs::exists(Program)) GTEST_SKIP() << "tarvel-run is not built";
  }
  TProcResult Run(const std::vector<std::string> &args, const std::string &input = "") {
    return RunProgram(Program, args, input, Scratch.Dir);
  }
  // The runner on `script` with an address space of `mib` MiB (ulimit -v).
  TProcResult RunWithAddressSpace(std::size_t mib, const fs::path &script) {
    return RunProgram("/bin/sh", {"-c", "ulimit -v " + std::to_string(mib * 1024) + " && exec \"$0\" \"$1\"",
                                  Program.string(), script.string()},
                      "", Scratch.Dir);
  }
  // Runs each case's script, written to `scriptName` below the scratch
  // directory; in Err, "$FILE" stands for the script's path.
  void RunCases(const std::vector<TRunCase> &cases, const std::string &scriptName) {
    for (const TRunCase &c : cases) {
      SCOPED_TRACE(c.Name);
      fs::path script = Scratch.File(scriptName, c.Script);
      std::vector<std::string> args = c.Args;
      args.push_back(script.string());
      TProcResult r = Run(args, c.Input);
      std::string err = c.Err;
      if (auto p = err.find("$FILE"); p != std::string::npos) err.replace(p, 5, script.string());
      EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Err;
      EXPECT_EQ(r.Out, c.Out);
      EXPECT_EQ(r.Err, err);
    }
  }

  fs::path Program;
  TScratch Scratch;
};

TEST_F(Runner, ScriptCases) {
  // In Err, "$FILE" stands for the script's path.
  const std::vector<TRunCase> cases = {
      {"hello", "PrintLn('Hello, World!');", {}, "", 0, "Hello, World!\n", ""},
      {"print without line end", "Print('a'); Print(1); Print(2.5)", {}, "", 0, "a12.5", ""},
      {"byte order mark skipped", "\xEF\xBB\xBFPrintLn('bom');", {}, "", 0, "bom\n", ""},
      {"compile error runs nothing", "PrintLn('x');\nPrintLn(y);", {}, "", 1, "",
       "Syntax Error: Unknown name \"y\" [line: 2, column: 9]\n"},
      {"runtime error after output", "PrintLn('before');\nraise Exception.Create('boom');\nPrintLn('after');", {}, "",
       2, "before\n", "Runtime Error: User defined exception! Exception: boom [line: 2, column: 1]\n"},
      {"host error at the top", "var x: Integer;\nPrintLn(10 div x);", {}, "", 2, "", "Runtime Error: Division by zero [line: 2, column: 12]\n"},
      {"check compiles only", "PrintLn('not run');", {"--check"}, "", 0, "", ""},
      {"check reports errors", "PrintLn(y);", {"--check"}, "", 1, "",
       "Syntax Error: Unknown name \"y\" [line: 1, column: 9]\n"},
      {"optimized", "var i: Integer; for i := 1 to 3 do Print(IntToStr(i * 2));", {"-O"}, "", 0, "246", ""},
      {"parameters", "PrintLn(IntToStr(ParamCount)); PrintLn(IntToStr(Param(0) + 1)); PrintLn(ParamStr(1));",
       {"--param", "41", "--param=x y"}, "", 0, "2\n42\nx y\n", ""},
      {"a number that is not whole stays text", "PrintLn(ParamStr(0) + '!');", {"--param", "2.5"}, "", 0,
       "2.5!\n", ""},
      // Input that is no terminal gets no prompt, on neither stream.
      {"input box reads standard input", "PrintLn('Hi ' + InputBox('Name', 'Your name?', 'nobody'));", {}, "Ada\n",
       0, "Hi Ada\n", ""},
      {"question reads standard input", "if QuestionDlg('Sure?') then PrintLn('yes') else PrintLn('no');", {},
       "YES\n", 0, "yes\n", ""},
      {"show message writes a line", "ShowMessage('note'); PrintLn('done');", {}, "", 0, "note\ndone\n", ""},
      {"time-out stops an endless loop", "PrintLn('start');\nrepeat until False;", {"--timeout", "1"}, "", 2,
       "start\n", "Runtime Error: Script was stopped. [line: 2, column: 1]\n"},
      // A brace comment that is never closed runs silently to the end.
      {"unterminated comment", "PrintLn('a');\n{ never closed\nPrintLn('b');", {}, "", 0, "a\n", ""},
      {"missing include", "{$I 'nosuch.inc'}", {}, "", 1, "",
       "Syntax Error: Couldn't find file \"nosuch.inc\" on input paths [line: 1, column: 5]\n"},
      {"stray break", "break;", {}, "", 0, "", "Info: break without for/while/repeat or case\n"},
      // Every CR LF pair on standard output becomes LF, also one that two
      // writes split; a lone CR or LF stays.
      {"line ends", "Print('a'#13#10'b'#13); Print(#10'c'#13); Print('d'#10#13); ShowMessage('e'); Print(#13)", {}, "",
       0, "a\nb\nc\rd\n\re\n\r", ""},
      {"crlf keeps the line ends", "PrintLn('a'); Print('b'#13); Print(#10); ShowMessage('c')", {"--crlf"}, "", 0,
       "a\r\nb\r\nc\r\n", ""},
      {"gnu compile error", "PrintLn('x');\n  PrintLn(y);", {"--error-format=gnu"}, "", 1, "",
       "$FILE:2:11: Syntax Error: Unknown name \"y\" [line: 2, column: 11]\n"},
      {"gnu runtime error", "var a: array[1..3] of Integer;\nvar i: Integer = 5;\nPrintLn(a[i]);",
       {"--error-format", "gnu"}, "", 2, "",
       "$FILE:3:11: Runtime Error: Upper bound exceeded! Index 5 [line: 3, column: 11]\n"},
      {"gnu message without a place", "var a: array[1..100] of Integer;", {"--error-format=gnu", "--max-data-size", "160"},
       "", 2, "", "$FILE: Error: Maximal data size exceeded (10 Variants)\n"},
      {"gnu warning", "{$FOO}", {"--error-format=gnu", "--check"}, "", 1, "",
       "$FILE:1:3: Syntax Error: Compilerswitch \"FOO\" unknown [line: 1, column: 3]\n"},
      {"plain error format", "PrintLn(y);", {"--error-format=plain"}, "", 1, "",
       "Syntax Error: Unknown name \"y\" [line: 1, column: 9]\n"},
  };
  RunCases(cases, "script.tvl");
}

// The arguments after the script are the script's run parameters; options
// stand before it.
TEST_F(Runner, ScriptArguments) {
  // Each parameter twice: a whole number is an Integer (1 + 1), anything else
  // a String ('a' + 'a').
  const std::string text =
      "var i: Integer;\nPrintLn(ParamCount);\nfor i := 0 to ParamCount - 1 do PrintLn(Param(i) + Param(i));";
  const std::string file = Scratch.File("args.tvl", text).string();
  const std::string dashFile = Scratch.File("-dash.tvl", text).string();
  struct TArgsCase {
    std::vector<std::string> Args;
    std::string Input;
    std::string Out;
  };
  const std::vector<TArgsCase> cases = {
      {{file}, "", "0\n"},
      {{file, "1", "a"}, "", "2\n2\naa\n"},
      {{"--param", "p", file, "3"}, "", "2\npp\n6\n"},
      {{file, "--timeout", "-e", "--"}, "", "3\n--timeout--timeout\n-e-e\n----\n"},
      {{"--", file, "x"}, "", "1\nxx\n"},
      {{"--", "-", "x"}, text, "1\nxx\n"},
      {{"-", "x", "-"}, text, "2\nxx\n--\n"},
      {{"-e", text, "7", "b"}, "", "2\n14\nbb\n"},
      {{"-e" + text, "--", "-I"}, "", "1\n-I-I\n"},
      {{"-e", text}, "", "0\n"},
  };
  for (const TArgsCase &c : cases) {
    std::string trace;
    for (const std::string &a : c.Args) trace.append(a, 0, 20).append(" | ");
    SCOPED_TRACE(trace);
    TProcResult r = Run(c.Args, c.Input);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, c.Out);
  }
  // A script whose name starts with "-" needs "--" before it.
  TProcResult r = Run({"--", dashFile, "z"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "1\nzz\n");
}

// Messages name the script as the user named it: the file, "<stdin>" or
// "<command-line>", and an include file by the path where it was found.
TEST_F(Runner, GnuErrorFormatNamesTheSource) {
  TProcResult r = Run({"--error-format=gnu", "-"}, "PrintLn(y);");
  EXPECT_EQ(r.Err, "<stdin>:1:9: Syntax Error: Unknown name \"y\" [line: 1, column: 9]\n");
  r = Run({"--error-format=gnu", "-e", "\nPrintLn(y);"});
  EXPECT_EQ(r.Err, "<command-line>:2:9: Syntax Error: Unknown name \"y\" [line: 2, column: 9]\n");

  // The include file by the path where it was found, letter case kept.
  Scratch.File("lib/Bad.inc", "PrintLn(1);\nPrintLn(zz);");
  fs::path main = Scratch.File("main.tvl", "{$I 'Bad.inc'}");
  const fs::path lib = Scratch.Dir / "lib";
  r = Run({"--error-format=gnu", "-I", lib.string(), main.string()});
  EXPECT_EQ(r.ExitCode, 1);
  const std::string expected = ":2:9: Syntax Error: Unknown name \"zz\" [line: 2, column: 9, file: ";
  EXPECT_EQ(r.Err.rfind((lib / "Bad.inc").string() + expected, 0), 0u)
      << r.Err;
}

// On a terminal each message is followed by its source line and a caret
// under the column; tabs are copied, a UTF-8 character takes one column of
// the terminal.
TEST_F(Runner, TerminalShowsTheSourceLine) {
  if (!TerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal";
  Scratch.File("lib.inc", "procedure P;\nbegin\n  PrintLn(1 + 'x');\nend;");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PrintLn('x');\nPrintLn(y);",
       "Syntax Error: Unknown name \"y\" [line: 2, column: 9]\n"
       "    2 | PrintLn(y);\n"
       "      |         ^\n"},
      {"\tPrintLn('\xC3\xA4\xC3\xA4', y);",
       "Syntax Error: Unknown name \"y\" [line: 1, column: 18]\n"
       "    1 | \tPrintLn('\xC3\xA4\xC3\xA4', y);\n"
       "      | \t              ^\n"},
      {"var a: array[1..3] of Integer;\r\nvar i: Integer = 5;\r\nPrintLn(a[i]);\r\n",
       "Runtime Error: Upper bound exceeded! Index 5 [line: 3, column: 11]\n"
       "    3 | PrintLn(a[i]);\n"
       "      |           ^\n"},
      {"var x: Integer;\nPrintLn(10 div x);",
       "Runtime Error: Division by zero [line: 2, column: 12]\n"
       "    2 | PrintLn(10 div x);\n"
       "      |            ^\n"},
  };
  for (const auto &[text, shown] : cases) {
    SCOPED_TRACE(text);
    fs::path script = Scratch.File("script.tvl", text);
    TProcResult r = RunOnTerminal(Program, {script.string()}, "", Scratch.Dir);
    EXPECT_NE(r.ExitCode, 0);
    EXPECT_EQ(r.Err, shown);
  }
  // A message in an include file shows the include's line; the file name in
  // the message is the engine's and stays as it is.
  fs::path script = Scratch.File("main.tvl", "{$I 'lib.inc'}\nP;");
  TProcResult r = RunOnTerminal(Program, {"--error-format=gnu", script.string()}, "", Scratch.Dir);
  const std::string prefix = (Scratch.Dir / "lib.inc").string() + ":3:13: Syntax Error: ";
  EXPECT_EQ(r.Err.rfind(prefix, 0), 0u) << r.Err;
  const std::string excerpt = "]\n    3 |   PrintLn(1 + 'x');\n      |             ^\n";
  EXPECT_EQ(r.Err.substr(r.Err.size() - std::min(r.Err.size(), excerpt.size())), excerpt) << r.Err;
}

// A user at a terminal sees the reading dialogs' prompts; what the script
// prints stays apart from them on standard output.
TEST_F(Runner, TerminalShowsPrompts) {
  if (!TerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal";
  fs::path script = Scratch.File("ask.tvl",
                                 "PrintLn('Hi ' + InputBox('Name', 'Your name?', 'nobody'));\n"
                                 "if QuestionDlg('Again?') then PrintLn('again');\n"
                                 "if OkCancelDlg('Go on?') then PrintLn('on');");
  TProcResult r = RunOnTerminal(Program, {script.string()}, "Ada\ny\ncancel\n", Scratch.Dir);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "Hi Ada\nagain\n");
  EXPECT_EQ(r.Err, "Your name? Again? [y/n] Go on? [ok/cancel] ");
}

TEST_F(Runner, ScriptFromStandardInput) {
  TProcResult r = Run({"-"}, "PrintLn('from stdin');");
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "from stdin\n");
}

TEST_F(Runner, IncludeSearch) {
  Scratch.File("lib/greet.inc", "procedure Greet; begin PrintLn('hello from lib') end;");
  Scratch.File("main/local.inc", "PrintLn('local');");
  fs::path main = Scratch.File("main/main.tvl", "{$I 'greet.inc'}\nGreet;\n{$I 'local.inc'}");
  // -I names the library directory; the script's own directory comes last.
  TProcResult r = Run({"-I", (Scratch.Dir / "lib").string(), main.string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "hello from lib\nlocal\n");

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
  EXPECT_EQ(r.Out, "ran\n");
}

// The bounds for scripts nobody vouches for: each attack ends within its
// bound with a run-time error at a statement and exit code 2.
TEST_F(Runner, ResourceLimits) {
  Scratch.File("secret.inc", "PrintLn('secret');");
  Scratch.File("sub/big/big.inc", "PrintLn('" + std::string(std::size_t(2) << 20, 'b') + "');");
  std::string printed;  // the first kilobyte
  for (int i = 0; i < 1024 / 4; ++i) printed += "abcd";
  const std::vector<TRunCase> cases = {
      {"string doubling", "var s: String = 'x';\nwhile True do\nbegin\n  s := s + s;\nend;", {"--max-memory", "64M"},
       "", 2, "", "Runtime Error: Memory limit exceeded [line: 4, column: 5]\n"},
      {"objects never freed", "var o: TObject;\nwhile True do\nbegin\n  o := TObject.Create;\nend;",
       {"--max-memory=8m"}, "", 2, "", "Runtime Error: Memory limit exceeded [line: 4, column: 5]\n"},
      {"endless printing", "while True do\nbegin\n  Print('abcd');\nend;", {"--max-output", "1K"}, "", 2,
       printed, "Runtime Error: Output limit exceeded [line: 3, column: 3]\n"},
      {"time-out in milliseconds", "PrintLn('start');\nrepeat until False;", {"--timeout", "300ms"}, "", 2,
       "start\n", "Runtime Error: Script was stopped. [line: 2, column: 1]\n"},
      {"time-out with a unit of seconds", "PrintLn('start');\nrepeat until False;", {"--timeout=1s"}, "", 2,
       "start\n", "Runtime Error: Script was stopped. [line: 2, column: 1]\n"},
      {"sandbox time-out", "PrintLn('start');\nrepeat until False;", {"--sandbox", "--timeout", "200ms"}, "", 2,
       "start\n", "Runtime Error: Script was stopped. [line: 2, column: 1]\n"},
      {"sandbox refuses a way out", "{$I '../secret.inc'}", {"--sandbox"}, "", 1, "",
       "Syntax Error: Include file \"../secret.inc\" is not inside the script paths [line: 1, column: 5]\n"},
      {"sandbox refuses a large include", "{$I 'big/big.inc'}", {"--sandbox"}, "", 1, "",
       "Syntax Error: Include file \"big/big.inc\" is larger than 1048576 bytes [line: 1, column: 5]\n"},
      {"sandbox bounds memory", "var s: String = 'x';\nwhile True do\nbegin\n  s := s + s;\nend;", {"--sandbox"},
       "", 2, "", "Runtime Error: Memory limit exceeded [line: 4, column: 5]\n"},
  };
  RunCases(cases, "sub/script.tvl");
}

// Without a budget, memory running out ends the run with "Out of memory" at
// the statement, not with a script exception a handler could catch.
TEST_F(Runner, RunningOutOfMemory) {
  if (AddressSanitizerBuild) GTEST_SKIP() << AddressSanitizerSkip;
  fs::path script = Scratch.File("grow.tvl",
                                 "var s: String = 'x';\ntry\n  while True do\n  begin\n    s := s + s;\n  end;\n"
                                 "except\n  PrintLn('caught');\nend;");
  // An address space of 1 GiB: far less than the doubling asks for.
  TProcResult r = RunWithAddressSpace(1024, script);
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "Runtime Error: Out of memory [line: 5, column: 7]\n");
}

// A limit met below a statement is reported at the innermost statement under
// way: after a loop's body ran, the loop; after a call returned, the caller's
// statement; in a function whose body is a single statement, outside that
// statement's branches, the call.
TEST_F(Runner, LimitPositions) {
  const std::string globals = "var g: String = '" + std::string(3000, 'a') + "';\nvar h: String = g + g + g;";
  const std::vector<TRunCase> cases = {
      {"a loop's condition after its body", "var s: String = 'x';\nwhile Length(s + s + s) > 0 do\nbegin\n  s := s + s;\nend;",
       {"--max-memory", "16M"}, "", 2, "", "Runtime Error: Memory limit exceeded [line: 2, column: 1]\n"},
      {"a for loop's bound after the loop before it",
       "var s: String = 'x';\nvar i, j: Integer;\nfor i := 1 to 100 do\nbegin\n  for j := 1 to Length(s + s + s) do\n"
       "    break;\n  s := s + s;\nend;",
       {"--max-memory", "16M"}, "", 2, "", "Runtime Error: Memory limit exceeded [line: 5, column: 3]\n"},
      {"the caller's statement after calls",
       "function Id(s: String): String;\nbegin\n  Result := s;\nend;\nvar s: String = 'x';\nwhile True do\n"
       "  s := Id(s) + Id(s) + s;",
       {"--max-memory", "16M"}, "", 2, "", "Runtime Error: Memory limit exceeded [line: 7, column: 5]\n"},
      {"a body of one loop statement, in its condition",
       "function Grow(s: String): Integer;\nbegin\n  while Length(s + s + s) > 0 do\n    s := s + s;\nend;\n"
       "var k: Integer;\nk := Grow('x') + 1;",
       {"--max-memory", "16M"}, "", 2, "", "Runtime Error: Memory limit exceeded [line: 7, column: 6]\n"},
      {"a body of a block, in a loop's condition",
       "function Grow(s: String): Integer;\nbegin\n  Result := 0;\n  while Length(s + s + s) > 0 do\n    s := s + s;\nend;\n"
       "var k: Integer;\nk := Grow('x') + 1;",
       {"--max-memory", "16M"}, "", 2, "", "Runtime Error: Memory limit exceeded [line: 4, column: 3]\n"},
      {"a loop's condition after a handled host error",
       "var s: String = 'x';\nvar k: Integer;\nwhile Length(s + s + s) > 0 do\n  try\n    s := s + s;\n"
       "    k := StrToInt('z');\n  except\n    k := 0;\n  end;",
       {"--max-memory", "16M"}, "", 2, "", "Runtime Error: Memory limit exceeded [line: 3, column: 1]\n"},
      {"a global's initial value", globals + "\nPrintLn('not here');", {"--max-memory", "8K"}, "", 2, "",
       "Runtime Error: Memory limit exceeded [line: 2, column: 6]\n"},
  };
  RunCases(cases, "limits.tvl");
}

// Memory running out inside a call is reported at the callee's statement;
// after the call returned, at the caller's.
TEST_F(Runner, RunningOutOfMemoryInCalls) {
  if (AddressSanitizerBuild) GTEST_SKIP() << AddressSanitizerSkip;
  const struct {
    const char *Name;
    const char *Script;
    const char *Err;
  } cases[] = {
      {"in the callee", "procedure Dbl(var s: String);\nbegin\n  s := s + 'a';\n  s := s + s;\nend;\nvar s: String = 'x';\n"
       "try\n  while True do\n    Dbl(s);\nexcept\n  PrintLn('caught');\nend;",
       "Runtime Error: Out of memory [line: 3, column: 5]\n"},
      {"after the call", "function Id(s: String): String;\nbegin\n  Result := s;\nend;\nvar s: String = 'x';\n"
       "while True do\n  s := Id(s) + s;",
       "Runtime Error: Out of memory [line: 7, column: 5]\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TProcResult r = RunWithAddressSpace(1024, Scratch.File("grow.tvl", c.Script));
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.Err);
  }
}

// Recursion without end inside handlers, under address spaces from barely
// enough to plenty: the run ends at the depth limit or where no more stack
// can be had, never with a fault of the process or a want of memory.
TEST_F(Runner, RecursionUnderAnAddressSpaceLimit) {
  if (AddressSanitizerBuild) GTEST_SKIP() << AddressSanitizerSkip;
  const char *const scripts[] = {
      "procedure R(n: Integer);\nbegin\n  try\n    R(n + 1);\n  except\n    raise Exception.Create('again');\n"
      "  end;\nend;\nR(0);",
      "procedure R(n: Integer);\nbegin\n  try\n    R(n + 1);\n  finally\n    n := 0;\n  end;\nend;\nR(0);",
  };
  for (const char *text : scripts) {
    fs::path script = Scratch.File("deep.tvl", text);
    for (std::size_t mib : {24, 40, 1024}) {
      SCOPED_TRACE(std::to_string(mib) + " MiB: " + text);
      TProcResult r = RunWithAddressSpace(mib, script);
      EXPECT_EQ(r.ExitCode, 2);
      EXPECT_EQ(r.Out, "");
      EXPECT_EQ(r.Err, "Runtime Error: Maximal recursion depth exceeded [line: 4, column: 5]\n");
    }
  }
}

// A script of some hundred thousand lines, for which the runner makes room
// on the heap before the compile: it runs the same with the address space to
// spare and with little more than the program needs.
TEST_F(Runner, LargeScript) {
  std::string text = "var x: Integer = 0;\n";
  for (int i = 0; i < 100000; ++i) text += "if x >= 0 then x := x + 1;\n";
  text += "PrintLn(x);\n";
  fs::path script = Scratch.File("large.tvl", text);
  TProcResult r = Run({script.string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "100000\n");
  if (AddressSanitizerBuild) return;
  r = RunWithAddressSpace(512, script);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "100000\n");
  // Too little for the compile: the engine's words, not the library's.
  r = RunWithAddressSpace(64, script);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "Error: Out of memory\n");
}

// A dialog waiting at a terminal for an answer that never comes ends with
// the time-out.
TEST_F(Runner, TimeOutEndsAWaitingDialog) {
  if (!TerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal";
  fs::path script = Scratch.File("wait.tvl", "PrintLn('asking');\nPrintLn(InputBox('Name', 'Your name?', 'nobody'));");
  TProcResult r = RunOnTerminal(Program, {"--timeout", "300ms", script.string()}, "", Scratch.Dir);
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_EQ(r.Out, "asking\n");
  EXPECT_NE(r.Err.find("Runtime Error: Script was stopped. [line: 2"), std::string::npos) << r.Err;
}

TEST_F(Runner, UsageErrors) {
  fs::path script = Scratch.File("ok.tvl", "PrintLn('ok');");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", script.string()},
      {"--timeout", "soon", script.string()},
      {"--timeout", "-1", script.string()},
      {"--timeout", "5 ms", script.string()},
      {"--timeout", "ms", script.string()},
      {"--max-memory", "12X", script.string()},
      {"--max-memory", "-1", script.string()},
      {"--max-output", "", script.string()},
      {"--sandbox=yes", script.string()},
      {"--max-data-size", "99999999999", script.string()},
      {"--timeout"},
      {"--check=yes", script.string()},
      {"--crlf=yes", script.string()},
      {"--error-format=json", script.string()},
      {"--error-format"},
      {"-e"},
      {"-e", "PrintLn(1)", "-e", "PrintLn(2)"},
      {"--param", "1"},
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
            "Square(12) = 144\n"
            "Square(3) + Square(4) = 25\n"
            "calls = 3\n"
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
