/*
 * Extends a plain text editor with a line number gutter, breakpoints, highlighted lines, bracket
 * pairs and line-wise editing commands. The gutter is a child widget laid over the left viewport
 * margin; it passes painting and clicks back to the editor, and follows scrolling through
 * updateRequest. Breakpoints live in the text blocks, while marked and execution lines are plain
 * numbers counted from 1. updateSelections() rebuilds the background highlights from those
 * numbers, the cursor and the bracket pair, so it has to run after a change to them. The indent
 * and comment commands share editLines(), which sets the range, the undo step and the new
 * selection.
 */
#include "codeeditor.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <climits>

#include "highlighter.h"

namespace {

// The gutter left of the text; it paints through its editor.
class LineNumberGutter : public QWidget {
public:
  explicit LineNumberGutter(CodeEditor *editor) : QWidget(editor), Editor(editor) {
    setObjectName("lineNumberGutter");
    setToolTip(CodeEditor::tr("Click to set or clear a breakpoint"));
  }
  QSize sizeHint() const override { return QSize(Editor->lineNumberAreaWidth(), 0); }

protected:
  void paintEvent(QPaintEvent *event) override { Editor->paintLineNumbers(event); }
  void mousePressEvent(QMouseEvent *event) override {
    if (event->button() != Qt::LeftButton) return;
    if (const int line = Editor->lineAtGutterY(qRound(event->position().y()))) Editor->toggleBreakpoint(line);
  }

private:
  CodeEditor *Editor;
};

constexpr int GutterPadding = 6;  // pixels around the digits
// The mark of a line with a breakpoint: data of its text block (the
// document owns it), so that it moves with the line while the text is edited.
// The block's user state belongs to the highlighter.
class BreakpointMark : public QTextBlockUserData {};

bool HasBreakpoint(const QTextBlock &block) { return dynamic_cast<BreakpointMark *>(block.userData()) != nullptr; }

void SetBreakpoint(QTextBlock block, bool on) {
  // setUserData() hands the mark to the block and deletes the one it replaces, so passing nullptr
  // clears the breakpoint. An unchanged state is left alone.
  if (on != HasBreakpoint(block)) block.setUserData(on ? new BreakpointMark : nullptr);
}
// Above this size the text is not scanned for bracket pairs at every cursor
// move: the scan is linear in the text and would slow typing down.
constexpr int MaxPairScanChars = 2'000'000;
// One notch of a mouse wheel, in eighths of a degree.
constexpr int WheelStep = 120;

QString Spaces(int n) { return QString(qMax(n, 0), QLatin1Char(' ')); }

// The leading blanks of a line.
int IndentOf(const QString &line) {
  int i = 0;
  while (i < line.size() && (line.at(i) == QLatin1Char(' ') || line.at(i) == QLatin1Char('\t'))) ++i;
  return i;
}

bool IsBlank(const QString &line) { return IndentOf(line) == line.size(); }

QTextEdit::ExtraSelection Mark(const QTextCursor &cursor, const QColor &background, bool fullWidth) {
  QTextEdit::ExtraSelection mark;
  mark.format.setBackground(background);
  if (fullWidth) mark.format.setProperty(QTextFormat::FullWidthSelection, true);
  mark.cursor = cursor;
  return mark;
}

}  // namespace

CodeEditor::CodeEditor(QWidget *parent)
    : QPlainTextEdit(parent), LineNumberArea(new LineNumberGutter(this)), Colouring(new Highlighter(document())),
      Colours(EditorColours::fromPalette(palette())) {
  // This can already reach changeEvent(), which uses the gutter, so the gutter is created in the
  // initialiser list.
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setLineWrapMode(QPlainTextEdit::NoWrap);
  Colouring->setColours(Colours);

  connect(this, &CodeEditor::blockCountChanged, this, &CodeEditor::updateLineNumberAreaWidth);
  connect(this, &CodeEditor::updateRequest, this, &CodeEditor::updateLineNumberArea);
  connect(this, &CodeEditor::cursorPositionChanged, this, &CodeEditor::updateSelections);
  connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
    // Marked lines are bare numbers and could point at the wrong text after an edit, so the first
    // real change drops them all. Reports with nothing removed or added are ignored.
    if ((removed || added) && !MarkedLines.isEmpty()) {
      MarkedLines.clear();
      updateSelections();
    }
  });
  updateLineNumberAreaWidth();
  updateSelections();
}

