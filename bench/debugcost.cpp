// tarvel-bench-debugcost: what an attached debugger costs. Runs each script
// given on the command line alternately without a debugger and with a debug
// session attached that has no breakpoint, a few rounds each, and prints the
// best time of both side by side.
//
//   build/bin/tarvel-bench-debugcost bench/*.tvl
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kiv2Comp.h"
#include "kiv2Debug.h"

namespace {

// Rounds per script and kind of run; the best of them counts.
constexpr int Rounds = 3;

// Prints nothing: the benchmarks print their results.
class TQuietResult : public TStringResult {
public:
  void AddText(const std::string &) override {}
};

class TQuietAdapter : public IAdapter {
public:
  std::unique_ptr<TResult> CreateResult() override { return std::make_unique<TQuietResult>(); }
  std::string FilterSource(const std::string &text, TMsgs *) override { return text; }
};

double RunSeconds(TProgram &prog) {
  const auto start = std::chrono::steady_clock::now();
  prog.Execute();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: tarvel-bench-debugcost SCRIPT...\n";
    return 64;
  }
  std::printf("%-16s %12s %12s %8s\n", "script", "plain (s)", "debugger (s)", "ratio");
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    TKivendaII engine;
    engine.Config().Adapter = std::make_shared<TQuietAdapter>();
    std::unique_ptr<TProgram> plain = engine.Compile(text.str());
    std::unique_ptr<TProgram> debugged = engine.Compile(text.str());
    if (!in || plain->Msgs->HasErrors() || plain->Msgs->HasSyntaxErrors()) {
      std::cerr << argv[i] << ": does not compile\n";
      return 1;
    }
    std::shared_ptr<TDebugSession> session = TDebugSession::Attach(debugged.get());
    double best[2] = {1e300, 1e300};
    for (int round = 0; round < Rounds; ++round) {
      best[0] = std::min(best[0], RunSeconds(*plain));
      best[1] = std::min(best[1], RunSeconds(*debugged));
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%-16s %12.3f %12.3f %8.2f\n", name.c_str(), best[0], best[1], best[1] / best[0]);
    std::fflush(stdout);
  }
  return 0;
}
