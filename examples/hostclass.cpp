// hostclass.cpp: a host program that gives its scripts the class TCounter,
// written in C++. Every script object of the class carries a C++ object; the
// engine lets go of it exactly once, when the script object is destroyed or,
// at the latest, when the run ends.
#include <iostream>
#include <memory>
#include <stdexcept>

#include "kiv2Comp.h"

// The C++ object behind one script TCounter.
struct TCounterState {
  explicit TCounterState(int start) : Value(start) {}
  int Value;
};

static TCounterState &StateOf(std::shared_ptr<void> &external) {
  if (!external) throw std::runtime_error("Counter not created");
  return *static_cast<TCounterState *>(external.get());
}

// The unit declares, in script terms:
//   type TCounter = class(TObject)
//     constructor Create(Start: Integer);
//     procedure Inc;
//     function Value: Integer;
//   end;
//   function Released: Integer;
class TCounterUnit : public Tkiv2AbstractUnit {
public:
  TCounterUnit() { UnitName_ = "Counters"; }

  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    auto cls = std::make_unique<TClassSymbol>("TCounter");
    cls->DeriveFrom(static_cast<TClassSymbol *>(systemTable->Lookup("TObject")));
    TClassSymbol *counter = table->Put(std::move(cls));

    // A host method gets the C++ object of the script object it runs on; the
    // constructor attaches it.
    RegisterHostMethod(counter, table.get(), mkConstructor, 0, "Create", {"Start", "Integer"}, "",
                       [](TProgramInfo &info, std::shared_ptr<void> &external) {
                         external = std::make_shared<TCounterState>(info.ReadValue("Start").ToInteger());
                       });
    RegisterHostMethod(counter, table.get(), mkProcedure, 0, "Inc", {}, "",
                       [](TProgramInfo &, std::shared_ptr<void> &external) { ++StateOf(external).Value; });
    RegisterHostMethod(counter, table.get(), mkFunction, 0, "Value", {}, "Integer",
                       [](TProgramInfo &info, std::shared_ptr<void> &external) {
                         info.WriteResult(StateOf(external).Value);
                       });

    // Runs once for every script object of the class as it goes: a place to
    // close what the C++ object holds. Letting go of the pointer is optional;
    // the engine drops its reference right after.
    counter->DestroyHandler = [this](TScriptObj &, std::shared_ptr<void> &external) {
      if (external) ++ReleasedCount;
      external.reset();
    };
    RegisterHostFunction(table.get(), "Released", {}, "Integer",
                         [this](TProgramInfo &info) { info.WriteResult(ReleasedCount); });
    return table;
  }

  int ReleasedCount = 0;
};

int main() {
  TKivendaII engine;
  auto unit = std::make_shared<TCounterUnit>();
  unit->SetScript(&engine);

  std::unique_ptr<TProgram> prog = engine.Compile(
      "var a, b: TCounter;\n"
      "a := TCounter.Create(1);\n"
      "b := TCounter.Create(10);\n"
      "a.Inc; b.Inc; b.Inc;\n"
      "PrintLn(a.Value + b.Value);\n"
      "a.Free;\n"
      "PrintLn(Released);\n");  // b is still alive here
  prog->Execute();
  std::cout << prog->GetResult()->GetText();
  std::cout << "released after the run: " << unit->ReleasedCount << "\n";
  return 0;
}
