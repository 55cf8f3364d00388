// kiv2CompilerConfig: what a compilation takes from its host besides the
// script text (options, limits, include search, units, adapter), and the
// system table of built-in types, classes and functions every program sees.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kiv2Exprs.h"
#include "kiv2Functions.h"
#include "kiv2Symbols.h"

class IDialogProvider;

enum class TCompilerOption : std::uint8_t { coOptimize };

struct TCompilerOptions {
  bool Optimize = false;  // coOptimize
  bool Contains(TCompilerOption o) const { return o == TCompilerOption::coOptimize && Optimize; }
  void Include(TCompilerOption o) { if (o == TCompilerOption::coOptimize) Optimize = true; }
  void Exclude(TCompilerOption o) { if (o == TCompilerOption::coOptimize) Optimize = false; }
  bool Empty() const { return !Optimize; }
};

// Supplies the text of an include file: stores it into scriptSource. An empty
// text means "not supplied": the file is then searched on the script paths.
using TIncludeEvent = std::function<void(const std::string &scriptName, std::string &scriptSource)>;

class TConfiguration {
public:
  TConfiguration();  // builds the system table; Units starts with "Internal"
  ~TConfiguration();
  TConfiguration(const TConfiguration &) = delete;
  TConfiguration &operator=(const TConfiguration &) = delete;

  // Copies CompilerOptions, MaxDataSize, ScriptPaths, Timeout and
  // MaxRecursionDepth; not Units, Adapter, OnInclude, SystemTable or
  // DialogProvider.
  void Assign(const TConfiguration &source);

  // Every entry is stored ending in '/'.
  void SetScriptPaths(const std::vector<std::string> &paths);
  const std::vector<std::string> &GetScriptPaths() const { return ScriptPaths; }

  // The text of an include file: OnInclude first, then the file found by
  // FindIncludeDir. Throws std::runtime_error when no file is found
  // ("Couldn't find file "%s" on input paths") or it cannot be read.
  std::string LoadIncludeSource(const std::string &name) const;
  // "" when the name exists as written, else the first script path that holds
  // it; std::nullopt-like failure reported by throwing as above.
  std::string FindIncludeDir(const std::string &name) const;

  // Unit list operations (name -> unit, in order).
  void AddUnit(IUnitPtr unit);
  bool RemoveUnit(const IUnitPtr &unit);

  std::int32_t MaxDataSize = 0;  // bytes; 0 = no limit
  TCompilerOptions CompilerOptions;
  IAdapterPtr Adapter;
  std::vector<std::pair<std::string, IUnitPtr>> Units;
  // Shared with every program compiled with this configuration, so that a
  // program may outlive its component.
  std::shared_ptr<TSymbolTable> SystemTable;
  std::int32_t Timeout = 0;  // seconds; 0 = none
  // Nested script calls a run may make before it stops with "Maximal
  // recursion depth exceeded". The native stack is no limit: a run that
  // needs more than its thread has goes on on extra stack segments.
  std::int32_t MaxRecursionDepth = TProgram::MaxCallDepth;
  TIncludeEvent OnInclude;
  // Handed to every program compiled with this configuration.
  IDialogProvider *DialogProvider = nullptr;

private:
  std::vector<std::string> ScriptPaths;
};

// Fills a system table: the six base types, TObject, Exception, EOrlo,
// Param, ParamStr, ParamCount.
void BuildSystemTable(TSymbolTable *systemTable);