int CodeEditor::lineNumberAreaWidth() const {
  int digits = 1;
  for (int max = qMax(1, blockCount()); max >= 10; max /= 10) ++digits;
  digits = qMax(digits, 3);
  // Room for the breakpoint dot left of the digits.
  return GutterPadding * 2 + fontMetrics().height() + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void CodeEditor::updateLineNumberAreaWidth() { setViewportMargins(lineNumberAreaWidth(), 0, 0, 0); }

void CodeEditor::updateLineNumberArea(const QRect &rect, int dy) {
  // A scroll moves the pixels already painted; otherwise only the strip beside the changed text is
  // repainted.
  if (dy)
    LineNumberArea->scroll(0, dy);
  else
    LineNumberArea->update(0, rect.y(), LineNumberArea->width(), rect.height());
  if (rect.contains(viewport()->rect())) updateLineNumberAreaWidth();
}

void CodeEditor::resizeEvent(QResizeEvent *event) {
  QPlainTextEdit::resizeEvent(event);
  QRect cr = contentsRect();
  // The viewport margin only leaves space free; the gutter has to be placed over it by hand at
  // each resize and font change.
  LineNumberArea->setGeometry(QRect(cr.left(), cr.top(), lineNumberAreaWidth(), cr.height()));
}

void CodeEditor::changeEvent(QEvent *event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * IndentWidth);
    updateLineNumberAreaWidth();
    QRect cr = contentsRect();
    LineNumberArea->setGeometry(QRect(cr.left(), cr.top(), lineNumberAreaWidth(), cr.height()));
  } else if (event->type() == QEvent::PaletteChange) {
    // Colours are derived from the palette, so a new palette has to reach the highlighter and the
    // selections too.
    Colours = EditorColours::fromPalette(palette());
    Colouring->setColours(Colours);
    updateSelections();
  }
}

void CodeEditor::setPointSize(qreal points) {
  QFont f = font();
  f.setPointSizeF(points);
  setFont(f);
}

void CodeEditor::paintLineNumbers(QPaintEvent *event) {
  QPainter painter(LineNumberArea);
  const QPalette &pal = palette();
  painter.fillRect(event->rect(), pal.color(QPalette::Window));
  // Starts at the first visible block and steps down by block heights, with contentOffset()
  // turning document positions into viewport ones. Blocks above the repaint area are stepped over,
  // and the loop ends below it.
  QTextBlock block = firstVisibleBlock();
  int number = block.blockNumber();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  int bottom = top + qRound(blockBoundingRect(block).height());
  const int current = textCursor().blockNumber();
  while (block.isValid() && top <= event->rect().bottom()) {
    if (block.isVisible() && bottom >= event->rect().top()) {
      if (HasBreakpoint(block)) {
        // The dot is two thirds of the line height, centred in a square of that height: with a
        // height of 18 it is 12 wide, starts at x = 3 + 3 and 3 below the top.
        const int size = fontMetrics().height() * 2 / 3;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Colours.Breakpoint);
        painter.drawEllipse(GutterPadding / 2 + (fontMetrics().height() - size) / 2,
                            top + (fontMetrics().height() - size) / 2, size, size);
      }
      if (number + 1 == ExecutionLine) {
        painter.setPen(pal.color(QPalette::WindowText));
        painter.drawText(GutterPadding / 2, top, fontMetrics().height(), fontMetrics().height(), Qt::AlignCenter,
                         QStringLiteral("\u25B6"));
      }
      painter.setPen(number == current ? pal.color(QPalette::WindowText) : pal.color(QPalette::PlaceholderText));
      painter.drawText(0, top, LineNumberArea->width() - GutterPadding, fontMetrics().height(), Qt::AlignRight,
                       QString::number(number + 1));
    }
    block = block.next();
    top = bottom;
    bottom = top + qRound(blockBoundingRect(block).height());
    ++number;
  }
}

