/*
 * Colours script text line by line in one pass from left to right. In highlightBlock a branch
 * takes one token, formats it and moves the index behind it; whatever fits no branch keeps the
 * default look. The block state is what passes from line to line, telling whether a brace comment
 * is still open. Qt goes on to the following block when that state changes, so opening or closing
 * a comment recolours the lines below without further code.
 */
#include "highlighter.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSet>

#include "editorcolours.h"
#include "scriptsyntax.h"

namespace {

// Block states: a brace comment may run over several lines.
enum BlockState { Normal = 0, InBraceComment = 1 };

bool IsHexDigit(QChar c) {
  return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

}  // namespace

Highlighter::Highlighter(QTextDocument *parent) : QSyntaxHighlighter(parent) {
  KeywordFormat.setFontWeight(QFont::Bold);
  CommentFormat.setFontItalic(true);
  applyColours(EditorColours::fromPalette(QGuiApplication::palette()));
}

// Sets foregrounds only, leaving bold and italic from the constructor in place. Text already
// coloured changes with the next rehighlight, which setColours adds.
void Highlighter::applyColours(const EditorColours &colours) {
  KeywordFormat.setForeground(colours.Keyword);
  StringFormat.setForeground(colours.String);
  NumberFormat.setForeground(colours.Number);
  CommentFormat.setForeground(colours.Comment);
  SwitchFormat.setForeground(colours.Switch);
}

void Highlighter::setColours(const EditorColours &colours) {
  applyColours(colours);
  rehighlight();
}

bool Highlighter::isKeyword(const QString &word) {
  // Entries must be in upper case, since the word is raised before the lookup: "Begin" is found as
  // "BEGIN".
  static const QSet<QString> keywords = {
      "AND",      "ARRAY",     "ABSTRACT",    "AS",       "BEGIN",    "BREAK",     "CONST",     "CLASS",
      "CONSTRUCTOR", "CONTINUE", "CASE",      "CDECL",    "DO",       "DOWNTO",    "DIV",       "DESTRUCTOR",
      "END",      "ELSE",      "EXCEPT",      "EXIT",     "EXTERNAL", "FOR",       "FALSE",     "FUNCTION",
      "FINALLY",  "FASTCALL",  "FORWARD",     "IF",       "IN",       "IS",        "INHERITED", "MOD",
      "NOT",      "NIL",       "OR",          "OF",       "ON",       "OVERRIDE",  "PROCEDURE", "PROPERTY",
      "PASCAL",   "PRIVATE",   "PROTECTED",   "PUBLIC",   "PUBLISHED", "REPEAT",   "RECORD",    "READ",
      "RAISE",    "REINTRODUCE", "REGISTER",  "STDCALL",  "THEN",     "TO",        "TRUE",      "TYPE",
      "TRY",      "UNTIL",     "VAR",         "VIRTUAL",  "WHILE",    "WRITE",     "XOR"};
  return keywords.contains(word.toUpper());
}

void Highlighter::highlightBlock(const QString &text) {
  const int n = static_cast<int>(text.size());
  int i = 0;
  // A block keeps its state from the last pass, so it is reset first; otherwise a line whose
  // comment was closed would go on marking the next one as inside it.
  setCurrentBlockState(Normal);
  if (previousBlockState() == InBraceComment) {
    int end = static_cast<int>(text.indexOf(QLatin1Char('}')));
    if (end < 0) {
      setFormat(0, n, CommentFormat);
      setCurrentBlockState(InBraceComment);
      return;
    }
    setFormat(0, end + 1, CommentFormat);
    i = end + 1;
  }
  while (i < n) {
    const QChar c = text.at(i);
    const int start = i;
    // Returning here leaves the state Normal, so an opening brace behind the slashes starts no
    // comment.
    if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('/')) {
      setFormat(i, n - i, CommentFormat);
      return;
    }
    if (c == QLatin1Char('{')) {
      const bool isSwitch = i + 1 < n && text.at(i + 1) == QLatin1Char('$');
      int end = static_cast<int>(text.indexOf(QLatin1Char('}'), i + 1));
      if (end < 0) {
        setFormat(i, n - i, isSwitch ? SwitchFormat : CommentFormat);
        // An unclosed switch is coloured to the end of its line and does not carry over, unlike a
        // comment.
        if (!isSwitch) setCurrentBlockState(InBraceComment);
        return;
      }
      setFormat(i, end + 1 - i, isSwitch ? SwitchFormat : CommentFormat);
      i = end + 1;
      continue;
    }
    if (c == QLatin1Char('\'')) {
      // The span up to the returned index is skipped whole, so slashes or braces in it start no
      // comment. The index must lie beyond the quote, or the loop would not advance.
      i = StringLiteralEnd(text, i);
      setFormat(start, i - start, StringFormat);
      continue;
    }
    if (c == QLatin1Char('#')) {
      // Character codes: #13 or #$0D.
      ++i;
      if (i < n && text.at(i) == QLatin1Char('$')) {
        ++i;
        while (i < n && IsHexDigit(text.at(i))) ++i;
      } else {
        while (i < n && text.at(i).isDigit()) ++i;
      }
      setFormat(start, i - start, StringFormat);
      continue;
    }
    if (c == QLatin1Char('$')) {
      ++i;
      while (i < n && IsHexDigit(text.at(i))) ++i;
      setFormat(start, i - start, NumberFormat);
      continue;
    }
    if (c.isDigit()) {
      while (i < n && text.at(i).isDigit()) ++i;
      // A fraction, but not the range dots of 1..5.
      if (i + 1 < n && text.at(i) == QLatin1Char('.') && text.at(i + 1).isDigit()) {
        ++i;
        while (i < n && text.at(i).isDigit()) ++i;
      }
      if (i < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        // Looks ahead with j so that i moves only for a complete exponent. In "1e-3" a digit
        // follows the sign and the whole is one number; in "2e+x" the number ends after "2" and
        // "e" is read next as a name.
        int j = i + 1;
        if (j < n && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-'))) ++j;
        if (j < n && text.at(j).isDigit()) {
          i = j;
          while (i < n && text.at(i).isDigit()) ++i;
        }
      }
      setFormat(start, i - start, NumberFormat);
      continue;
    }
    // The name is read to its end before the lookup, so "ending" is not coloured for its "end".
    // Whatever IsNameStart accepts, IsNameChar must accept too, or i would stand still.
    if (IsNameStart(c)) {
      while (i < n && IsNameChar(text.at(i))) ++i;
      if (isKeyword(text.mid(start, i - start))) setFormat(start, i - start, KeywordFormat);
      continue;
    }
    // Blanks, operators and range dots pass one character at a time, so "1..5" gives two numbers.
    ++i;
  }
}
