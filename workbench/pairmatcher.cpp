#include "pairmatcher.h"

#include <QStringList>
#include <algorithm>

#include "scriptsyntax.h"

namespace {

// A significant piece of the text: a word (lower-cased) or one punctuation
// character.
struct RawToken {
  QString Word;
  QChar Punct;
  int Pos;
  int Length;
};

std::vector<RawToken> ScanRaw(const QString &text) {
  std::vector<RawToken> out;
  const int n = static_cast<int>(text.size());
  int i = 0;
  while (i < n) {
    const QChar c = text.at(i);
    if (c.isSpace()) {
      ++i;
    } else if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('/')) {
      while (i < n && text.at(i) != QLatin1Char('\n')) ++i;
    } else if (c == QLatin1Char('{')) {
      const int end = static_cast<int>(text.indexOf(QLatin1Char('}'), i + 1));
      i = end < 0 ? n : end + 1;
    } else if (c == QLatin1Char('\'')) {
      i = StringLiteralEnd(text, i);
    } else if (IsNameStart(c)) {
      const int start = i;
      while (i < n && IsNameChar(text.at(i))) ++i;
      out.push_back({text.mid(start, i - start).toLower(), QChar(), start, i - start});
    } else {
      out.push_back({QString(), c, i, 1});
      ++i;
    }
  }
  return out;
}

// `class` opens a declaration that `end` closes, except in `class of`, a
// forward `class;` and a class method (`class function ...`).
bool ClassOpensBlock(const std::vector<RawToken> &raw, std::size_t i) {
  if (i + 1 >= raw.size()) return false;
  const RawToken &next = raw[i + 1];
  if (next.Punct == QLatin1Char(';')) return false;
  static const QStringList notOpening = {"of",     "function",  "procedure", "constructor",
                                         "destructor", "method", "var",       "property", "operator"};
  return !notOpening.contains(next.Word);
}

}  // namespace

std::vector<PairToken> ScanPairTokens(const QString &text) {
  const std::vector<RawToken> raw = ScanRaw(text);
  std::vector<PairToken> out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const RawToken &t = raw[i];
    if (t.Word.isEmpty()) {
      const char p = t.Punct.toLatin1();
      if (p == '(' || p == ')') out.push_back({PairToken::Paren, p == '(', t.Pos, 1});
      if (p == '[' || p == ']') out.push_back({PairToken::Bracket, p == '[', t.Pos, 1});
      continue;
    }
    if (t.Word == QLatin1String("begin") || t.Word == QLatin1String("case") || t.Word == QLatin1String("try") ||
        t.Word == QLatin1String("record") || (t.Word == QLatin1String("class") && ClassOpensBlock(raw, i)))
      out.push_back({PairToken::Block, true, t.Pos, t.Length});
    else if (t.Word == QLatin1String("end"))
      out.push_back({PairToken::Block, false, t.Pos, t.Length});
    else if (t.Word == QLatin1String("repeat"))
      out.push_back({PairToken::Repeat, true, t.Pos, t.Length});
    else if (t.Word == QLatin1String("until"))
      out.push_back({PairToken::Repeat, false, t.Pos, t.Length});
  }
  return out;
}

namespace {

bool IsBracket(const PairToken &t) { return t.Kind == PairToken::Paren || t.Kind == PairToken::Bracket; }

// The partner of tokens[from], walking forward from an opener or backward
// from a closer. Brackets count only their own kind, so a stray bracket of
// another kind does not spoil the match; block keywords nest as a stack in
// which a closer also ends the unclosed blocks of the other kind inside it.
int Partner(const std::vector<PairToken> &tokens, int from) {
  const PairToken &start = tokens[static_cast<std::size_t>(from)];
  const int step = start.Opens ? 1 : -1;
  const int n = static_cast<int>(tokens.size());
  if (IsBracket(start)) {
    int depth = 0;
    for (int i = from; i >= 0 && i < n; i += step) {
      const PairToken &t = tokens[static_cast<std::size_t>(i)];
      if (t.Kind != start.Kind) continue;
      depth += t.Opens == start.Opens ? 1 : -1;
      if (depth == 0) return i;
    }
    return -1;
  }
  std::vector<PairToken::Family> open;
  for (int i = from; i >= 0 && i < n; i += step) {
    const PairToken &t = tokens[static_cast<std::size_t>(i)];
    if (IsBracket(t)) continue;
    if (t.Opens == start.Opens) {
      open.push_back(t.Kind);
      continue;
    }
    // A closer (or, walking backward, an opener) of the other kind inside
    // leaves an unbalanced block: drop blocks until one of its kind ends.
    auto same = std::find(open.rbegin(), open.rend(), t.Kind);
    if (same == open.rend()) continue;
    open.erase(std::prev(same.base()), open.end());
    if (open.empty()) return t.Kind == start.Kind ? i : -1;
  }
  return -1;
}

}  // namespace

std::optional<TextPair> FindPair(const std::vector<PairToken> &tokens, int cursor) {
  int found = -1;
  // A token starting at the cursor wins over one that ends there.
  auto it = std::lower_bound(tokens.begin(), tokens.end(), cursor,
                             [](const PairToken &t, int pos) { return t.Pos + t.Length < pos; });
  for (; it != tokens.end() && it->Pos <= cursor; ++it) {
    const int index = static_cast<int>(it - tokens.begin());
    const bool inside = IsBracket(*it) ? false : it->Pos < cursor && cursor < it->Pos + it->Length;
    if (it->Pos == cursor || inside) {
      found = index;
      break;
    }
    if (it->Pos + it->Length == cursor) found = index;
  }
  if (found < 0) return std::nullopt;
  const PairToken &t = tokens[static_cast<std::size_t>(found)];
  TextPair pair;
  pair.Pos = t.Pos;
  pair.Length = t.Length;
  if (int partner = Partner(tokens, found); partner >= 0) {
    pair.PartnerPos = tokens[static_cast<std::size_t>(partner)].Pos;
    pair.PartnerLength = tokens[static_cast<std::size_t>(partner)].Length;
  }
  return pair;
}