std::optional<TextPair> CodeEditor::pairAtCursor() {
  if (document()->characterCount() > MaxPairScanChars) return std::nullopt;
  // The scan is repeated only when the document's revision has changed, so plain cursor moves
  // reuse the tokens.
  if (PairTokensRevision != document()->revision()) {
    PairTokens = ScanPairTokens(toPlainText());
    PairTokensRevision = document()->revision();
  }
  return FindPair(PairTokens, textCursor().position());
}

void CodeEditor::updateSelections() {
  // setExtraSelections() replaces the whole list, so each kind of highlight is added again on
  // every call.
  QList<QTextEdit::ExtraSelection> selections;
  if (!MarkedLines.contains(textCursor().blockNumber() + 1)) {
    QTextCursor line = textCursor();
    line.clearSelection();
    selections.append(Mark(line, Colours.CurrentLine, true));
  }
  for (int line : MarkedLines) {
    QTextBlock block = document()->findBlockByNumber(line - 1);
    if (block.isValid()) selections.append(Mark(QTextCursor(block), Colours.MarkedLine, true));
  }
  if (ExecutionLine > 0) {
    QTextBlock block = document()->findBlockByNumber(ExecutionLine - 1);
    if (block.isValid()) selections.append(Mark(QTextCursor(block), Colours.ExecutionLine, true));
  }
  if (std::optional<TextPair> pair = pairAtCursor()) {
    auto token = [this](int pos, int length) {
      QTextCursor c(document());
      c.setPosition(pos);
      c.setPosition(pos + length, QTextCursor::KeepAnchor);
      return c;
    };
    // A negative PartnerPos means a token without a partner: it alone is shown, in the mismatch
    // colour.
    const bool matched = pair->PartnerPos >= 0;
    selections.append(Mark(token(pair->Pos, pair->Length), matched ? Colours.Match : Colours.Mismatch, false));
    if (matched) selections.append(Mark(token(pair->PartnerPos, pair->PartnerLength), Colours.Match, false));
  }
  setExtraSelections(selections);
  LineNumberArea->update();
}

int CodeEditor::lineAtGutterY(int y) const {
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  while (block.isValid()) {
    const int bottom = top + qRound(blockBoundingRect(block).height());
    if (block.isVisible() && y >= top && y < bottom) return block.blockNumber() + 1;
    block = block.next();
    top = bottom;
  }
  return 0;
}

QList<int> CodeEditor::breakpoints() const {
  QList<int> lines;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
    if (HasBreakpoint(block)) lines.append(block.blockNumber() + 1);
  return lines;
}

void CodeEditor::setBreakpoints(const QList<int> &lines) {
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
    SetBreakpoint(block, lines.contains(block.blockNumber() + 1));
  LineNumberArea->update();
  emit breakpointsChanged();
}

void CodeEditor::toggleBreakpoint(int line) {
  QTextBlock block = document()->findBlockByNumber(line - 1);
  if (!block.isValid()) return;
  SetBreakpoint(block, !HasBreakpoint(block));
  LineNumberArea->update();
  emit breakpointsChanged();
}

void CodeEditor::setExecutionLine(int line) {
  // Set before the cursor moves, because setTextCursor() can run updateSelections() through
  // cursorPositionChanged. A line of 0 removes the highlight and leaves the cursor where it is.
  ExecutionLine = line;
  if (line > 0) {
    QTextBlock block = document()->findBlockByNumber(line - 1);
    if (block.isValid()) {
      QTextCursor cursor(block);
      setTextCursor(cursor);
      centerCursor();
    }
  }
  updateSelections();
}

