#include "codeeditor.h"

#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>

namespace {

// The gutter left of the text; it paints through its editor.
class LineNumberGutter : public QWidget {
public:
  explicit LineNumberGutter(CodeEditor *editor) : QWidget(editor), Editor(editor) {}
  QSize sizeHint() const override { return QSize(Editor->lineNumberAreaWidth(), 0); }

protected:
  void paintEvent(QPaintEvent *event) override { Editor->paintLineNumbers(event); }

private:
  CodeEditor *Editor;
};

constexpr int GutterPadding = 6;  // pixels around the digits

}  // namespace

CodeEditor::CodeEditor(QWidget *parent) : QPlainTextEdit(parent), LineNumberArea(new LineNumberGutter(this)) {
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2);

  connect(this, &CodeEditor::blockCountChanged, this, &CodeEditor::updateLineNumberAreaWidth);
  connect(this, &CodeEditor::updateRequest, this, &CodeEditor::updateLineNumberArea);
  connect(this, &CodeEditor::cursorPositionChanged, this, &CodeEditor::updateSelections);
  connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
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
  return GutterPadding * 2 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void CodeEditor::updateLineNumberAreaWidth() { setViewportMargins(lineNumberAreaWidth(), 0, 0, 0); }

void CodeEditor::updateLineNumberArea(const QRect &rect, int dy) {
  if (dy)
    LineNumberArea->scroll(0, dy);
  else
    LineNumberArea->update(0, rect.y(), LineNumberArea->width(), rect.height());
  if (rect.contains(viewport()->rect())) updateLineNumberAreaWidth();
}

void CodeEditor::resizeEvent(QResizeEvent *event) {
  QPlainTextEdit::resizeEvent(event);
  QRect cr = contentsRect();
  LineNumberArea->setGeometry(QRect(cr.left(), cr.top(), lineNumberAreaWidth(), cr.height()));
}

void CodeEditor::paintLineNumbers(QPaintEvent *event) {
  QPainter painter(LineNumberArea);
  const QPalette &pal = palette();
  painter.fillRect(event->rect(), pal.color(QPalette::Window));
  QTextBlock block = firstVisibleBlock();
  int number = block.blockNumber();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  int bottom = top + qRound(blockBoundingRect(block).height());
  const int current = textCursor().blockNumber();
  while (block.isValid() && top <= event->rect().bottom()) {
    if (block.isVisible() && bottom >= event->rect().top()) {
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

void CodeEditor::updateSelections() {
  QList<QTextEdit::ExtraSelection> selections;
  for (int line : MarkedLines) {
    QTextBlock block = document()->findBlockByNumber(line - 1);
    if (!block.isValid()) continue;
    QTextEdit::ExtraSelection mark;
    mark.format.setBackground(QColor(255, 214, 214));
    mark.format.setProperty(QTextFormat::FullWidthSelection, true);
    mark.cursor = QTextCursor(block);
    selections.append(mark);
  }
  if (!isReadOnly() && !MarkedLines.contains(textCursor().blockNumber() + 1)) {
    QTextEdit::ExtraSelection current;
    current.format.setBackground(QColor(238, 242, 250));
    current.format.setProperty(QTextFormat::FullWidthSelection, true);
    current.cursor = textCursor();
    current.cursor.clearSelection();
    selections.append(current);
  }
  setExtraSelections(selections);
  LineNumberArea->update();
}

void CodeEditor::setMarkedLines(const QSet<int> &lines) {
  MarkedLines = lines;
  updateSelections();
}

void CodeEditor::goToPosition(int line, int column) {
  QTextBlock block = document()->findBlockByNumber(qMax(line, 1) - 1);
  if (!block.isValid()) block = document()->lastBlock();
  // The engine counts bytes of the UTF-8 text; find the character there.
  const QString text = block.text();
  int byteTarget = qMax(column, 1) - 1;
  int pos = 0;
  int bytes = 0;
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
