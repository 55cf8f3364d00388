// kiv2Comp: the script host component, its unit "StdOut" and its default
// adapter.
#include "kiv2Comp.h"
#include "kiv2RunContext.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "kiv2Compiler.h"

// Print(v: Variant): appends the printing form of v to the run's result.
class TPrintFunction : public TInternalFunction {
public:
  void Invoke(TCallArgs &args) override { AppendToResult(args.Caller(), args[0].ToString()); }

protected:
  static void AppendToResult(TProgram *caller, const std::string &text) {
    // Results of other adapters are not text buffers; they get nothing.
    if (auto *result = dynamic_cast<TStringResult *>(caller->GetResult())) result->AddText(text);
  }
};

// PrintLn(v: Variant): the same followed by a carriage return and a line feed.
class TPrintLnFunction : public TPrintFunction {
public:
  void Invoke(TCallArgs &args) override { AppendToResult(args.Caller(), args[0].ToString() + "\r\n"); }
};

class TKivendaII::TStdOutUnit : public IUnit {
public:
  std::string UnitName() override { return "StdOut"; }
  std::unique_ptr<TSymbolTable> BuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    CreateInternalFunction<TPrintFunction>(table.get(), "Print", {"v", "Variant"}, "");
    CreateInternalFunction<TPrintLnFunction>(table.get(), "PrintLn", {"v", "Variant"}, "");
    return table;
  }
  std::vector<std::string> Dependencies() override { return {}; }
};

class TKivendaII::TDefaultAdapter : public IAdapter {
public:
  std::unique_ptr<TResult> CreateResult() override { return std::make_unique<TStringResult>(); }
  std::string FilterSource(const std::string &text, TMsgs *) override { return text; }
};

TKivendaII::TKivendaII()
    : Config_(std::make_unique<TConfiguration>()),
      StdOutUnit_(std::make_shared<TStdOutUnit>()),
      OwnAdapter_(std::make_shared<TDefaultAdapter>()) {
  SetAdapter(nullptr);
}

TKivendaII::~TKivendaII() {
  // Unit components still plugged in forget this component.
  for (auto &entry : Config_->Units)
    if (auto *unit = dynamic_cast<Tkiv2AbstractUnit *>(entry.second.get()); unit && unit->Script_ == this)
      unit->Script_ = nullptr;
}

std::unique_ptr<TProgram> TKivendaII::Compile(const std::string &text) { return Compile(std::string(text)); }

std::unique_ptr<TProgram> TKivendaII::Compile(std::string &&text) { return Translate(std::move(text), false); }

std::unique_ptr<TProgram> TKivendaII::Check(const std::string &text) { return Translate(std::string(text), true); }

std::unique_ptr<TProgram> TKivendaII::Check(std::string &&text) { return Translate(std::move(text), true); }

std::unique_ptr<TProgram> TKivendaII::Translate(std::string &&text, bool checkOnly) {
  try {
    // A compiler per compilation: compilations on several threads share
    // nothing but the configuration, which they only read.
    Tkiv2Compiler compiler;
    return checkOnly ? compiler.Check(std::move(text), *Config_) : compiler.Compile(std::move(text), *Config_);
  } catch (const std::exception &e) {
    // A failure that ended the compilation without a program: the host still
    // gets a program, one that holds the reason and refuses to run.
    auto prog = std::make_unique<TProgram>(Config_->SystemTable.get(), Config_->Adapter, Config_->MaxDataSize);
    prog->Parts->CompiledWith = Config_->SystemTable;
    prog->Msgs->AddError(FailureText(e));
    return prog;
  }
}

void TKivendaII::SetAdapter(std::shared_ptr<Tkiv2Adapter> adapter) {
  if (!adapter) {
    Config_->Adapter = OwnAdapter_;
    AddUnit(StdOutUnit_);
  } else {
    Config_->Adapter = adapter;
    RemoveUnit(StdOutUnit_);  // scripts no longer see Print and PrintLn
  }
  Adapter_ = std::move(adapter);
}

void TKivendaII::AddUnit(IUnitPtr unit) {
  RemoveUnit(unit);
  if (unit) {
    std::string name = unit->UnitName();
    Config_->Units.emplace_back(std::move(name), std::move(unit));
  }
}

bool TKivendaII::RemoveUnit(const IUnitPtr &unit) {
  auto &units = Config_->Units;
  for (auto it = units.begin(); it != units.end(); ++it) {
    if (it->second == unit) {
      units.erase(it);
      return true;
    }
  }
  return false;
}

void Tkiv2AbstractUnit::SetScript(TKivendaII *value) {
  // The component keeps the unit through a shared_ptr; a unit held any other
  // way could be freed while the component still lists it.
  std::shared_ptr<Tkiv2AbstractUnit> self = weak_from_this().lock();
  if (!self) throw std::logic_error("A unit component must be held by a std::shared_ptr to join a script component");
  if (Script_) Script_->RemoveUnit(self);
  Script_ = value;
  if (value) value->AddUnit(self);
}
