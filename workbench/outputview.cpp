#include "outputview.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "editorcolours.h"

namespace {

// The block state of a paragraph that continues the line before it.
constexpr int ContinuationState = 1;

}  // namespace

OutputView::OutputView(QWidget *parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  // Appended text must not pile up in an undo history nobody can use.
  setUndoRedoEnabled(false);
  document()->setUndoRedoEnabled(false);
}

QString OutputView::droppedMarker() { return tr("earlier output dropped"); }

void OutputView::clearOutput() {
  clear();
  MarkerShown = false;
}

QString OutputView::outputText() const {
  QString text;
  QTextBlock block = document()->firstBlock();
  if (MarkerShown) {
    text = block.text() + QLatin1Char('\n');
    block = block.next();
  }
  for (bool first = true; block.isValid(); block = block.next(), first = false) {
    if (!first && block.userState() != ContinuationState) text += QLatin1Char('\n');
    text += block.text();
  }
  return text;
}

int OutputView::outputLineCount() const {
  if (document()->isEmpty()) return 0;
  return blockCount() - (MarkerShown ? 1 : 0);
}

void OutputView::appendOutput(const QString &text, bool droppedBefore) {
  if (text.isEmpty() && !droppedBefore) return;
  QScrollBar *bar = verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  if (droppedBefore) {
    clear();
    MarkerShown = false;
    showMarker();
  }
  // Long lines are broken into paragraphs of MaxLineChars; the breaks are
  // remembered as block states so the text can be joined again.
  QString broken;
  broken.reserve(text.size());
  QList<int> continuations;  // new paragraphs, counted from the last one
  int newParagraphs = 0;
  int lineLength = document()->lastBlock().length() - 1;
  for (qsizetype i = 0; i < text.size();) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), i);
    if (end < 0) end = text.size();
    while (lineLength + (end - i) > MaxLineChars) {
      const qsizetype take = MaxLineChars - lineLength;
      broken += QStringView(text).mid(i, take);
      broken += QLatin1Char('\n');
      continuations << ++newParagraphs;
      i += take;
      lineLength = 0;
    }
    broken += QStringView(text).mid(i, end - i);
    lineLength += static_cast<int>(end - i);
    i = end;
    if (i < text.size()) {
      broken += QLatin1Char('\n');
      ++newParagraphs;
      lineLength = 0;
      ++i;
    }
  }
  const int lastBlock = document()->blockCount() - 1;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(broken, QTextCharFormat());
  for (int n : continuations) document()->findBlockByNumber(lastBlock + n).setUserState(ContinuationState);
  trimToBudget();
  if (atEnd) bar->setValue(bar->maximum());
}

void OutputView::showMarker() {
  if (MarkerShown) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::Start);
  QTextCharFormat remark;
  remark.setFontItalic(true);
  remark.setForeground(EditorColours::fromPalette(palette()).Muted);
  cursor.insertText(droppedMarker(), remark);
  cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
  MarkerShown = true;
}

void OutputView::trimToBudget() {
  const int markerBlocks = MarkerShown ? 1 : 0;
  const int excessLines = blockCount() - markerBlocks - MaxLines;
  // The characters of the printed text: the document's count less the
  // marker line and the document's closing paragraph separator.
  const int markerChars = MarkerShown ? document()->firstBlock().length() : 0;
  const int excessChars = document()->characterCount() - 1 - markerChars - MaxChars;
  if (excessLines <= 0 && excessChars <= 0) return;

  const int textStart = MarkerShown ? document()->firstBlock().next().position() : 0;
  int cut = textStart;
  if (excessLines > 0) cut = document()->findBlockByNumber(markerBlocks + excessLines).position();
  if (excessChars > 0 && textStart + excessChars > cut) {
    // Whole lines go while a line start lies in the way; only one endless
    // line is cut inside.
    cut = textStart + excessChars;
    QTextBlock block = document()->findBlock(cut);
    if (block.position() != cut && block.next().isValid()) cut = block.next().position();
  }
  QTextCursor cursor(document());
  cursor.setPosition(textStart);
  cursor.setPosition(cut, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  showMarker();
}
