// kiv2Errors: the message list every compilation and run reports into, source
// positions and source files, the engine's exception family, and a small
// message formatter.
//
// Everything the user should see becomes a message in a TMsgs. The stop
// operations record their message and then throw EScriptError with an empty
// text: whoever catches an EScriptError treats it as already reported.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class TMsgs;

// One source text the engine has read: the main script ("*MainModule*") or an
// included file (absolute, normalised name). Owned by its TMsgs.
class TSourceFile {
public:
  TSourceFile(std::string fileName, std::string sourceText)
      : FileName(std::move(fileName)), SourceText(std::move(sourceText)) {}

  std::string FileName;
  std::string SourceText;
};

// A place in a source text; 1-based character index, line and column. Copied
// by value; SourceFile is a non-owning pointer into the message list.
struct TSourcePos {
  std::int32_t CharIndex = -1;
  std::int32_t Line = -1;
  std::int32_t Column = -1;
  TSourceFile *SourceFile = nullptr;

  friend bool operator==(const TSourcePos &, const TSourcePos &) = default;
};

// The position of things that stand for no source text.
inline constexpr TSourcePos NoPos{-1, -1, -1, nullptr};

// A node's place in 32 bits (see TPositionTable); Unknown stands for NoPos.
struct TNodePos {
  static constexpr std::uint32_t Unknown = 0xFFFFFFFFu;
  std::uint32_t Id = Unknown;
  friend bool operator==(TNodePos, TNodePos) = default;
};

// The places of a program's nodes. A place is kept as the offset of its
// character in the program's source texts laid end to end, and turned back
// into file, line and column when a message, an exception or the debugger
// needs it, through each text's table of line starts. A place that does not
// fit that scheme (no file, a line or column that does not match the
// character) is kept whole in a side list, so every place comes back exactly
// as it went in.
//
// Places are taken on the compiling thread (and on the run's thread, when a
// prepared node gives way to another); they may be read from any thread.
class TPositionTable {
public:
  TPositionTable();
  ~TPositionTable();
  TPositionTable(const TPositionTable &) = delete;
  TPositionTable &operator=(const TPositionTable &) = delete;

  TNodePos Encode(const TSourcePos &pos);
  TSourcePos Decode(TNodePos pos) const;
  // Whether the place has a line (a text's places all have).
  bool HasLine(TNodePos pos) const;

private:
  struct TSpan;
  struct TSpanBlock;
  [[gnu::noinline]] const TSpan *SpanFor(const TSourcePos &pos);
  [[gnu::noinline]] TNodePos EncodeOdd(const TSourcePos &pos);
  const TSpan *SpanAt(std::size_t i) const;

  // The spans of the texts in order of their first offset, in blocks that
  // never move: a text is added by filling its slot and then counting it,
  // so readers need no lock. Past the last block, places go to the side list.
  static constexpr std::size_t SpansPerBlock = 64;
  static constexpr std::size_t MaxBlocks = 256;
  std::unique_ptr<std::atomic<TSpanBlock *>[]> Blocks;
  std::atomic<std::size_t> SpanCount{0};
  std::atomic<const TSpan *> Recent{nullptr};
  std::uint32_t End = 0;  // the next free offset
  std::vector<std::unique_ptr<TSpanBlock>> OwnedBlocks;
  std::vector<std::unique_ptr<const TSpan>> OwnedSpans;
  std::vector<TSourcePos> Odd;
  mutable std::mutex Lock;  // guards End, OwnedBlocks, OwnedSpans and Odd
};

// The name the main script text is registered under.
inline constexpr std::string_view MainModuleName = "*MainModule*";

// ---------------------------------------------------------------------------
// Messages

class Tkiv2Msg {
public:
  Tkiv2Msg(TMsgs *container, std::string text) : Container(container), Text(std::move(text)) {}
  virtual ~Tkiv2Msg() = default;
  Tkiv2Msg(const Tkiv2Msg &) = delete;
  Tkiv2Msg &operator=(const Tkiv2Msg &) = delete;

  // The display line of the message.
  virtual std::string FormattedText() const;
  // The bare text, whatever the kind.
  const std::string &PlainText() const { return Text; }

  TMsgs *Container;
  std::string Text;
};

class TInfoMsg : public Tkiv2Msg {
public:
  using Tkiv2Msg::Tkiv2Msg;
  std::string FormattedText() const override;
};

class TErrorMsg : public Tkiv2Msg {
public:
  using Tkiv2Msg::Tkiv2Msg;
  std::string FormattedText() const override;
};

// A message about a place in a script.
class TScriptMsg : public Tkiv2Msg {
public:
  TScriptMsg(TMsgs *container, std::string text, const TSourcePos &pos)
      : Tkiv2Msg(container, std::move(text)), Pos(pos) {}
  // The text followed by "[line: .., column: ..]" and, outside the main
  // script, the file name.
  std::string FormattedText() const override;

  TSourcePos Pos;
};

class TWarningMsg : public TScriptMsg {
public:
  using TScriptMsg::TScriptMsg;
  std::string FormattedText() const override;
};

class TSyntaxErrorMsg : public TScriptMsg {
public:
  using TScriptMsg::TScriptMsg;
  std::string FormattedText() const override;
};

class TRuntimeErrorMsg : public TScriptMsg {
public:
  using TScriptMsg::TScriptMsg;
  std::string FormattedText() const override;
};

// ---------------------------------------------------------------------------
// The message list of one main program, with the source texts its positions
// point into.

// A lock for short sections that rarely meet: a flag, waited on while taken.
class TListLock {
public:
  void lock() {
    while (Flag.test_and_set(std::memory_order_acquire)) Flag.wait(true, std::memory_order_relaxed);
  }
  void unlock() {
    Flag.clear(std::memory_order_release);
    Flag.notify_one();
  }

private:
  std::atomic_flag Flag;
};

