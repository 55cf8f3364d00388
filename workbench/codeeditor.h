// The script editor: a plain-text editor with a line-number gutter, the
// current line marked, marks on lines that messages point at, and the partner
// of the bracket or begin/end keyword at the cursor highlighted. It carries
// the line commands of a code editor: Tab and Shift+Tab indent and unindent
// the selected lines, Enter keeps the indent of the line, comments are
// toggled line by line, Ctrl+wheel asks for a zoom. For the debugger it
// draws breakpoints as dots in the gutter (a click there toggles one) and
// marks the line a paused run stands at.
#pragma once

#include <QPlainTextEdit>
#include <QSet>
#include <vector>

#include "editorcolours.h"
#include "pairmatcher.h"

class Highlighter;

class CodeEditor : public QPlainTextEdit {
  Q_OBJECT

public:
  // The spaces one indent level adds or removes.
  static constexpr int IndentWidth = 2;

  explicit CodeEditor(QWidget *parent = nullptr);

  int lineNumberAreaWidth() const;
  void paintLineNumbers(QPaintEvent *event);

  // Puts the cursor at a 1-based line and column (the column counts the
  // bytes of the line's UTF-8 text, as the engine does) and shows it.
  void goToPosition(int line, int column);
  // Puts the cursor at the start of a 1-based line.
  void goToLine(int line);
  // Marks lines that messages point at; cleared by the next edit.
  void setMarkedLines(const QSet<int> &lines);
  const QSet<int> &markedLines() const { return MarkedLines; }

  // Breakpoints by 1-based line. They move with their lines while the text
  // is edited.
  QList<int> breakpoints() const;
  void setBreakpoints(const QList<int> &lines);
  void toggleBreakpoint(int line);
  // The line a paused run stands at, 0 for none; shown and kept in view.
  void setExecutionLine(int line);
  int executionLine() const { return ExecutionLine; }
  // The 1-based line at a point of the gutter, 0 below the last line.
  int lineAtGutterY(int y) const;

  // Line commands on the lines the selection touches (a selection that ends
  // at the start of a line leaves that line out), or on the cursor's line.
  // Each is one undo step; a selection afterwards covers the whole lines.
  void indentLines();
  void unindentLines();
  // Puts "// " before every non-blank line at their smallest indent, or
  // takes the comment marks away when every such line has one.
  void toggleComment();

  // The bracket or keyword pair shown at the cursor, if any.
  std::optional<TextPair> pairAtCursor();
  const EditorColours &colours() const { return Colours; }

  void setPointSize(qreal points);

signals:
  void breakpointsChanged();
  // Ctrl+wheel: positive steps to zoom in, negative to zoom out.
  void zoomRequested(int steps);

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void changeEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void updateLineNumberAreaWidth();
  void updateLineNumberArea(const QRect &rect, int dy);
  void updateSelections();
  void insertIndentedLineBreak();
  void insertIndent();
  // Runs `edit` on every line the selection touches, as one undo step, and
  // selects those lines afterwards when there was a selection.
  template <class Edit>
  void editLines(Edit edit);

  QWidget *LineNumberArea;
  Highlighter *Colouring;
  EditorColours Colours;
  QSet<int> MarkedLines;
  int ExecutionLine = 0;
  std::vector<PairToken> PairTokens;
  int PairTokensRevision = -1;
  int WheelDelta = 0;  // a wheel's partial steps, until they make a whole one
};
