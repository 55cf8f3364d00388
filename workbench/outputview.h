// The output pane: the text a script prints, kept as a bounded tail so that a
// script printing forever cannot eat the window's memory. When older text has
// to go, the first line says so ("earlier output dropped").
//
// A printed line longer than MaxLineChars continues in a new paragraph of the
// pane: the editor lays out a whole paragraph at every change, so one endless
// line would make each append cost more than the last. outputText() joins
// such continuations again.
#pragma once

#include <QPlainTextEdit>

class OutputView : public QPlainTextEdit {
  Q_OBJECT

public:
  // The tail the pane keeps. A line is typically short; the character
  // budget bounds a script that prints one endless line, and keeps the
  // layout of what is shown cheap.
  static constexpr int MaxLines = 10'000;
  static constexpr int MaxChars = 1'000'000;
  static constexpr int MaxLineChars = 5'000;

  explicit OutputView(QWidget *parent = nullptr);

  // The text of the line that stands for dropped output.
  static QString droppedMarker();

  // Appends printed text ("\n" line ends). `droppedBefore`: text printed
  // before it never reached the pane, so what the pane shows is replaced by
  // the marker and the new text.
  void appendOutput(const QString &text, bool droppedBefore = false);
  void clearOutput();
  bool hasDroppedMarker() const { return MarkerShown; }
  // Paragraphs of printed text shown, the marker not counted.
  int outputLineCount() const;
  // The text shown, with the marker line, long lines whole again.
  QString outputText() const;

private:
  void trimToBudget();
  void showMarker();

  bool MarkerShown = false;
};
