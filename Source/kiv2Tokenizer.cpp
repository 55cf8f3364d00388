#include "kiv2Tokenizer.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <climits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The automaton

enum class TTransitionClass : std::uint8_t {
  Check,    // looks at the character: not kept, position not advanced
  Seek,     // skips the character
  Consume,  // keeps the character in the token text
  Error,    // reports Message with the character as a lexical error
};

struct TTransition {
  TTransitionClass Class = TTransitionClass::Error;
  TScanState NextState = TScanState::Start;
  bool StartsToken = false;  // the token starts here unless it already has
  bool EndsToken = false;    // the token is complete after this character
  TConvertAction Action = TConvertAction::NoAction;
  const char *Message = "";
};

using TCharSet = std::bitset<256>;

TCharSet Chars(std::string_view list) {
  TCharSet set;
  for (char c : list) set.set(static_cast<unsigned char>(c));
  return set;
}

TCharSet Range(char first, char last) {
  TCharSet set;
  for (int c = static_cast<unsigned char>(first); c <= static_cast<unsigned char>(last); ++c) set.set(c);
  return set;
}

// Options of a transition.
constexpr unsigned Starts = 1, Ends = 2;

TTransition Tr(TTransitionClass cls, TScanState next, unsigned options = 0,
               TConvertAction action = TConvertAction::NoAction) {
  TTransition t;
  t.Class = cls;
  t.NextState = next;
  t.StartsToken = (options & Starts) != 0;
  t.EndsToken = (options & Ends) != 0;
  t.Action = action;
  return t;
}

TTransition Err(const char *message) {
  TTransition t;
  t.Message = message;
  return t;
}

// Every state maps each of the 256 character codes straight to its
// transition: the first listed transition whose set holds the character,
// otherwise the state's else transition.
class TAutomaton {
public:
  const TTransition &Find(TScanState state, unsigned char ch) const {
    return Transitions[Map[static_cast<std::size_t>(state)][ch]];
  }

  // Whether a character only repeats its state: 0 for no, else the class of
  // the transition (Seek or Consume) that skips or keeps it and stays, with
  // nothing to start, end or convert. A run of such characters is taken in
  // one step.
  std::uint8_t RunClass(TScanState state, unsigned char ch) const {
    return Runs[static_cast<std::size_t>(state)][ch];
  }

  // Fills the run table once every transition is added.
  void Seal() {
    for (std::size_t state = 0; state < Map.size(); ++state)
      for (int c = 0; c < 256; ++c) {
        const TTransition &t = Transitions[Map[state][static_cast<std::size_t>(c)]];
        const bool repeats = static_cast<std::size_t>(t.NextState) == state && !t.StartsToken && !t.EndsToken &&
                             t.Action == TConvertAction::NoAction &&
                             (t.Class == TTransitionClass::Seek || t.Class == TTransitionClass::Consume);
        Runs[state][static_cast<std::size_t>(c)] = repeats ? static_cast<std::uint8_t>(t.Class) : 0;
      }
  }

  // Adds the next transition of a state in list order.
  void Add(TScanState state, const TCharSet &chars, const TTransition &t) {
    const std::uint8_t index = Store(t);
    auto &map = Map[static_cast<std::size_t>(state)];
    auto &taken = Taken[static_cast<std::size_t>(state)];
    for (int c = 0; c < 256; ++c)
      if (chars.test(c) && !taken.test(c)) {
        map[c] = index;
        taken.set(c);
      }
  }

  // Sets the transition for every character no listed transition takes.
  void Else(TScanState state, const TTransition &t) {
    TCharSet rest = ~Taken[static_cast<std::size_t>(state)];
    Add(state, rest, t);
  }

private:
  std::uint8_t Store(const TTransition &t) {
    if (Transitions.size() > UINT8_MAX) throw std::logic_error("tokenizer automaton too large");
    Transitions.push_back(t);
    return static_cast<std::uint8_t>(Transitions.size() - 1);
  }

