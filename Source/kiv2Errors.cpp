#include "kiv2Errors.h"

#include <filesystem>
#include <mutex>
#include <system_error>

// ---------------------------------------------------------------------------
// Format

std::string FormatArgs(std::string_view pattern, const TFormatArg *args, std::size_t count) {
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
  return MsgList.at(static_cast<std::size_t>(index)).get();
}

void TMsgs::AddErrorStop(const std::string &text) {
  AddError(text);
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
  SourceFiles.push_back(std::make_unique<TSourceFile>(NormalizeFileName(fileName), std::move(text)));
  return SourceFiles.back().get();
}