void CodeEditor::setMarkedLines(const QSet<int> &lines) {
  MarkedLines = lines;
  updateSelections();
}

void CodeEditor::goToPosition(int line, int column) {
  // Lines and columns count from 1. Smaller values are raised to 1, and a line past the end
  // becomes the last one.
  QTextBlock block = document()->findBlockByNumber(qMax(line, 1) - 1);
  if (!block.isValid()) block = document()->lastBlock();
  // The engine counts bytes of the UTF-8 text; find the character there.
  const QString text = block.text();
  int byteTarget = qMax(column, 1) - 1;
  int pos = 0;
  int bytes = 0;
  // For the text éab and column 4 the target is 3 bytes: é takes 2 and a takes 1, so the cursor
  // lands before b. A target inside a character moves on past it, and one beyond the line stops at
  // its end.
  while (pos < text.size() && bytes < byteTarget) {
    const char32_t ch = text.at(pos).isHighSurrogate() && pos + 1 < text.size()
                            ? QChar::surrogateToUcs4(text.at(pos), text.at(pos + 1))
                            : text.at(pos).unicode();
    bytes += ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    pos += ch >= 0x10000 ? 2 : 1;
  }
  QTextCursor cursor(block);
  cursor.setPosition(block.position() + pos);
  setTextCursor(cursor);
  centerCursor();
  setFocus();
}

void CodeEditor::goToLine(int line) { goToPosition(line, 1); }

// ---------------------------------------------------------------------------
// Line commands

template <class Edit>
void CodeEditor::editLines(Edit edit) {
  // Calls edit with a cursor and the first and last block of the selection, or the cursor's block
  // twice when nothing is selected. The edit must not add or remove blocks, since the selection is
  // restored from block numbers taken before it.
  if (isReadOnly()) return;
  QTextCursor cursor = textCursor();
  const bool hadSelection = cursor.hasSelection();
  QTextBlock first = document()->findBlock(cursor.selectionStart());
  QTextBlock last = document()->findBlock(cursor.selectionEnd());
  if (hadSelection && last != first && cursor.selectionEnd() == last.position()) last = last.previous();
  const int firstNumber = first.blockNumber();
  const int lastNumber = last.blockNumber();

  QTextCursor editing(document());
  editing.beginEditBlock();
  edit(editing, first, last);
  editing.endEditBlock();

  if (hadSelection) {
    QTextBlock from = document()->findBlockByNumber(firstNumber);
    QTextBlock to = document()->findBlockByNumber(lastNumber);
    QTextCursor lines(document());
    lines.setPosition(from.position());
    // length() counts the block separator; less 1, the selection ends at the end of the last
    // line's text.
    lines.setPosition(to.position() + to.length() - 1, QTextCursor::KeepAnchor);
    setTextCursor(lines);
  }
}

void CodeEditor::indentLines() {
  editLines([](QTextCursor &c, QTextBlock first, QTextBlock last) {
    for (QTextBlock b = first;; b = b.next()) {
      // Blank lines are left alone, so they gain no trailing spaces.
      if (!IsBlank(b.text())) {
        c.setPosition(b.position());
        c.insertText(Spaces(IndentWidth));
      }
      if (b == last) break;
    }
  });
}

void CodeEditor::unindentLines() {
  editLines([](QTextCursor &c, QTextBlock first, QTextBlock last) {
    for (QTextBlock b = first;; b = b.next()) {
      const QString text = b.text();
      // One tab, or up to one level of spaces.
      int remove = 0;
      if (text.startsWith(QLatin1Char('\t')))
        remove = 1;
      else
        while (remove < IndentWidth && remove < text.size() && text.at(remove) == QLatin1Char(' ')) ++remove;
      if (remove > 0) {
        c.setPosition(b.position());
        c.setPosition(b.position() + remove, QTextCursor::KeepAnchor);
        c.removeSelectedText();
      }
      if (b == last) break;
    }
  });
}

