// kiv2Tokenizer: turns one source text into tokens for the compiler.
//
// The scanner is a table-driven automaton of 26 states, built once per process
// and shared read-only by every tokenizer. Each state maps every character
// code directly to its transition, so a character costs one table step. A
// transition only looks at the character, skips it or keeps it in the token
// text, and may run an action that turns the kept text into a token value.
//
// Lexical errors go to the message list as syntax errors through
// AddSyntaxStop, which throws EScriptError and so ends the compilation.
//
// Compiler switches ({$NAME ...}) are handed to a callback that decides
// whether the switch becomes a token; the callback may itself read tokens from
// the same tokenizer while the interrupted scan waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kiv2Errors.h"

// The kinds of tokens; the numeric value of each kind is fixed.
enum TTokenKind : std::uint8_t {
  ttNone,      // no kind yet
  ttStrVal,    // string literal (quoted parts and character codes)
  ttIntVal,    // integer literal
  ttFloatVal,  // float literal
  ttName,      // identifier
  ttSwitch,    // compiler switch
  ttVAR, ttCONST, ttTYPE, ttRECORD, ttARRAY,
  ttDOT, ttDOTDOT,
  ttOF, ttTRY, ttEXCEPT, ttRAISE, ttFINALLY, ttON, ttREAD, ttWRITE, ttPROPERTY, ttPROCEDURE,
  ttFUNCTION, ttCONSTRUCTOR, ttDESTRUCTOR, ttCLASS, ttNIL, ttIS, ttAS, ttVIRTUAL, ttOVERRIDE,
  ttREINTRODUCE, ttINHERITED, ttABSTRACT, ttEXTERNAL, ttFORWARD, ttIN,
  ttBEGIN, ttEND, ttBREAK, ttCONTINUE, ttEXIT, ttIF, ttTHEN, ttELSE, ttWHILE, ttREPEAT, ttUNTIL,
  ttFOR, ttTO, ttDOWNTO, ttDO, ttCASE, ttTRUE, ttFALSE, ttAND, ttOR, ttXOR, ttDIV, ttMOD, ttNOT,
  ttPLUS,     // +
  ttMINUS,    // -
  ttTIMES,    // *
  ttDIVIDE,   // /
  ttEQ,       // =
  ttNOTEQ,    // <>
  ttGTR,      // >
  ttGTREQ,    // >=
  ttLESS,     // <
  ttLESSEQ,   // <=
  ttSEMI,     // ;
  ttCOMMA,    // ,
  ttCOLON,    // :
  ttASSIGN,   // :=
  ttBLEFT,    // (
  ttBRIGHT,   // )
  ttALEFT,    // [
  ttARIGHT,   // ]
  ttCRIGHT,   // }  (ends a compiler switch)
  ttPRIVATE, ttPROTECTED, ttPUBLIC, ttPUBLISHED,
  // Reserved words that no rule of the grammar accepts.
  ttREGISTER, ttPASCAL, ttCDECL, ttSTDCALL, ttFASTCALL,
};

static_assert(ttVAR == 6 && ttDOT == 11 && ttOF == 13 && ttIN == 37 && ttBEGIN == 38 && ttNOT == 61 &&
              ttPLUS == 62 && ttLESSEQ == 71 && ttSEMI == 72 && ttCRIGHT == 80 && ttPRIVATE == 81 &&
              ttFASTCALL == 89);

// A readable name of a kind: the keyword or operator as written ("BEGIN",
// ":="), or a description for the literal kinds ("name", "integer literal").
const char *TokenKindText(TTokenKind kind);

struct TToken {
  TTokenKind Kind = ttNone;
  // Where the token starts; NoPos while no character of it fixed the start.
  TSourcePos Pos = NoPos;
  // Names: as written. String literals: the value. Switches: the upper-cased
  // switch name.
  std::string StrValue;
  double FloatValue = 0.0;
  std::int32_t IntValue = 0;
};

// The states of the scanning automaton.
enum class TScanState : std::uint8_t {
  Start, BraceOpen, BraceComment, SwitchOpen, SwitchName, Slash, LineComment,
  CharCodeStart, CharCodeDecimal, CharCodeHexStart, CharCodeHexDigits,
  NameBody, IntegerPart, AfterPoint, Fraction, ExponentStart, ExponentSign, ExponentDigits,
  HexStart, HexDigits, StringBody, StringQuote, ColonSeen, GreaterSeen, LessSeen, DotSeen,
};
inline constexpr int ScanStateCount = 26;

