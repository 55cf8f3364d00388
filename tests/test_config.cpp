// The configuration (options, script paths, units, include files) and the
// system table of built-in types, classes and functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv2Comp.h"
#include "kiv2CompilerConfig.h"
#include "program_runs.h"

namespace fs = std::filesystem;

namespace {

// A unit with no symbols of its own and no dependencies, enough for tests that look only at which
// units a configuration lists. Its table has the system table as parent.
class TNamedUnit : public IUnit {
public:
  explicit TNamedUnit(std::string name) : Name(std::move(name)) {}
  std::string UnitName() override { return Name; }
  std::unique_ptr<TSymbolTable> BuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    return std::make_unique<TSymbolTable>(systemTable, nullptr);
  }
  std::vector<std::string> Dependencies() override { return {}; }
  std::string Name;
};

std::vector<std::string> UnitNames(const TConfiguration &c) {
  std::vector<std::string> names;
  for (const auto &u : c.Units) names.push_back(u.first);
  return names;
}

// Turns an expected exception into text that can be compared. The marker returned when nothing is
// thrown makes a missing error readable in the failure output; exceptions not derived from
// std::runtime_error pass through to the test framework.
std::string ErrorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "<no error>";
}

// Looks only in the given table, not in its parents. The result is null both when the name is
// absent and when the symbol has another type, so callers assert on it before using it.
template <class T>
T *Sym(TSymbolTable *t, const char *name) {
  return dynamic_cast<T *>(t->LookupHere(name));
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings and units

TEST(ConfigSettings, FreshConfiguration) {
  TConfiguration c;
  EXPECT_EQ(UnitNames(c), (std::vector<std::string>{"Internal"}));
  // Compares pointers: the configuration must hold the very object InternalUnit() returns, not an
  // equal one. The cast is there to compare both as IUnit pointers.
  EXPECT_EQ(c.Units[0].second, std::static_pointer_cast<IUnit>(InternalUnit()));
  EXPECT_TRUE(c.CompilerOptions.Empty());
  EXPECT_EQ(c.MaxDataSize, 0);
  EXPECT_EQ(c.Timeout, 0);
  EXPECT_TRUE(c.GetScriptPaths().empty());
  EXPECT_FALSE(c.OnInclude);
  ASSERT_NE(c.SystemTable, nullptr);
  EXPECT_EQ(c.SystemTable->ParentCount(), 0);
  EXPECT_EQ(c.SystemTable->AddrGen, nullptr);
}

TEST(ConfigSettings, ScriptPathsEndInOneSlash) {
  TConfiguration c;
  // A slash is added only where the path does not already end in one: "lib" becomes "lib/", the
  // empty path becomes "/", and "a//" keeps both of its slashes.
  c.SetScriptPaths({"lib", "/usr/inc/", "", "a//"});
  EXPECT_EQ(c.GetScriptPaths(), (std::vector<std::string>{"lib/", "/usr/inc/", "/", "a//"}));
  // Setting the paths replaces the former list, so an empty list clears it.
  c.SetScriptPaths({});
  EXPECT_TRUE(c.GetScriptPaths().empty());
}

TEST(ConfigSettings, AssignCopiesSettingsButNotUnits) {
  TConfiguration source, target;
  source.Timeout = 7;
  source.MaxDataSize = 4096;
  source.CompilerOptions.Include(TCompilerOption::coOptimize);
  source.SetScriptPaths({"inc"});
  source.AddUnit(std::make_shared<TNamedUnit>("Extra"));
  source.OnInclude = [](const std::string &, std::string &text) { text = "x"; };
  // Timeout, data size, options and script paths are taken over. The unit list, the include
  // handler and the system table remain the target's own, which is why "Extra" must not turn up
  // below.
  target.Assign(source);
  EXPECT_EQ(target.Timeout, 7);
  EXPECT_EQ(target.MaxDataSize, 4096);
  EXPECT_TRUE(target.CompilerOptions.Contains(TCompilerOption::coOptimize));
  EXPECT_EQ(target.GetScriptPaths(), (std::vector<std::string>{"inc/"}));
  EXPECT_EQ(UnitNames(target), (std::vector<std::string>{"Internal"}));
  EXPECT_FALSE(target.OnInclude);
  EXPECT_NE(target.SystemTable.get(), source.SystemTable.get());
}

TEST(ConfigSettings, AddAndRemoveUnits) {
  TConfiguration c;
  auto a = std::make_shared<TNamedUnit>("A");
  auto b = std::make_shared<TNamedUnit>("B");
  c.AddUnit(a);
  c.AddUnit(b);
  EXPECT_EQ(UnitNames(c), (std::vector<std::string>{"Internal", "A", "B"}));
  EXPECT_TRUE(c.RemoveUnit(a));
  // The second removal finds nothing and reports that by returning false; the list is unchanged by
  // it.
  EXPECT_FALSE(c.RemoveUnit(a));
  EXPECT_EQ(UnitNames(c), (std::vector<std::string>{"Internal", "B"}));
}

// ---------------------------------------------------------------------------
// Include files

namespace {

// A scratch directory that is also the current directory while it exists.
class ConfigInclude : public ::testing::Test {
protected:
  // The current directory belongs to the whole process, so it is saved here and put back in
  // TearDown. Include names are resolved against "cwd", which is kept apart from p1 and p2 so that
  // a match there cannot be mistaken for one on a script path.
  void SetUp() override {
    Saved = fs::current_path();
    Root = fs::temp_directory_path() / ("kiv2_config_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(Root / "cwd");
    fs::create_directories(Root / "p1");
    fs::create_directories(Root / "p2");
    fs::current_path(Root / "cwd");
  }
  void TearDown() override {
    // The current directory is left before the tree that contains it is removed, and later tests
    // start from where they expect to be.
    fs::current_path(Saved);
    fs::remove_all(Root);
  }
  // Ends in a slash because FindIncludeDir returns a script path in its stored form, with the
  // slash added.
  std::string Dir(const char *sub) { return (Root / sub).string() + "/"; }

  fs::path Saved, Root;
};

}  // namespace

TEST_F(ConfigInclude, SearchOrder) {
  TConfiguration c;
  c.SetScriptPaths({(Root / "p1").string(), (Root / "p2").string()});
  // The same name gets a different text in each place, so the text loaded tells which directory
  // won. "both.inc" sets the current directory against p2, "first.inc" sets p1 against p2, and
  // "second.inc" can be found only by going on to the last path.
  WriteFile(Root / "cwd" / "both.inc", "from cwd");
  WriteFile(Root / "p2" / "both.inc", "from p2");
  WriteFile(Root / "p1" / "first.inc", "from p1");
  WriteFile(Root / "p2" / "first.inc", "from p2");
  // The byte E9 followed by a carriage return is not valid UTF-8, and the line ends in CR LF; both
  // must come back unchanged, so loading may neither convert the encoding nor the line ends.
  WriteFile(Root / "p2" / "second.inc", "bytes \xE9\r\nline 2");

  struct TCase {
    std::string Name, Dir, Text;
  };
  // Dir is empty when the name could be opened as written, and otherwise the script path that has
  // to be put before it.
  const TCase cases[] = {
      {"both.inc", "", "from cwd"},  // as written (relative to the current directory) comes first
      {"first.inc", Dir("p1"), "from p1"},
      {"second.inc", Dir("p2"), "bytes \xE9\r\nline 2"},
      {(Root / "p1" / "first.inc").string(), "", "from p1"},  // absolute name
  };
  for (const TCase &tc : cases) {
    EXPECT_EQ(c.FindIncludeDir(tc.Name), tc.Dir) << tc.Name;
    EXPECT_EQ(c.LoadIncludeSource(tc.Name), tc.Text) << tc.Name;
  }
  EXPECT_EQ(ErrorOf([&] { c.FindIncludeDir("missing.inc"); }), "Couldn't find file \"missing.inc\" on input paths");
  EXPECT_EQ(ErrorOf([&] { c.LoadIncludeSource("missing.inc"); }), "Couldn't find file \"missing.inc\" on input paths");
  // A directory of that name is not a file.
  fs::create_directories(Root / "p1" / "sub.inc");
  EXPECT_EQ(ErrorOf([&] { c.FindIncludeDir("sub.inc"); }), "Couldn't find file \"sub.inc\" on input paths");
}

TEST_F(ConfigInclude, IncludeEventComesFirst) {
  TConfiguration c;
  WriteFile(Root / "cwd" / "b.inc", "file text");
  std::vector<std::string> asked;
  // The handler is asked first on each load and receives an empty text. Leaving it empty means it
  // has nothing to supply, and the search on disk follows; for "c.inc" that search fails as well,
  // giving the usual error.
  c.OnInclude = [&](const std::string &name, std::string &text) {
    asked.push_back(name);
    EXPECT_TRUE(text.empty());
    if (name == "a.inc") text = "supplied";
  };
  EXPECT_EQ(c.LoadIncludeSource("a.inc"), "supplied");  // no such file: no file access
  EXPECT_EQ(c.LoadIncludeSource("b.inc"), "file text");  // empty text: the default search
  EXPECT_EQ(ErrorOf([&] { c.LoadIncludeSource("c.inc"); }), "Couldn't find file \"c.inc\" on input paths");
  // One entry per load shows that the handler is asked exactly once, also when the file search
  // then fails.
  EXPECT_EQ(asked, (std::vector<std::string>{"a.inc", "b.inc", "c.inc"}));
}

// ---------------------------------------------------------------------------
// The system table

TEST(ConfigSystemTable, SymbolsInOrder) {
  TConfiguration c;
  TSymbolTable *t = c.SystemTable.get();
  std::vector<std::string> names;
  for (int i = 0; i < t->Count(); ++i) names.push_back(t->GetSymbol(i)->Name);
  // The order is part of what is checked: base types first, then the classes with each ancestor
  // before its descendant, then the functions.
  EXPECT_EQ(names, (std::vector<std::string>{"Boolean", "DateTime", "Float", "Integer", "String", "Variant", "TObject",
                                             "Exception", "EOrlo", "Param", "ParamStr", "ParamCount"}));

  struct TBase {
    const char *Name;
    std::int32_t Id;
    TVarKind Kind;
  };
  // Kind is how the default value is stored, which need not match the type's name: the default
  // Integer is a zero of kind Byte, and a Variant starts out Empty.
  const TBase bases[] = {
      {"Boolean", btBoolean, TVarKind::Boolean}, {"DateTime", btDateTime, TVarKind::Date},
      {"Float", btFloat, TVarKind::Float},       {"Integer", btInteger, TVarKind::Byte},
      {"String", btString, TVarKind::String},    {"Variant", btVariant, TVarKind::Empty},
  };
  for (const TBase &b : bases) {
    auto *sym = Sym<TBaseSymbol>(t, b.Name);
    ASSERT_NE(sym, nullptr) << b.Name;
    EXPECT_EQ(sym->Id, b.Id) << b.Name;
    EXPECT_EQ(sym->Size, 1) << b.Name;
    EXPECT_EQ(sym->Default.Kind(), b.Kind) << b.Name;
    // Empty and String defaults are left out of the numeric check; the string's default is
    // compared as text after the loop.
    if (b.Kind != TVarKind::Empty && b.Kind != TVarKind::String) {
      EXPECT_EQ(sym->Default.ToFloat(), 0.0) << b.Name;
    }
  }
  EXPECT_EQ(Sym<TBaseSymbol>(t, "String")->Default.ToString(), "");
  EXPECT_FALSE(Sym<TBaseSymbol>(t, "Boolean")->Default.ToBoolean());

  struct TFunc {
    const char *Name, *Display, *Declaration;
  };
  // The display name gives parameter types only, while the declaration also has the parameter
  // names. A function without parameters shows no parentheses in either.
  const TFunc funcs[] = {
      {"Param", "Param(Integer): Variant", "function Param(Index: Integer): Variant"},
      {"ParamStr", "ParamStr(Integer): String", "function ParamStr(Index: Integer): String"},
      {"ParamCount", "ParamCount: Integer", "function ParamCount: Integer"},
  };
  for (const TFunc &f : funcs) {
    auto *sym = Sym<TFuncSymbol>(t, f.Name);
    ASSERT_NE(sym, nullptr) << f.Name;
    EXPECT_EQ(sym->DisplayName(), f.Display);
    EXPECT_EQ(sym->DeclarationText(), f.Declaration);
    EXPECT_NE(sym->ExecutableRef, nullptr);
    EXPECT_EQ(sym->Level, 1);
  }
  EXPECT_NO_THROW(t->ResolveAll());
}

TEST(ConfigSystemTable, BuiltInClasses) {
  TConfiguration c;
  TSymbolTable *t = c.SystemTable.get();
  auto *object = Sym<TClassSymbol>(t, "TObject");
  auto *exception = Sym<TClassSymbol>(t, "Exception");
  auto *orlo = Sym<TClassSymbol>(t, "EOrlo");
  ASSERT_TRUE(object && exception && orlo);

  EXPECT_EQ(object->Parent, nullptr);
  EXPECT_EQ(exception->Parent, object);
  EXPECT_EQ(orlo->Parent, exception);
  // The cells include the inherited ones: TObject has none, Exception adds Message for 1, and
  // EOrlo adds ExceptionClass for 2. The field offsets checked at the end follow from this, 0 and
  // 1.
  EXPECT_EQ(object->InstanceCells, 0);
  EXPECT_EQ(exception->InstanceCells, 1);
  EXPECT_EQ(orlo->InstanceCells, 2);
  EXPECT_FALSE(object->IsAbstract || exception->IsAbstract || orlo->IsAbstract);

  // A declaration lists only the members the class adds itself and names its ancestor in
  // parentheses, so Message does not reappear under EOrlo. Lines are separated by CR LF.
  EXPECT_EQ(object->DeclarationText(),
            "TObject = class\r\n   constructor Create;\r\n   destructor Destroy;\r\n   procedure Free;\r\nend");
  EXPECT_EQ(exception->DeclarationText(),
            "Exception = class (TObject)\r\n   Message: String;\r\n   constructor Create(Msg: String);\r\nend");
  EXPECT_EQ(orlo->DeclarationText(),
            "EOrlo = class (Exception)\r\n   ExceptionClass: String;\r\n"
            "   constructor Create(Cls: String; Msg: String);\r\nend");

  auto *create = Sym<TMethodSymbol>(object->Members.get(), "Create");
  auto *destroy = Sym<TMethodSymbol>(object->Members.get(), "Destroy");
  auto *freeMethod = Sym<TMethodSymbol>(object->Members.get(), "Free");
  ASSERT_TRUE(create && destroy && freeMethod);
  EXPECT_EQ(create->Kind, fkConstructor);
  EXPECT_FALSE(create->IsVirtual);
  EXPECT_EQ(destroy->Kind, fkDestructor);
  // Of the three methods only the destructor is virtual. Free is not, yet it must reach a
  // descendant's Destroy, which the run-time test further down demonstrates.
  EXPECT_TRUE(destroy->IsVirtual);
  EXPECT_EQ(freeMethod->Kind, fkProcedure);
  EXPECT_FALSE(freeMethod->IsVirtual);
  for (TMethodSymbol *m : {create, destroy, freeMethod}) {
    EXPECT_NE(m->ExecutableRef, nullptr) << m->Name;
    EXPECT_EQ(m->DeclaringClass, object);
  }

  auto *excCreate = Sym<TMethodSymbol>(exception->Members.get(), "Create");
  auto *orloCreate = Sym<TMethodSymbol>(orlo->Members.get(), "Create");
  ASSERT_TRUE(excCreate && orloCreate);
  // Create is not virtual, so a descendant's Create hides the inherited one instead of overriding
  // it. ParentMethod still links each to the next one up: EOrlo to Exception to TObject.
  EXPECT_TRUE(excCreate->HidesInherited);
  EXPECT_EQ(excCreate->ParentMethod, create);
  EXPECT_EQ(orloCreate->ParentMethod, excCreate);
  EXPECT_EQ(orloCreate->ParamAt(0)->Name, "Cls");
  EXPECT_EQ(orloCreate->ParamAt(1)->Name, "Msg");
  // Destroy is reached virtually from every built-in class.
  EXPECT_EQ(orlo->ResolveVirtualMethod("destroy"), destroy);
  // Message is declared in Exception but found through EOrlo's members, so this Lookup continues
  // into the ancestors, unlike the LookupHere used by Sym.
  EXPECT_EQ(static_cast<TFieldSymbol *>(orlo->Members->Lookup("Message"))->Offset, 0);
  EXPECT_EQ(static_cast<TFieldSymbol *>(orlo->Members->Lookup("ExceptionClass"))->Offset, 1);
  EXPECT_NO_THROW(object->Resolve());
  EXPECT_NO_THROW(orlo->Resolve());
}

// ---------------------------------------------------------------------------
// The built-in methods and functions at run time

namespace {

// Compiles and runs a script; returns its output followed by every message.
std::string RunScript(const std::string &source, const TData &parameters = {}) {
  // Each call gets a fresh engine, so nothing carries over between scripts. As messages are
  // appended to the output, a test that expects only printed text also proves that there were
  // none. They end in a bare line feed, whereas PrintLn ends its lines in CR LF.
  TKivendaII engine;
  const TScriptRun run = CompileAndRun(engine, source, parameters);
  std::string text = run.Output;
  for (const std::string &line : run.Messages) text += line + "\n";
  return text;
}

}  // namespace

TEST(ConfigBuiltIns, ExceptionConstructorsAndFree) {
  struct TCase {
    const char *Source, *Output;
  };
  // In the last case Free on nil prints nothing and raises nothing. Then o, declared as TObject,
  // refers to a TA, and its Free runs TA's destructor.
  const TCase cases[] = {
      {"var e: Exception; e := Exception.Create('boom'); PrintLn(e.Message);", "boom\r\n"},
      {"var e: EOrlo; e := EOrlo.Create('EConvertError', 'bad'); PrintLn(e.ExceptionClass); PrintLn(e.Message);",
       "EConvertError\r\nbad\r\n"},
      {"type TA = class destructor Destroy; override; end;\n"
       "destructor TA.Destroy; begin PrintLn('A.Destroy'); end;\n"
       "var a: TA; var o: TObject;\n"
       "o := nil; o.Free; a := TA.Create; o := a; o.Free; PrintLn('done');",
       "A.Destroy\r\ndone\r\n"},
  };
  for (const TCase &tc : cases) EXPECT_EQ(RunScript(tc.Source), tc.Output) << tc.Source;
}

TEST(ConfigBuiltIns, RunParameters) {
  // Covers the main program and a procedure, then an index past the end and a negative one. One
  // handler names Exception and the other EOrlo, so both must catch the range error.
  const char *source =
      "procedure P; begin PrintLn(ParamCount); PrintLn(ParamStr(1)); end;\n"
      "PrintLn(Param(0) + 1); PrintLn(ParamStr(0)); P;\n"
      "try PrintLn(Param(2)); except on e: Exception do PrintLn(e.Message); end;\n"
      "try PrintLn(ParamStr(-1)); except on e: EOrlo do PrintLn(e.Message); end;";
  // The integer 10 remains a number for Param, giving 10 + 1 = 11, and becomes the text "10" for
  // ParamStr. Two parameters make the valid range 0..1.
  EXPECT_EQ(RunScript(source, TData{Variant(std::int32_t{10}), Variant("a")}),
            "11\r\n10\r\n2\r\na\r\n"
            "Parameter index 2 out of range (0..1)\r\nParameter index -1 out of range (0..1)\r\n");
  EXPECT_EQ(RunScript("procedure P; begin PrintLn(ParamCount); end; PrintLn(ParamCount); P;"), "0\r\n0\r\n");
  // Without parameters any index is out of range; uncaught, it ends the run.
  std::string out = RunScript("PrintLn('before'); PrintLn(ParamStr(0)); PrintLn('after');");
  // With a count of 0 the upper bound is 0 - 1 = -1. Searching backwards from position 0 can match
  // only at the start, so this tests a prefix and leaves the rest of the message open. It also
  // shows that text printed before the failure is kept.
  EXPECT_EQ(out.rfind("before\r\nRuntime Error: Parameter index 0 out of range (0..-1) [line: 1", 0), 0u) << out;
  EXPECT_EQ(out.find("after"), std::string::npos) << out;
}
