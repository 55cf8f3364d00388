// The references in docs/ against the engine: every example of the language
// reference runs with tarvel-run and prints what the document shows, and the
// function reference is what tarvel-docgen writes from the registry today.
//
// Examples in docs/language.md are fenced blocks marked `pascal`, each
// followed by a block marked `text` holding what tarvel-run prints for it:
// standard output, then standard error. A block marked `pascal file=NAME` is
// an include file that the examples after it can include.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program_runs.h"

namespace {

namespace fs = std::filesystem;

fs::path DocsDir() { return fs::path(KIV2_SOURCE_ROOT) / "docs"; }

struct TDocExample {
  std::string Name;  // line_<N>, N the line of the opening fence
  int Line = 0;
  std::string Script;
  std::string Output;
  // The include files declared before the example, as (name, text).
  std::vector<std::pair<std::string, std::string>> Includes;
};

void PrintTo(const TDocExample &e, std::ostream *os) { *os << "docs/language.md:" << e.Line; }

struct TDocExamples {
  std::vector<TDocExample> Examples;
  std::vector<std::string> Problems;  // blocks the convention does not allow
};

// The fenced blocks of a Markdown text, each with its info string.
struct TFence {
  int Line;
  std::string Info;
  std::string Body;
};

std::vector<TFence> Fences(const std::string &text, std::vector<std::string> &problems) {
  std::vector<TFence> fences;
  std::istringstream lines(text);
  std::string line;
  int lineNo = 0;
  TFence *open = nullptr;
  while (std::getline(lines, line)) {
    ++lineNo;
    if (line.rfind("```", 0) != 0) {
      if (open) open->Body += line + "\n";
    } else if (open) {
      open = nullptr;
    } else {
      fences.push_back({lineNo, line.substr(3), ""});
      open = &fences.back();
    }
  }
  if (open) problems.push_back("line " + std::to_string(open->Line) + ": block never closed");
  return fences;
}

TDocExamples ReadExamples(const fs::path &file) {
  TDocExamples result;
  const std::string text = ReadAll(file);
  if (text.empty()) {
    result.Problems.push_back(file.string() + " cannot be read");
    return result;
  }
  std::vector<std::pair<std::string, std::string>> includes;
  const std::vector<TFence> fences = Fences(text, result.Problems);
  for (std::size_t i = 0; i < fences.size(); ++i) {
    const TFence &f = fences[i];
    if (f.Info.rfind("pascal file=", 0) == 0) {
      includes.emplace_back(f.Info.substr(12), f.Body);
    } else if (f.Info == "pascal") {
      if (i + 1 == fences.size() || fences[i + 1].Info != "text") {
        result.Problems.push_back("line " + std::to_string(f.Line) + ": example without a text block after it");
        continue;
      }
      result.Examples.push_back({"line_" + std::to_string(f.Line), f.Line, f.Body, fences[i + 1].Body, includes});
      ++i;
    }
  }
  return result;
}

std::vector<TDocExample> LanguageExamples() { return ReadExamples(DocsDir() / "language.md").Examples; }

class LanguageExample : public ::testing::TestWithParam<TDocExample> {};

TEST_P(LanguageExample, PrintsWhatTheDocumentShows) {
  const TDocExample &example = GetParam();
  const fs::path runner = BinDir() / "tarvel-run";
  if (!fs::exists(runner)) GTEST_SKIP() << "tarvel-run is not built";
  TScratch scratch;
  for (const auto &[name, text] : example.Includes) scratch.File(name, text);
  const fs::path script = scratch.File("example.tvl", example.Script);
  TProcResult r = RunProgram(runner, {"-I", scratch.Dir.string(), script.string()}, "", scratch.Dir);
  EXPECT_EQ(r.Out + r.Err, example.Output) << "the example at docs/language.md:" << example.Line;
}

INSTANTIATE_TEST_SUITE_P(Docs, LanguageExample, ::testing::ValuesIn(LanguageExamples()),
                         [](const ::testing::TestParamInfo<TDocExample> &info) { return info.param.Name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LanguageExample);

// Every example has its output, and there are examples to run at all.
TEST(LanguageReference, FollowsTheExampleConvention) {
  const TDocExamples doc = ReadExamples(DocsDir() / "language.md");
  for (const std::string &p : doc.Problems) ADD_FAILURE() << "docs/language.md: " << p;
  EXPECT_GT(doc.Examples.size(), 20u);
}

// The reader of the convention itself, on a small text.
TEST(LanguageReference, ReadsExamplesIncludesAndOutputs) {
  TScratch scratch;
  const fs::path doc = scratch.File("doc.md",
                                    "Intro\n"
                                    "```pascal file=a.inc\nprocedure A; begin end;\n```\n"
                                    "```pascal\nA; PrintLn(1)\n```\n\n"
                                    "```text\n1\n```\n"
                                    "```sh\nnot an example\n```\n"
                                    "```pascal\nPrintLn(2)\n```\n"
                                    "```pascal\nPrintLn(3)\n```\n"
                                    "```text\n3\n```\n");
  const TDocExamples result = ReadExamples(doc);
  ASSERT_EQ(result.Examples.size(), 2u);
  EXPECT_EQ(result.Examples[0].Line, 5);
  EXPECT_EQ(result.Examples[0].Script, "A; PrintLn(1)\n");
  EXPECT_EQ(result.Examples[0].Output, "1\n");
  ASSERT_EQ(result.Examples[0].Includes.size(), 1u);
  EXPECT_EQ(result.Examples[0].Includes[0].first, "a.inc");
  EXPECT_EQ(result.Examples[1].Script, "PrintLn(3)\n");
  ASSERT_EQ(result.Problems.size(), 1u);
  EXPECT_EQ(result.Problems[0], "line 15: example without a text block after it");
}

// docs/functions.md is what tarvel-docgen writes from the registry today.
TEST(FunctionReference, IsUpToDate) {
  fs::path program = BinDir() / "tarvel-docgen";
  if (!fs::exists(program)) GTEST_SKIP() << "tarvel-docgen is not built";
  TScratch scratch;
  TProcResult r = RunProgram(program, {}, "", scratch.Dir);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(r.Out == ReadAll(DocsDir() / "functions.md"))
      << "docs/functions.md is out of date: cmake --build build --target functions-doc";
}

}  // namespace
