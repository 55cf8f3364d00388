// The regression corpus of the fuzz targets, replayed without libFuzzer. Every
// file below regressions/<entry>/ ("script" or "tokenizer") is an input that
// once crashed, hung or broke an invariant; it runs as its own test
// (Regressions/ReplayTest.Input/<entry>_<file>) through the same entry
// function as the fuzz target, so the normal and the sanitizer builds replay
// the corpus as well.
//
// known_failures.txt lists the inputs whose fault is not mended yet, one a
// line: "<entry>/<file> <reason>". Such an input runs in a child process (this
// program, started with --replay ENTRY FILE) and is expected to fail there: a
// crash, an abort, a non-zero exit or no end within ChildTimeLimit. Once it
// passes, its test fails until the line is removed, so the list never claims
// a fault that is gone. A reason that starts with "leak:" marks a fault only
// LeakSanitizer sees; builds without it skip that input.
//
// The same program checks that the fuzz dictionary holds every word of the
// language.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "kiv2Comp.h"
#include "kiv2Tokenizer.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

const fs::path FuzzDir = KIV2_FUZZ_DIR;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SeesLeaks = true;  // LeakSanitizer comes with AddressSanitizer
#else
constexpr bool SeesLeaks = false;
#endif

// How long a known failure may run before it counts as hanging. The entry
// function stops every script after one second, so an input that is still
// running long after that hangs for good.
constexpr auto ChildTimeLimit = std::chrono::seconds(60);
// How often the parent looks whether the child has ended.
constexpr auto ChildPollInterval = std::chrono::milliseconds(20);

std::string ReadFile(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

bool RunEntry(const std::string &entry, const std::string &input) {
  const auto *data = reinterpret_cast<const std::uint8_t *>(input.data());
  if (entry == ScriptEntryName) {
    FuzzScript(data, input.size());
  } else if (entry == TokenizerEntryName) {
    FuzzTokenizer(data, input.size());
  } else {
    return false;
  }
  return true;
}

// known_failures.txt: "<entry>/<file>" -> reason. Blank lines and lines
// starting with '#' are comments.
std::map<std::string, std::string> KnownFailures() {
  std::map<std::string, std::string> known;
  std::istringstream lines(ReadFile(FuzzDir / "known_failures.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    const std::size_t reason = blank == std::string::npos ? blank : line.find_first_not_of(' ', blank);
    known[name] = reason == std::string::npos ? std::string() : line.substr(reason);
  }
  return known;
}

struct TRegression {
  std::string Name;   // <entry>_<file>, as a test name
  std::string Entry;  // script or tokenizer
  std::string Key;    // <entry>/<file>, as known_failures.txt names it
  fs::path File;
};

void PrintTo(const TRegression &r, std::ostream *os) { *os << r.Key; }

std::vector<TRegression> FindRegressions() {
  std::vector<TRegression> found;
  const fs::path root = FuzzDir / "regressions";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = entry.path().lexically_relative(root);
    TRegression r;
    r.Entry = rel.begin()->string();
    r.Key = rel.generic_string();
    r.Name = r.Key;
    for (char &ch : r.Name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    r.File = entry.path();
    found.push_back(std::move(r));
  }
  std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.Name < b.Name; });
  return found;
}

// How a run of this program in a child process ended.
struct TChildEnd {
  bool Passed = false;
  std::string How;
};

TChildEnd ReplayInChild(const TRegression &r) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string flag = "--replay", entry = r.Entry, file = r.File.string();
  std::vector<char *> argv = {self.data(), flag.data(), entry.data(), file.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return {false, "not started"};
  const auto deadline = std::chrono::steady_clock::now() + ChildTimeLimit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {false, "still running after the time limit"};
    }
    std::this_thread::sleep_for(ChildPollInterval);
  }
  if (WIFSIGNALED(status)) return {false, "ended by signal " + std::to_string(WTERMSIG(status))};
  if (WEXITSTATUS(status) != 0) return {false, "exit code " + std::to_string(WEXITSTATUS(status))};
  return {true, "passed"};
}

