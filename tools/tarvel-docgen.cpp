// tarvel-docgen: writes the reference of every built-in function, procedure,
// type and class (docs/functions.md) from what a compiled program sees: the
// system table and the units of a fresh engine, listed with the same
// signatures the workbench's Function Browser shows. The one-line
// descriptions live in the table below; a registered symbol without one, or a
// description of a symbol that no longer exists, makes the program fail, so
// the reference cannot fall behind the registry unnoticed.
//
//   tarvel-docgen            the reference on standard output
//   tarvel-docgen -o FILE    the reference into FILE
//
// Exit codes: 0 written, 1 the descriptions do not match the registry, 64
// wrong usage, 73 the file cannot be written.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kiv2Comp.h"
#include "symbolview.h"

namespace {

constexpr int ExitOk = 0;
// Returned before any output is opened, so when the notes and the registry disagree, an existing
// reference file keeps its old content.
constexpr int ExitStale = 1;
constexpr int ExitUsage = 64;      // sysexits EX_USAGE
constexpr int ExitCantCreate = 73;  // sysexits EX_CANTCREAT

// The name under which the system table's symbols are listed: it is no unit
// a script can name, but every script sees it.
constexpr std::string_view SystemName = "System";

// One description: the symbol (a unit, "Unit.Name", or "Unit.Class.Member"),
// the topic it is listed under within its unit, and the text.
struct TNote {
  // Matched without regard to the case of A to Z, so two keys must differ by more than case: the
  // lookup map keeps the first entry for a key. The spelling given here is the one printed when
  // the symbol is not registered.
  std::string_view Key;
  // Empty for a unit's own note. Symbols of one topic must stand next to each other within their
  // unit, because a heading is written whenever the topic changes from one row to the next. A
  // class member's topic is not read: its row goes under the class's row.
  std::string_view Topic;
  // Written as it stands, so Markdown such as backticks works. For a symbol it becomes one cell of
  // a table row, so a vertical bar or a line break in it would break the table.
  std::string_view Text;
};

// In the order the reference lists units and topics.
constexpr TNote Notes[] = {
    // System
    {"System", "", "Types, classes and functions every script sees without naming a unit."},
    {"System.Boolean", "Types", "`True` or `False`."},
    {"System.DateTime", "Types",
     "A date and time: days since 30 December 1899 00:00, the fraction is the time of day (0.5 is noon)."},
    {"System.Float", "Types", "A 64-bit floating-point number; `Float(x)` converts an Integer."},
    {"System.Integer", "Types", "A 32-bit signed whole number; a sum, difference or product beyond 32 bits is a Float value."},
    {"System.String", "Types", "A text of 8-bit characters, counted from 1."},
    {"System.Variant", "Types", "Any of the values above; takes the kind of what is assigned."},
    {"System.TObject", "Classes", "The ancestor of every class."},
    {"System.TObject.Create", "Classes", "Creates the object."},
    {"System.TObject.Destroy", "Classes", "Releases the object; override it to clean up, call it through `Free`."},
    {"System.TObject.Free", "Classes", "Destroys the object."},
    {"System.Exception", "Classes", "The ancestor of the exceptions scripts raise and catch."},
    {"System.Exception.Create", "Classes", "Creates an exception carrying the text `Msg`."},
    {"System.Exception.Message", "Classes", "The text of the exception."},
    {"System.EOrlo", "Classes", "An error of host code (a built-in function, a host function, a connector), caught like any exception."},
    {"System.EOrlo.Create", "Classes", "Creates the exception with the name of the host's error class and the text."},
    {"System.EOrlo.ExceptionClass", "Classes", "The name of the host's error class, such as `EConvertError`."},
    {"System.Param", "Run parameters", "The run parameter at `Index` (from 0), an Integer or a String."},
    {"System.ParamStr", "Run parameters", "The run parameter at `Index` (from 0) as text."},
    {"System.ParamCount", "Run parameters", "The number of run parameters."},

    // Internal
    {"Internal", "", "The standard library."},
    {"Internal.Sin", "Mathematics", "The sine of `a`, an angle in radians."},
    {"Internal.Sinh", "Mathematics", "The hyperbolic sine of `a`."},
    {"Internal.Cos", "Mathematics", "The cosine of `a`, an angle in radians."},
    {"Internal.Cosh", "Mathematics", "The hyperbolic cosine of `a`."},
    {"Internal.Tan", "Mathematics", "The tangent of `a`, an angle in radians."},
    {"Internal.Tanh", "Mathematics", "The hyperbolic tangent of `a`."},
    {"Internal.ArcSin", "Mathematics", "The angle in radians whose sine is `v` (-1 to 1)."},
    {"Internal.ArcSinh", "Mathematics", "The inverse hyperbolic sine of `v`."},
    {"Internal.ArcCos", "Mathematics", "The angle in radians whose cosine is `v` (-1 to 1)."},
    {"Internal.ArcCosh", "Mathematics", "The inverse hyperbolic cosine of `v` (1 or more)."},
    {"Internal.ArcTan", "Mathematics", "The angle in radians whose tangent is `v`."},
    {"Internal.ArcTanh", "Mathematics", "The inverse hyperbolic tangent of `v` (between -1 and 1)."},
    {"Internal.Cotan", "Mathematics", "The cotangent of `a`, 1 / tangent."},
    {"Internal.Hypot", "Mathematics", "The length of the vector (x, y): the square root of x² + y²."},
    {"Internal.Abs", "Mathematics", "The absolute value of `v`, always a Float."},
    {"Internal.Exp", "Mathematics", "e to the power `v`."},
    {"Internal.Ln", "Mathematics", "The natural logarithm of `v`."},
    {"Internal.Log2", "Mathematics", "The base-2 logarithm of `v`."},
    {"Internal.Log10", "Mathematics", "The base-10 logarithm of `v`."},
    {"Internal.LogN", "Mathematics", "The logarithm of `x` to the base `n`."},
    {"Internal.Sqrt", "Mathematics", "The square root of `v`."},
    {"Internal.Sqr", "Mathematics", "`v` times `v`."},
    {"Internal.Int", "Mathematics", "`v` without its fractional part, as a Float (toward zero)."},
    {"Internal.Frac", "Mathematics", "The fractional part of `v`, with the sign of `v`."},
    {"Internal.Trunc", "Mathematics", "`v` rounded toward zero, as an Integer."},
    {"Internal.Round", "Mathematics", "`v` rounded to the nearest Integer; halves go to the even neighbour."},
    {"Internal.Power", "Mathematics", "`base` to the power `exponent`; a negative base needs a whole exponent."},
    {"Internal.DegToRad", "Mathematics", "Degrees to radians."},
    {"Internal.RadToDeg", "Mathematics", "Radians to degrees."},
    {"Internal.Max", "Mathematics", "The larger of `v1` and `v2`, as a Float."},
    {"Internal.Min", "Mathematics", "The smaller of `v1` and `v2`, as a Float."},
    {"Internal.Pi", "Mathematics", "π."},
    {"Internal.Random", "Random numbers", "The next pseudo-random number from 0 up to, not including, 1."},
    {"Internal.RandomInt", "Random numbers", "The next pseudo-random whole number from 0 up to `range` - 1."},
    {"Internal.Randomize", "Random numbers", "Seeds the generator from the clock."},
    {"Internal.RandG", "Random numbers", "A normally distributed random number with that mean and standard deviation."},
    {"Internal.RandSeed", "Random numbers", "The generator's seed; the same seed gives the same numbers."},
    {"Internal.SetRandSeed", "Random numbers", "Sets the generator's seed."},
    {"Internal.IntToStr", "Strings", "The decimal text of `i`."},
    {"Internal.StrToInt", "Strings", "The whole number the text `str` holds; an error when it holds none."},
    {"Internal.StrToIntDef", "Strings", "The whole number the text `str` holds, or `def` when it holds none."},
    {"Internal.IntToHex", "Strings", "The hexadecimal text of `v`, upper case, at least `digits` digits."},
    {"Internal.FloatToStr", "Strings", "The text of `f`, up to 15 significant digits."},
    {"Internal.StrToFloat", "Strings", "The number the text `str` holds; an error when it holds none."},
    {"Internal.StrToFloatDef", "Strings", "The number the text `str` holds, or `def` when it holds none."},
    {"Internal.Copy", "Strings", "`len` characters of `str` from position `pos` (fewer at the end of the text)."},
    {"Internal.Delete", "Strings", "Removes `Len` characters from `S` at position `Index`."},
    {"Internal.Insert", "Strings", "Inserts `src` into `S` before position `Index`."},
    {"Internal.LowerCase", "Strings", "`str` with the letters A to Z in lower case."},
    {"Internal.AnsiLowerCase", "Strings", "`str` in lower case by the system's locale."},
    {"Internal.UpperCase", "Strings", "`str` with the letters a to z in upper case."},
    {"Internal.AnsiUpperCase", "Strings", "`str` in upper case by the system's locale."},
    {"Internal.Pos", "Strings", "The position of the first `subStr` in `str`, 0 when there is none."},
    {"Internal.Length", "Strings", "The number of characters of `str`."},
    {"Internal.TrimLeft", "Strings", "`str` without the blanks and control characters at its start."},
    {"Internal.TrimRight", "Strings", "`str` without the blanks and control characters at its end."},
    {"Internal.Trim", "Strings", "`str` without the blanks and control characters at both ends."},
    {"Internal.CompareText", "Strings", "Compares ignoring the case of A to Z: negative, 0 or positive."},
    {"Internal.AnsiCompareText", "Strings", "Compares ignoring case by the system's locale: negative, 0 or positive."},
    {"Internal.CompareStr", "Strings", "Compares character codes: negative, 0 or positive."},
    {"Internal.AnsiCompareStr", "Strings", "Compares by the system's locale: negative, 0 or positive."},
    {"Internal.IsDelimiter", "Strings", "Whether the character of `s` at `index` is one of the characters of `delims`."},
    {"Internal.LastDelimiter", "Strings", "The position of the last character of `s` that is in `delims`, or 0."},
    {"Internal.QuotedStr", "Strings", "`str` in single quotes, with its quotes doubled."},
    {"Internal.Now", "Date and time", "The current date and time."},
    {"Internal.Date", "Date and time", "Today's date, time of day 0."},
    {"Internal.Time", "Date and time", "The current time of day."},
    {"Internal.DateTimeToStr", "Date and time", "The date and, unless it is midnight, the time of `dt` as text."},
    {"Internal.StrToDateTime", "Date and time", "The date and time written in `str`."},
    {"Internal.DateToStr", "Date and time", "The date of `dt` as text."},
    {"Internal.StrToDate", "Date and time", "The date written in `str`."},
    {"Internal.TimeToStr", "Date and time", "The time of day of `dt` as text."},
    {"Internal.StrToTime", "Date and time", "The time of day written in `str`."},
    {"Internal.DayOfWeek", "Date and time", "The day of the week of `dt`: 1 Sunday, 2 Monday, ... 7 Saturday."},
    {"Internal.FormatDateTime", "Date and time", "`dt` written after the pattern `frm` (such as `yyyy-mm-dd hh:nn:ss`)."},
    {"Internal.IsLeapYear", "Date and time", "Whether `year` is a leap year of the Gregorian calendar."},
    {"Internal.IncMonth", "Date and time", "`dt` moved by `nb` months; a day past the month's end becomes its last day."},
    {"Internal.DecodeDate", "Date and time", "Writes the year, month and day of `dt` into `y`, `m` and `d`."},
    {"Internal.EncodeDate", "Date and time", "The date of year `y`, month `m`, day `d`; an error for a date that does not exist."},
    {"Internal.DecodeTime", "Date and time", "Writes the hour, minute, second and millisecond of `dt`."},
    {"Internal.EncodeTime", "Date and time", "The time of day `h`:`m`:`s`.`ms`; an error outside the day."},
    {"Internal.ShowMessage", "Dialogs", "Shows `msg`; tarvel-run writes it as a line of standard output."},
    {"Internal.InputBox", "Dialogs",
     "Asks for a text: the answer, or `aDefault` without one; tarvel-run reads a line of standard input and "
     "shows `aPrompt` on standard error only when the input is a terminal."},
    {"Internal.ErrorDlg", "Dialogs", "Shows `msg` as an error; tarvel-run writes it as a line of standard output."},
    {"Internal.InformationDlg", "Dialogs", "Shows `msg` as information; tarvel-run writes it like ShowMessage."},
    {"Internal.QuestionDlg", "Dialogs",
     "Asks a yes/no question: True for yes; tarvel-run reads a line (`y` or `yes`), prompting as InputBox does."},
    {"Internal.OkCancelDlg", "Dialogs",
     "Asks to confirm: True for OK; tarvel-run reads a line (`ok`), prompting as InputBox does."},

    // StdOut
    {"StdOut", "", "The program's output."},
    {"StdOut.Print", "Output", "Writes `v` as text."},
    {"StdOut.PrintLn", "Output", "Writes `v` as text and ends the line."},
};

// Folds A to Z only and leaves every other byte alone, whatever the locale. Both the keys of the
// notes and the names looked up go through it, which is what makes them comparable:
// "Internal.ArcSin" becomes "internal.arcsin" on both sides.
std::string Lower(std::string_view s) {
  std::string result(s);
  for (char &c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// The declaration as a script would write it: the Function Browser's
// signature after the kind of routine; a class member's name after its
// class's, as in a method's implementation.
std::string Declaration(const TSymbol *sym, const std::string &owner = std::string()) {
  // An owner "TObject" gives "TObject.", while a symbol outside a class has no owner and so gets
  // no stray dot.
  const std::string prefix = owner.empty() ? owner : owner + ".";
  // Classes are dealt with first and ignore the owner. The parent is optional: a class X without
  // one reads "type X = class", and with a parent Y it reads "type X = class(Y)".
  if (const auto *cls = dynamic_cast<const TClassSymbol *>(sym))
    return "type " + cls->Name + " = class" + (cls->Parent ? "(" + cls->Parent->Name + ")" : std::string());
  const auto *func = dynamic_cast<const TFuncSymbol *>(sym);
  // Whatever is neither a class nor a routine, such as a plain type or a property, has no keyword
  // in front; its caption alone follows the owner's prefix.
  if (!func) return prefix + SymbolCaption(sym);
  // This value stands if Kind is none of the four cases below, so the pointer is never left unset.
  const char *kind = "procedure ";
  switch (func->Kind) {
    case fkFunction: kind = "function "; break;
    case fkProcedure: kind = "procedure "; break;
    case fkConstructor: kind = "constructor "; break;
    case fkDestructor: kind = "destructor "; break;
  }
  // Only a method can carry the class flag, hence the second cast. The result has the form "class
  // function Owner.Name". The std::string around the first word is needed because two character
  // pointers cannot be joined with +.
  if (auto *method = dynamic_cast<const TMethodSymbol *>(func); method && method->IsClassMethod)
    return std::string("class ") + kind + prefix + Signature(sym);
  return kind + prefix + Signature(sym);
}

// Writes the reference and checks it against the notes.
class TReferenceWriter {
public:
  // Indexes the notes by folded key. The map holds pointers into the constant table, which lives
  // as long as the program, so they stay valid. The stream is kept by reference and must outlive
  // the writer.
  explicit TReferenceWriter(std::ostream &out) : Out(out) {
    for (const TNote &note : Notes) ByKey.emplace(Lower(note.Key), &note);
  }

  // Writes one unit's section: heading, text, then one table per topic. It also marks the notes it
  // uses, the unit's own note included, and Problems relies on that. A symbol without a note is
  // left out here without a word; Problems is what reports it.
  void WriteUnit(std::string_view unit, const TSymbolTable &table) {
    // This is the only lookup of a unit's bare name. Problems looks up symbols and members but not
    // units, so if it ran without this call first, it would list "System" as described but not
    // registered.
    const TNote *unitNote = Find(std::string(unit));
    Out << "\n## " << unit << "\n\n" << (unitNote ? unitNote->Text : std::string_view()) << "\n";
    // Symbols in the order of their notes, which keep each topic together.
    std::vector<std::pair<std::size_t, const TSymbol *>> entries;
    // Pairs each symbol with the position of its note. Find returns a pointer into Notes, so
    // subtracting the start of the table gives the index: System.Boolean is 1 and System.Variant
    // is 6, as the unit's own note takes 0.
    for (std::int32_t i = 0; i < table.Count(); ++i) {
      const TSymbol *sym = table.GetSymbol(i);
      if (const TNote *note = Find(std::string(unit) + "." + sym->Name))
        entries.emplace_back(static_cast<std::size_t>(note - Notes), sym);
    }
    // Puts the rows in the order of the notes, whatever order the symbol table has. If the table
    // held Variant (6) before Boolean (1), Boolean would still be listed first. This orders
    // symbols inside one unit; the order of the units is set by the caller.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // Starts empty, so the first symbol with a topic opens a heading and a table. Being local, it
    // also makes every unit begin with a heading of its own, even if the previous unit ended on a
    // topic of the same name.
    std::string_view topic;
    for (const auto &[index, sym] : entries) {
      const TNote &note = Notes[index];
      // Each change of topic starts a new Markdown table with its own header. Going from
      // System.Variant to System.TObject, for example, changes "Types" to "Classes" and so ends
      // one table and begins the next.
      if (note.Topic != topic) {
        topic = note.Topic;
        Out << "\n### " << topic << "\n\n| Declaration | Description |\n|---|---|\n";
      }
      Row(Declaration(sym), note.Text);
      // The members go straight after the class, before the next symbol can open another topic, so
      // they land in the same table as the class.
      if (const auto *cls = dynamic_cast<const TClassSymbol *>(sym)) WriteMembers(unit, *cls);
    }
  }

  // Registry symbols without a note and notes without a symbol.
  std::vector<std::string> Problems(const std::vector<std::pair<std::string, const TSymbolTable *>> &units) {
    // Call this after WriteUnit has run for every unit in the list, because the last loop reads
    // the marks left by those lookups as well as by the ones made here. An empty result means that
    // notes and registry match.
    std::vector<std::string> problems;
    for (const auto &[unit, table] : units)
      for (std::int32_t i = 0; i < table->Count(); ++i) {
        const TSymbol *sym = table->GetSymbol(i);
        // The lookup does two jobs: it tells whether a note exists and, if so, marks it as used
        // for the last loop.
        if (!Find(unit + "." + sym->Name)) problems.push_back(unit + "." + sym->Name + " has no description");
        // Goes through the class's member table itself and not through ListRows, as WriteMembers
        // does, so the check does not depend on which rows that listing gives.
        if (const auto *cls = dynamic_cast<const TClassSymbol *>(sym))
          for (std::int32_t m = 0; m < cls->Members->Count(); ++m) {
            // Members have three-part keys, such as "System.TObject.Free".
            const std::string key = unit + "." + cls->Name + "." + cls->Members->GetSymbol(m)->Name;
            if (!Find(key)) problems.push_back(key + " has no description");
          }
      }
    // Any note that no lookup has reached names something the registry lacks. A renamed symbol
    // therefore shows up twice: if Sin became Sine, "Internal.Sine has no description" comes from
    // the loop above and "Internal.Sin is described but not registered" from this one.
    for (const TNote &note : Notes)
      if (!Used.count(Lower(note.Key)))
        problems.push_back(std::string(note.Key) + " is described but not registered");
    return problems;
  }

private:
  // Returns the note for a key in any case, or null when there is none. It is more than a lookup:
  // a hit is recorded in Used, so an extra call made for some other purpose would hide a stale
  // note from Problems.
  const TNote *Find(const std::string &key) {
    auto it = ByKey.find(Lower(key));
    if (it == ByKey.end()) return nullptr;
    // Stores the folded key, the same form Problems tests for. Used is a set, so finding a note
    // several times, as happens when writing and then checking, changes nothing.
    Used.insert(it->first);
    return it->second;
  }

  // The declaration is shown as code, while the text is left as Markdown. Neither is escaped.
  void Row(const std::string &declaration, std::string_view text) {
    Out << "| `" << declaration << "` | " << text << " |\n";
  }

  // The class's own members, in declaration order, under the class's row.
  void WriteMembers(std::string_view unit, const TClassSymbol &cls) {
    // Rows come in the order ListRows gives, not sorted by note as a unit's symbols are, so moving
    // a member's note within the table does not move its row.
    for (const TSymbolRow &row : ListRows(cls.Members.get(), &cls)) {
      const TNote *note = Find(std::string(unit) + "." + cls.Name + "." + row.Sym->Name);
      // Skipped here and reported by Problems, which then keeps the whole reference from being
      // written.
      if (!note) continue;
      // Passing the class's name puts it before the member's, so that Free of TObject is listed as
      // TObject.Free and rows of different classes can be told apart.
      Row(Declaration(row.Sym, cls.Name), note->Text);
    }
  }

  std::ostream &Out;
  std::map<std::string, const TNote *> ByKey;
  // Folded keys of the notes found at least once, filled by Find through both the writing and the
  // checking pass.
  std::set<std::string> Used;
};

// Holds the document's only first-level heading; units follow at the second level and topics at
// the third. It ends with a single line break, and the one WriteUnit begins with makes the blank
// line before the first unit.
const char *const Preamble =
    "# Built-in functions\n"
    "\n"
    "Every function, procedure, type and class a script can use without declaring\n"
    "it, grouped by the unit that brings it. A unit's name also qualifies its\n"
    "symbols (`Internal.Copy`), which reaches them when the script hides the\n"
    "name with a declaration of its own. The declarations show the parameters\n"
    "(`var` before a parameter the routine writes to) and the result type.\n"
    "Functions without parameters are called without parentheses (`Pi`, `Now`).\n"
    "\n"
    "This file is generated by `tarvel-docgen` from the function registry;\n"
    "after a change to the registry, run `cmake --build build --target functions-doc`.\n"
    "A test fails while the file is out of date.\n";

}  // namespace

// Collects the units, builds the whole reference in memory, checks it, and only then writes it
// out. Wrong usage is turned away before the engine is created.
int main(int argc, char **argv) {
  std::string outputFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A final "-o" with no name after it fails this test and gets the usage message, like any
    // unknown argument. When the option is repeated, the last name counts.
    if (arg == "-o" && i + 1 < argc) {
      outputFile = argv[++i];
    } else {
      std::cerr << "Usage: tarvel-docgen [-o FILE]\n";
      return ExitUsage;
    }
  }

  // The engine and the program must both stay alive until the checks are done, since the list of
  // units below holds plain pointers to their symbol tables.
  TKivendaII engine;
  // An empty script declares nothing itself, so no symbol of a script's own can get into the
  // reference.
  std::unique_ptr<TProgram> prog = engine.Compile(std::string());
  // The system table is not among the program's unit symbols, so it is added by hand under its
  // made-up name. Being first in the list, it becomes the first section.
  std::vector<std::pair<std::string, const TSymbolTable *>> units = {
      {std::string(SystemName), engine.Config().SystemTable.get()}};
  // Only unit symbols are taken from the program's table, and their order there is the order of
  // the sections after System.
  for (std::int32_t i = 0; i < prog->Table->Count(); ++i)
    if (const auto *unit = dynamic_cast<const TUnitSymbol *>(prog->Table->GetSymbol(i)))
      units.emplace_back(unit->Name, unit->Table);

  // The text is gathered here first because the problems are known only after all units have been
  // written; nothing half-checked reaches standard output or the file.
  std::ostringstream text;
  text << Preamble;
  TReferenceWriter writer(text);
  // Has to cover the same units as the check below, and come before it, so that each unit's own
  // note counts as used.
  for (const auto &[name, table] : units) writer.WriteUnit(name, *table);
  // All problems are listed at once, one per line on standard error, so one run shows everything
  // that has to be changed in the notes.
  if (std::vector<std::string> problems = writer.Problems(units); !problems.empty()) {
    for (const std::string &p : problems) std::cerr << "tarvel-docgen: " << p << '\n';
    return ExitStale;
  }

  if (outputFile.empty()) {
    std::cout << text.str();
    return ExitOk;
  }
  // Binary mode keeps line ends as a single line feed on every platform; in text mode Windows
  // would write a carriage return before each, and the file would differ by where it was
  // generated.
  std::ofstream out(outputFile, std::ios::binary);
  out << text.str();
  // One test covers every failure: a file that did not open leaves the stream in a failed state,
  // which the write and the flush keep, and a write error that shows only when the buffer is
  // emptied, such as a full disk, is caught by flushing here.
  if (!out.flush()) {
    std::cerr << "tarvel-docgen: cannot write \"" << outputFile << "\"\n";
    return ExitCantCreate;
  }
  return ExitOk;
}
