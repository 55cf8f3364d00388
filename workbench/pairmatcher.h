// Finds the partner of a bracket or block keyword near the cursor: ( and ),
// [ and ], begin/case/try/record/class and end, repeat and until. Strings and
// comments are skipped. Plain functions over the text, so the editor can cache
// the scanned tokens per document revision and tests need no window.
#pragma once

#include <QString>
#include <optional>
#include <vector>

struct PairToken {
  enum Family { Paren, Bracket, Block, Repeat };
  Family Kind;
  bool Opens;
  int Pos;     // in characters from the start of the text
  int Length;
};

// The brackets and block keywords of a script text, in order.
std::vector<PairToken> ScanPairTokens(const QString &text);

// A token the cursor touches and its partner; the partner's Pos is -1 when it
// is missing (an unbalanced bracket or an `end` too many).
struct TextPair {
  int Pos = -1;
  int Length = 0;
  int PartnerPos = -1;
  int PartnerLength = 0;
};

// The pair of the token the cursor at `cursor` touches: a bracket right after
// or right before it (the one after wins), or a keyword it stands in or next
// to. Nothing when it touches none.
std::optional<TextPair> FindPair(const std::vector<PairToken> &tokens, int cursor);