  std::vector<TTransition> Transitions;
  std::array<std::array<std::uint8_t, 256>, ScanStateCount> Map{};
  std::array<TCharSet, ScanStateCount> Taken{};
  std::array<std::array<std::uint8_t, 256>, ScanStateCount> Runs{};
};

TAutomaton BuildAutomaton() {
  using S = TScanState;
  using A = TConvertAction;
  constexpr auto Check = TTransitionClass::Check;
  constexpr auto Seek = TTransitionClass::Seek;
  constexpr auto Consume = TTransitionClass::Consume;

  const TCharSet whitespace = Chars(std::string_view("\0\t\n\r ", 5));
  const TCharSet letters = Range('A', 'Z') | Chars("_") | Range('a', 'z');
  const TCharSet digits = Range('0', '9');
  const TCharSet alnum = digits | letters;
  const TCharSet hexDigits = digits | Range('A', 'F') | Range('a', 'f');
  // What may directly follow a name, a number, a switch name or a closing
  // quote.
  const TCharSet delimiters = whitespace | Chars("%()*+,-./:;<=>[]}");
  // What may directly follow ':', '<' or '>'.
  const TCharSet operatorFollowers = whitespace | Chars("#$%'()*+,-./:;<=>[]_}") | digits | letters;
  const TCharSet stringChars = ~Chars("\n\r'");

  TAutomaton a;

  a.Add(S::Start, whitespace, Tr(Seek, S::Start));
  a.Add(S::Start, letters, Tr(Consume, S::NameBody, Starts));
  a.Add(S::Start, digits, Tr(Consume, S::IntegerPart, Starts));
  a.Add(S::Start, Chars("'"), Tr(Seek, S::StringBody, Starts));
  a.Add(S::Start, Chars("#"), Tr(Seek, S::CharCodeStart, Starts));
  a.Add(S::Start, Chars(":"), Tr(Consume, S::ColonSeen, Starts));
  a.Add(S::Start, Chars("*+-="), Tr(Consume, S::Start, Starts | Ends, A::Classify));
  a.Add(S::Start, Chars("]"), Tr(Consume, S::Start, Starts | Ends, A::Classify));
  a.Add(S::Start, Chars("(),;[]}"), Tr(Consume, S::Start, Starts | Ends, A::Classify));
  a.Add(S::Start, Chars("/"), Tr(Consume, S::Slash, Starts));
  a.Add(S::Start, Chars("<"), Tr(Consume, S::LessSeen, Starts));
  a.Add(S::Start, Chars(">"), Tr(Consume, S::GreaterSeen, Starts));
  a.Add(S::Start, Chars("."), Tr(Consume, S::DotSeen, Starts));
  a.Add(S::Start, Chars("{"), Tr(Seek, S::BraceOpen));
  a.Add(S::Start, Chars("$"), Tr(Consume, S::HexStart, Starts));
  a.Else(S::Start, Err("Invalid character"));

  a.Add(S::BraceOpen, Chars("}"), Tr(Seek, S::Start, 0, A::EndComment));
  a.Add(S::BraceOpen, Chars("$"), Tr(Seek, S::SwitchOpen));
  a.Else(S::BraceOpen, Tr(Seek, S::BraceComment));

  a.Add(S::BraceComment, Chars("}"), Tr(Seek, S::Start, 0, A::EndComment));
  a.Else(S::BraceComment, Tr(Seek, S::BraceComment));

  a.Add(S::SwitchOpen, letters, Tr(Consume, S::SwitchName, Starts));
  a.Else(S::SwitchOpen, Err("Name of compiler switch expected"));

  a.Add(S::SwitchName, alnum, Tr(Consume, S::SwitchName));
  a.Add(S::SwitchName, delimiters, Tr(Check, S::Start, Ends, A::SwitchWord));
  a.Else(S::SwitchName, Err("Invalid character"));

  a.Add(S::Slash, Chars("/"), Tr(Seek, S::LineComment));
  a.Else(S::Slash, Tr(Check, S::Start, Ends, A::Classify));

  a.Add(S::LineComment, Chars(std::string_view("\0\n", 2)), Tr(Seek, S::Start, 0, A::EndComment));
  a.Else(S::LineComment, Tr(Seek, S::LineComment));

  a.Add(S::CharCodeStart, digits, Tr(Consume, S::CharCodeDecimal));
  a.Add(S::CharCodeStart, Chars("$"), Tr(Consume, S::CharCodeHexStart));
  a.Else(S::CharCodeStart, Err("Number expected"));

  a.Add(S::CharCodeDecimal, digits, Tr(Consume, S::CharCodeDecimal));
  a.Add(S::CharCodeDecimal, Chars("'"), Tr(Check, S::Start, 0, A::CharCode));
  a.Add(S::CharCodeDecimal, Chars("#"), Tr(Check, S::Start, 0, A::CharCode));
  a.Add(S::CharCodeDecimal, delimiters, Tr(Check, S::Start, Ends, A::CharCode));
  a.Else(S::CharCodeDecimal, Err("Invalid character"));

  a.Add(S::CharCodeHexStart, hexDigits, Tr(Consume, S::CharCodeHexDigits));
  a.Else(S::CharCodeHexStart, Err("Hexadecimal digit expected"));

  a.Add(S::CharCodeHexDigits, hexDigits, Tr(Consume, S::CharCodeHexDigits));
  a.Add(S::CharCodeHexDigits, Chars("'"), Tr(Check, S::Start, 0, A::HexCharCode));
  a.Add(S::CharCodeHexDigits, Chars("#"), Tr(Check, S::Start, 0, A::HexCharCode));
  a.Add(S::CharCodeHexDigits, delimiters, Tr(Check, S::Start, Ends, A::HexCharCode));
  a.Else(S::CharCodeHexDigits, Err("Hexadecimal digit expected"));

  a.Add(S::NameBody, alnum, Tr(Consume, S::NameBody));
  a.Add(S::NameBody, delimiters, Tr(Check, S::Start, Ends, A::Classify));
  a.Else(S::NameBody, Err("Invalid character"));

  a.Add(S::IntegerPart, digits, Tr(Consume, S::IntegerPart));
  a.Add(S::IntegerPart, Chars("."), Tr(Consume, S::AfterPoint));
  a.Add(S::IntegerPart, Chars("Ee"), Tr(Consume, S::ExponentStart));
  a.Add(S::IntegerPart, delimiters, Tr(Check, S::Start, Ends, A::DecInteger));
  a.Else(S::IntegerPart, Err("Number, point or exponent expected"));

  // "1..5": the second point ends the integer and starts the next scan in
  // DotSeen.
  a.Add(S::AfterPoint, Chars("."), Tr(Check, S::DotSeen, Ends, A::DecInteger));
  a.Add(S::AfterPoint, digits, Tr(Consume, S::Fraction));
  a.Else(S::AfterPoint, Err("Number expected"));

  a.Add(S::Fraction, digits, Tr(Consume, S::Fraction));
  a.Add(S::Fraction, Chars("Ee"), Tr(Consume, S::ExponentStart));
  a.Add(S::Fraction, delimiters, Tr(Check, S::Start, Ends, A::FloatNumber));
  a.Else(S::Fraction, Err("Number or exponent expected"));

  a.Add(S::ExponentStart, Chars("+-"), Tr(Consume, S::ExponentSign));
  a.Add(S::ExponentStart, digits, Tr(Consume, S::ExponentDigits));
  a.Else(S::ExponentStart, Err("Number or minus expected"));

  a.Add(S::ExponentSign, digits, Tr(Consume, S::ExponentDigits));
  a.Else(S::ExponentSign, Err("Number expected"));

  a.Add(S::ExponentDigits, digits, Tr(Consume, S::ExponentDigits));
  a.Add(S::ExponentDigits, delimiters, Tr(Check, S::Start, Ends, A::FloatNumber));
  a.Else(S::ExponentDigits, Err("Number expected"));

  a.Add(S::HexStart, hexDigits, Tr(Consume, S::HexDigits));
  a.Else(S::HexStart, Err("Hexadecimal digit expected"));

  a.Add(S::HexDigits, hexDigits, Tr(Consume, S::HexDigits));
  a.Add(S::HexDigits, delimiters, Tr(Check, S::Start, Ends, A::HexInteger));
  a.Else(S::HexDigits, Err("Hexadecimal digit expected"));

  a.Add(S::StringBody, stringChars, Tr(Consume, S::StringBody));
  a.Add(S::StringBody, Chars("'"), Tr(Seek, S::StringQuote));
  a.Else(S::StringBody, Err("End of string constant not found (end of line)"));

  a.Add(S::StringQuote, Chars("'"), Tr(Consume, S::StringBody));
  a.Add(S::StringQuote, Chars("#"), Tr(Check, S::Start, 0, A::StringPart));
  a.Add(S::StringQuote, delimiters, Tr(Check, S::Start, Ends, A::StringPart));
  a.Else(S::StringQuote, Err("Invalid character"));

  a.Add(S::ColonSeen, Chars("="), Tr(Consume, S::Start, Ends, A::Classify));
  a.Add(S::ColonSeen, operatorFollowers, Tr(Check, S::Start, Ends, A::Classify));
  a.Else(S::ColonSeen, Err("\"=\" expected."));

  a.Add(S::GreaterSeen, Chars("="), Tr(Consume, S::Start, Ends, A::Classify));
  a.Add(S::GreaterSeen, operatorFollowers, Tr(Check, S::Start, Ends, A::Classify));
  a.Else(S::GreaterSeen, Err("\"=\" expected."));

  a.Add(S::LessSeen, Chars("="), Tr(Consume, S::Start, Ends, A::Classify));
  a.Add(S::LessSeen, Chars(">"), Tr(Consume, S::Start, Ends, A::Classify));
  a.Add(S::LessSeen, operatorFollowers, Tr(Check, S::Start, Ends, A::Classify));
  a.Else(S::LessSeen, Err("\">\" or \"=\" expected"));

  a.Add(S::DotSeen, Chars("."), Tr(Consume, S::Start, Ends, A::RangeDots));
  a.Add(S::DotSeen, letters, Tr(Check, S::Start, Ends, A::Classify));
  a.Else(S::DotSeen, Err("\".\" expected"));

  a.Seal();
  return a;
}