class TMsgs {
public:
  TMsgs() = default;
  ~TMsgs();
  TMsgs(const TMsgs &) = delete;
  TMsgs &operator=(const TMsgs &) = delete;

  void AddInfo(const std::string &text);
  void AddError(const std::string &text);
  [[noreturn]] void AddErrorStop(const std::string &text);
  void AddWarning(const TSourcePos &pos, const std::string &text);
  void AddSyntaxError(const TSourcePos &pos, const std::string &text);
  [[noreturn]] void AddSyntaxStop(const TSourcePos &pos, const std::string &text);
  void AddRuntimeError(const TSourcePos &pos, const std::string &text);
  [[noreturn]] void AddRuntimeStop(const TSourcePos &pos, const std::string &text);

  // Frees every message and clears the three flags; source files stay.
  void Clear();

  int MsgCount() const;
  // The message at a 0-based index in order of arrival (owned by the list).
  Tkiv2Msg *MsgAt(int index) const;

  // Returns the registered source with this name and exactly this text, or
  // registers a new one. The list owns the result.
  TSourceFile *RegisterSourceFile(const std::string &fileName, std::string text);
  // The first registered source with this (normalised) name, or nullptr.
  TSourceFile *FindSourceFile(const std::string &fileName) const;
  int SourceFileCount() const { return static_cast<int>(SourceFiles.size()); }
  TSourceFile *SourceFileAt(int index) const { return SourceFiles.at(static_cast<std::size_t>(index)).get(); }

  // "*MainModule*" unchanged; any other name absolute and normalised ("a/./b"
  // and "a/../b" as "b"), its letter case kept.
  static std::string NormalizeFileName(const std::string &fileName);

  bool HasErrors() const { return HasErrors_; }
  bool HasSyntaxErrors() const { return HasSyntaxErrors_; }
  bool HasRuntimeErrors() const { return HasRuntimeErrors_; }

private:
  // Adds a message and raises its flag (if any).
  void Append(std::unique_ptr<Tkiv2Msg> msg, std::atomic<bool> *flag);

  std::vector<std::unique_ptr<TSourceFile>> SourceFiles;
  // Messages may arrive from two threads: the run's, and another whose
  // Execute is refused while the run goes on. Adding, clearing and reading
  // the list take the lock; a message stays where it is until Clear.
  mutable TListLock ListLock;
  std::vector<std::unique_ptr<Tkiv2Msg>> MsgList;
  std::atomic<bool> HasErrors_ = false;
  std::atomic<bool> HasSyntaxErrors_ = false;
  std::atomic<bool> HasRuntimeErrors_ = false;
};

// ---------------------------------------------------------------------------
// Exceptions. The message of each is what().

// An error that is already reported (the stop operations throw it with an
// empty text) or that reports itself through its text (the data-size limit).
class EScriptError : public std::runtime_error {
public:
  EScriptError() : std::runtime_error("") {}
  explicit EScriptError(const std::string &message) : std::runtime_error(message) {}
};

// Flow control leaving nested evaluation; never thrown itself.
class EFlowControl : public std::runtime_error {
public:
  EFlowControl() : std::runtime_error("") {}
};

class EExit : public EFlowControl {};
class EBreak : public EFlowControl {};
class EContinue : public EFlowControl {};

// A script exception crossing host code (a script function called by the
// host raised it): handlers find the object by ObjectID. FromHost marks an
// EOrlo object made for a host error, whose message is the host's.
class EScriptException : public std::runtime_error {
public:
  EScriptException(const std::string &message, const TSourcePos &pos, std::int32_t objectID, bool fromHost = false)
      : std::runtime_error(message), Pos(pos), ObjectID(objectID), FromHost(fromHost) {}

  TSourcePos Pos;
  std::int32_t ObjectID;
  bool FromHost;
};

// A host error (a conversion, an arithmetic fault, a library function's
// error) together with the place in the script where it happened.
// ClassName is the class an EOrlo object records for it.
class EHostErrorAt : public std::runtime_error {
public:
  EHostErrorAt(std::string className, const std::string &message, const TSourcePos &pos)
      : std::runtime_error(message), ClassName(std::move(className)), Pos(pos) {}

  std::string ClassName;
  TSourcePos Pos;
};

// ---------------------------------------------------------------------------
// Format("%s [line: %d]", text, 3): fills a message pattern. Only %s, %d and
// %% are understood; any argument may stand for either (integers print in
// decimal, texts as they are). A placeholder without an argument prints
// nothing; surplus arguments are ignored.

class TFormatArg {
public:
  TFormatArg(std::string_view s) : Text(s) {}
  TFormatArg(const std::string &s) : Text(s) {}
  TFormatArg(const char *s) : Text(s ? std::string_view(s) : std::string_view()) {}
  TFormatArg(char c) : Owned(1, c) { Text = Owned; }
  template <std::integral T>
    requires(!std::same_as<T, char>)
  TFormatArg(T v) : Owned(std::to_string(v)) { Text = Owned; }

  TFormatArg(const TFormatArg &) = delete;
  TFormatArg &operator=(const TFormatArg &) = delete;

  std::string_view Text;

private:
  std::string Owned;
};

std::string FormatArgs(std::string_view pattern, const TFormatArg *args, std::size_t count);

template <class... Args>
std::string Format(std::string_view pattern, const Args &...args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(pattern, nullptr, 0);
  } else {
    const TFormatArg argv[] = {TFormatArg(args)...};
    return FormatArgs(pattern, argv, sizeof...(Args));
  }
}
