// The small pieces of the script language's lexis that the highlighter and
// the bracket matcher read alike: names and string literals.
#pragma once

#include <QString>

inline bool IsNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
inline bool IsNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// The end of the string literal whose opening quote is at `quote`: just past
// its closing quote ('it''s': a doubled quote stays inside), or at the line
// end when it is not closed.
inline int StringLiteralEnd(const QString &text, int quote) {
  const int n = static_cast<int>(text.size());
  int i = quote + 1;
  while (i < n && text.at(i) != QLatin1Char('\n')) {
    if (text.at(i) == QLatin1Char('\'')) {
      if (i + 1 < n && text.at(i + 1) == QLatin1Char('\'')) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return i;
}