// Built on first use (thread-safe) and only read afterwards.
const TAutomaton &Automaton() {
  static const TAutomaton automaton = BuildAutomaton();
  return automaton;
}

// ---------------------------------------------------------------------------
// Classification

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The longest keyword ("CONSTRUCTOR", "REINTRODUCE"); longer texts are names.
constexpr std::size_t MaxKeywordLength = 11;

// The fixed words by length and first character: the words of one length
// that start with one character lie side by side, so a lookup compares a
// text with the few of its own length and first character, without hashing.
class TFixedWordIndex {
public:
  TFixedWordIndex() {
    static constexpr std::pair<std::string_view, TTokenKind> Words[] = {
      {"(", ttBLEFT}, {")", ttBRIGHT}, {"*", ttTIMES}, {"+", ttPLUS}, {",", ttCOMMA}, {"-", ttMINUS},
      {"/", ttDIVIDE}, {";", ttSEMI}, {"=", ttEQ}, {"[", ttALEFT}, {"]", ttARIGHT}, {"}", ttCRIGHT},
      {".", ttDOT}, {":", ttCOLON}, {":=", ttASSIGN}, {"<", ttLESS}, {"<=", ttLESSEQ}, {"<>", ttNOTEQ},
      {">", ttGTR}, {">=", ttGTREQ},
      {"AND", ttAND}, {"ARRAY", ttARRAY}, {"ABSTRACT", ttABSTRACT}, {"AS", ttAS}, {"BEGIN", ttBEGIN},
      {"BREAK", ttBREAK}, {"CONST", ttCONST}, {"CLASS", ttCLASS}, {"CONSTRUCTOR", ttCONSTRUCTOR},
      {"CONTINUE", ttCONTINUE}, {"CASE", ttCASE}, {"CDECL", ttCDECL}, {"DO", ttDO}, {"DOWNTO", ttDOWNTO},
      {"DIV", ttDIV}, {"DESTRUCTOR", ttDESTRUCTOR}, {"END", ttEND}, {"ELSE", ttELSE}, {"EXCEPT", ttEXCEPT},
      {"EXIT", ttEXIT}, {"EXTERNAL", ttEXTERNAL}, {"FOR", ttFOR}, {"FALSE", ttFALSE},
      {"FUNCTION", ttFUNCTION}, {"FINALLY", ttFINALLY}, {"FASTCALL", ttFASTCALL}, {"FORWARD", ttFORWARD},
      {"IF", ttIF}, {"IN", ttIN}, {"IS", ttIS}, {"INHERITED", ttINHERITED}, {"MOD", ttMOD}, {"NOT", ttNOT},
      {"NIL", ttNIL}, {"OR", ttOR}, {"OF", ttOF}, {"ON", ttON}, {"OVERRIDE", ttOVERRIDE},
      {"PROCEDURE", ttPROCEDURE}, {"PROPERTY", ttPROPERTY}, {"PASCAL", ttPASCAL}, {"PRIVATE", ttPRIVATE},
      {"PROTECTED", ttPROTECTED}, {"PUBLIC", ttPUBLIC}, {"PUBLISHED", ttPUBLISHED}, {"REPEAT", ttREPEAT},
      {"RECORD", ttRECORD}, {"READ", ttREAD}, {"RAISE", ttRAISE}, {"REINTRODUCE", ttREINTRODUCE},
      {"REGISTER", ttREGISTER}, {"STDCALL", ttSTDCALL}, {"THEN", ttTHEN}, {"TO", ttTO}, {"TRUE", ttTRUE},
      {"TYPE", ttTYPE}, {"TRY", ttTRY}, {"UNTIL", ttUNTIL}, {"VAR", ttVAR}, {"VIRTUAL", ttVIRTUAL},
      {"WHILE", ttWHILE}, {"WRITE", ttWRITE}, {"XOR", ttXOR},
    };
    Entries.assign(std::begin(Words), std::end(Words));
    std::sort(Entries.begin(), Entries.end(),
              [](const auto &a, const auto &b) { return KeyOf(a.first) < KeyOf(b.first); });
    std::size_t next = 0;
    for (std::size_t key = 0; key < Start.size(); ++key) {
      while (next < Entries.size() && KeyOf(Entries[next].first) < key) ++next;
      Start[key] = static_cast<std::uint8_t>(next);
    }
  }
  // The kind of a text of 1 to MaxKeywordLength characters in any letter
  // case; ttName when it is no fixed word. A text is upper-cased only as far
  // as it is compared: most names have no fixed word of their length and
  // first letter at all.
  TTokenKind Find(std::string_view text) const {
    const auto first = static_cast<unsigned char>(UpperAscii(text[0]));
    if (first >= 128) return ttName;
    const std::size_t key = text.size() * 128 + first;
    for (std::size_t i = Start[key]; i < Start[key + 1]; ++i) {
      const std::string_view word = Entries[i].first;
      std::size_t k = 1;
      while (k < text.size() && UpperAscii(text[k]) == word[k]) ++k;
      if (k == text.size()) return Entries[i].second;
    }
    return ttName;
  }

private:
  static std::size_t KeyOf(std::string_view word) {
    return word.size() * 128 + static_cast<unsigned char>(word[0]);
  }
  std::vector<std::pair<std::string_view, TTokenKind>> Entries;
  std::array<std::uint8_t, (MaxKeywordLength + 1) * 128 + 1> Start{};
};

