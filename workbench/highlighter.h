// Colours the script text: keywords, string literals and character codes,
// numbers, comments and compiler switches.
#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

struct EditorColours;

class Highlighter : public QSyntaxHighlighter {
  Q_OBJECT

public:
  // Starts with the colours of the application's palette.
  explicit Highlighter(QTextDocument *parent);

  // New colours (a theme change); the text is coloured again.
  void setColours(const EditorColours &colours);

  // True for the language's keywords, in any letter case.
  static bool isKeyword(const QString &word);

protected:
  void highlightBlock(const QString &text) override;

private:
  void applyColours(const EditorColours &colours);

  QTextCharFormat KeywordFormat;
  QTextCharFormat StringFormat;
  QTextCharFormat NumberFormat;
  QTextCharFormat CommentFormat;
  QTextCharFormat SwitchFormat;
};
