// kiv2Host: script functions and globals reached from the host by name,
// outside host functions as well as inside them:
//
//   std::unique_ptr<TProgram> prog = engine.Compile(text);
//   prog->Execute();
//   Variant fib = prog->Call("Fib", {30});      // one call, the name looked up
//   TScriptFunction f = prog->Function("Fib");  // looked up once ...
//   Variant a = f(20), b = f(21);               // ... called many times
//   prog->Global("count") = 5;                  // a global, read and written
//   std::int32_t n = prog->Global("count").Get().ToInteger();
//
// Between runs they see the globals the last run left; before the first run
// the globals are initialised for them. They run on the calling thread, which
// must be the only one using the program at the time (see TProgram).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kiv2Variant.h"

class TProgram;
class TFuncSymbol;
struct TRunControl;

// A script function or procedure of one program, resolved once. Using it
// after its program was freed throws std::logic_error.
class TScriptFunction {
public:
  // f(30), f("a", 2.5): the arguments as Variants; the result (empty for a
  // procedure).
  template <class... A>
  Variant operator()(A &&...args) const {
    return CallWith({Variant(std::forward<A>(args))...});
  }
  Variant CallWith(const std::vector<Variant> &args) const;

private:
  friend class TProgram;
  TScriptFunction(TProgram *prog, TFuncSymbol *func);
  TProgram *Prog;
  TFuncSymbol *Func;
  std::shared_ptr<TRunControl> Control;
};

// A global variable (or constant) of one program, by name. Assigning a
// Variant writes it; Get reads it.
class TGlobal {
public:
  TGlobal(const TGlobal &) = default;
  Variant Get() const;
  void Set(const Variant &value) const;
  operator Variant() const { return Get(); }
  const TGlobal &operator=(const Variant &value) const {
    Set(value);
    return *this;
  }
  const TGlobal &operator=(const TGlobal &other) const { return *this = other.Get(); }

private:
  friend class TProgram;
  TGlobal(TProgram *prog, std::string name);
  TProgram *Prog;
  std::string Name;
  std::shared_ptr<TRunControl> Control;
};