const TFixedWordIndex &FixedWords() {
  static const TFixedWordIndex index;
  return index;
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char &c : result) c = UpperAscii(c);
  return result;
}

// ---------------------------------------------------------------------------
// Literal conversions

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Reads decimal digits, or '$' and hexadecimal digits; false when the value
// exceeds limit.
bool ParseUnsigned(std::string_view text, std::uint64_t limit, std::uint64_t &value) {
  value = 0;
  const bool hex = !text.empty() && text.front() == '$';
  if (hex) text.remove_prefix(1);
  if (text.empty()) return false;
  const std::uint64_t base = hex ? 16 : 10;
  for (char c : text) {
    const int digit = hex ? HexDigitValue(c) : c - '0';
    value = value * base + static_cast<std::uint64_t>(digit);
    if (value > limit) return false;
  }
  return true;
}

// The decimal exponent of the first significant digit of a float text
// ("0.05" gives -2), or 0 when every digit is zero.
long long DecimalMagnitude(std::string_view text) {
  long long magnitude = 0;
  bool found = false, afterPoint = false;
  long long integerDigits = 0, fractionZeros = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      afterPoint = true;
    } else if (!found && c == '0') {
      if (afterPoint) ++fractionZeros;
    } else if (!found) {
      found = true;
      magnitude = afterPoint ? -(fractionZeros + 1) : 0;
      if (!afterPoint) integerDigits = 1;
    } else if (!afterPoint) {
      ++integerDigits;
    }
  }
  if (!found) return 0;
  if (integerDigits > 0) magnitude = integerDigits - 1;
  long long exponent = 0;
  bool negative = false;
  if (i < text.size()) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size(); ++i)
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
  }
  return magnitude + (negative ? -exponent : exponent);
}

