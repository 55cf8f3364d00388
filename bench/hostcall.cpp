// hostcall: what one call costs when a script calls a host function, next to
// the same function written in the script.
//
// Four programs run the same loop N times: one calls the host function
// HostAdd3 (a C++ callable registered with RegisterHostFunction that reads its
// arguments by position), one calls HostAdd3ByName (the same, reading them by
// name through TProgramInfo), one calls the script function Add3, and one
// adds without calling. The time of the last is the loop's own cost; what the
// others take beyond it, divided by N, is the cost of one call. The programs
// run in turn, R rounds of all four, so that a busy moment of a shared machine
// falls on all of them alike, and each one's fastest run counts.
//
//   tarvel-bench-hostcall [--calls N] [--runs R] [-O]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "kiv2Comp.h"

namespace {

class THostCallUnit : public Tkiv2AbstractUnit {
public:
  THostCallUnit() { UnitName_ = "HostCall"; }
  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    RegisterHostFunction(table.get(), "HostAdd3", {"a", "Integer", "b", "Integer", "c", "Integer"}, "Integer",
                         [](TCallArgs &args) { args.Result(args.Int(0) + args.Int(1) + args.Int(2)); });
    RegisterHostFunction(table.get(), "HostAdd3ByName", {"a", "Integer", "b", "Integer", "c", "Integer"}, "Integer",
                         [](TProgramInfo &info) {
                           info.WriteResult(info.ReadValue("a").ToInteger() + info.ReadValue("b").ToInteger() +
                                            info.ReadValue("c").ToInteger());
                         });
    return table;
  }
};

// The loop around one call expression; `call` is empty for the loop alone.
std::string LoopScript(const std::string &call, long calls) {
  return "function Add3(a, b, c: Integer): Integer;\n"
         "begin\n"
         "  Result := a + b + c;\n"
         "end;\n"
         "var i, s: Integer;\n"
         "s := 0;\n"
         "for i := 1 to " +
         std::to_string(calls) +
         " do\n"
         "  s := (s + " +
         (call.empty() ? std::string("i + 1 + 2") : call + "(i, 1, 2)") +
         ") mod 1000;\n"
         "PrintLn(s);\n";
}

struct TMeasured {
  double Seconds;
  std::string Output;
};

void FailWithMessages(const TProgram &prog, int code) {
  for (int i = 0; i < prog.Msgs->MsgCount(); ++i) std::cerr << prog.Msgs->MsgAt(i)->FormattedText() << "\n";
  std::exit(code);
}

// The fastest of `runs` rounds in which each program runs once, and each
// program's output.
std::vector<TMeasured> Measure(TKivendaII &engine, const std::vector<std::string> &scripts, int runs) {
  std::vector<std::unique_ptr<TProgram>> programs;
  for (const std::string &script : scripts) {
    programs.push_back(engine.Compile(script));
    if (programs.back()->Msgs->HasErrors() || programs.back()->Msgs->HasSyntaxErrors())
      FailWithMessages(*programs.back(), 1);
  }
  std::vector<TMeasured> measured(scripts.size(), TMeasured{1e300, std::string()});
  for (int r = 0; r < runs; ++r)
    for (std::size_t p = 0; p < programs.size(); ++p) {
      TProgram &prog = *programs[p];
      const auto start = std::chrono::steady_clock::now();
      prog.Execute();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (prog.Msgs->HasRuntimeErrors() || prog.Msgs->HasErrors()) FailWithMessages(prog, 2);
      measured[p].Seconds = std::min(measured[p].Seconds, seconds);
      measured[p].Output = prog.GetResult()->GetText();
    }
  return measured;
}

long ParseCount(const char *text) {
  char *end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (*end != '\0' || n < 1 || n > 2000000000L) {
    std::cerr << "tarvel-bench-hostcall: not a count: " << text << "\n";
    std::exit(64);
  }
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  long calls = 2000000;
  int runs = 5;
  bool optimize = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      calls = ParseCount(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = static_cast<int>(ParseCount(argv[++i]));
    } else if (arg == "-O") {
      optimize = true;
    } else {
      std::cerr << "usage: tarvel-bench-hostcall [--calls N] [--runs R] [-O]\n";
      return 64;
    }
  }

  TKivendaII engine;
  if (optimize) engine.Config().CompilerOptions.Include(TCompilerOption::coOptimize);
  auto unit = std::make_shared<THostCallUnit>();
  unit->SetScript(&engine);

  const std::vector<TMeasured> measured = Measure(
      engine,
      {LoopScript("", calls), LoopScript("HostAdd3", calls), LoopScript("HostAdd3ByName", calls),
       LoopScript("Add3", calls)},
      runs);
  const TMeasured &loop = measured[0], &host = measured[1], &byName = measured[2], &script = measured[3];
  if (host.Output != script.Output || host.Output != loop.Output || byName.Output != loop.Output) {
    std::cerr << "the loops disagree: " << loop.Output << " / " << host.Output << " / " << byName.Output << " / "
              << script.Output << "\n";
    return 1;
  }

  const double perLoop = loop.Seconds * 1e9 / static_cast<double>(calls);
  const double perHost = (host.Seconds - loop.Seconds) * 1e9 / static_cast<double>(calls);
  const double perByName = (byName.Seconds - loop.Seconds) * 1e9 / static_cast<double>(calls);
  const double perScript = (script.Seconds - loop.Seconds) * 1e9 / static_cast<double>(calls);
  std::cout.setf(std::ios::fixed);
  std::cout.precision(1);
  std::cout << "calls: " << calls << (optimize ? " (optimised)" : "") << "\n";
  std::cout << "loop alone: " << perLoop << " ns per iteration\n";
  std::cout << "host function: " << perHost << " ns per call\n";
  std::cout << "host function by name: " << perByName << " ns per call\n";
  std::cout << "script function: " << perScript << " ns per call\n";
  std::cout.precision(2);
  std::cout << "host/script: " << perHost / perScript << "\n";
  std::cout << "host by name/script: " << perByName / perScript << "\n";
  return 0;
}
