/*
 * Formats script messages, collects them with the source files they refer to, and packs source
 * positions into compact ids. The Add methods append a message under ListLock and, for errors,
 * raise the flag of that kind; the Stop variants then throw. The position table gives each source
 * text its own range of offsets, so an ordinary place is one number from which Decode works out
 * line and column again. Places that don't fit this scheme go to a side list, marked by the top
 * bit. Spans are added under a lock but published through atomics, so the usual lookups take none.
 */
#include "kiv2Errors.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

// ---------------------------------------------------------------------------
// Format

std::string FormatArgs(std::string_view pattern, const TFormatArg *args, std::size_t count) {
  // Arguments arrive as text, so %s and %d act alike: "%d%% of %s" with 5 and "x" gives "5% of x".
  // Inserted text isn't scanned again, so a percent sign inside an argument stays as it is.
  std::string result;
  result.reserve(pattern.size() + 16 * count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 >= pattern.size()) {
      result += c;
      continue;
    }
    const char kind = pattern[i + 1];
    if (kind == '%') {
      result += '%';
      ++i;
    } else if (kind == 's' || kind == 'd') {
      // A placeholder with no argument left vanishes from the result; surplus arguments are
      // ignored.
      if (next < count) result += args[next].Text;
      ++next;
      ++i;
    } else {
      result += c;  // not a placeholder: keep the '%' as it is
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Messages

std::string Tkiv2Msg::FormattedText() const { return Text; }

std::string TInfoMsg::FormattedText() const { return Format("Info: %s", Text); }

std::string TErrorMsg::FormattedText() const { return Format("Error: %s", Text); }

std::string TScriptMsg::FormattedText() const {
  // The file is named only for sources other than the main text; a position without a source file
  // gets line and column alone.
  if (Pos.SourceFile && Pos.SourceFile->FileName != MainModuleName)
    return Format("%s [line: %d, column: %d, file: %s]", Text, Pos.Line, Pos.Column, Pos.SourceFile->FileName);
  return Format("%s [line: %d, column: %d]", Text, Pos.Line, Pos.Column);
}

std::string TWarningMsg::FormattedText() const { return Format("Warning: %s", TScriptMsg::FormattedText()); }

std::string TSyntaxErrorMsg::FormattedText() const {
  return Format("Syntax Error: %s", TScriptMsg::FormattedText());
}

std::string TRuntimeErrorMsg::FormattedText() const {
  return Format("Runtime Error: %s", TScriptMsg::FormattedText());
}

// ---------------------------------------------------------------------------
// TMsgs

TMsgs::~TMsgs() {
  // Messages go first: they may point into the source files.
  Clear();
  SourceFiles.clear();
}

// The flag is set under the same lock as the list, so Clear can't slip in between and leave a flag
// raised for a message it has removed.
void TMsgs::Append(std::unique_ptr<Tkiv2Msg> msg, std::atomic<bool> *flag) {
  std::lock_guard<TListLock> lock(ListLock);
  MsgList.push_back(std::move(msg));
  if (flag) flag->store(true);
}

void TMsgs::AddInfo(const std::string &text) { Append(std::make_unique<TInfoMsg>(this, text), nullptr); }

void TMsgs::AddError(const std::string &text) { Append(std::make_unique<TErrorMsg>(this, text), &HasErrors_); }

int TMsgs::MsgCount() const {
  std::lock_guard<TListLock> lock(ListLock);
  return static_cast<int>(MsgList.size());
}

Tkiv2Msg *TMsgs::MsgAt(int index) const {
  std::lock_guard<TListLock> lock(ListLock);
  // An index out of range, negative ones included, throws std::out_of_range. The lock covers only
  // the lookup: the returned pointer dies with the next Clear.
  return MsgList.at(static_cast<std::size_t>(index)).get();
}

void TMsgs::AddErrorStop(const std::string &text) {
  AddError(text);
  // The exception is thrown without the text, so the message has to be in the list beforehand.
  throw EScriptError();
}

void TMsgs::AddWarning(const TSourcePos &pos, const std::string &text) {
  Append(std::make_unique<TWarningMsg>(this, text, pos), nullptr);
}

void TMsgs::AddSyntaxError(const TSourcePos &pos, const std::string &text) {
  Append(std::make_unique<TSyntaxErrorMsg>(this, text, pos), &HasSyntaxErrors_);
}

void TMsgs::AddSyntaxStop(const TSourcePos &pos, const std::string &text) {
  AddSyntaxError(pos, text);
  throw EScriptError();
}

void TMsgs::AddRuntimeError(const TSourcePos &pos, const std::string &text) {
  Append(std::make_unique<TRuntimeErrorMsg>(this, text, pos), &HasRuntimeErrors_);
}

void TMsgs::AddRuntimeStop(const TSourcePos &pos, const std::string &text) {
  AddRuntimeError(pos, text);
  throw EScriptError();
}

void TMsgs::Clear() {
  std::lock_guard<TListLock> lock(ListLock);
  MsgList.clear();
  HasErrors_ = false;
  HasSyntaxErrors_ = false;
  HasRuntimeErrors_ = false;
}

std::string TMsgs::NormalizeFileName(const std::string &fileName) {
  // The main module's name is a marker and no path; made absolute, it would no longer equal
  // MainModuleName, which FormattedText compares with.
  if (fileName == MainModuleName) return fileName;
  std::string result = fileName;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(fileName), ec);
  // "a/./b" and "a/../b" name the same file as their normal form does.
  // File names keep their letter case: on a case-sensitive file system it
  // tells files apart.
  if (!ec) result = absolute.lexically_normal().generic_string();
  return result;
}

TSourceFile *TMsgs::FindSourceFile(const std::string &fileName) const {
  const std::string name = NormalizeFileName(fileName);
  for (const auto &file : SourceFiles)
    if (file->FileName == name) return file.get();
  return nullptr;
}

TSourceFile *TMsgs::RegisterSourceFile(const std::string &fileName, std::string text) {
  TSourceFile *found = FindSourceFile(fileName);
  if (found && found->SourceText == text) return found;
  // The same name with a different text gets an entry of its own. The earlier TSourceFile stays at
  // its address, so positions pointing to it remain valid.
  SourceFiles.push_back(std::make_unique<TSourceFile>(NormalizeFileName(fileName), std::move(text)));
  return SourceFiles.back().get();
}

// ---------------------------------------------------------------------------
// TPositionTable

namespace {
// Offsets at or above this bit name an entry of the side list.
constexpr std::uint32_t OddBit = 0x80000000u;
// Room after a text's last character for the places of its end.
constexpr std::uint32_t EndRoom = 8;
}  // namespace

// One source text: where its characters start among the offsets, and the
// character index (1-based) at which each of its lines starts.
struct TPositionTable::TSpan {
  std::uint32_t Base = 0;
  std::uint32_t Size = 0;  // characters plus EndRoom
  TSourceFile *File = nullptr;
  std::vector<std::int32_t> LineStarts;
};

struct TPositionTable::TSpanBlock {
  const TSpan *Items[SpansPerBlock] = {};
};

// The block array has a fixed size and never moves, which lets Decode read it without the lock
// while spans are being added.
TPositionTable::TPositionTable() : Blocks(std::make_unique<std::atomic<TSpanBlock *>[]>(MaxBlocks)) {}

// Defined here because deleting the owned spans and blocks needs their complete types.
TPositionTable::~TPositionTable() = default;

const TPositionTable::TSpan *TPositionTable::SpanAt(std::size_t i) const {
  return Blocks[i / SpansPerBlock].load(std::memory_order_relaxed)->Items[i % SpansPerBlock];
}

// Finds or creates the span of a source file. Files are matched by pointer and line starts are
// computed once, so a file must keep its address and text while its places are in use.
const TPositionTable::TSpan *TPositionTable::SpanFor(const TSourcePos &pos) {
  std::lock_guard guard(Lock);
  const std::size_t count = SpanCount.load(std::memory_order_relaxed);
  for (std::size_t i = count; i-- > 0;)
    if (const TSpan *span = SpanAt(i); span->File == pos.SourceFile) {
      Recent.store(span, std::memory_order_release);
      return span;
    }
  const std::string &text = pos.SourceFile->SourceText;
  // On nullptr, Encode falls back to the side list.
  if (count == SpansPerBlock * MaxBlocks || text.size() >= OddBit - EndRoom - End) return nullptr;  // no room left
  auto span = std::make_unique<TSpan>();
  span->Base = End;
  span->Size = static_cast<std::uint32_t>(text.size()) + EndRoom;
  span->File = pos.SourceFile;
  span->LineStarts.push_back(1);
  const char *begin = text.data();
  const char *end = begin + text.size();
  for (const char *at = begin; (at = static_cast<const char *>(std::memchr(at, '\n', end - at))) != nullptr; ++at)
    span->LineStarts.push_back(static_cast<std::int32_t>(at - begin + 2));
  span->LineStarts.shrink_to_fit();
  End = span->Base + span->Size;
  TSpanBlock *block = Blocks[count / SpansPerBlock].load(std::memory_order_relaxed);
  if (!block) {
    OwnedBlocks.push_back(std::make_unique<TSpanBlock>());
    block = OwnedBlocks.back().get();
    Blocks[count / SpansPerBlock].store(block, std::memory_order_relaxed);
  }
  const TSpan *added = span.get();
  block->Items[count % SpansPerBlock] = added;
  OwnedSpans.push_back(std::move(span));
  // The count is released only after the block and span are filled in, as Decode reads them with
  // relaxed loads after acquiring the count. Recent follows the count, so a thread that encodes
  // through Recent can also decode the result.
  SpanCount.store(count + 1, std::memory_order_release);
  Recent.store(added, std::memory_order_release);
  return added;
}

TNodePos TPositionTable::Encode(const TSourcePos &pos) {
  if (pos.SourceFile && pos.Line >= 1 && pos.Column >= 1 && pos.CharIndex >= 1) {
    const TSpan *span = Recent.load(std::memory_order_acquire);
    if (!span || span->File != pos.SourceFile) span = SpanFor(pos);
    if (span) {
      const auto lines = span->LineStarts.size();
      const auto line = static_cast<std::size_t>(pos.Line);
      const auto index = static_cast<std::uint32_t>(pos.CharIndex);
      // The place comes back as it went in only when its character is the
      // column's character of that line.
      if (line <= lines && index < span->Size && span->LineStarts[line - 1] + pos.Column - 1 == pos.CharIndex &&
          (line == lines || pos.CharIndex < span->LineStarts[line]))
        return TNodePos{span->Base + index};
    }
  }
  if (pos == NoPos) return TNodePos{};
  return EncodeOdd(pos);
}

TNodePos TPositionTable::EncodeOdd(const TSourcePos &pos) {
  std::lock_guard guard(Lock);
  // When the side list is full, the place is dropped and the default id returned.
  if (Odd.size() >= OddBit - 1) return TNodePos{};
  Odd.push_back(pos);
  return TNodePos{OddBit | static_cast<std::uint32_t>(Odd.size() - 1)};
}

TSourcePos TPositionTable::Decode(TNodePos pos) const {
  if (pos.Id == TNodePos::Unknown) return NoPos;
  if (pos.Id & OddBit) {
    // Needed because a concurrent EncodeOdd may reallocate the list; the entry is copied out
    // before the lock is released.
    std::lock_guard guard(Lock);
    return Odd[pos.Id & ~OddBit];
  }
  // The last span that starts at or before the offset.
  std::size_t low = 0, high = SpanCount.load(std::memory_order_acquire);
  if (high == 0) return NoPos;  // no place of this table's
  // Bases ascend, since each span begins where the previous one ended. Throughout the search the
  // answer lies in [low, high).
  while (high - low > 1) {
    const std::size_t mid = low + (high - low) / 2;
    if (SpanAt(mid)->Base <= pos.Id)
      low = mid;
    else
      high = mid;
  }
  const TSpan *span = SpanAt(low);
  const auto index = static_cast<std::int32_t>(pos.Id - span->Base);
  const auto line = std::upper_bound(span->LineStarts.begin(), span->LineStarts.end(), index);
  const auto lineNumber = static_cast<std::int32_t>(line - span->LineStarts.begin());
  return TSourcePos{index, lineNumber, index - *(line - 1) + 1, span->File};
}

bool TPositionTable::HasLine(TNodePos pos) const {
  if (pos.Id == TNodePos::Unknown) return false;
  // Encode gives out plain offsets only for lines from 1 up, so just the side list entries need
  // decoding.
  return !(pos.Id & OddBit) || Decode(pos).Line > 0;
}