// Reads a float literal with '.' as the decimal separator, whatever the
// locale. Values too small for a double become 0; too large ones fail.
bool ParseFloat(std::string_view text, double &value) {
  const char *end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ptr != end) return false;
  if (ec == std::errc()) return true;
  if (ec == std::errc::result_out_of_range && DecimalMagnitude(text) < 0) {
    value = 0.0;
    return true;
  }
  return false;
}

// The offending character as a lexical message quotes it: a control
// character as its code (#13), so that a message stays one line; any other
// in quotes.
std::string QuotedChar(char ch) {
  const auto code = static_cast<unsigned char>(ch);
  if (code < 32 || code == 127) return "#" + std::to_string(code);
  return std::string("\"") + ch + "\"";
}

}  // namespace

// ---------------------------------------------------------------------------
// Token kind names

const char *TokenKindText(TTokenKind kind) {
  static constexpr const char *names[] = {
      "none", "string literal", "integer literal", "float literal", "name", "compiler switch",
      "VAR", "CONST", "TYPE", "RECORD", "ARRAY", ".", "..",
      "OF", "TRY", "EXCEPT", "RAISE", "FINALLY", "ON", "READ", "WRITE", "PROPERTY", "PROCEDURE",
      "FUNCTION", "CONSTRUCTOR", "DESTRUCTOR", "CLASS", "NIL", "IS", "AS", "VIRTUAL", "OVERRIDE",
      "REINTRODUCE", "INHERITED", "ABSTRACT", "EXTERNAL", "FORWARD", "IN",
      "BEGIN", "END", "BREAK", "CONTINUE", "EXIT", "IF", "THEN", "ELSE", "WHILE", "REPEAT", "UNTIL",
      "FOR", "TO", "DOWNTO", "DO", "CASE", "TRUE", "FALSE", "AND", "OR", "XOR", "DIV", "MOD", "NOT",
      "+", "-", "*", "/", "=", "<>", ">", ">=", "<", "<=",
      ";", ",", ":", ":=", "(", ")", "[", "]", "}",
      "PRIVATE", "PROTECTED", "PUBLIC", "PUBLISHED", "REGISTER", "PASCAL", "CDECL", "STDCALL", "FASTCALL",
  };
  static_assert(std::size(names) == ttFASTCALL + 1);
  return kind <= ttFASTCALL ? names[kind] : "?";
}