void CodeEditor::toggleComment() {
  editLines([](QTextCursor &c, QTextBlock first, QTextBlock last) {
    const QString marker = QStringLiteral("//");
    // The first pass decides for the whole range: markers are removed only when every non-blank
    // line has one; otherwise all non-blank lines get one, even those already commented.
    bool allCommented = true;
    bool anyText = false;
    int indent = INT_MAX;
    for (QTextBlock b = first;; b = b.next()) {
      const QString text = b.text();
      if (!IsBlank(text)) {
        anyText = true;
        indent = qMin(indent, IndentOf(text));
        if (!text.mid(IndentOf(text)).startsWith(marker)) allCommented = false;
      }
      if (b == last) break;
    }
    if (!anyText) return;
    for (QTextBlock b = first;; b = b.next()) {
      const QString text = b.text();
      if (!IsBlank(text)) {
        if (allCommented) {
          const int at = IndentOf(text);
          // One space after the marker goes too, if there is one, so both "// a" and "//a" become
          // "a".
          const int length = marker.size() + (text.mid(at + marker.size(), 1) == QLatin1String(" ") ? 1 : 0);
          c.setPosition(b.position() + at);
          c.setPosition(b.position() + at + length, QTextCursor::KeepAnchor);
          c.removeSelectedText();
        } else {
          // The markers go in at the smallest indent of the range, so for lines indented by 4 and
          // 2 they line up at offset 2.
          c.setPosition(b.position() + indent);
          c.insertText(marker + QLatin1Char(' '));
        }
      }
      if (b == last) break;
    }
  });
}

void CodeEditor::insertIndent() {
  QTextCursor cursor = textCursor();
  const int column = cursor.positionInBlock();
  // Fills up to the next multiple of IndentWidth: if that were 4, column 5 would get 3 spaces and
  // column 8 a full 4.
  cursor.insertText(Spaces(IndentWidth - column % IndentWidth));
  setTextCursor(cursor);
}

void CodeEditor::insertIndentedLineBreak() {
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  // The new line starts where the text of this one starts, or at the cursor
  // when it stands inside the indent.
  const QString line = cursor.block().text();
  // With the cursor at 2 in a line indented by 4 spaces, 2 are copied and the other 2 move down
  // with the text, which so keeps its indent of 4.
  const QString indent = line.left(qMin(IndentOf(line), cursor.positionInBlock()));
  cursor.insertBlock();
  cursor.insertText(indent);
  cursor.endEditBlock();
  setTextCursor(cursor);
  ensureCursorVisible();
}

void CodeEditor::keyPressEvent(QKeyEvent *event) {
  if (!isReadOnly()) {
    // The keypad's Enter carries KeypadModifier, which would fail the comparisons with NoModifier.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (key == Qt::Key_Tab && mods == Qt::NoModifier) {
      if (textCursor().hasSelection())
        indentLines();
      else
        insertIndent();
      return;
    }
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && mods == Qt::ShiftModifier)) {
      unindentLines();
      return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
      insertIndentedLineBreak();
      return;
    }
    // Ctrl+Y redoes on every desktop, besides the platform's own key.
    if (key == Qt::Key_Y && mods == Qt::ControlModifier) {
      redo();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

void CodeEditor::wheelEvent(QWheelEvent *event) {
  if (!(event->modifiers() & Qt::ControlModifier)) {
    // Scrolling without Ctrl drops a partial step, so it cannot add to a later zoom.
    WheelDelta = 0;
    QPlainTextEdit::wheelEvent(event);
    return;
  }
  WheelDelta += event->angleDelta().y();
  // Fine-grained wheels send small deltas, so the rest is carried over: 100 and then 50 make 150,
  // which gives one step and leaves 30. Division rounds toward zero, so the other direction works
  // the same way.
  const int steps = WheelDelta / WheelStep;
  WheelDelta -= steps * WheelStep;
  if (steps != 0) emit zoomRequested(steps);
  event->accept();
}
