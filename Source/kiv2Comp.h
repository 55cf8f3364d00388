// kiv2Comp: the script host component. A host program creates one
// TKivendaII, configures it, and compiles script texts into programs that it
// runs and frees:
//
//   TKivendaII engine;
//   std::unique_ptr<TProgram> prog = engine.Compile("PrintLn('Hello');");
//   prog->Execute();
//   std::string out = prog->GetResult()->GetText();   // "Hello\r\n"
//
// The component provides the unit "StdOut" (Print, PrintLn) and is the
// default adapter (a TStringResult per run, source text unchanged).
//
// Threads. A run happens on the thread that calls Execute; host functions,
// dialog providers and debuggers are called on that thread. One program is
// used by one thread at a time; Stop may come from any thread. One component
// may compile and run several programs on several threads at once, as long
// as nobody changes its configuration, units or adapter meanwhile.
//
// Lifetimes. The host owns the programs; a program may outlive the component
// (it keeps the system table it was compiled against). Units and adapters are
// shared_ptrs; the dialog provider must outlive the runs that use it.
// docs/embedding.md is the whole guide.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kiv2CompilerConfig.h"
#include "kiv2Exprs.h"
#include "kiv2Functions.h"
#include "kiv2Host.h"

class Tkiv2Compiler;
class Tkiv2Adapter;

class TKivendaII {
public:
  TKivendaII();
  ~TKivendaII();
  TKivendaII(const TKivendaII &) = delete;
  TKivendaII &operator=(const TKivendaII &) = delete;

  // Compiles a script; the caller owns the program, also when its messages
  // hold errors. May run on several threads at once. A text moved in is
  // taken over, so that a large script is not held twice while it compiles.
  std::unique_ptr<TProgram> Compile(const std::string &text);
  std::unique_ptr<TProgram> Compile(std::string &&text);
  // Compiles a script only to check it: the program has the messages and the
  // symbols of a compile, but keeps no statements and refuses every run and
  // host access ("Script compiled to be checked only. Can't execute!"). A check of a
  // large script takes a fraction of a compile's memory.
  std::unique_ptr<TProgram> Check(const std::string &text);
  std::unique_ptr<TProgram> Check(std::string &&text);

  TConfiguration &Config() { return *Config_; }
  // Copies the settings of another configuration (Assign).
  void SetConfig(const TConfiguration &value) { Config_->Assign(value); }
  void SetOnInclude(TIncludeEvent handler) { Config_->OnInclude = std::move(handler); }
  const TIncludeEvent &GetOnInclude() const { return Config_->OnInclude; }
  std::string Version() const { return "1.0"; }

  // nullptr: the component is the adapter and "StdOut" is a unit; an adapter
  // replaces both.
  void SetAdapter(std::shared_ptr<Tkiv2Adapter> adapter);
  std::shared_ptr<Tkiv2Adapter> GetAdapter() const { return Adapter_; }

  void AddUnit(IUnitPtr unit);
  bool RemoveUnit(const IUnitPtr &unit);

private:
  std::unique_ptr<TProgram> Translate(std::string &&text, bool checkOnly);
  class TStdOutUnit;
  class TDefaultAdapter;
  std::unique_ptr<TConfiguration> Config_;
  std::shared_ptr<Tkiv2Adapter> Adapter_;
  IUnitPtr StdOutUnit_;
  IAdapterPtr OwnAdapter_;
};

// Base of script-unit components. A unit component held by a shared_ptr
// plugs itself into a host component through SetScript.
class Tkiv2AbstractUnit : public IUnit, public std::enable_shared_from_this<Tkiv2AbstractUnit> {
public:
  // Removes this unit from the old component and adds it to the new one
  // (nullptr: none).
  void SetScript(TKivendaII *value);
  TKivendaII *GetScript() const { return Script_; }

  std::string UnitName() override { return DoUnitName(); }
  std::unique_ptr<TSymbolTable> BuildUnitTable(TSymbolTable *systemTable, TSymbolTable *unitTable) override {
    return DoBuildUnitTable(systemTable, unitTable);
  }
  std::vector<std::string> Dependencies() override { return Dependencies_; }

  virtual std::string DoUnitName() { return UnitName_; }
  virtual std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *unitTable) = 0;

  std::vector<std::string> Dependencies_;
  std::string UnitName_;

private:
  friend class TKivendaII;
  TKivendaII *Script_ = nullptr;
};

// An adapter component: replaces the component's own adapter role and its
// StdOut unit; adapters chain their source filters through NextAdapter.
class Tkiv2Adapter : public Tkiv2AbstractUnit, public IAdapter {
public:
  Tkiv2Adapter() { Dependencies_.push_back("Internal"); }
  std::unique_ptr<TResult> CreateResult() override { return DoCreateResult(); }
  std::string FilterSource(const std::string &text, TMsgs *msgs) override {
    std::string s = DoFilterSource(text, msgs);
    return NextAdapter ? NextAdapter->FilterSource(s, msgs) : s;
  }
  virtual std::string DoFilterSource(const std::string &text, TMsgs *msgs) = 0;
  virtual std::unique_ptr<TResult> DoCreateResult() = 0;

  std::shared_ptr<Tkiv2Adapter> NextAdapter;
};
