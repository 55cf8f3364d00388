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

  // Copies CompilerOptions, MaxDataSize, ScriptPaths, the time-out, the
  // memory and output bounds, the include confinement and MaxRecursionDepth;
  // not Units, Adapter, OnInclude, SystemTable or DialogProvider.
  void Assign(const TConfiguration &source);

  // Every entry is stored ending in '/'.
  void SetScriptPaths(const std::vector<std::string> &paths);
  const std::vector<std::string> &GetScriptPaths() const { return ScriptPaths; }

  // An include text and the name messages give its source: the path of the
  // file read (as found, letter case kept), or the name as the script wrote
  // it for a text OnInclude supplied.
  struct TIncludeSource {
    std::string Text;
    std::string FileName;
  };
  // The text of an include file: OnInclude first, then the file found by
  // FindIncludeDir. Throws std::runtime_error when no file is found
  // ("Couldn't find file "%s" on input paths") or it cannot be read.
  TIncludeSource ReadIncludeSource(const std::string &name) const;
  std::string LoadIncludeSource(const std::string &name) const { return ReadIncludeSource(name).Text; }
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
  std::int32_t TimeoutMs = 0;  // milliseconds; when not 0 it stands for Timeout
  // The most memory a run may hold in its data, strings, objects and kept
  // output (bytes; 0 = no bound): past it the run ends with "Memory limit
  // exceeded", which no handler catches.
  std::uint64_t MaxMemory = 0;
  // The most text a run may print (bytes; 0 = no bound): past it the run ends
  // with "Output limit exceeded".
  std::uint64_t MaxOutput = 0;
  // Includes for scripts nobody vouches for: only names relative to a script
  // path that stay inside it (no absolute names, no ".." leading out), found
  // on the script paths only (not relative to the current directory), and
  // no file larger than MaxIncludeSize bytes (0 = no bound).
  bool ConfineIncludes = false;
  std::uint64_t MaxIncludeSize = 0;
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