// ---------------------------------------------------------------------------
// TTokenizer

TTokenizer::TTokenizer(std::string text, const std::string &sourceName, TMsgs &msgs) : Msgs_(msgs) {
  if (text.size() > MaxTextLength) throw std::length_error("Source text too long");
  TSourceFile *file = msgs.RegisterSourceFile(sourceName, std::move(text));
  Text = file->SourceText;
  FilePos_ = NoPos;
  FilePos_.SourceFile = file;
  HotPos_ = FilePos_;
  CurPos_ = TSourcePos{1, 1, 1, file};
}

TTokenizer::~TTokenizer() = default;

std::unique_ptr<TToken> TTokenizer::ScanToken() {
  const TAutomaton &automaton = Automaton();
  std::unique_ptr<TToken> token = TakeSpareToken();
  TScanState state = StartState;
  std::string text;
  const auto length = static_cast<std::int32_t>(Text.size() + 3);

  while (CurPos_.CharIndex <= length) {
    const auto index = static_cast<std::size_t>(CurPos_.CharIndex - 1);
    if (index < Text.size()) {
      // A run of characters that leave the state as it is (a name's body,
      // blanks, a comment's text) is skipped or kept in one step.
      const std::uint8_t run = automaton.RunClass(state, static_cast<unsigned char>(Text[index]));
      if (run != 0) {
        std::size_t end = index;
        std::int32_t line = CurPos_.Line, column = CurPos_.Column;
        do {
          if (Text[end] == '\n') {
            ++line;
            column = 1;
          } else {
            ++column;
          }
          ++end;
        } while (end < Text.size() && automaton.RunClass(state, static_cast<unsigned char>(Text[end])) == run);
        if (run == static_cast<std::uint8_t>(TTransitionClass::Consume)) text.append(Text.substr(index, end - index));
        CurPos_.CharIndex += static_cast<std::int32_t>(end - index);
        CurPos_.Line = line;
        CurPos_.Column = column;
        continue;
      }
    }
    const char ch = CharAt(index);
    const TTransition &t = automaton.Find(state, static_cast<unsigned char>(ch));

    if (t.Class == TTransitionClass::Error)
      Msgs_.AddSyntaxStop(CurPos_, Format("%s (%s)", t.Message, QuotedChar(ch)));

    if (t.StartsToken && token->Pos.CharIndex == -1) token->Pos = CurPos_;
    if (t.Class == TTransitionClass::Consume) text += ch;
    if (t.Class != TTransitionClass::Check) {
      ++CurPos_.CharIndex;
      if (ch == '\n') {
        ++CurPos_.Line;
        CurPos_.Column = 1;
      } else {
        ++CurPos_.Column;
      }
    }

    if (t.Action == TConvertAction::SwitchWord) {
      if (SwitchHandler) {
        HotPos_ = token->Pos;
        const std::string name = UpperCase(text);
        text.clear();
        // The handler may read tokens itself; they advance CurPos, and this
        // scan goes on after them.
        if (!CallSwitchHandler(name)) {
          token->Pos = FilePos_;
          state = TScanState::Start;
          continue;
        }
        token->Kind = ttSwitch;
        token->StrValue = name;
      }
      text.clear();
    } else if (t.Action != TConvertAction::NoAction) {
      Convert(t.Action, text, *token);
      text.clear();
    }

    if (t.EndsToken) {
      StartState = t.NextState;
      return token;
    }
    state = t.NextState;
  }
  return nullptr;
}

