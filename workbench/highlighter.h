// Colours the script text: keywords, string literals and character codes,
// numbers, comments and compiler switches.
#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class Highlighter : public QSyntaxHighlighter {
  Q_OBJECT

public:
  explicit Highlighter(QTextDocument *parent);

  // True for the language's keywords, in any letter case.
  static bool isKeyword(const QString &word);

protected:
  void highlightBlock(const QString &text) override;

private:
  QTextCharFormat KeywordFormat;
  QTextCharFormat StringFormat;
  QTextCharFormat NumberFormat;
  QTextCharFormat CommentFormat;
  QTextCharFormat SwitchFormat;
};
