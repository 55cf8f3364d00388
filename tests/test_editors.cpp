// The editor support in editors/ against the engine: the keyword lists of the
// TextMate grammar and of the Vim syntax file are exactly the tokenizer's
// reserved words, and the VS Code problem matcher reads the messages that
// tarvel-run --error-format=gnu writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kiv2Errors.h"
#include "kiv2Tokenizer.h"
#include "program_runs.h"

namespace {

namespace fs = std::filesystem;

fs::path EditorsDir() { return fs::path(KIV2_SOURCE_ROOT) / "editors"; }

std::string Lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The words the tokenizer classifies as keywords, in lower case: the token
// kinds whose text is a word, each checked against the classification.
std::set<std::string> ReservedWords() {
  TMsgs msgs;
  TTokenizer tokenizer("", "words", msgs);
  std::set<std::string> words;
  for (int k = ttNone; k <= ttFASTCALL; ++k) {
    const auto kind = static_cast<TTokenKind>(k);
    const std::string text = TokenKindText(kind);
    if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) continue;
    EXPECT_EQ(tokenizer.ClassifyText(Lower(text)), kind) << text;
    words.insert(Lower(text));
  }
  return words;
}

// Collects words, reporting the ones listed twice.
void AddWords(std::set<std::string> &words, const std::string &list, const std::string &separators,
              const std::string &where) {
  std::size_t start = 0;
  while ((start = list.find_first_not_of(separators, start)) != std::string::npos) {
    std::size_t end = list.find_first_of(separators, start);
    const std::string word = Lower(list.substr(start, end - start));
    EXPECT_TRUE(words.insert(word).second) << word << " is listed twice in " << where;
    start = end;
  }
}

TEST(EditorSupport, ReservedWordsOfTheTokenizer) {
  const std::set<std::string> words = ReservedWords();
  EXPECT_EQ(words.size(), 63u);
  EXPECT_TRUE(words.count("begin") && words.count("fastcall") && words.count("published"));
  EXPECT_FALSE(words.count("string") || words.count("self") || words.count("result"));
}

// The grammar's keyword patterns: every `match` of the form
// (?i)\b(?:a|b|c)\b whose scope is not that of a predefined name.
TEST(EditorSupport, TextMateGrammarKeywords) {
  const std::string grammar = ReadAll(EditorsDir() / "vscode" / "syntaxes" / "tarvel.tmLanguage");
  ASSERT_FALSE(grammar.empty());
  const std::regex pattern(R"(<key>name</key>\s*<string>([^<]*)</string>\s*<key>match</key>\s*)"
                           R"(<string>\(\?i\)\\b\(\?:([^)]*)\)\\b</string>)");
  std::set<std::string> keywords;
  int groups = 0;
  for (std::sregex_iterator it(grammar.begin(), grammar.end(), pattern), end; it != end; ++it) {
    const std::string scope = (*it)[1];
    if (scope.rfind("support.", 0) == 0 || scope.rfind("variable.", 0) == 0) continue;
    AddWords(keywords, (*it)[2], "|", "the grammar");
    ++groups;
  }
  EXPECT_GT(groups, 0);
  EXPECT_EQ(keywords, ReservedWords());
}

// The Vim syntax file's `syn keyword` lines, except the groups of predefined
// names (tarvelBuiltin...).
TEST(EditorSupport, VimSyntaxKeywords) {
  std::istringstream lines(ReadAll(EditorsDir() / "vim" / "syntax" / "tarvel.vim"));
  std::set<std::string> keywords;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string syn, keyword, group, rest;
    words >> syn >> keyword >> group;
    if (syn != "syn" || keyword != "keyword" || group.rfind("tarvelBuiltin", 0) == 0) continue;
    std::getline(words, rest);
    AddWords(keywords, rest, " \t", "the Vim syntax file");
  }
  EXPECT_EQ(keywords, ReservedWords());
  EXPECT_NE(ReadAll(EditorsDir() / "vim" / "ftdetect" / "tarvel.vim").find("*.tvl"), std::string::npos);
}

// The problem matcher's pattern, as VS Code reads it from package.json.
std::string ProblemMatcherPattern() {
  const std::string package = ReadAll(EditorsDir() / "vscode" / "package.json");
  std::smatch m;
  if (!std::regex_search(package, m, std::regex(R"re("regexp":\s*"((?:[^"\\]|\\.)*)")re"))) return {};
  std::string json = m[1], pattern;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) ++i;  // JSON escapes: \\ and \"
    pattern += json[i];
  }
  return pattern;
}

TEST(EditorSupport, ProblemMatcherReadsGnuMessages) {
  const fs::path runner = BinDir() / "tarvel-run";
  if (!fs::exists(runner)) GTEST_SKIP() << "tarvel-run is not built";
  const std::string pattern = ProblemMatcherPattern();
  ASSERT_FALSE(pattern.empty());
  const std::regex matcher(pattern);
  TScratch scratch;
  const fs::path inc = scratch.File("lib/util.inc", "procedure U;\nbegin\n  PrintLn(nothing);\nend;");

  struct TMatcherCase {
    std::string Script;
    std::string File;  // empty: the script
    std::string Line, Column, Severity, Message;
  };
  const std::vector<TMatcherCase> cases = {
      {"PrintLn(1);\nPrintLn(y);", "", "2", "9", "", "Unknown name \"y\""},
      {"var a: array[1..2] of Integer;\nvar i: Integer = 3;\n  a[i] := 1;", "", "3", "5", "",
       "Upper bound exceeded! Index 3"},
      {"type TA = class procedure P; virtual; end;\ntype TB = class(TA)\n  procedure P;\nend;\n"
       "procedure TA.P; begin end;\nprocedure TB.P; begin end;",
       "", "3", "13", "Warning", "Method \"P\" overlaps a virtual method"},
      {"{$I 'util.inc'}\nU;", inc.string(), "3", "11", "", "Unknown name \"nothing\""},
  };
  for (const TMatcherCase &c : cases) {
    SCOPED_TRACE(c.Script);
    const fs::path script = scratch.File("script.tvl", c.Script);
    TProcResult r = RunProgram(runner, {"--error-format=gnu", "-I", (scratch.Dir / "lib").string(), script.string()},
                               "", scratch.Dir);
    std::smatch m;
    const std::string line = r.Err.substr(0, r.Err.find('\n'));
    ASSERT_TRUE(std::regex_match(line, m, matcher)) << line;
    EXPECT_EQ(m[1], c.File.empty() ? script.string() : c.File);
    EXPECT_EQ(m[2], c.Line);
    EXPECT_EQ(m[3], c.Column);
    EXPECT_EQ(m[4], c.Severity);
    EXPECT_EQ(m[5], c.Message);
  }
}

}  // namespace
