// The find and replace bar under the editor. Ctrl+F shows its find row,
// Ctrl+H its replace row as well; F3 and Shift+F3 go to the next and previous
// occurrence, wrapping around the ends of the text; Escape hides it and gives
// the editor the focus back. The find box searches as one types and turns
// red when nothing matches.
#pragma once

#include <QPointer>
#include <QTextDocument>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class FindBar : public QWidget {
  Q_OBJECT

public:
  explicit FindBar(QWidget *parent = nullptr);

  // The editor searched from now on (the editor of the current tab).
  void setEditor(QPlainTextEdit *editor);

  // Shows the bar and puts the focus in the find box, filled with the
  // editor's selection when that lies on one line.
  void showFind();
  // The same with the replace row (only for an editor that can be edited).
  void showReplace();

  // Selects the next or previous occurrence of the find box's text from the
  // editor's cursor, wrapping around; false (and a red find box) when the
  // text does not occur. With an empty find box the bar is shown instead.
  bool findNext();
  bool findPrevious();
  // Replaces the selected occurrence, if the selection is one, and selects
  // the next; false when there is no further occurrence.
  bool replaceCurrent();
  // Replaces every occurrence as one undo step; the number replaced.
  int replaceAll();

  QLineEdit *findEdit() const { return FindEdit; }
  QLineEdit *replaceEdit() const { return ReplaceEdit; }
  QCheckBox *matchCaseBox() const { return MatchCase; }
  QCheckBox *wholeWordsBox() const { return WholeWords; }

signals:
  // A short note for the status bar ("Not found", "Replaced 3").
  void message(const QString &text);

protected:
  void keyPressEvent(QKeyEvent *event) override;

private:
  bool find(bool backward, bool fromSelectionStart);
  QTextDocument::FindFlags flags(bool backward) const;
  bool selectionMatches() const;
  void showResult(bool found);
  void setReplaceRowVisible(bool visible);

  QPointer<QPlainTextEdit> Editor;
  QLineEdit *FindEdit;
  QLineEdit *ReplaceEdit;
  QLabel *ReplaceLabel;
  QPushButton *ReplaceButton;
  QPushButton *ReplaceAllButton;
  QCheckBox *MatchCase;
  QCheckBox *WholeWords;
};
