// The tokenizer: token kinds and values, lexical errors with their positions,
// token positions, the compiler's reading operations and compiler switches.
#include <gtest/gtest.h>

#include <charconv>

#include "kiv2Tokenizer.h"

namespace {

// One token as a short text: "name:x", "int:1", "str:a#13", "BEGIN", ":=".
std::string Describe(const TToken &t) {
  // Only kinds that carry a value get a prefix. Keywords, operators and the token of no kind fall
  // through to TokenKindText, which is why a name spelled like an operator's text could not be
  // mistaken for it.
  switch (t.Kind) {
    case ttName: return "name:" + t.StrValue;
    case ttIntVal: return "int:" + std::to_string(t.IntValue);
    case ttSwitch: return "switch:" + t.StrValue;
    case ttFloatVal: {
      char buf[64];
      // to_chars gives the shortest text that reads back to the same value, whatever the locale,
      // so 1e5 shows as "1e+05". It writes no terminating zero; the string must be built up to
      // r.ptr.
      const auto r = std::to_chars(buf, buf + sizeof buf, t.FloatValue);
      return "float:" + std::string(buf, r.ptr);
    }
    case ttStrVal: {
      std::string s = "str:";
      // The byte is taken as unsigned so that values from 128 up print as positive codes: the
      // first byte of "\xC3\xA9" becomes "#195". With a signed char it would be negative and also
      // count as below 32.
      for (unsigned char c : t.StrValue)
        s += (c < 32 || c >= 127) ? "#" + std::to_string(c) : std::string(1, static_cast<char>(c));
      return s;
    }
    default: return TokenKindText(t.Kind);
  }
}

// Every token of a text, separated by spaces, or "!message @line:column" when
// a lexical error stops the scan (the tokens read before it are dropped).
std::string Scan(const std::string &text, TTokenizer::TSwitchHandler handler = nullptr) {
  // Declared before the tokenizer, which is given a reference to it, so that it is destroyed after
  // it.
  TMsgs msgs;
  TTokenizer tokenizer(text, "*MainModule*", msgs);
  tokenizer.SetSwitchHandler(std::move(handler));
  std::string result;
  try {
    // HasMore reads a token when none is current, and only a true result makes Current safe to
    // dereference. Drop then gives the token up; without it the same token would come back
    // endlessly.
    while (tokenizer.HasMore()) {
      if (!result.empty()) result += ' ';
      result += Describe(*tokenizer.Current());
      tokenizer.Drop();
    }
  } catch (const EScriptError &) {
    // A lexical error must log one message and throw. This text and the other plain failure texts
    // below match no expected value in the table, so a breach shows up as a failed case.
    if (msgs.MsgCount() != 1) return "wrong message count";
    const auto *msg = dynamic_cast<const TSyntaxErrorMsg *>(msgs.MsgAt(0));
    if (!msg) return "not a syntax error";
    return "!" + msg->Text + " @" + std::to_string(msg->Pos.Line) + ":" + std::to_string(msg->Pos.Column);
  }
  // A scan that ends without an exception must not have logged anything either.
  if (msgs.MsgCount() != 0) return "unexpected message";
  return result;
}

// One row of the table: a text to scan and what Scan should return for it, either the described
// tokens or the error in its "!message @line:column" form.
struct TScanCase {
  std::string Text;
  std::string Expected;
};

// Positions in the error rows follow two patterns. An unexpected character is reported where it
// stands, so "12ab" fails at column 3. A constant that is out of range is reported just after its
// last character: "2147483648" has ten digits and fails at column 11. The end of the text is
// reported as character #13, one column past the last character.
TEST(Tokenizer, TokensAndErrors) {
  // Several rows come in pairs that mark a limit. Hexadecimal numbers may fill all 32 bits, so
  // $FFFFFFFF is -1, while decimal 2147483648 is too large. 1e400 is an error but 1e-400 becomes
  // 0. String parts that touch join into one token, while a blank between them makes two. An
  // unterminated comment quietly ends the text, but an unterminated string is an error. "x {c}"
  // holds a comment, whereas the brace in "x{c}" is an invalid character.
  const std::vector<TScanCase> cases = {
      // Operators and separators
      {"x:=1;", "name:x := int:1 ;"},
      {"x : = 1", "name:x : = int:1"},
      {"a<>b a<=b a>=b a<b a>b", "name:a <> name:b name:a <= name:b name:a >= name:b name:a < name:b name:a > name:b"},
      {"a=<b", "name:a = < name:b"},
      {"(a+b)*c-d/e", "( name:a + name:b ) * name:c - name:d / name:e"},
      {"a[1,2]", "name:a [ int:1 , int:2 ]"},
      {"x:y", "name:x : name:y"},
      {"a<-1", "name:a < - int:1"},
      {"a>$1", "name:a > int:1"},
      {"x:'s'", "name:x : str:s"},
      {"a:#65", "name:a : str:A"},
      {"} }", "} }"},
      {"(*x*)", "( * name:x * )"},
      {"a.b", "name:a . name:b"},
      {"a._b", "name:a . name:_b"},
      {"a[1..5]", "name:a [ int:1 .. int:5 ]"},
      {"3..4", "int:3 .. int:4"},
      {"1 .. 2", "int:1 .. int:2"},
      {"a..b", "name:a .. name:b"},
      // Names and keywords
      {"Begin BEGIN begin bEgIn", "BEGIN BEGIN BEGIN BEGIN"},
      {"string Integer self _x x1_y", "name:string name:Integer name:self name:_x name:x1_y"},
      {"var const type record array of try except raise finally on read write property",
       "VAR CONST TYPE RECORD ARRAY OF TRY EXCEPT RAISE FINALLY ON READ WRITE PROPERTY"},
      {"procedure function constructor destructor class nil is as virtual override reintroduce",
       "PROCEDURE FUNCTION CONSTRUCTOR DESTRUCTOR CLASS NIL IS AS VIRTUAL OVERRIDE REINTRODUCE"},
      {"inherited abstract external forward in end break continue exit if then else while",
       "INHERITED ABSTRACT EXTERNAL FORWARD IN END BREAK CONTINUE EXIT IF THEN ELSE WHILE"},
      {"repeat until for to downto do case true false and or xor div mod not",
       "REPEAT UNTIL FOR TO DOWNTO DO CASE TRUE FALSE AND OR XOR DIV MOD NOT"},
      {"private protected public published register pascal cdecl stdcall fastcall",
       "PRIVATE PROTECTED PUBLIC PUBLISHED REGISTER PASCAL CDECL STDCALL FASTCALL"},
      {"constructors reintroduced", "name:constructors name:reintroduced"},
      // Numbers
      {"0 42 2147483647", "int:0 int:42 int:2147483647"},
      {"2147483648", "!Invalid integer constant \"2147483648\" @1:11"},
      {"99999999999999999999999", "!Invalid integer constant \"99999999999999999999999\" @1:24"},
      {"$1F $ff $0 $7FFFFFFF $FFFFFFFF $80000000", "int:31 int:255 int:0 int:2147483647 int:-1 int:-2147483648"},
      {"$100000000", "!Invalid hexadezimal constant \"$100000000\" @1:11"},
      {"1e5 2.5E-3 1.5e+2 0.5", "float:1e+05 float:0.0025 float:150 float:0.5"},
      {"1e400", "!Invalid floating point constant \"1e400\" @1:6"},
      {"1e-400", "float:0"},
      {"3. ", "!Number expected (\" \") @1:3"},
      {"3.", "!Number expected (#13) @1:3"},
      {"1.e5", "!Number expected (\"e\") @1:3"},
      {"1e ", "!Number or minus expected (\" \") @1:3"},
      {"1e+ ", "!Number expected (\" \") @1:4"},
      {"1e5x", "!Number expected (\"x\") @1:4"},
      {"1.5x", "!Number or exponent expected (\"x\") @1:4"},
      {"12ab", "!Number, point or exponent expected (\"a\") @1:3"},
      {"$ ", "!Hexadecimal digit expected (\" \") @1:2"},
      {"$1G", "!Hexadecimal digit expected (\"G\") @1:3"},
      // Strings and character codes
      {"'It''s'", "str:It's"},
      {"'' ''''", "str: str:'"},
      {"'a'#13#10'b'", "str:a#13#10b"},
      {"#65 #$41 #$4a", "str:A str:A str:J"},
      {"#13#10'abc'#39", "str:#13#10abc'"},
      {"'a' 'b'", "str:a str:b"},
      {"'a'+'b'", "str:a + str:b"},
      {"#0", "str:#0"},
      {"#255 #$FF", "str:#255 str:#255"},
      {"#256", "!Invalid char constant \"256\" @1:5"},
      {"#$100", "!Invalid char constant \"$100\" @1:6"},
      {"#", "!Number expected (#13) @1:2"},
      {"#\t1", "!Number expected (#9) @1:2"},
      {"#x", "!Number expected (\"x\") @1:2"},
      {"#$G", "!Hexadecimal digit expected (\"G\") @1:3"},
      {"#$4G", "!Hexadecimal digit expected (\"G\") @1:4"},
      {"#6x", "!Invalid character (\"x\") @1:3"},
      {"'abc", "!End of string constant not found (end of line) (#13) @1:5"},
      {"'abc\r\nx'", "!End of string constant not found (end of line) (#13) @1:5"},
      {"x\n'ab\ncd'", "!End of string constant not found (end of line) (#10) @2:4"},
      {"'a'b", "!Invalid character (\"b\") @1:4"},
      {"'a'{c}", "!Invalid character (\"{\") @1:4"},
      {"'\xC3\xA9\t'", "str:#195#169#9"},
      // Comments and white space
      {"", ""},
      {" \t\r\n", ""},
      {std::string("a\0b", 3), "name:a name:b"},
      {"x {c} y", "name:x name:y"},
      {"x {multi\nline} y", "name:x name:y"},
      {"x {} y", "name:x name:y"},
      {"x { unterminated", "name:x"},
      {"x {", "name:x"},
      {"{a {b} c}", "name:c }"},
      {"x // comment", "name:x"},
      {"x //c\ny", "name:x name:y"},
      {"a/ /b", "name:a / / name:b"},
      {"x{c}", "!Invalid character (\"{\") @1:2"},
      {"1{c}", "!Number, point or exponent expected (\"{\") @1:2"},
      // Characters that start nothing
      {"x @ y", "!Invalid character (\"@\") @1:3"},
      {"`", "!Invalid character (\"`\") @1:1"},
      {"a^", "!Invalid character (\"^\") @1:2"},
      {"\"s\"", "!Invalid character (\"\"\") @1:1"},
      {"x\n  \xC3\xA9", "!Invalid character (\"\xC3\") @2:3"},
      {"x#", "!Invalid character (\"#\") @1:2"},
      {":@", "!\"=\" expected. (\"@\") @1:2"},
      {">{", "!\"=\" expected. (\"{\") @1:2"},
      {"<@", "!\">\" or \"=\" expected (\"@\") @1:2"},
      {"END.", "!\".\" expected (#13) @1:5"},
      {"a. b", "!\".\" expected (\" \") @1:3"},
      {"a.1", "!\".\" expected (\"1\") @1:3"},
      {"{$", "!Name of compiler switch expected (#13) @1:3"},
      {"{$ I}", "!Name of compiler switch expected (\" \") @1:3"},
      {"{$I@}", "!Invalid character (\"@\") @1:4"},
      // Without a switch handler the switch is a token of no kind.
      {"{$Include 'a.inc'}", "none str:a.inc }"},
      // Tabs and CRs count as one column each.
      {"\t\r@", "!Invalid character (\"@\") @1:3"},
      {"a\r\n\r\n\t @", "!Invalid character (\"@\") @3:3"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the printed text
  // tells which row it was.
  for (const auto &c : cases) EXPECT_EQ(Scan(c.Text), c.Expected) << "text: " << c.Text;
}

TEST(Tokenizer, TokenPositions) {
  TMsgs msgs;
  // The text mixes line feeds, a tab, a comment, a switch and a range so that index, line and
  // column drift apart.
  TTokenizer t("x := 1\n  'y'\t#65 {c}z // r\n{$I}\n1..2 ..", "*MainModule*", msgs);
  // Returning true keeps the switch as a token of its own, which lets its position be checked
  // below.
  t.SetSwitchHandler([](const std::string &) { return true; });
  // The tokenizer registers its text with the message list under the given name. The tokens'
  // positions must point to this very entry, not to a copy.
  TSourceFile *file = msgs.FindSourceFile("*MainModule*");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->SourceText, "x := 1\n  'y'\t#65 {c}z // r\n{$I}\n1..2 ..");
  struct TExpected {
    std::string Token;
    std::int32_t CharIndex, Line, Column;
  };
  // CharIndex starts at 1 and counts every character, line feeds included, while Column starts
  // again on each line. The string 'y' opens at index 10; the first line feed is index 7, so its
  // column is 10 - 7 = 3. A switch is placed at its name and not at its brace: index 30 for the I,
  // although the brace stands at 28.
  const std::vector<TExpected> expected = {
      {"name:x", 1, 1, 1}, {":=", 3, 1, 3}, {"int:1", 6, 1, 6}, {"str:y", 10, 2, 3}, {"str:A", 14, 2, 7},
      {"name:z", 21, 2, 14}, {"switch:I", 30, 3, 3}, {"}", 31, 3, 4}, {"int:1", 33, 4, 1},
      // The ".." right after an integer starts at its first point.
      {"..", 34, 4, 2}, {"int:2", 36, 4, 4}, {"..", 38, 4, 6},
  };
  for (const auto &e : expected) {
    // ASSERT is needed here: without a token, Current would be null and the next line would
    // dereference it.
    ASSERT_TRUE(t.HasMore()) << e.Token;
    const TToken &tok = *t.Current();
    EXPECT_EQ(Describe(tok), e.Token);
    EXPECT_EQ(tok.Pos.CharIndex, e.CharIndex) << e.Token;
    EXPECT_EQ(tok.Pos.Line, e.Line) << e.Token;
    EXPECT_EQ(tok.Pos.Column, e.Column) << e.Token;
    EXPECT_EQ(tok.Pos.SourceFile, e.CharIndex == -1 ? nullptr : file) << e.Token;
    t.Drop();
  }
  // The last ".." ends the text, so any further token would be a stray one.
  EXPECT_FALSE(t.HasMore());
}

TEST(Tokenizer, ReadingOperations) {
  TMsgs msgs;
  TTokenizer t("a := b", "*MainModule*", msgs);
  // Before the first read, HotPos is the position of the file as a whole, marked by the index -1
  // but with its source file set. CurPos already points to the first character.
  EXPECT_EQ(t.HotPos(), t.FilePos());
  EXPECT_EQ(t.FilePos().CharIndex, -1);
  EXPECT_NE(t.FilePos().SourceFile, nullptr);
  EXPECT_EQ(t.CurPos(), (TSourcePos{1, 1, 1, t.SourceFile()}));
  // The constructor reads no token; the first query does.
  EXPECT_EQ(t.Current(), nullptr);

  EXPECT_FALSE(t.IsKind(ttBEGIN));  // reads "a", which stays current
  EXPECT_EQ(t.HotPos().Column, 1);
  ASSERT_NE(t.Current(), nullptr);
  EXPECT_EQ(t.Current()->StrValue, "a");
  // Looks one token past the current one and keeps what it finds, so asking again for another kind
  // reads nothing further.
  EXPECT_TRUE(t.IsNextKind(ttASSIGN));
  EXPECT_FALSE(t.IsNextKind(ttName));
  EXPECT_EQ(t.HotPos().Column, 1) << "looking ahead leaves HotPos";
  // A failed Accept consumes nothing, so the same token can be offered to the next Accept. A
  // successful one drops the token without reading the following one, which leaves Current null.
  EXPECT_FALSE(t.Accept(ttASSIGN));
  EXPECT_TRUE(t.Accept(ttName));
  EXPECT_EQ(t.Current(), nullptr);
  EXPECT_TRUE(t.IsKind(ttASSIGN)) << "the lookahead becomes current";
  // HotPos moves when a token becomes current, not when it is read ahead: ":=" was already read
  // while HotPos stayed at column 1.
  EXPECT_EQ(t.HotPos().Column, 3);
  t.Current()->Kind = ttSEMI;  // the compiler may change the kind
  EXPECT_TRUE(t.Accept(ttSEMI));
  EXPECT_TRUE(t.HasMore());
  EXPECT_TRUE(t.Accept(ttName));
  // At the end of the text each kind test answers false, even for ttNone: having no token is not
  // the same as having a token of no kind.
  EXPECT_FALSE(t.HasMore());
  EXPECT_FALSE(t.IsKind(ttName));
  EXPECT_FALSE(t.Accept(ttNone));
  EXPECT_FALSE(t.IsNextKind(ttName));
  EXPECT_EQ(t.HotPos().Column, 6) << "the end of the text leaves HotPos alone";
  // Dropping with no current token is allowed and changes nothing.
  t.Drop();
  EXPECT_FALSE(t.HasMore());
}

TEST(Tokenizer, ErrorInIncludedFileCarriesTheFile) {
  TMsgs msgs;
  TTokenizer t("x\n ?", "Lib.INC", msgs);
  // The name is accepted without reading on, so the bad character on the second line is met only
  // by the HasMore below.
  EXPECT_TRUE(t.Accept(ttName));
  EXPECT_THROW(t.HasMore(), EScriptError);
  ASSERT_EQ(msgs.MsgCount(), 1);
  // Messages for the main module leave out the file part. Here it is present and holds the name as
  // NormalizeFileName returns it, so the expected text must be built with the same function.
  EXPECT_EQ(msgs.MsgAt(0)->FormattedText(),
            "Syntax Error: Invalid character (\"?\") [line: 2, column: 2, file: " +
                TMsgs::NormalizeFileName("Lib.INC") + "]");
  EXPECT_TRUE(msgs.HasSyntaxErrors());
}

// A switch handler as the compiler writes it: it takes the names it knows and
// skips the arguments of any other switch up to the closing brace.
struct TSwitchRecorder {
  // Must be set before the first read, because the tokenizer calls the handler while reading and
  // the handler uses this pointer at once.
  TTokenizer *Tokenizer = nullptr;
  std::vector<std::string> Names;
  std::vector<TSourcePos> HotPositions;

  // The result decides the fate of the switch: true hands it to the reader as a token, with its
  // arguments still to be read; false removes it, and by then the handler must have consumed
  // everything up to the closing brace. A nested switch calls the handler again from inside the
  // loop and eats its own brace, so the outer loop goes on to the next one. HasMore ends the loop
  // when the text stops inside the switch.
  bool operator()(const std::string &name) {
    Names.push_back(name);
    // Taken before any argument is read, since reading moves HotPos on.
    HotPositions.push_back(Tokenizer->HotPos());
    // Names arrive in upper case, so "include" and "Include" both match here.
    if (name == "INCLUDE" || name == "I") return true;
    while (!Tokenizer->Accept(ttCRIGHT) && Tokenizer->HasMore()) Tokenizer->Drop();
    return false;
  }
};

// Unlike Scan, this works on a tokenizer set up by the caller, who can then still inspect its
// handler and messages. A lexical error is not caught here but reaches the caller.
std::string ReadAll(TTokenizer &t) {
  std::string result;
  while (t.HasMore()) {
    if (!result.empty()) result += ' ';
    result += Describe(*t.Current());
    t.Drop();
  }
  return result;
}

TEST(Tokenizer, SwitchHandler) {
  struct TCase {
    std::string Text, Tokens, Names;
  };
  // Names lists the switches the handler saw, kept or skipped, in the order met. In "{$foo 1..2
  // 'x' {c} b}" the brace after the c closes only the comment, and the skipping runs on to the
  // last one. In "{$foo {$bar 1} 2}" the outer switch is reported before the inner one.
  const std::vector<TCase> table = {
      {"{$include 'a.inc'} x", "switch:INCLUDE str:a.inc } name:x", "INCLUDE"},
      {"{$I}", "switch:I }", "I"},
      {"a {$foo 1..2 'x' {c} b} c", "name:a name:c", "FOO"},
      {"a {$Foo}b", "name:a name:b", "FOO"},
      {"a {$foo {$bar 1} 2} c", "name:a name:c", "FOO BAR"},
      {"a {$foo x", "name:a", "FOO"},  // the text ends inside the switch
      {"{$R2D2 } {$x}", "", "R2D2 X"},
      {"{ $foo } x", "name:x", ""},  // the dollar must follow the brace
  };
  for (const auto &c : table) {
    // Each row gets its own messages, tokenizer and recorder, so neither names nor message counts
    // carry over.
    TMsgs msgs;
    TTokenizer t(c.Text, "*MainModule*", msgs);
    TSwitchRecorder recorder;
    recorder.Tokenizer = &t;
    // std::ref makes the tokenizer call this very recorder. Passed by value, a copy would collect
    // the names and the checks below would see none.
    t.SetSwitchHandler(std::ref(recorder));
    EXPECT_EQ(ReadAll(t), c.Tokens) << c.Text;
    std::string names;
    for (const auto &n : recorder.Names) names += (names.empty() ? "" : " ") + n;
    EXPECT_EQ(names, c.Names) << c.Text;
    EXPECT_EQ(msgs.MsgCount(), 0) << c.Text;
  }
}

TEST(Tokenizer, SwitchHandlerSeesTheSwitchPosition) {
  TMsgs msgs;
  TTokenizer t("x;\n  {$Foo y}", "*MainModule*", msgs);
  TSwitchRecorder recorder;
  recorder.Tokenizer = &t;
  t.SetSwitchHandler(std::ref(recorder));
  EXPECT_EQ(ReadAll(t), "name:x ;");
  ASSERT_EQ(recorder.HotPositions.size(), 1u);
  // The handler finds HotPos at the first letter of the switch name: the brace is at column 3, the
  // dollar at 4 and the F at 5.
  EXPECT_EQ(recorder.HotPositions[0].Line, 2);
  EXPECT_EQ(recorder.HotPositions[0].Column, 5);
}

TEST(Tokenizer, SwitchMetWhileLookingAheadLeavesTheCurrentToken) {
  TMsgs msgs;
  TTokenizer t("a {$foo x} := 1", "*MainModule*", msgs);
  TSwitchRecorder recorder;
  recorder.Tokenizer = &t;
  t.SetSwitchHandler(std::ref(recorder));
  // Reads "a" and leaves it current, so that the next query has to look ahead across the switch.
  EXPECT_FALSE(t.IsKind(ttASSIGN));
  // While looking ahead, the handler itself calls Accept and Drop to skip "x }". Those calls must
  // work on the tokens of the switch and not on the waiting "a", or the name would be lost.
  EXPECT_TRUE(t.IsNextKind(ttASSIGN));
  EXPECT_EQ(recorder.Names, std::vector<std::string>{"FOO"});
  ASSERT_NE(t.Current(), nullptr);
  EXPECT_EQ(Describe(*t.Current()), "name:a");
  // Reading resumes at the waiting name, then takes ":=" from the lookahead, so nothing is lost or
  // repeated.
  EXPECT_EQ(ReadAll(t), "name:a := int:1");
}

TEST(Tokenizer, LexicalErrorInsideASkippedSwitchStopsOnce) {
  TMsgs msgs;
  TTokenizer t("{$foo @}", "*MainModule*", msgs);
  TSwitchRecorder recorder;
  recorder.Tokenizer = &t;
  t.SetSwitchHandler(std::ref(recorder));
  // The error arises while the handler is skipping arguments. It travels through the handler and
  // out of the outer read, and must not be logged a second time on the way.
  EXPECT_THROW(t.HasMore(), EScriptError);
  ASSERT_EQ(msgs.MsgCount(), 1);
  EXPECT_EQ(msgs.MsgAt(0)->FormattedText(), "Syntax Error: Invalid character (\"@\") [line: 1, column: 7]");
}

TEST(Tokenizer, ClassifyText) {
  TMsgs msgs;
  // ClassifyText judges only the text it is given, so a tokenizer over an empty text will do.
  TTokenizer t("", "*MainModule*", msgs);
  EXPECT_EQ(t.ClassifyText("wHiLe"), ttWHILE);
  EXPECT_EQ(t.ClassifyText(":="), ttASSIGN);
  EXPECT_EQ(t.ClassifyText("}"), ttCRIGHT);
  // A keyword must match as a whole and in any letter case: "Whiles" merely begins with one and is
  // a name. A name longer than the keywords must be handled as well.
  EXPECT_EQ(t.ClassifyText("Whiles"), ttName);
  EXPECT_EQ(t.ClassifyText("averyveryverylongname"), ttName);
  EXPECT_FALSE(t.HasMore());
}

// Any text either tokenizes completely or stops with exactly one syntax error;
// nothing is read outside the text (the sanitizer build checks that).
TEST(Tokenizer, ArbitraryTextsEndCleanly) {
  // The second part needs its explicit length, because a plain literal would end at its zero byte
  // and lose both that byte and the 0xFF.
  const std::string alphabet = std::string("aZ_09$#'{}/.:<>=+-*()[];, \t\r\n@\"eE") + std::string("\0\xFF", 2);
  // A fixed seed gives the same texts in each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on. Its lowest
  // bits repeat after few steps, so the choice of characters below shifts them away.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Lengths run from 0 to 11, so the empty text is covered too.
    const std::size_t length = next() % 12;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[(next() >> 8) % alphabet.size()];
    TMsgs msgs;
    TTokenizer t(text, "*MainModule*", msgs);
    TSwitchRecorder recorder;
    recorder.Tokenizer = &t;
    // Odd rounds run with the handler and even rounds without it. Every third round also looks
    // ahead, and since 2 and 3 share no factor, lookahead meets both settings.
    if (round % 2) t.SetSwitchHandler(std::ref(recorder));
    try {
      while (t.HasMore()) {
        if (round % 3 == 0) t.IsNextKind(ttName);
        t.Drop();
      }
      // Reached only when the whole text was read without an exception. The other outcome is the
      // catch below, where one syntax error must have been logged.
      EXPECT_EQ(msgs.MsgCount(), 0) << text;
    } catch (const EScriptError &) {
      EXPECT_EQ(msgs.MsgCount(), 1) << text;
      EXPECT_TRUE(msgs.HasSyntaxErrors()) << text;
    }
    // The read position may pass the end by a few characters but must stay bounded: for a text of
    // 11 characters it may be 15 at most.
    EXPECT_LE(t.CurPos().CharIndex, static_cast<std::int32_t>(text.size()) + 4) << text;
  }
}

}  // namespace
