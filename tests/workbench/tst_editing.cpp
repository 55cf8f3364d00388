// Tests of the editing a script author does in the workbench: line commands
// (indent, unindent, comment, auto-indent), bracket and begin/end pairs,
// find and replace, go to line, colours on light and dark palettes, and the
// encodings script files are read and written in.
#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cmath>

#include "codeeditor.h"
#include "editorcolours.h"
#include "findbar.h"
#include "highlighter.h"
#include "mainwindow.h"
#include "pairmatcher.h"
#include "scriptfile.h"
#include "workbenchtest.h"

namespace {

// A text with its selection written into it: « and » around a selection
// (from « to »), or | for a cursor without one.
void SetMarkedText(CodeEditor &editor, QString text) {
  // Each marker is taken out before the next one is looked for, so every index found counts in the
  // text the editor will hold. For "x«ab»c" the anchor is 1, the closing mark is then found at 3
  // in "xab»c", and the editor gets "xabc" with "ab" selected.
  int anchor = static_cast<int>(text.indexOf(QChar(0xAB)));
  if (anchor >= 0) text.remove(anchor, 1);
  int position = static_cast<int>(text.indexOf(QChar(0xBB)));
  if (position >= 0) text.remove(position, 1);
  // The cursor notation sets both ends to the same place and so selects nothing. A text needs one
  // of the two notations, because without a marker both ends would stay at -1, which is no
  // position in the document.
  const int cursor = static_cast<int>(text.indexOf('|'));
  if (cursor >= 0) {
    text.remove(cursor, 1);
    anchor = position = cursor;
  }
  // The text goes in before the cursor is set, since setPlainText puts the cursor back at the
  // start. It also clears the undo history, so an undo in a test can go back no further than this
  // text.
  editor.setPlainText(text);
  QTextCursor c(editor.document());
  c.setPosition(anchor);
  // KeepAnchor moves only the position and leaves the anchor, so the selection runs from the first
  // mark to the second. With both at the same place it is a plain cursor.
  c.setPosition(position, QTextCursor::KeepAnchor);
  editor.setTextCursor(c);
}

// The pair found at the cursor, written as the text with both tokens in
// <angle brackets>.
QString ShownPair(QString text) {
  // The offset of the marker equals the number of characters before it, so it is still the right
  // cursor position once the marker is removed.
  const int cursor = static_cast<int>(text.indexOf('|'));
  text.remove(cursor, 1);
  std::optional<TextPair> pair = FindPair(ScanPairTokens(text), cursor);
  if (!pair) return QStringLiteral("none");
  QList<std::pair<int, int>> marks{{pair->Pos, pair->Length}};
  // A negative partner position means that the token at the cursor has no partner. Only that token
  // is marked then, as in "<(>a" for an opening bracket that is never closed.
  if (pair->PartnerPos >= 0) marks << std::pair{pair->PartnerPos, pair->PartnerLength};
  // The marks are written from the back to the front, so an insertion never shifts a position
  // still to be used. For "(a)" the mark at 2 gives "(a<)>", and then the mark at 0 gives
  // "<(>a<)>". Within one mark the closing sign goes in first for the same reason.
  std::sort(marks.begin(), marks.end(), [](auto a, auto b) { return a.first > b.first; });
  for (auto [pos, length] : marks) {
    text.insert(pos + length, '>');
    text.insert(pos, '<');
  }
  return text;
}

// WCAG contrast ratio of two colours.
double Contrast(const QColor &a, const QColor &b) {
  // Relative luminance: each sRGB channel is made linear and then weighted. The weights add up to
  // 1, so black gives 0, white gives 1, and the ratio of the two is 1.05 / 0.05 = 21, the highest
  // there is.
  auto luminance = [](const QColor &c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so the ratio is at least 1 and the order of the arguments does
  // not matter.
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

// Starts from the style's standard palette, so the roles not set here keep the style's values.
// Base and Text are the two roles the colour test measures against; 220 on 30 gives a contrast of
// about 12, which leaves room for coloured backgrounds between them.
QPalette DarkPalette() {
  QPalette p = QApplication::style()->standardPalette();
  p.setColor(QPalette::Window, QColor(45, 45, 48));
  p.setColor(QPalette::WindowText, QColor(220, 220, 220));
  p.setColor(QPalette::Base, QColor(30, 30, 30));
  p.setColor(QPalette::Text, QColor(220, 220, 220));
  p.setColor(QPalette::Highlight, QColor(38, 110, 190));
  return p;
}

}  // namespace

// Qt Test runs each private slot as a test of its own. A slot with the suffix _data runs before
// the test it is named after and fills the table whose rows that test fetches by column name, so
// the column names and types must agree in both.
class EditingTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestEnvironment> Environment;

private slots:
  // Runs once, before the first test. The member keeps the environment alive for all tests, until
  // the test object itself goes.
  void initTestCase() { Environment = std::make_unique<TestEnvironment>(); }

  // Runs before each test and before each row of a table, so no window starts with settings that
  // an earlier one has stored.
  void init() { QSettings().clear(); }

  // A row holds a text in the notation of SetMarkedText, a command and the plain text expected
  // afterwards. Capitalised commands are pressed as keys, lower-case ones are called on the
  // editor. One indent step is two spaces throughout.
  void lineCommands_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("after");
    QTest::newRow("Tab indents the selected lines") << "\u00ABa\nb\u00BB\nc" << "Tab" << "  a\n  b\nc";
    QTest::newRow("a selection inside one line indents it") << "x\u00ABab\u00BBc" << "Tab" << "  xabc";
    // The selection covers "a" and its line break and ends at offset 2, where "b" begins. It holds
    // no character of the second line, so that line must not move.
    QTest::newRow("a line the selection ends at the start of stays")
        << "\u00ABa\n\u00BBb" << "Tab" << "  a\nb";
    QTest::newRow("blank lines stay blank") << "\u00ABa\n\nb\u00BB" << "indent" << "  a\n\n  b";
    // Without a selection Tab fills up to the next multiple of two columns. The cursor is in
    // column 1, so one space is enough; at a line start, as in the next row, it takes two.
    QTest::newRow("Tab without a selection goes to the next indent stop") << "a|b" << "Tab" << "a b";
    QTest::newRow("Tab at a line start") << "|ab" << "Tab" << "  ab";
    QTest::newRow("Shift+Tab unindents the selected lines") << "  \u00ABa\n    b\u00BB\nc" << "Backtab"
                                                            << "a\n  b\nc";
    QTest::newRow("Shift+Tab takes what indent there is") << " |a" << "Backtab" << "a";
    QTest::newRow("unindent takes one tab") << "\t\u00ABa\u00BB" << "unindent" << "a";
    // The smallest indent of the lines, here two spaces, decides the column of the marker for all
    // of them. The second line's two extra spaces stay behind the marker, so the lines keep their
    // shape and uncommenting can restore them.
    QTest::newRow("comment at the smallest indent") << "\u00AB  a\n    b\u00BB" << "comment" << "  // a\n  //   b";
    QTest::newRow("uncomment when every line has one") << "\u00AB  // a\n  //   b\n\u00BB" << "comment"
                                                       << "  a\n    b\n";
    // One line without a marker is enough for the command to comment them all. The line that
    // already had a marker gets a second one, so its own comment is kept beneath the new one.
    QTest::newRow("a mix is commented") << "\u00AB// a\nb\u00BB" << "comment" << "// // a\n// b";
    QTest::newRow("comment the cursor's line") << "x|y\nz" << "comment" << "// xy\nz";
    QTest::newRow("blank lines are left alone") << "\u00ABa\n\n  b\u00BB" << "comment" << "// a\n\n//   b";
    QTest::newRow("Enter keeps the indent") << "  ab|" << "Enter" << "  ab\n  ";
    QTest::newRow("Enter inside a line") << "    a|b" << "Enter" << "    a\n    b";
    // Only the indent in front of the cursor is copied. The text is "  ab" with the cursor in
    // column 1: one space is copied and the other moves down with "ab", so the new line again has
    // two and not three.
    QTest::newRow("Enter within the indent") << " | ab" << "Enter" << " \n  ab";
    QTest::newRow("Enter replaces a selection") << "  \u00ABab\u00BBc" << "Enter" << "  \n  c";
  }

