// The message list: display lines of every message kind, flags, stops, source
// file registration, the exception family and the message formatter.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kiv2Errors.h"

namespace {

// Exercises the message list and the helpers around it. Tests that need a TMsgs build their own,
// register source texts first so that places can point to them, add messages, and then read back
// display lines, flags and order. Others check how source names are normalised and matched, what
// the exceptions carry, and how Format fills its placeholders. The position table tests encode
// places into compact ids and expect decoding to give back the same places.
struct TDisplayCase {
  const char *Name;
  std::function<void(TMsgs &, TSourceFile *main, TSourceFile *include)> Add;
  std::string Expected;
};

TEST(Msgs, DisplayLines) {
  // The normalised name is absolute and so depends on the working directory; it has to be computed
  // at run time for the expected texts.
  const std::string incName = TMsgs::NormalizeFileName("Lib/Util.INC");
  // The file of the place decides the end of the line: the main module and a null file show only
  // line and column, an include also shows its name. The percent signs must come out untouched, so
  // a message text must not itself be used as a format.
  const std::vector<TDisplayCase> cases = {
      {"info", [](TMsgs &m, TSourceFile *, TSourceFile *) { m.AddInfo("x"); }, "Info: x"},
      {"error", [](TMsgs &m, TSourceFile *, TSourceFile *) { m.AddError("x"); }, "Error: x"},
      {"warning in main",
       [](TMsgs &m, TSourceFile *f, TSourceFile *) { m.AddWarning({12, 2, 5, f}, "w"); },
       "Warning: w [line: 2, column: 5]"},
      {"syntax error in main",
       [](TMsgs &m, TSourceFile *f, TSourceFile *) { m.AddSyntaxError({20, 3, 7, f}, "s"); },
       "Syntax Error: s [line: 3, column: 7]"},
      {"syntax error in include",
       [](TMsgs &m, TSourceFile *, TSourceFile *f) { m.AddSyntaxError({4, 1, 4, f}, "s"); },
       "Syntax Error: s [line: 1, column: 4, file: " + incName + "]"},
      {"warning in include",
       [](TMsgs &m, TSourceFile *, TSourceFile *f) { m.AddWarning({4, 9, 1, f}, "w"); },
       "Warning: w [line: 9, column: 1, file: " + incName + "]"},
      {"runtime error without file",
       [](TMsgs &m, TSourceFile *, TSourceFile *) { m.AddRuntimeError({5, 4, 2, nullptr}, "r"); },
       "Runtime Error: r [line: 4, column: 2]"},
      {"runtime error at NoPos",
       [](TMsgs &m, TSourceFile *, TSourceFile *) { m.AddRuntimeError(NoPos, "r"); },
       "Runtime Error: r [line: -1, column: -1]"},
      {"runtime error in include",
       [](TMsgs &m, TSourceFile *, TSourceFile *f) { m.AddRuntimeError({1, 1, 1, f}, "r"); },
       "Runtime Error: r [line: 1, column: 1, file: " + incName + "]"},
      {"text with percent signs",
       [](TMsgs &m, TSourceFile *f, TSourceFile *) { m.AddSyntaxError({1, 1, 1, f}, "100% %s %d"); },
       "Syntax Error: 100% %s %d [line: 1, column: 1]"},
  };
  for (const auto &c : cases) {
    TMsgs msgs;
    TSourceFile *main = msgs.RegisterSourceFile("*MainModule*", "text");
    TSourceFile *include = msgs.RegisterSourceFile("Lib/Util.INC", "inc");
    c.Add(msgs, main, include);
    // A fatal assertion, because the next line reads message 0, and MsgAt throws for an index past
    // the end.
    ASSERT_EQ(msgs.MsgCount(), 1) << c.Name;
    EXPECT_EQ(msgs.MsgAt(0)->FormattedText(), c.Expected) << c.Name;
  }
}

TEST(Msgs, PlainTextAndBaseDisplayAreTheText) {
  TMsgs msgs;
  msgs.AddSyntaxError({1, 2, 3, nullptr}, "plain");
  EXPECT_EQ(msgs.MsgAt(0)->PlainText(), "plain");
  Tkiv2Msg bare(&msgs, "bare");
  EXPECT_EQ(bare.FormattedText(), "bare");
  EXPECT_EQ(msgs.MsgAt(0)->Container, &msgs);
}

TEST(Msgs, FlagsFollowTheMessageKinds) {
  struct TCase {
    const char *Name;
    std::function<void(TMsgs &)> Add;
    bool Errors, Syntax, Runtime;
  };
  // The three flags are independent. A syntax or runtime error does not set HasErrors, so a caller
  // that wants to know about every kind has to ask all three.
  const std::vector<TCase> cases = {
      {"info", [](TMsgs &m) { m.AddInfo("i"); }, false, false, false},
      {"warning", [](TMsgs &m) { m.AddWarning(NoPos, "w"); }, false, false, false},
      {"error", [](TMsgs &m) { m.AddError("e"); }, true, false, false},
      {"syntax", [](TMsgs &m) { m.AddSyntaxError(NoPos, "s"); }, false, true, false},
      {"runtime", [](TMsgs &m) { m.AddRuntimeError(NoPos, "r"); }, false, false, true},
  };
  for (const auto &c : cases) {
    TMsgs msgs;
    c.Add(msgs);
    EXPECT_EQ(msgs.HasErrors(), c.Errors) << c.Name;
    EXPECT_EQ(msgs.HasSyntaxErrors(), c.Syntax) << c.Name;
    EXPECT_EQ(msgs.HasRuntimeErrors(), c.Runtime) << c.Name;
  }
}

TEST(Msgs, StopsRecordThenThrowAnEmptyScriptError) {
  const std::vector<std::pair<std::function<void(TMsgs &)>, std::string>> stops = {
      {[](TMsgs &m) { m.AddErrorStop("e"); }, "Error: e"},
      {[](TMsgs &m) { m.AddSyntaxStop({3, 1, 3, nullptr}, "s"); }, "Syntax Error: s [line: 1, column: 3]"},
      {[](TMsgs &m) { m.AddRuntimeStop({3, 2, 1, nullptr}, "r"); }, "Runtime Error: r [line: 2, column: 1]"},
  };
  for (const auto &[stop, display] : stops) {
    TMsgs msgs;
    try {
      stop(msgs);
      // Reached only if the stop returns normally. The failure is not fatal, so the recorded
      // message is still checked below.
      ADD_FAILURE() << "no exception for " << display;
    } catch (const EScriptError &e) {
      EXPECT_STREQ(e.what(), "");
    }
    // The message must be in the list before the exception leaves the call; the catcher finds the
    // details there, not in the exception.
    ASSERT_EQ(msgs.MsgCount(), 1);
    EXPECT_EQ(msgs.MsgAt(0)->FormattedText(), display);
  }
}

TEST(Msgs, ClearDropsMessagesAndFlagsButKeepsSources) {
  TMsgs msgs;
  TSourceFile *file = msgs.RegisterSourceFile("*MainModule*", "x");
  msgs.AddError("e");
  msgs.AddSyntaxError({1, 1, 1, file}, "s");
  msgs.AddRuntimeError(NoPos, "r");
  msgs.Clear();
  EXPECT_EQ(msgs.MsgCount(), 0);
  EXPECT_FALSE(msgs.HasErrors());
  EXPECT_FALSE(msgs.HasSyntaxErrors());
  EXPECT_FALSE(msgs.HasRuntimeErrors());
  // The same pointer must come back, since places held elsewhere may still refer to this source
  // after the messages are gone.
  EXPECT_EQ(msgs.FindSourceFile("*MainModule*"), file);
  msgs.AddInfo("after");
  EXPECT_EQ(msgs.MsgAt(0)->FormattedText(), "Info: after");
}

TEST(Msgs, MessagesKeepTheirOrderOfArrival) {
  TMsgs msgs;
  msgs.AddInfo("1");
  msgs.AddWarning(NoPos, "2");
  msgs.AddError("3");
  ASSERT_EQ(msgs.MsgCount(), 3);
  EXPECT_EQ(msgs.MsgAt(0)->PlainText(), "1");
  EXPECT_EQ(msgs.MsgAt(1)->PlainText(), "2");
  EXPECT_EQ(msgs.MsgAt(2)->PlainText(), "3");
  EXPECT_NE(dynamic_cast<TWarningMsg *>(msgs.MsgAt(1)), nullptr);
  EXPECT_THROW(msgs.MsgAt(3), std::out_of_range);
}

TEST(Msgs, RegisterSourceFileIdentity) {
  TMsgs msgs;
  TSourceFile *a = msgs.RegisterSourceFile("*MainModule*", "begin end");
  EXPECT_EQ(a->FileName, "*MainModule*");
  // The same name with the same text returns the existing entry, so pointers to a source can be
  // compared for identity.
  EXPECT_EQ(msgs.RegisterSourceFile("*MainModule*", "begin end"), a);
  TSourceFile *b = msgs.RegisterSourceFile("*MainModule*", "other");
  EXPECT_NE(b, a);
  EXPECT_EQ(msgs.SourceFileCount(), 2);
  EXPECT_EQ(msgs.FindSourceFile("*MainModule*"), a) << "lookups find the first entry";
  // The text equals that of b, but the comparison is made with a, the first entry of the name,
  // whose text differs. So a third entry appears.
  TSourceFile *c = msgs.RegisterSourceFile("*MainModule*", "other");
  EXPECT_NE(c, b) << "only the first entry of a name is compared: each registration adds one";
  EXPECT_NE(c, a);
  EXPECT_EQ(msgs.SourceFileCount(), 3);
  EXPECT_EQ(msgs.FindSourceFile("unknown.inc"), nullptr);
}

TEST(Msgs, IncludeNamesAreAbsoluteAndNormalised) {
  TMsgs msgs;
  TSourceFile *f = msgs.RegisterSourceFile("Dir/Sub/../My.INC", "x");
  // The ".." step is resolved, so "Dir/Sub/../My.INC" becomes Dir/My.INC under the current
  // directory, with forward slashes on every platform.
  EXPECT_EQ(f->FileName, (std::filesystem::current_path() / "Dir" / "My.INC").generic_string());
  // The same file under other spellings is the same source.
  const std::string absolute = (std::filesystem::current_path() / "Dir" / "My.INC").string();
  EXPECT_EQ(msgs.RegisterSourceFile(absolute, "x"), f);
  EXPECT_EQ(msgs.FindSourceFile("./Dir/./My.INC"), f);
  // Names that differ in letter case name other files (a case-sensitive file
  // system holds both).
  EXPECT_EQ(msgs.FindSourceFile("dir/my.inc"), nullptr);
  EXPECT_NE(msgs.RegisterSourceFile("dir/my.inc", "x"), f);
  // "*MainModule*" is not a file name: no path, no case change.
  EXPECT_EQ(TMsgs::NormalizeFileName("*MainModule*"), "*MainModule*");
}

TEST(Msgs, ExceptionFamily) {
  const EScriptException raised("boom", {7, 2, 3, nullptr}, 42);
  EXPECT_STREQ(raised.what(), "boom");
  EXPECT_EQ(raised.ObjectID, 42);
  EXPECT_EQ(raised.Pos.Line, 2);
  EXPECT_EQ(raised.Pos.Column, 3);
  EXPECT_STREQ(EScriptError("Maximal data size exceeded").what(), "Maximal data size exceeded");
  static_assert(std::is_base_of_v<std::runtime_error, EScriptError>);
  static_assert(std::is_base_of_v<std::runtime_error, EScriptException>);
  static_assert(std::is_base_of_v<EFlowControl, EExit>);
  static_assert(std::is_base_of_v<EFlowControl, EBreak>);
  static_assert(std::is_base_of_v<EFlowControl, EContinue>);
  static_assert(std::is_base_of_v<std::runtime_error, EFlowControl>);
  // A handler for EScriptError therefore lets exit, break and continue pass through, whereas one
  // for std::runtime_error would catch them as well.
  static_assert(!std::is_base_of_v<EScriptError, EFlowControl>);
}

TEST(Msgs, NoPosIsMinusOneEverywhere) {
  EXPECT_EQ(NoPos.CharIndex, -1);
  EXPECT_EQ(NoPos.Line, -1);
  EXPECT_EQ(NoPos.Column, -1);
  EXPECT_EQ(NoPos.SourceFile, nullptr);
  // A default-constructed place equals NoPos, so a place that was never filled in reads as no
  // place.
  EXPECT_EQ(TSourcePos{}, NoPos);
}

TEST(Format, FillsPlaceholders) {
  EXPECT_EQ(Format("%s [line: %d, column: %d]", "txt", 3, 7), "txt [line: 3, column: 7]");
  EXPECT_EQ(Format("Name \"%s\" already exists", std::string("Foo")), "Name \"Foo\" already exists");
  EXPECT_EQ(Format("%d%%", -2147483647 - 1), "-2147483648%");
  EXPECT_EQ(Format("%s (\"%s\")", "Invalid character", '@'), "Invalid character (\"@\")");
  EXPECT_EQ(Format("%d", std::int64_t{1} << 40), "1099511627776");
  EXPECT_EQ(Format("no placeholders"), "no placeholders");
  // A placeholder without an argument is replaced by nothing, which leaves two spaces in a row.
  // Surplus arguments are ignored.
  EXPECT_EQ(Format("missing %s and %d."), "missing  and .");
  EXPECT_EQ(Format("extra %s", "a", "b"), "extra a");
  // Only known placeholders use up arguments: a lone percent sign, "%x" and a trailing percent
  // sign are copied as they stand, and the 1 goes unused.
  EXPECT_EQ(Format("lone % and %x stay, trailing %", 1), "lone % and %x stay, trailing %");
  EXPECT_EQ(Format("%s", std::string_view("view")), "view");
  // A zero character inside an argument must survive. The expected string is given its length of 2
  // explicitly, because construction from a C string would stop after the bar.
  EXPECT_EQ(Format("%s|%s", "", std::string(1, '\0')), std::string("|\0", 2));
}

}  // namespace

