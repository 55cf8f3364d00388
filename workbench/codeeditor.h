// The script editor: a plain-text editor with a line-number gutter, the
// current line marked, and marks on lines that messages point at.
#pragma once

#include <QPlainTextEdit>
#include <QSet>

class CodeEditor : public QPlainTextEdit {
  Q_OBJECT

public:
  explicit CodeEditor(QWidget *parent = nullptr);

  int lineNumberAreaWidth() const;
  void paintLineNumbers(QPaintEvent *event);

  // Puts the cursor at a 1-based line and column (the column counts the
  // bytes of the line's UTF-8 text, as the engine does) and shows it.
  void goToPosition(int line, int column);
  // Marks lines that messages point at; cleared by the next edit.
  void setMarkedLines(const QSet<int> &lines);
  const QSet<int> &markedLines() const { return MarkedLines; }

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  void updateLineNumberAreaWidth();
  void updateLineNumberArea(const QRect &rect, int dy);
  void updateSelections();

  QWidget *LineNumberArea;
  QSet<int> MarkedLines;
};
