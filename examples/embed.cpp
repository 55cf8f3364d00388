// embed.cpp: a host program that embeds the engine. It adds two host
// functions, compiles a script, hands it run parameters, runs it, reads its
// output and messages, and calls a script function and reads a global
// afterwards. docs/embedding.md is the whole guide.
#include <iostream>
#include <memory>

#include "kiv2Comp.h"

// A host function as a class, registered once for every compilation in the
// process.
class TGreetFunc : public TInternalFunction {
public:
  void Invoke(TCallArgs &args) override { args.Result("Hello, " + args.Str(0) + "!"); }
};

// A unit of the host's own: its functions are visible to the scripts of the
// components it is plugged into.
class THostUnit : public Tkiv2AbstractUnit {
public:
  THostUnit() { UnitName_ = "Host"; }
  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    RegisterHostFunction(table.get(), "Twice", {"x", "Integer"}, "Integer",
                         [](TCallArgs &args) { args.Result(args.Int(0) * 2); });
    return table;
  }
};

static void ShowMessages(const TProgram &prog) {
  for (int i = 0; i < prog.Msgs->MsgCount(); ++i) std::cout << prog.Msgs->MsgAt(i)->FormattedText() << "\n";
}

int main() {
  RegisterInternalFunction<TGreetFunc>("Greet", {"name", "String"}, "String");

  TKivendaII engine;
  engine.Config().Timeout = 10;  // seconds; a run that takes longer is stopped
  auto unit = std::make_shared<THostUnit>();
  unit->SetScript(&engine);

  std::unique_ptr<TProgram> prog = engine.Compile(
      "var calls: Integer;\n"
      "function Square(n: Integer): Integer; begin calls := calls + 1; Result := n * n; end;\n"
      "PrintLn(Greet('World'));\n"
      "PrintLn('Twice(21) = ' + IntToStr(Twice(21)));\n"
      "PrintLn(IntToStr(ParamCount) + ' parameters, the first is ' + ParamStr(0));\n");
  ShowMessages(*prog);  // warnings and errors of the compilation
  if (prog->Msgs->HasErrors() || prog->Msgs->HasSyntaxErrors()) return 1;

  prog->Parameters = {Variant(10), Variant("ten")};
  prog->Execute();  // never throws for script errors
  std::cout << prog->GetResult()->GetText();
  ShowMessages(*prog);  // the run's messages

  // After the run: a script function called from the host, by name or
  // through a handle resolved once, and a global read.
  std::cout << "Square(12) = " << prog->Call("Square", {12}).ToInteger() << "\n";
  TScriptFunction square = prog->Function("Square");
  std::cout << "Square(3) + Square(4) = " << square(3).ToInteger() + square(4).ToInteger() << "\n";
  std::cout << "calls = " << prog->Global("calls").Get().ToInteger() << "\n";

  // A run that fails reports through its messages.
  prog = engine.Compile("var x: Integer;\nPrintLn(10 div x);");
  prog->Execute();
  ShowMessages(*prog);
  bool failed = prog->Msgs->HasErrors() || prog->Msgs->HasRuntimeErrors();
  std::cout << (failed ? "The second run failed.\n" : "The second run succeeded.\n");
  return 0;
}