// Every place goes into the position table and comes back exactly: places in
// texts (first and last character of a line, the line break, the end of the
// text, a second text), and places that fit no text (no file, a column that
// is not its character's, a line past the text's end), which the table keeps
// whole.
TEST(PositionTable, EveryPlaceComesBackAsItWent) {
  TMsgs msgs;
  TSourceFile *main = msgs.RegisterSourceFile(std::string(MainModuleName), "ab\ncd\n\nefg");
  TSourceFile *inc = msgs.RegisterSourceFile("lib.inc", "x\r\ny");
  const std::vector<TSourcePos> places = {
      {1, 1, 1, main},  {2, 1, 2, main},   {3, 1, 3, main},    {4, 2, 1, main},  {7, 3, 1, main},
      {8, 4, 1, main},  {10, 4, 3, main},  {11, 4, 4, main},   {13, 4, 6, main}, {1, 1, 1, inc},
      {3, 1, 3, inc},   {4, 2, 1, inc},    {5, 2, 2, inc},     NoPos,            {0, 3, 7, nullptr},
      {9, 4, 5, main},  {4, 1, 4, main},   {3, 9, 1, main},    {-1, 2, 2, main}, {1, 1, 1, nullptr},
  };
  TPositionTable table;
  std::vector<TNodePos> ids;
  // All places are encoded before the first is decoded, so a later entry that disturbed an earlier
  // one would show up.
  for (const TSourcePos &pos : places) ids.push_back(table.Encode(pos));
  for (std::size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table.Decode(ids[i]), places[i]);
    // Having a line does not require a file: {0, 3, 7, nullptr} has one, NoPos with line -1 has
    // none.
    EXPECT_EQ(table.HasLine(ids[i]), places[i].Line > 0);
  }
  // A default-constructed TNodePos thus stands for no place.
  EXPECT_EQ(table.Encode(NoPos), TNodePos{});
}

// Places in many texts (a debugger compiles each expression it evaluates as a
// text of its own) all come back, and the texts seen before still resolve.
TEST(PositionTable, PlacesInManyTexts) {
  TMsgs msgs;
  TPositionTable table;
  std::vector<std::pair<TSourcePos, TNodePos>> seen;
  for (int i = 0; i < 300; ++i) {
    // The run of spaces varies the length of the first line, so the second line starts at
    // different offsets: for i = 8 there is one space and the "y" is character 4.
    const std::string text = "x" + std::string(static_cast<std::size_t>(i % 7), ' ') + "\ny := " + std::to_string(i);
    TSourceFile *file = msgs.RegisterSourceFile("t" + std::to_string(i) + ".inc", text);
    // find counts from 0 and the character index from 1, hence the added one.
    const TSourcePos pos{static_cast<std::int32_t>(text.find('y')) + 1, 2, 1, file};
    seen.emplace_back(pos, table.Encode(pos));
  }
  for (const auto &[pos, id] : seen) EXPECT_EQ(table.Decode(id), pos);
}
