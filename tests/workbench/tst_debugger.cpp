// The workbench's debugger, driven as a user drives it: breakpoints set in
// the gutter and with F5, a real run paused and stepped with the keys of the
// Run menu, the Call Stack and Variables panes read while it waits.
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QToolBar>
#include <QTreeWidget>

#include "codeeditor.h"
#include "debugviews.h"
#include "mainwindow.h"
#include "outputview.h"
#include "workbenchtest.h"

namespace {

// Line numbers matter: the tests set breakpoints on them.
const char *const Script =
    "type TPoint = record x, y: Integer; end;\n"  // 1
    "var p: TPoint;\n"                             // 2
    "var total: Integer;\n"                        // 3
    "\n"                                           // 4
    "function Square(n: Integer): Integer;\n"      // 5
    "var twice: Integer;\n"                        // 6
    "begin\n"                                      // 7
    "  twice := n * 2;\n"                          // 8
    "  Result := n * n;\n"                         // 9
    "end;\n"                                       // 10
    "\n"                                           // 11
    "p.x := 4;\n"                                  // 12
    "// the sum of squares\n"                      // 13
    "total := Square(3) + Square(p.x);\n"          // 14
    "PrintLn(total);\n";                           // 15

QStringList StackRows(MainWindow &w) {
  QStringList rows;
  for (int i = 0; i < w.callStackPane()->count(); ++i) rows << w.callStackPane()->item(i)->text();
  return rows;
}

QString Value(MainWindow &w, const QStringList &path) {
  QTreeWidgetItem *item = w.variablesPane()->findPath(path);
  return item ? item->text(1) : QStringLiteral("<none>");
}

// Sends a key to the editor the way a user presses it and waits until the
// run pauses again (true) or ends.
bool PressAndWait(MainWindow &w, QKeyCombination key) {
  QSignalSpy paused(&w, &MainWindow::runPaused);
  QSignalSpy finished(&w, &MainWindow::runFinished);
  QTest::keyClick(w.editor(), key.key(), key.keyboardModifiers());
  return QTest::qWaitFor([&] { return !paused.isEmpty() || !finished.isEmpty(); }, WaitMs) && !paused.isEmpty();
}

// Clicks the gutter beside a line.
void ClickGutter(MainWindow &w, int line) {
  CodeEditor *editor = w.editor();
  auto *gutter = editor->findChild<QWidget *>("lineNumberGutter");
  QTextCursor cursor(editor->document()->findBlockByNumber(line - 1));
  const int y = editor->cursorRect(cursor).center().y() + editor->viewport()->y() - gutter->y();
  QCOMPARE(editor->lineAtGutterY(y), line);
  QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(4, y));
}

}  // namespace

class DebuggerTest : public QObject {
  Q_OBJECT

private:
  TestEnvironment Env;

private slots:
  void breakpointStepsAndPanes() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.editor()->setPlainText(Script);
    ClickGutter(w, 9);
    QCOMPARE(w.editor()->breakpoints(), QList<int>{9});

    QVERIFY(PressAndWait(w, Qt::Key_F9));
    QVERIFY(w.isPaused());
    QCOMPARE(w.editor()->executionLine(), 9);
    QCOMPARE(w.editor()->textCursor().blockNumber() + 1, 9);
    QCOMPARE(StackRows(w), (QStringList{"Square  line 9", "<main>  line 14"}));
    QCOMPARE(Value(w, {"Parameters", "n"}), "3");
    QCOMPARE(Value(w, {"Locals", "twice"}), "6");
    QCOMPARE(Value(w, {"Globals", "p"}), "(x: 4; y: 0)");
    QCOMPARE(Value(w, {"Globals", "p", "x"}), "4");
    QCOMPARE(w.variablesPane()->findPath({"Globals", "p"})->text(2), "TPoint");
    QVERIFY(w.runStatus().startsWith("Paused"));
    QVERIFY(Action(w, "StepOut1")->isEnabled());
    QCOMPARE(Action(w, "Run1")->text(), "&Continue");

    // The caller's frame: its line, and only the globals.
    w.callStackPane()->setCurrentRow(1);
    QCOMPARE(w.editor()->executionLine(), 14);
    QCOMPARE(w.variablesPane()->topLevelItemCount(), 1);
    QCOMPARE(Value(w, {"Globals", "total"}), "0");