class ReplayTest : public ::testing::TestWithParam<TRegression> {};

TEST_P(ReplayTest, Input) {
  const TRegression &r = GetParam();
  const auto known = KnownFailures();
  if (auto it = known.find(r.Key); it != known.end()) {
    if (it->second.rfind("leak:", 0) == 0 && !SeesLeaks) GTEST_SKIP() << "a leak this build does not see";
    const TChildEnd end = ReplayInChild(r);
    EXPECT_FALSE(end.Passed) << r.Key << " passes now: remove its line from known_failures.txt";
    std::cout << r.Key << " still fails (" << end.How << "): " << it->second << "\n";
    return;
  }
  ASSERT_TRUE(RunEntry(r.Entry, ReadFile(r.File))) << "no entry function \"" << r.Entry << "\" for " << r.Key;
}

INSTANTIATE_TEST_SUITE_P(Regressions, ReplayTest, ::testing::ValuesIn(FindRegressions()),
                         [](const ::testing::TestParamInfo<TRegression> &info) { return info.param.Name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReplayTest);

TEST(FuzzSetup, KnownFailuresNameCorpusFilesWithAReason) {
  for (const auto &[key, reason] : KnownFailures()) {
    EXPECT_TRUE(fs::is_regular_file(FuzzDir / "regressions" / key)) << key << " is not in regressions/";
    EXPECT_FALSE(reason.empty()) << key << " has no reason";
  }
}

// The values of a libFuzzer dictionary: one "value" (optionally name="value")
// a line, with \\, \" and \xNN escapes.
std::set<std::string> DictionaryValues(const std::string &text) {
  std::set<std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t open = line.find('"');
    if (line.empty() || line[0] == '#' || open == std::string::npos) continue;
    std::string value;
    for (std::size_t i = open + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] != '\\' || i + 1 >= line.size()) {
        value += line[i];
      } else if (line[i + 1] == 'x' && i + 3 < line.size()) {
        value += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        value += line[++i];
      }
    }
    values.insert(value);
  }
  return values;
}

std::string Lower(std::string s) {
  for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

TEST(FuzzSetup, DictionaryHoldsEveryWordOfTheLanguage) {
  std::set<std::string> dict;
  for (const std::string &v : DictionaryValues(ReadFile(FuzzDir / "kiv2.dict"))) dict.insert(Lower(v));
  ASSERT_FALSE(dict.empty());

  std::vector<std::string> words;
  // Keywords and operators: every token kind after the literal kinds.
  for (int kind = ttVAR; kind <= ttFASTCALL; ++kind) words.push_back(TokenKindText(static_cast<TTokenKind>(kind)));
  // The built-in types, classes and functions of the system table and of
  // every unit a fresh engine offers, with the members of classes.
  TKivendaII engine;
  std::unique_ptr<TProgram> prog = engine.Compile(std::string());
  std::vector<const TSymbolTable *> tables = {engine.Config().SystemTable.get()};
  for (std::int32_t i = 0; i < prog->Table->Count(); ++i)
    if (const auto *unit = dynamic_cast<const TUnitSymbol *>(prog->Table->GetSymbol(i))) tables.push_back(unit->Table);
  for (const TSymbolTable *table : tables) {
    for (std::int32_t i = 0; i < table->Count(); ++i) {
      const TSymbol *sym = table->GetSymbol(i);
      words.push_back(sym->Name);
      if (const auto *cls = dynamic_cast<const TClassSymbol *>(sym))
        for (std::int32_t m = 0; m < cls->Members->Count(); ++m) words.push_back(cls->Members->GetSymbol(m)->Name);
    }
  }
  for (const std::string &word : words) EXPECT_TRUE(dict.count(Lower(word))) << "kiv2.dict lacks \"" << word << "\"";
}

}  // namespace

// --replay ENTRY FILE runs one input through its entry function and ends; it
// is how the test above runs a known failure in a child process.
int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "--replay") {
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) return 66;
    return RunEntry(argv[2], ReadFile(argv[3])) ? 0 : 64;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