  // Works on an editor without a window around it. The key rows go through the editor's own key
  // handling, the others call its methods directly, and both must leave the same kind of single
  // undo step.
  void lineCommands() {
    QFETCH(QString, before);
    QFETCH(QString, command);
    QFETCH(QString, after);
    CodeEditor editor;
    SetMarkedText(editor, before);
    const QString original = editor.toPlainText();
    // Qt reports Shift+Tab as the key Backtab with the Shift modifier, so this is what has to be
    // sent rather than Tab with Shift.
    if (command == "Tab")
      QTest::keyClick(&editor, Qt::Key_Tab);
    else if (command == "Backtab")
      QTest::keyClick(&editor, Qt::Key_Backtab, Qt::ShiftModifier);
    else if (command == "Enter")
      QTest::keyClick(&editor, Qt::Key_Return);
    else if (command == "indent")
      editor.indentLines();
    else if (command == "unindent")
      editor.unindentLines();
    else if (command == "comment")
      editor.toggleComment();
    QCOMPARE(editor.toPlainText(), after);
    // One command, one undo step.
    editor.undo();
    // Had a command edited line by line in separate steps, one undo would restore only the last
    // line of the rows with several lines.
    QCOMPARE(editor.toPlainText(), original);
  }

  // The second Tab depends on the first: it indents both lines again only if they are still
  // selected. Two steps of two spaces give the four expected.
  void indentKeepsTheLinesSelected() {
    CodeEditor editor;
    SetMarkedText(editor, "a\n\u00ABb\nc\u00BB\nd");
    QTest::keyClick(&editor, Qt::Key_Tab);
    QTest::keyClick(&editor, Qt::Key_Tab);
    QCOMPARE(editor.toPlainText(), QString("a\n    b\n    c\nd"));
    // Qt returns line breaks within a selection as U+2029, not as a newline. The expected text
    // also shows that the selection takes in the new indent from the start of the first line.
    QCOMPARE(editor.textCursor().selectedText(), QString("    b\u2029    c"));
    QTest::keyClick(&editor, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(editor.toPlainText(), QString("a\n  b\n  c\nd"));
  }

  // The first column marks the cursor with |, the second is what ShownPair makes of it: both
  // tokens of the pair in angle brackets, a single one if it has no partner, or "none".
  void pairs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("after a closing bracket") << "(a [b] c)|" << "<(>a [b] c<)>";
    QTest::newRow("before an opening bracket") << "|(a)" << "<(>a<)>";
    // The cursor touches two brackets here, the closing one before it and the opening one after
    // it. The one after it is taken.
    QTest::newRow("the bracket after the cursor wins") << "f(a)|(b)" << "f(a)<(>b<)>";
    QTest::newRow("nested brackets") << "f(|a, g(b))" << "f<(>a, g(b)<)>";
    QTest::newRow("square brackets") << "a[i[|j]]" << "a[i<[>j<]>]";
    // Brackets are matched by kind, so the square one in between neither closes the round one nor
    // breaks the search for its partner.
    QTest::newRow("a stray bracket of the other kind") << "(a ] b)|" << "<(>a ] b<)>";
    QTest::newRow("in begin") << "be|gin x; end" << "<begin> x; <end>";
    QTest::newRow("after end") << "begin x; end|;" << "<begin> x; <end>;";
    QTest::newRow("nested blocks") << "begin if a then begin b end; e|nd"
                                   << "<begin> if a then begin b end; <end>";
    QTest::newRow("any letter case") << "BEGIN x END|" << "<BEGIN> x <END>";
    QTest::newRow("try") << "try a except b en|d" << "<try> a except b <end>";
    QTest::newRow("case") << "|case x of 1: a; end" << "<case> x of 1: a; <end>";
    QTest::newRow("record") << "type R = record a: Integer; end|;" << "type R = <record> a: Integer; <end>;";
    QTest::newRow("repeat") << "rep|eat begin a end until b" << "<repeat> begin a end <until> b";
    // The word class opens a block after the equals sign but not in front of procedure. Were the
    // second one counted as an opener, the end would pair with it and not with the declaration.
    QTest::newRow("class declaration") << "type T = cl|ass\n  class procedure P;\nend;"
                                       << "type T = <class>\n  class procedure P;\n<end>;";
    QTest::newRow("a forward class opens nothing") << "type T = class;\nbegin a e|nd"
                                                   << "type T = class;\n<begin> a <end>";
    // The string, the brace comment and the line comment each hold an end or a bracket. Counting
    // one of those ends would close the block too early and leave the last end without its begin.
    QTest::newRow("strings and comments are skipped") << "begin s := 'end)'; { end } // end (\n e|nd"
                                                      << "<begin> s := 'end)'; { end } // end (\n <end>";
    QTest::newRow("an opening bracket without partner") << "|(a" << "<(>a";
    QTest::newRow("an end too many") << "a; end|" << "a; <end>";
    QTest::newRow("nothing at the cursor") << "a | b" << "none";
    QTest::newRow("a keyword in a name is none") << "beginning|" << "none";
  }