    // Step Over past the function's last statement: the run goes on in the
    // caller, which calls again and meets the breakpoint.
    QVERIFY(PressAndWait(w, Qt::Key_F8));
    QCOMPARE(w.editor()->executionLine(), 9);
    QCOMPARE(Value(w, {"Parameters", "n"}), "4");
    // Step Out to the caller.
    QVERIFY(PressAndWait(w, Qt::SHIFT | Qt::Key_F8));
    QCOMPARE(w.editor()->executionLine(), 15);
    QCOMPARE(StackRows(w), QStringList{"<main>  line 15"});
    QCOMPARE(Value(w, {"Globals", "total"}), "25");

    QVERIFY(!PressAndWait(w, Qt::Key_F9));
    QVERIFY(!w.isRunning());
    QCOMPARE(w.editor()->executionLine(), 0);
    QCOMPARE(w.callStackPane()->count(), 0);
    QCOMPARE(w.outputPane()->outputText(), "25\n");
  }

  void stepIntoFromTheStartAndRunToCursor() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.editor()->setPlainText(Script);
    QVERIFY(PressAndWait(w, Qt::Key_F7));
    QCOMPARE(w.editor()->executionLine(), 12);
    QVERIFY(PressAndWait(w, Qt::Key_F7));
    QCOMPARE(w.editor()->executionLine(), 14);
    QVERIFY(PressAndWait(w, Qt::Key_F7));
    QCOMPARE(w.editor()->executionLine(), 8);
    QCOMPARE(StackRows(w).value(0), "Square  line 8");
    w.editor()->setTextCursor(QTextCursor(w.editor()->document()->findBlockByNumber(14)));
    QVERIFY(PressAndWait(w, Qt::Key_F4));
    QCOMPARE(w.editor()->executionLine(), 15);
    QVERIFY(!PressAndWait(w, Qt::Key_F9));
    QCOMPARE(w.outputPane()->outputText(), "25\n");
  }

  void breakpointMovesToTheNextStatement() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.editor()->setPlainText(Script);
    // A comment line: the breakpoint lands on the statement below it.
    w.editor()->setTextCursor(QTextCursor(w.editor()->document()->findBlockByNumber(12)));
    QTest::keyClick(w.editor(), Qt::Key_F5);
    QCOMPARE(w.editor()->breakpoints(), QList<int>{13});
    QVERIFY(PressAndWait(w, Qt::Key_F9));
    QCOMPARE(w.editor()->breakpoints(), QList<int>{14});
    QCOMPARE(w.editor()->executionLine(), 14);
    // F5 again clears it while paused: the run goes to its end.
    QTest::keyClick(w.editor(), Qt::Key_F5);
    QVERIFY(w.editor()->breakpoints().isEmpty());
    QVERIFY(!PressAndWait(w, Qt::Key_F9));
  }

  void stopEndsAPausedRun() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.editor()->setPlainText(Script);
    w.editor()->setBreakpoints({8});
    QVERIFY(PressAndWait(w, Qt::Key_F9));
    QVERIFY(!PressAndWait(w, Qt::CTRL | Qt::Key_F2));
    QCOMPARE(w.runStatus(), "Stopped");
    QCOMPARE(w.outputPane()->outputText(), "");
    QCOMPARE(w.editor()->executionLine(), 0);
  }

  void runMenuAndToolbar() {
    MainWindow w;
    const QList<std::pair<const char *, QKeySequence>> keys = {
        {"Run1", QKeySequence(Qt::Key_F9)},
        {"StepOver1", QKeySequence(Qt::Key_F8)},
        {"StepInto1", QKeySequence(Qt::Key_F7)},
        {"StepOut1", QKeySequence(Qt::SHIFT | Qt::Key_F8)},
        {"RunToCursor1", QKeySequence(Qt::Key_F4)},
        {"Stop1", QKeySequence(Qt::CTRL | Qt::Key_F2)},
        {"ToggleBreakpoint1", QKeySequence(Qt::Key_F5)},
    };
    for (const auto &[name, key] : keys) {
      QAction *action = Action(w, name);
      QCOMPARE(action->shortcut(), key);
      QVERIFY2(w.debugToolBar()->actions().contains(action), name);
    }
    QVERIFY(!Action(w, "StepOut1")->isEnabled());
  }
};

QTEST_MAIN(DebuggerTest)
#include "tst_debugger.moc"