// What a transition does with the text kept so far.
enum class TConvertAction : std::uint8_t {
  NoAction, EndComment, Classify, HexInteger, DecInteger, FloatNumber, CharCode, HexCharCode, StringPart,
  SwitchWord, RangeDots,
};

class TTokenizer {
public:
  // Called with the upper-cased name of a compiler switch. True makes the
  // switch a token; false drops it like a comment (the handler has then read
  // past the switch itself).
  using TSwitchHandler = std::function<bool(const std::string &switchName)>;

  // Registers the text with msgs under sourceName ("*MainModule*" for the main
  // script, the file name for an included file). msgs must outlive the
  // tokenizer.
  TTokenizer(std::string text, const std::string &sourceName, TMsgs &msgs);
  virtual ~TTokenizer();
  TTokenizer(const TTokenizer &) = delete;
  TTokenizer &operator=(const TTokenizer &) = delete;

  // Reads the next token from CurPos; nullptr at the end of the text.
  virtual std::unique_ptr<TToken> ScanToken();
  // The kind of a piece of token text: operator, keyword (any letter case) or
  // name.
  virtual TTokenKind ClassifyText(std::string_view text) const;

  // Replaces the current token by the lookahead token or a newly scanned one.
  void Advance();
  // Reads the token after the current one ahead, unless already done.
  void FetchLookahead();
  // The token the compiler is looking at (owned by the tokenizer; the
  // compiler may change its Kind), or nullptr.
  TToken *Current() const { return CurrentToken.get(); }

  // Reads a token when there is none; sets HotPos to it and compares kinds.
  // The token stays current. False at the end of the text.
  bool IsKind(TTokenKind kind) {
    if (!CurrentToken) [[unlikely]]
      return ReadAndCompare(kind);
    HotPos_ = CurrentToken->Pos;
    return CurrentToken->Kind == kind;
  }
  // IsKind, and on a match drops the token.
  bool Accept(TTokenKind kind) {
    if (!IsKind(kind)) return false;
    Drop();
    return true;
  }
  // Whether the token after the current one has this kind; HotPos unchanged.
  bool IsNextKind(TTokenKind kind);
  // Whether a current token exists (reading one when there is none).
  bool HasMore();
  // Frees the current token.
  // The current token is read; its storage serves the next scan.
  void Drop() {
    if (CurrentToken) Spare = std::move(CurrentToken);
  }

  // Position of the token examined last by IsKind: where the compiler
  // reports most errors.
  const TSourcePos &HotPos() const { return HotPos_; }
  // NoPos carrying this tokenizer's source file.
  const TSourcePos &FilePos() const { return FilePos_; }
  // Position of the next character to read.
  const TSourcePos &CurPos() const { return CurPos_; }
  TSourceFile *SourceFile() const { return FilePos_.SourceFile; }
  TMsgs &Msgs() const { return Msgs_; }

  void SetSwitchHandler(TSwitchHandler handler) { SwitchHandler = std::move(handler); }

  // Source texts longer than this cannot be addressed by 32-bit positions.
  static constexpr std::size_t MaxTextLength = 0x7FFFFF00;

private:
  bool CallSwitchHandler(const std::string &name);
  // Runs one conversion action on the kept text.
  void Convert(TConvertAction action, std::string &text, TToken &token);

  // The source text, held by the message list's source file, read as if CR,
  // LF and NUL followed it, so that every construct open at the end meets a
  // line end and a final delimiter.
  std::string_view Text;
  char CharAt(std::size_t index) const {
    return index < Text.size() ? Text[index] : "\r\n"[index - Text.size()];
  }
  TMsgs &Msgs_;
  TSourcePos FilePos_;
  TSourcePos HotPos_;
  // IsKind when there is no current token yet.
  bool ReadAndCompare(TTokenKind kind);
  TSourcePos CurPos_;
  TScanState StartState = TScanState::Start;
  TSwitchHandler SwitchHandler;
  std::unique_ptr<TToken> TakeSpareToken();

  std::unique_ptr<TToken> CurrentToken;
  std::unique_ptr<TToken> Lookahead;
  // A token read and dropped, reused by the next scan so that reading a text
  // does not allocate a token per word.
  std::unique_ptr<TToken> Spare;
};