  void pairs() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ShownPair(text), shown);
  }

  // Checks the same search as the pairs test, but by the backgrounds the editor really sets, which
  // must follow each move of the cursor without a further call.
  void editorHighlightsThePairAtTheCursor() {
    CodeEditor editor;
    SetMarkedText(editor, "begin\n  f(x)|;\nend");
    // The editor's extra selections also hold the background of the current line. Comparing the
    // colour and asking for selected text leaves only the pair, in the editor's order: the token
    // at the cursor first, then its partner.
    auto backgrounds = [&editor](const QColor &colour) {
      QStringList marked;
      for (const QTextEdit::ExtraSelection &s : editor.extraSelections())
        if (s.format.background().color() == colour && s.cursor.hasSelection()) marked << s.cursor.selectedText();
      return marked;
    };
    QCOMPARE(backgrounds(editor.colours().Match), QStringList({")", "("}));
    QTextCursor c = editor.textCursor();
    c.setPosition(1);
    editor.setTextCursor(c);
    QCOMPARE(backgrounds(editor.colours().Match), QStringList({"begin", "end"}));
    // The bracket is no longer closed, and the cursor behind "x" touches no token, so nothing may
    // be marked as a match.
    SetMarkedText(editor, "begin\n  f(x|;\nend");
    QCOMPARE(backgrounds(editor.colours().Match), QStringList());
    // "begin" and its line break take offsets 0 to 5, the two spaces 6 and 7, and "f" 8, which
    // puts the bracket at 9.
    c.setPosition(9);  // after "f", before "("
    editor.setTextCursor(c);
    QCOMPARE(backgrounds(editor.colours().Mismatch), QStringList{"("});
  }

  // The steps build on each other: every search goes on from the selection the one before left. In
  // the text the occurrences of "one" start at 0, 8, 16 (within "oneself") and 24, and those of
  // "two" at 4 and 12.
  void findAndReplace() {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *editor = new CodeEditor(&window);
    auto *bar = new FindBar(&window);
    layout->addWidget(editor);
    layout->addWidget(bar);
    bar->setEditor(editor);
    editor->setPlainText("one two one Two oneself one");
    auto selected = [editor] {
      return QStringLiteral("%1:%2").arg(editor->textCursor().selectionStart()).arg(editor->textCursor().selectedText());
    };
    bar->findEdit()->setText("one");
    // Forward from the cursor, around the end and again.
    QVERIFY(bar->findNext());
    QCOMPARE(selected(), QString("0:one"));
    QVERIFY(bar->findNext());
    QCOMPARE(selected(), QString("8:one"));
    QVERIFY(bar->findNext());
    QCOMPARE(selected(), QString("16:one"));
    QVERIFY(bar->findNext());
    QCOMPARE(selected(), QString("24:one"));
    // The spy starts here, just before the search that passes the end, so the last message it
    // holds is the one about wrapping.
    QSignalSpy notes(bar, &FindBar::message);
    QVERIFY(bar->findNext());
    QCOMPARE(selected(), QString("0:one"));
    QCOMPARE(notes.last().first().toString(), QString("Search wrapped around"));
    // Backward, around the start.
    QVERIFY(bar->findPrevious());
    QCOMPARE(selected(), QString("24:one"));
    QVERIFY(bar->findPrevious());
    QCOMPARE(selected(), QString("16:one"));
    // Whole words and letter case.
    bar->wholeWordsBox()->setChecked(true);
    QVERIFY(bar->findNext());
    QCOMPARE(selected(), QString("24:one"));
    bar->findEdit()->setText("two");
    QVERIFY(bar->findNext());
    QCOMPARE(selected(), QString("4:two"));
    QVERIFY(bar->findNext());
    QCOMPARE(selected(), QString("12:Two"));
    bar->matchCaseBox()->setChecked(true);
    QVERIFY(bar->findNext());
    QCOMPARE(selected(), QString("4:two"));
    QVERIFY(bar->findNext());
    // With letter case on, only one occurrence is left. The search goes once around and comes back
    // to it, which still counts as found.
    QCOMPARE(selected(), QString("4:two"));
    // Nothing found: false, the selection stays, the box turns red.
    bar->findEdit()->setText("three");
    QVERIFY(!bar->findNext());
    QCOMPARE(selected(), QString("4:two"));
    QCOMPARE(bar->findEdit()->palette().color(QPalette::Base), editor->colours().Mismatch);
    QCOMPARE(notes.last().first().toString(), QString("\"three\" not found"));
    bar->findEdit()->setText("two");
    QVERIFY(bar->findNext());
    // The warning colour must not outlast the failure, so the next successful search takes it off
    // again.
    QVERIFY(bar->findEdit()->palette().color(QPalette::Base) != editor->colours().Mismatch);

    // Replace: the selected occurrence, then the next is selected.
    bar->matchCaseBox()->setChecked(false);
    bar->wholeWordsBox()->setChecked(false);
    bar->findEdit()->setText("one");
    bar->replaceEdit()->setText("1");
    // The search starts at the cursor, which still stands at "two". From the start of the text it
    // selects the first "one", which replaceCurrent then needs as its selection.
    editor->moveCursor(QTextCursor::Start);
    QVERIFY(bar->findNext());
    QVERIFY(bar->replaceCurrent());
    QCOMPARE(editor->toPlainText(), QString("1 two one Two oneself one"));
    // The replacement is two characters shorter than the word, so the next occurrence has moved
    // from 8 to 6.
    QCOMPARE(selected(), QString("6:one"));
    // Replace All: every occurrence, one undo step.
    QCOMPARE(bar->replaceAll(), 3);
    QCOMPARE(editor->toPlainText(), QString("1 two 1 Two 1self 1"));
    QCOMPARE(notes.last().first().toString(), QString("Replaced 3 occurrences"));
    editor->undo();
    // One undo takes back all three but not the earlier single replacement, which is a step of its
    // own.
    QCOMPARE(editor->toPlainText(), QString("1 two one Two oneself one"));
    // A read-only view is searched but not changed.
    editor->setReadOnly(true);
    QCOMPARE(bar->replaceAll(), 0);
    QCOMPARE(editor->toPlainText(), QString("1 two one Two oneself one"));
  }

  // The window has to be active, because shortcuts and the application's focus widget depend on
  // it. The word "beta" stands at 6, 11 and 22, as each of the first two lines takes eleven
  // characters with its line break.
  void findWithTheKeyboard() {
    MainWindow w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.editor()->setPlainText("alpha beta\nbeta gamma\nbeta");
    QTextCursor c = w.editor()->textCursor();
    c.setPosition(6);
    c.setPosition(10, QTextCursor::KeepAnchor);
    w.editor()->setTextCursor(c);
    FindBar *bar = w.findBar();
    QVERIFY(!bar->isVisible());
    // Ctrl+F: the bar, filled with the selected word, takes the focus.
    QTest::keyClick(w.editor(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->findEdit()->text(), QString("beta"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(bar->findEdit()));
    QVERIFY(!bar->replaceEdit()->isVisible());
    QTest::keyClick(bar->findEdit(), Qt::Key_Return);
    QCOMPARE(w.editor()->textCursor().selectionStart(), 11);
    QTest::keyClick(bar->findEdit(), Qt::Key_F3);
    QCOMPARE(w.editor()->textCursor().selectionStart(), 22);
    QTest::keyClick(bar->findEdit(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(w.editor()->textCursor().selectionStart(), 11);
    // Typing searches as one types.
    bar->findEdit()->clear();
    QTest::keyClicks(bar->findEdit(), "gam");
    QCOMPARE(w.editor()->textCursor().selectedText(), QString("gam"));
    // Escape hides the bar and gives the editor the focus back.
    QTest::keyClick(bar->findEdit(), Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.editor()));
    // F3 from the editor searches again without the bar.
    QTest::keyClick(w.editor(), Qt::Key_F3);
    QCOMPARE(w.editor()->textCursor().selectedText(), QString("gam"));
    // Ctrl+H shows the replace row.
    QTest::keyClick(w.editor(), Qt::Key_H, Qt::ControlModifier);
    QVERIFY(bar->replaceEdit()->isVisible());
  }

  // Triggering the action blocks until the dialog is closed, so the answer has to be in place
  // beforehand. The maximum is carried out of the answer and compared afterwards.
  void goToLine() {
    MainWindow w;
    w.editor()->setPlainText("one\ntwo\nthree\nfour\n");
    int maximum = 0;
    ModalAnswerer answers{[&](QWidget *widget) {
      auto *dlg = qobject_cast<QInputDialog *>(widget);
      QVERIFY(dlg);
      QCOMPARE(dlg->windowTitle(), QString("Go to Line"));
      maximum = dlg->intMaximum();
      dlg->setIntValue(3);
      dlg->accept();
    }};
    Action(w, "goToLineAction")->trigger();
    QVERIFY(answers.done());
    QCOMPARE(maximum, 5);
    QCOMPARE(w.editor()->textCursor().blockNumber(), 2);
    QCOMPARE(w.editor()->textCursor().positionInBlock(), 0);
    QCOMPARE(w.cursorPosition(), QString("3:1"));
  }

  // Runs the commands through the window's actions, which shows that each action is connected to
  // the editor and that undo and redo treat commenting two lines as one step.
  void commandsThroughTheEditMenu() {
    MainWindow w;
    w.editor()->setPlainText("a\nb");
    w.editor()->selectAll();
    Action(w, "toggleCommentAction")->trigger();
    QCOMPARE(w.editor()->toPlainText(), QString("// a\n// b"));
    Action(w, "undoAction")->trigger();
    QCOMPARE(w.editor()->toPlainText(), QString("a\nb"));
    Action(w, "redoAction")->trigger();
    QCOMPARE(w.editor()->toPlainText(), QString("// a\n// b"));
    // Undo and redo move the cursor, so the lines are selected anew. The unindent below needs no
    // such call, because indenting keeps its lines selected.
    w.editor()->selectAll();
    Action(w, "indentAction")->trigger();
    QCOMPARE(w.editor()->toPlainText(), QString("  // a\n  // b"));
    Action(w, "unindentAction")->trigger();
    QCOMPARE(w.editor()->toPlainText(), QString("// a\n// b"));
  }

  void coloursReadOnLightAndDarkPalettes_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << QApplication::style()->standardPalette();
    QTest::newRow("dark") << DarkPalette();
  }

  // A ratio of 4.5 is what WCAG level AA asks for text of normal size. Token colours are measured
  // on the editor's base, and the plain text colour on every background that may lie beneath it.
  void coloursReadOnLightAndDarkPalettes() {
    QFETCH(QPalette, palette);
    const EditorColours c = EditorColours::fromPalette(palette);
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    for (const QColor &token : {c.Keyword, c.String, c.Number, c.Comment, c.Switch, c.ErrorText, c.WarningText})
      QVERIFY2(Contrast(token, base) >= 4.5, qPrintable(token.name() + " on " + base.name()));
    // Line and pair backgrounds are seen, and text on them still reads.
    for (const QColor &background : {c.CurrentLine, c.MarkedLine, c.Match, c.Mismatch}) {
      QVERIFY2(background != base, qPrintable(background.name()));
      QVERIFY2(Contrast(text, background) >= 4.5, qPrintable(text.name() + " on " + background.name()));
    }
    QVERIFY(c.ErrorText != c.WarningText);

    // The editor takes its colours from its palette, also when it changes.
    CodeEditor editor;
    editor.setPalette(palette);
    editor.setPlainText("begin end");
    QCOMPARE(editor.colours().Keyword, c.Keyword);
    // The highlighter puts its colours into the layout of the block, not into the characters of
    // the document. The first range is the "begin" at the start of the line, so it must have the
    // keyword colour.
    QTextLayout *layout = editor.document()->firstBlock().layout();
    QVERIFY(!layout->formats().isEmpty());
    QCOMPARE(layout->formats().first().format.foreground().color(), c.Keyword);
    QCOMPARE(editor.extraSelections().first().format.background().color(), c.CurrentLine);
  }

  // Every row is one file as bytes, the name of the format it must be recognised as, and its text.
  // Line ends stay as they are in the file: the expected text still has its carriage return.
  void scriptFileFormats_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    const QString cafe = QString::fromUtf8("caf\xC3\xA9\r\n");
    QTest::newRow("UTF-8") << QByteArray("caf\xC3\xA9\r\n") << "UTF-8" << cafe;
    // The literal is split after the mark because a hex escape takes in all hex digits that
    // follow, and the letters of "caf" are such digits.
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF" "caf\xC3\xA9\r\n") << "UTF-8 with BOM" << cafe;
    // The bytes contain zeros, at which a plain C string would end, so the length is given: two
    // for the mark and two for each of six characters, 14 in all.
    QTest::newRow("UTF-16LE with BOM") << QByteArray("\xFF\xFE" "c\0a\0f\0\xE9\0\r\0\n\0", 14) << "UTF-16LE with BOM"
                                       << cafe;
    QTest::newRow("UTF-16BE with BOM") << QByteArray("\xFE\xFF" "\0c\0a\0f\0\xE9\0\r\0\n", 14) << "UTF-16BE with BOM"
                                       << cafe;
    // In UTF-8 the byte E9 announces two more bytes of a sequence, and a carriage return cannot be
    // one of them. The text is therefore read as Latin-1, where every byte is a character.
    QTest::newRow("not UTF-8: Latin-1") << QByteArray("caf\xE9\r\n") << "ISO-8859-1" << cafe;
    QTest::newRow("empty") << QByteArray() << "UTF-8" << QString();
    // These bytes could be "ab" in UTF-16LE, but without a byte order mark that is not assumed.
    // They stay four characters, two of them zero.
    QTest::newRow("zero bytes are not taken for UTF-16") << QByteArray("a\0b\0", 4) << "UTF-8"
                                                         << QString::fromLatin1("a\0b\0", 4);
  }

  // Encoding the decoded text in the format found must give back the very bytes of the file. The
  // flag starts as false, so the call has to set it.
  void scriptFileFormats() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    QFETCH(QString, text);
    const DecodedScript decoded = DecodeScript(bytes);
    QCOMPARE(decoded.Text, text);
    QCOMPARE(FormatName(decoded.Format), format);
    bool lossless = false;
    QCOMPARE(EncodeScript(decoded.Text, decoded.Format, &lossless), bytes);
    QVERIFY(lossless);
  }

  // The euro sign is U+20AC, beyond the last Latin-1 character U+00FF. The result is then empty,
  // with no substitute character in it, and the flag tells the caller. The flag starts as true
  // here, and the second call must set it back.
  void latin1CannotHoldEveryCharacter() {
    bool lossless = true;
    QVERIFY(EncodeScript(QString::fromUtf8("\xE2\x82\xAC"), {QStringConverter::Latin1, false}, &lossless).isEmpty());
    QVERIFY(!lossless);
    QCOMPARE(EncodeScript(QString::fromUtf8("\xC3\xA9"), {QStringConverter::Latin1, false}, &lossless),
             QByteArray("\xE9"));
    QVERIFY(lossless);
  }
};

// Creates the QApplication before the test object and then runs the tests. The moc file is
// included below because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_MAIN(EditingTest)
#include "tst_editing.moc"