bool TTokenizer::CallSwitchHandler(const std::string &name) {
  // A switch may be met while the lookahead is read, with a current token
  // waiting. The handler's own reads must start after the switch name and
  // leave the waiting tokens alone, so they are set aside meanwhile.
  struct TSetAside {
    TTokenizer &Owner;
    std::unique_ptr<TToken> Current, Lookahead;
    explicit TSetAside(TTokenizer &owner)
        : Owner(owner), Current(std::move(owner.CurrentToken)), Lookahead(std::move(owner.Lookahead)) {}
    ~TSetAside() {
      Owner.CurrentToken = std::move(Current);
      Owner.Lookahead = std::move(Lookahead);
    }
  } setAside(*this);
  return SwitchHandler(name);
}

void TTokenizer::Convert(TConvertAction action, std::string &text, TToken &token) {
  switch (action) {
    case TConvertAction::EndComment:
      text.clear();
      token.Pos = FilePos_;
      break;
    case TConvertAction::Classify:
      token.Kind = ClassifyText(text);
      if (token.Kind == ttName) token.StrValue = text;
      break;
    case TConvertAction::HexInteger: {
      std::uint64_t value;
      if (!ParseUnsigned(text, UINT32_MAX, value))
        Msgs_.AddSyntaxStop(CurPos_, Format("Invalid hexadezimal constant \"%s\"", text));
      // Up to 32 bits are taken as a pattern: $FFFFFFFF is -1.
      token.IntValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
      token.Kind = ttIntVal;
      break;
    }
    case TConvertAction::DecInteger: {
      if (!text.empty() && text.back() == '.') text.pop_back();
      std::uint64_t value;
      if (!ParseUnsigned(text, INT32_MAX, value))
        Msgs_.AddSyntaxStop(CurPos_, Format("Invalid integer constant \"%s\"", text));
      token.IntValue = static_cast<std::int32_t>(value);
      token.Kind = ttIntVal;
      break;
    }
    case TConvertAction::FloatNumber:
      if (!ParseFloat(text, token.FloatValue))
        Msgs_.AddSyntaxStop(CurPos_, Format("Invalid floating point constant \"%s\"", text));
      token.Kind = ttFloatVal;
      break;
    case TConvertAction::CharCode:
    case TConvertAction::HexCharCode: {
      std::uint64_t value;
      if (!ParseUnsigned(text, 255, value))
        Msgs_.AddSyntaxStop(CurPos_, Format("Invalid char constant \"%s\"", text));
      token.StrValue += static_cast<char>(static_cast<unsigned char>(value));
      token.Kind = ttStrVal;
      break;
    }
    case TConvertAction::StringPart:
      token.StrValue += text;
      token.Kind = ttStrVal;
      break;
    case TConvertAction::RangeDots:
      token.Kind = ttDOTDOT;
      if (token.Pos.CharIndex == -1) {
        // "1..5": the first point was read with the number; the token starts
        // there, two characters back on the same line.
        token.Pos = CurPos_;
        token.Pos.CharIndex -= 2;
        token.Pos.Column -= 2;
      }
      break;
    case TConvertAction::NoAction:
    case TConvertAction::SwitchWord:
      break;
  }
}

TTokenKind TTokenizer::ClassifyText(std::string_view text) const {
  if (text.empty() || text.size() > MaxKeywordLength) return ttName;
  return FixedWords().Find(text);
}

std::unique_ptr<TToken> TTokenizer::TakeSpareToken() {
  if (!Spare) return std::make_unique<TToken>();
  std::unique_ptr<TToken> token = std::move(Spare);
  token->Kind = ttNone;
  token->Pos = NoPos;
  token->StrValue.clear();
  token->FloatValue = 0.0;
  token->IntValue = 0;
  return token;
}

void TTokenizer::Advance() {
  Drop();
  if (Lookahead)
    CurrentToken = std::move(Lookahead);
  else
    CurrentToken = ScanToken();
}

void TTokenizer::FetchLookahead() {
  if (!Lookahead) Lookahead = ScanToken();
}

bool TTokenizer::ReadAndCompare(TTokenKind kind) {
  Advance();
  if (!CurrentToken) return false;
  HotPos_ = CurrentToken->Pos;
  return CurrentToken->Kind == kind;
}

bool TTokenizer::IsNextKind(TTokenKind kind) {
  FetchLookahead();
  return Lookahead && Lookahead->Kind == kind;
}

bool TTokenizer::HasMore() {
  if (!CurrentToken) Advance();
  return CurrentToken != nullptr;
}
