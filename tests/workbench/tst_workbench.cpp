// Tests of the workbench window, driven the way a user drives it: commands,
// buttons and shortcuts, with dialogs answered as they come up.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>
#include <algorithm>

#include "aboutdialog.h"
#include "browserform.h"
#include "codeeditor.h"
#include "highlighter.h"
#include "kiv2Comp.h"
#include "kiv2Symbols.h"
#include "mainwindow.h"
#include "outputview.h"
#include "scriptfile.h"
#include "scriptrunner.h"
#include "symbolview.h"
#include "workbenchtest.h"

namespace {

// One string for each row, with its three columns joined by a bar, as in "Unit|2|StdOut". Rows
// hidden by a filter are included, and children of rows are not.
QStringList Rows(QTreeWidget *list) {
  QStringList rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = list->topLevelItem(i);
    rows << item->text(0) + "|" + item->text(1) + "|" + item->text(2);
  }
  return rows;
}

// The texts of the message pane from top to bottom, so the first string belongs to item 0.
QStringList Messages(const MainWindow &w) {
  QStringList lines;
  for (int i = 0; i < w.messagePane()->count(); ++i) lines << w.messagePane()->item(i)->text();
  return lines;
}

// The memory the process holds now, from the kernel's view.
qint64 ResidentKb() {
  // Reads the VmRSS line of the Linux process status, such as "VmRSS:   12345 kB". The first six
  // characters are the label; the rest is trimmed, and its first word is the number in KiB. The
  // result is 0 where there is no such file.
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

// How long a key typed into the editor waits before the window handles it.
qint64 KeyLatencyMs(QPlainTextEdit *editor) {
  // The key types an "a", so the measure is the time until the length of the text differs from
  // this count. Each call leaves the editor's text one character longer.
  const int before = editor->document()->characterCount();
  QElapsedTimer clock;
  clock.start();
  // Posted, not sent: the event queues behind what already waits for the window, which is the
  // delay a user would feel. A sent event would be handled at once, whatever the queue holds. The
  // queue takes over the event objects and deletes them.
  QCoreApplication::postEvent(editor, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
  QCoreApplication::postEvent(editor, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"));
  // Waiting runs the event loop, without which the posted keys would never arrive. A key that is
  // not handled in time counts as the full waiting time.
  if (!QTest::qWaitFor([&] { return editor->document()->characterCount() != before; }, WaitMs)) return WaitMs;
  return clock.elapsed();
}

// Takes its list by value, so sorting leaves the caller's order alone. With an even number of
// values it returns the upper of the two middle ones: 3 for 1, 2, 3, 4. An empty list gives 0.
qint64 Median(QList<qint64> values) {
  if (values.isEmpty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The output pane holds no more than its tail, under the marker line, and
// keeps no undo history of what it showed.
void CheckOutputBounded(const OutputView &view) {
  // A failed check returns only from this helper, not from the test that called it. A caller that
  // goes on afterwards has to ask whether the test has failed, as the flood loop does.
  QVERIFY2(view.outputLineCount() <= OutputView::MaxLines, qPrintable(QString::number(view.outputLineCount())));
  // The 2 stands for the line break after the marker and for the paragraph end that Qt counts at
  // the end of every document.
  QVERIFY2(view.document()->characterCount() <= OutputView::MaxChars + OutputView::droppedMarker().size() + 2,
           qPrintable(QString::number(view.document()->characterCount())));
  QVERIFY(view.hasDroppedMarker());
  QCOMPARE(view.document()->firstBlock().text(), OutputView::droppedMarker());
  QCOMPARE(view.document()->availableUndoSteps(), 0);
}

// Counts every browser window that exists, shown or hidden, so one that was merely closed and not
// deleted would still be found.
int BrowserCount() {
  int n = 0;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (qobject_cast<BrowserForm *>(w)) ++n;
  return n;
}

}  // namespace

// Every test builds a window of its own and reaches its parts by object name or accessor. Dialogs
// are modal and block the call that opens them, so a test sets up its ModalAnswerer first, then
// triggers the command, and checks with done() that the expected dialogs came.
class WorkbenchTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestEnvironment> Environment;

private slots:
  // Runs once before all tests, and the member keeps the environment in place until the last one
  // is over.
  void initTestCase() { Environment = std::make_unique<TestEnvironment>(); }

  // Every test starts from no settings: sizes, zoom and recent files of one
  // test never reach the next.
  void init() { QSettings().clear(); }

  // The state of a window in which nothing has been done yet. The [*] in the title is Qt's
  // placeholder: it is shown as an asterisk while the window is marked as modified and is left out
  // otherwise.
  void windowAsDesigned() {
    MainWindow w;
    QCOMPARE(w.windowTitle(), QString("Tarvel[*]"));
    QVERIFY(!w.isWindowModified());
    QCOMPARE(w.findChild<QPushButton *>("Button3")->text(), QString("Run"));
    QCOMPARE(w.findChild<QPushButton *>("Button2")->text(), QString("Functions"));
    QCOMPARE(Action(w, "Run1")->shortcut(), QKeySequence(Qt::Key_F9));
    QCOMPARE(Action(w, "Save1")->shortcut(), QKeySequence(QKeySequence::Save));
    QVERIFY(!Action(w, "Stop1")->isEnabled());
    QVERIFY(w.messagePane()->count() == 0);
    QCOMPARE(w.engine().Config().Timeout, 0);
    QVERIFY(w.engine().Config().CompilerOptions.Empty());
  }

  // An empty script is a valid one: it runs to its end and leaves neither a message nor output.
  void runEmptyEditor() {
    MainWindow w;
    QVERIFY(RunToEnd(w));
    QCOMPARE(w.messagePane()->count(), 0);
    QCOMPARE(w.outputPane()->toPlainText(), QString());
  }

  // The first line is correct and would print, so empty output proves that a script with a syntax
  // error is not started at all, not even up to the error.
  void syntaxErrorOnLine2() {
    MainWindow w;
    w.editor()->setPlainText("PrintLn('ran');\nx := ;\n");
    QVERIFY(RunToEnd(w));
    const QStringList lines = Messages(w);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("Syntax Error: ") && lines[0].contains("[line: 2, column: "), qPrintable(lines[0]));
    QCOMPARE(w.outputPane()->toPlainText(), QString());  // nothing ran
    QVERIFY(w.editor()->markedLines().contains(2));

    // Activating the message puts the cursor at its line and column.
    const int column = lines[0].section("column: ", 1).section(']', 0, 0).toInt();
    // The column is cut out of the message: the part after "column: " up to the closing bracket. A
    // text that is no number gives 0, which this line rejects before the column is used. Messages
    // count lines and columns from 1, the cursor from 0.
    QVERIFY(column > 0);
    emit w.messagePane()->itemActivated(w.messagePane()->item(0));
    QCOMPARE(w.editor()->textCursor().blockNumber(), 1);
    QCOMPARE(w.editor()->textCursor().positionInBlock(), column - 1);
  }

  // Print adds no line end and PrintLn adds one after its text, so the first two calls share a
  // line and the 42 stands alone on the next.
  void printOnlyLeavesMessagesEmpty() {
    MainWindow w;
    w.editor()->setPlainText("Print('Hello');\nPrintLn(', World');\nPrint(42);");
    QVERIFY(RunToEnd(w));
    QCOMPARE(w.messagePane()->count(), 0);
    QCOMPARE(w.outputPane()->toPlainText(), QString("Hello, World\n42"));
  }

  void runtimeErrorFollowsCompileMessages() {
    MainWindow w;
    w.editor()->setPlainText("var a: Integer;\nPrintLn('before');\nraise Exception.Create('boom');\n");
    QVERIFY(RunToEnd(w));
    const QStringList lines = Messages(w);
    // Only the last message is compared, because compiling may have left messages of its own
    // before it. The output printed before the exception has to survive the failure.
    QVERIFY2(!lines.isEmpty() && lines.last().startsWith("Runtime Error: User defined exception! Exception: boom [line: 3, column: "), qPrintable(lines.join('\n')));
    QCOMPARE(w.outputPane()->toPlainText(), QString("before\n"));
  }

  void stopEndsEndlessLoop_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << "button";
    QTest::newRow("menu") << "menu";
    QTest::newRow("shortcut") << "shortcut";
  }

  // The same endless script is stopped in three ways, all of which must end in the same state: one
  // message, Run enabled and Stop disabled. The printed line is awaited first, so the stop meets a
  // script that is already at work and not one still starting.
  void stopEndsEndlessLoop() {
    QFETCH(QString, how);
    MainWindow w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.editor()->setPlainText("var i: Integer;\nPrintLn('started');\nwhile True do\n  i := i + 1;\n");
    QSignalSpy finished(&w, &MainWindow::runFinished);
    w.run();
    QVERIFY(w.isRunning());
    // The window works while the script runs: it shows the printed text and
    // offers Stop instead of Run.
    QTRY_COMPARE_WITH_TIMEOUT(w.outputPane()->toPlainText(), QString("started\n"), WaitMs);
    // Functions is disabled along with Run while the script is running, in the menu as well as on
    // the button for Run.
    QVERIFY(!Action(w, "Run1")->isEnabled());
    QVERIFY(!w.findChild<QPushButton *>("Button3")->isEnabled());
    QVERIFY(!Action(w, "Functions1")->isEnabled());
    QVERIFY(Action(w, "Stop1")->isEnabled());
    QVERIFY(w.isRunning());

    if (how == "button")
      QTest::mouseClick(w.findChild<QPushButton *>("StopButton"), Qt::LeftButton);
    else if (how == "menu")
      Action(w, "Stop1")->trigger();
    else
      QTest::keyClick(w.editor(), Qt::Key_F2, Qt::ControlModifier);
    // The signal may already have come by the time this line is reached, and wait() notices only
    // signals that come after it starts. Hence the count is asked first; the other tests that stop
    // a run do the same.
    QVERIFY(finished.count() > 0 || finished.wait(WaitMs));
    QVERIFY(!w.isRunning());
    const QStringList lines = Messages(w);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("Runtime Error: Script was stopped. [line: "), qPrintable(lines[0]));
    QVERIFY(Action(w, "Run1")->isEnabled());
    QVERIFY(!Action(w, "Stop1")->isEnabled());
  }

  void closingDuringRunAsks_data() {
    QTest::addColumn<bool>("stopAndClose");
    QTest::newRow("stop and close") << true;
    QTest::newRow("cancel") << false;
  }

  // Closing a window whose script still runs asks first. One answer stops the script and closes,
  // the other must leave both the run and the window as they were.
  void closingDuringRunAsks() {
    QFETCH(bool, stopAndClose);
    auto w = std::make_unique<MainWindow>();
    w->show();
    w->editor()->setPlainText("while True do ;\n");
    // An unmodified document keeps the question about unsaved changes away, so the only dialog to
    // come is the one about the running script.
    w->editor()->document()->setModified(false);
    w->run();
    QVERIFY(w->isRunning());
    QStringList seen;
    {
      ModalAnswerer answers{[&](QWidget *widget) {
        QMessageBox *box = AsBox(widget);
        QVERIFY(box);
        seen << box->text();
        ClickText(stopAndClose ? "Stop and Close" : "Cancel")(widget);
      }};
      // close() returns true only if the window accepted the closing. It blocks while the question
      // is open, and the answerer set up above presses the button meanwhile.
      QCOMPARE(w->close(), stopAndClose);
      QVERIFY(answers.done());
    }
    QCOMPARE(seen, QStringList{"A script is running.\nStop it and close the window?"});
    QCOMPARE(w->isRunning(), !stopAndClose);
    QCOMPARE(w->isVisible(), !stopAndClose);
    // After Cancel the endless script is still running, so it is ended here before the window is
    // destroyed.
    if (!stopAndClose) {
      QSignalSpy finished(w.get(), &MainWindow::runFinished);
      w->stop();
      QVERIFY(finished.count() > 0 || finished.wait(WaitMs));
    }
    w.reset();
  }

  // The script opens nine dialogs in a fixed order, and the answers below are used up in that same
  // order. What the script prints shows what each dialog returned to it, and the collected titles
  // and texts show what the user saw.
  void scriptDialogsAnswerTheScript() {
    MainWindow w;
    w.show();
    w.editor()->setPlainText(
        "if QuestionDlg('Continue?') then PrintLn('yes') else PrintLn('no');\n"
        "if QuestionDlg('Again?') then PrintLn('yes') else PrintLn('no');\n"
        "PrintLn(InputBox('Cap', 'Prompt', 'def'));\n"
        "PrintLn(InputBox('Cap', 'Prompt', 'def'));\n"
        "if OkCancelDlg('Sure?') then PrintLn('ok') else PrintLn('cancel');\n"
        "if OkCancelDlg('Really?') then PrintLn('ok') else PrintLn('cancel');\n"
        "ShowMessage('hi');\n"
        "InformationDlg('info');\n"
        "ErrorDlg('err');\n");
    QStringList seen;
    auto boxIs = [&](QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
      // The inner function runs long after boxIs has returned, so it copies the icon and the
      // buttons. The list and the window outlive it and are taken by reference.
      return [&seen, icon, buttons, &w](QWidget *widget) {
        QMessageBox *box = AsBox(widget);
        if (!box) return;
        seen << box->windowTitle() + "|" + box->text();
        QCOMPARE(box->icon(), icon);
        QCOMPARE(box->standardButtons(), buttons);
        QVERIFY2(box->windowFlags() & Qt::WindowStaysOnTopHint, qPrintable(QString::number(box->windowFlags(), 16)));
        QVERIFY(box->isModal());
        // The window as parent ties the box to it, and the flag checked above keeps it in front of
        // other windows.
        QCOMPARE(box->parentWidget(), &w);
        box->button(QMessageBox::Ok)->click();
      };
    };
    ModalAnswerer answers{
        Click(QMessageBox::Yes, &seen),
        Click(QMessageBox::No, &seen),
        [&](QWidget *widget) {
          auto *dlg = qobject_cast<QInputDialog *>(widget);
          QVERIFY(dlg);
          seen << dlg->windowTitle() + "|" + dlg->labelText() + "|" + dlg->textValue();
          dlg->setTextValue("typed");
          dlg->accept();
        },
        [&](QWidget *widget) {
          auto *dlg = qobject_cast<QInputDialog *>(widget);
          QVERIFY(dlg);
          // The edited text must be lost on Cancel: the script then gets the default it passed,
          // and so the fourth line of output is "def". This answer notes nothing in the list,
          // which is why nine dialogs leave only eight entries.
          dlg->setTextValue("edited, then cancelled");
          dlg->reject();
        },
        Click(QMessageBox::Ok, &seen),
        Click(QMessageBox::Cancel, &seen),
        boxIs(QMessageBox::NoIcon, QMessageBox::Ok),
        boxIs(QMessageBox::Information, QMessageBox::Ok),
        boxIs(QMessageBox::Critical, QMessageBox::Ok),
    };
    QVERIFY(RunToEnd(w));
    QVERIFY(answers.done());
    QCOMPARE(w.messagePane()->count(), 0);
    QCOMPARE(w.outputPane()->toPlainText(), QString("yes\nno\ntyped\ndef\nok\ncancel\n"));
    QCOMPARE(seen, QStringList({"Question|Continue?", "Question|Again?", "Cap|Prompt|def", "Confirmation|Sure?",
                                "Confirmation|Really?", "Tarvel|hi", "Information|info", "Error|err"}));
  }

  // The pointer turns null by itself when the browser is deleted. It does so right after the
  // second call, which shows that the old browser is destroyed and not only hidden behind the new
  // one.
  void functionsTwiceLeavesOneBrowser() {
    MainWindow w;
    w.functions();
    QPointer<BrowserForm> first = w.browser();
    QVERIFY(first && first->isVisible());
    w.functions();
    QVERIFY(first.isNull());
    QCOMPARE(BrowserCount(), 1);
    // Run frees the browser before the program it shows.
    QVERIFY(RunToEnd(w));
    QVERIFY(!w.browser());
    QCOMPARE(BrowserCount(), 0);
  }

  // One walk through the browser, down from the units to a parameter and back up again. Each step
  // starts from the list the last one left, so the order of the steps matters.
  void browserTopLevelAndStdOut() {
    MainWindow w;
    w.functions();
    BrowserForm *b = w.browser();
    QVERIFY(b);
    QTreeWidget *list = b->symbolList();
    QCOMPARE(b->windowTitle(), QString("Function Browser"));
    QCOMPARE(list->headerItem()->text(0), QString("Type"));
    QCOMPARE(list->headerItem()->text(1), QString("#"));
    QCOMPARE(list->headerItem()->text(2), QString("Symbol"));
    QCOMPARE(b->browseButton()->text(), QString("&Browse"));
    QCOMPARE(b->backButton()->text(), QString("B&ack"));
    QCOMPARE(b->homeButton()->text(), QString("&Home"));

    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("Unit"));
    QCOMPARE(list->topLevelItem(0)->text(2), QString("Internal"));
    // Only a lower bound is asked of the built-in unit, whereas StdOut must have exactly its two
    // procedures.
    QVERIFY(list->topLevelItem(0)->text(1).toInt() > 50);
    QCOMPARE(list->topLevelItem(1)->text(0), QString("Unit"));
    QCOMPARE(list->topLevelItem(1)->text(2), QString("StdOut"));
    QCOMPARE(list->topLevelItem(1)->text(1), QString("2"));

    // Browse without a selection.
    QStringList seen;
    {
      // The message about the missing selection is modal, so the click on Browse returns only
      // after the answerer has pressed OK.
      ModalAnswerer answers{Click(QMessageBox::Ok, &seen)};
      QTest::mouseClick(b->browseButton(), Qt::LeftButton);
      QVERIFY(answers.done());
    }
    QCOMPARE(seen, QStringList({"Tarvel|No Symbol Selected"}));

    // Into StdOut by double click.
    QTreeWidgetItem *stdOut = list->topLevelItem(1);
    list->setCurrentItem(stdOut);
    emit list->itemDoubleClicked(stdOut, 0);
    QCOMPARE(b->windowTitle(), QString("Function Browser - StdOut"));
    // The number column counts the members one can browse into: 1 for each procedure's single
    // parameter. A symbol without members, like the parameter below, leaves the column empty.
    QCOMPARE(Rows(list), QStringList({"Procedure|1|Print(v: Variant);", "Procedure|1|PrintLn(v: Variant);"}));

    // Into Print: its parameter; a symbol without members changes nothing.
    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseClick(b->browseButton(), Qt::LeftButton);
    QCOMPARE(b->windowTitle(), QString("Function Browser - Print"));
    QCOMPARE(Rows(list), QStringList({"Variable||v: Variant"}));
    list->setCurrentItem(list->topLevelItem(0));
    emit list->itemDoubleClicked(list->topLevelItem(0), 0);
    QCOMPARE(Rows(list), QStringList({"Variable||v: Variant"}));
    // Home has no action.
    QTest::mouseClick(b->homeButton(), Qt::LeftButton);
    QCOMPARE(b->windowTitle(), QString("Function Browser - Print"));

    // Back twice: StdOut, then the top level with StdOut selected.
    QTest::mouseClick(b->backButton(), Qt::LeftButton);
    QCOMPARE(b->windowTitle(), QString("Function Browser - StdOut"));
    // Going back selects the symbol one had gone into, so the user finds the place again. At the
    // top level that is the StdOut unit.
    QCOMPARE(b->selectedSymbol()->Name, std::string("Print"));
    QTest::mouseClick(b->backButton(), Qt::LeftButton);
    QCOMPARE(b->windowTitle(), QString("Function Browser"));
    QCOMPARE(list->topLevelItemCount(), 2);
    QVERIFY(b->selectedSymbol());
    QCOMPARE(b->selectedSymbol()->Name, std::string("StdOut"));
    // Back at the top level does nothing.
    QTest::mouseClick(b->backButton(), Qt::LeftButton);
    QCOMPARE(b->windowTitle(), QString("Function Browser"));
    QCOMPARE(b->selectedSymbol()->Name, std::string("StdOut"));
  }

  // Checks the texts of the symbol lists without a window. The table and all symbols looked up in
  // it are plain pointers into the compiled program, so prog has to stay alive to the end; it is
  // declared after the engine and therefore goes before it.
  void symbolDescriptions() {
    TKivendaII engine;
    std::unique_ptr<TProgram> prog = engine.Compile(
        "type TPoint = record X: Integer; Y: Integer; end;\n"
        "type TShape = class\n"
        "  FName: String;\n"
        "  function Area(scale: Float; var count: Integer): Float; virtual;\n"
        "  property Name: String read FName;\n"
        "end;\n"
        "function TShape.Area(scale: Float; var count: Integer): Float; begin Result := 0; end;\n"
        "procedure Nothing; begin end;\n"
        "const Limit = 10;\n"
        "var p: TPoint;\n"
        "var s: TShape;\n");
    QVERIFY2(prog->Msgs->MsgCount() == 0,
             prog->Msgs->MsgCount() ? prog->Msgs->MsgAt(0)->FormattedText().c_str() : "");
    TSymbolTable *table = prog->Table;

    QStringList top;
    for (const TSymbolRow &row : ListRows(table, nullptr))
      top << QString::fromStdString(row.Type + "|" + row.Count + "|" + row.Symbol);
    // The count of the Internal unit is taken from the row itself, so it is not fixed here. The
    // rows are grouped by kind and not in the order of the script: the class comes before the
    // record that was declared first.
    QCOMPARE(top, QStringList({"Unit|" + top[0].section('|', 1, 1) + "|Internal", "Unit|2|StdOut",
                               "Class|3|TShape", "Record|2|TPoint", "Procedure||Nothing;", "Constant||Limit: Integer",
                               "Variable|2|p: TPoint", "Variable|3|s: TShape"}));

    auto *shape = dynamic_cast<TClassSymbol *>(table->Lookup("TShape"));
    QVERIFY(shape);
    QStringList members;
    for (const TSymbolRow &row : ListRows(SubTable(shape), shape))
      members << QString::fromStdString(row.Type + "|" + row.Count + "|" + row.Symbol);
    // The members are grouped as well: the method comes before the field that was declared ahead
    // of it. Its count of 2 is that of its parameters.
    QCOMPARE(members, QStringList({"Function|2|Area(scale: Float; var count: Integer): Float; virtual;",
                                   "TFieldSymbol||FName: String", "Property||Name: String"}));

    // A function's parameters keep their order.
    TSymbol *area = shape->Members->Lookup("Area");
    QStringList params;
    for (const TSymbolRow &row : ListRows(SubTable(area), area)) params << QString::fromStdString(row.Symbol);
    // Browsed as a row of its own, a parameter shows just its name and type. The var of "count"
    // appears only in the signature of the function.
    QCOMPARE(params, QStringList({"scale: Float", "count: Integer"}));

    auto *object = dynamic_cast<TClassSymbol *>(table->Lookup("TObject"));
    QVERIFY(object);
    QCOMPARE(Signature(object->Members->Lookup("Destroy")), std::string("Destroy; virtual;"));
    QCOMPARE(KindWord(table->Lookup("Integer")), std::string("Type"));
    QCOMPARE(KindWord(dynamic_cast<TRecordSymbol *>(table->Lookup("TPoint"))->Members->Lookup("X")),
             std::string("Member"));
    // A null symbol is allowed and gives an empty caption.
    QCOMPARE(SymbolCaption(nullptr), std::string());
  }

  // The dialog exists, hidden, from the moment the window does, and the action only shows it. The
  // answerer compares the modal widget with it, which proves that this very dialog came up and
  // that it was modal.
  void aboutBox() {
    MainWindow w;
    AboutDialog *about = w.aboutDialog();
    QVERIFY(about && !about->isVisible());
    QCOMPARE(about->windowTitle(), QString("About..."));
    QCOMPARE(about->okButton()->text(), QString("OK"));
    bool wasModal = false;
    ModalAnswerer answers{[&](QWidget *widget) {
      wasModal = widget == about;
      about->okButton()->click();
    }};
    Action(w, "About1")->trigger();
    QVERIFY(answers.done());
    QVERIFY(wasModal);
    QVERIFY(!about->isVisible());
  }

  // Goes through the file dialog once with Save As and then without it with Save, and compares the
  // bytes on disk each time.
  void saveAsAppendsSuffixAndWritesCrLf() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MainWindow w;
    w.editor()->insertPlainText("PrintLn('x');\nPrintLn('y');");  // as if typed
    QVERIFY(w.isWindowModified());
    QStringList filters;
    ModalAnswerer answers{[&](QWidget *widget) {
      auto *dlg = qobject_cast<QFileDialog *>(widget);
      QVERIFY(dlg);
      filters = dlg->nameFilters();
      QCOMPARE(dlg->defaultSuffix(), QString("tvl"));
      // The file name is typed into the line edit of Qt's own file dialog, found by its object
      // name. accept() is not public in QFileDialog, so it is called by name through the
      // meta-object.
      dlg->findChild<QLineEdit *>("fileNameEdit")->setText(dir.filePath("script"));
      QMetaObject::invokeMethod(dlg, "accept");
    }};
    QVERIFY(w.saveAs());
    QVERIFY(answers.done());
    QCOMPARE(filters, QStringList({"Tarvels (*.tvl)", "All Files (*)"}));
    QFile saved(dir.filePath("script.tvl"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The name was typed without a suffix, and the file has the default one. Every line ends with
    // CR LF, including the last, which has no line end in the editor.
    QCOMPARE(saved.readAll(), QByteArray("PrintLn('x');\r\nPrintLn('y');\r\n"));
    QCOMPARE(w.windowTitle(), QString("script.tvl[*] - Tarvel"));
    QVERIFY(!w.isWindowModified());

    // Save writes to the current file without asking.
    w.editor()->appendPlainText("PrintLn('z');");
    QVERIFY(w.isWindowModified());
    Action(w, "Save1")->trigger();
    QVERIFY(!w.isWindowModified());
    saved.close();  // the save replaced the file
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("PrintLn('x');\r\nPrintLn('y');\r\nPrintLn('z');\r\n"));
  }

  // The byte order mark must not become a character of the script, and CR LF must become a single
  // line break in the editor. Running the script as well shows that the accented letter gets
  // through the compiler to the output unharmed.
  void openReadsBomAndCrLf() {
    QTemporaryDir dir;
    QFile file(dir.filePath("bom.tvl"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBFPrintLn('caf\xC3\xA9');\r\nPrintLn('b');\r\n");
    file.close();
    MainWindow w;
    QVERIFY(w.loadFile(file.fileName()));
    QCOMPARE(w.editor()->toPlainText(), QString::fromUtf8("PrintLn('caf\xC3\xA9');\nPrintLn('b');\n"));
    QCOMPARE(w.windowTitle(), QString("bom.tvl[*] - Tarvel"));
    QVERIFY(!w.isWindowModified());
    QVERIFY(RunToEnd(w));
    QCOMPARE(w.outputPane()->toPlainText(), QString::fromUtf8("caf\xC3\xA9\nb\n"));
  }

  // Loading a missing file shows one message and returns false. The text that was in the editor
  // has to survive, which the run at the end proves by printing it.
  void unreadableFileShowsErrorAndWindowStaysUsable() {
    QTemporaryDir dir;
    MainWindow w;
    w.editor()->setPlainText("PrintLn('kept');");
    QStringList seen;
    ModalAnswerer answers{Click(QMessageBox::Ok, &seen)};
    QVERIFY(!w.loadFile(dir.filePath("missing.tvl")));
    QVERIFY(answers.done());
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].startsWith("Tarvel|Cannot open file \""), qPrintable(seen[0]));
    QVERIFY(RunToEnd(w));
    QCOMPARE(w.outputPane()->toPlainText(), QString("kept\n"));
  }

  // Cancel must keep the text, and Discard must clear it together with the mark for changes. After
  // that the document is empty and unchanged, so a further New has nothing to ask about.
  void newAsksBeforeDiscarding() {
    MainWindow w;
    w.editor()->insertPlainText("PrintLn('draft');");
    QVERIFY(w.isWindowModified());
    {
      ModalAnswerer answers{Click(QMessageBox::Cancel)};
      Action(w, "New1")->trigger();
      QVERIFY(answers.done());
    }
    QCOMPARE(w.editor()->toPlainText(), QString("PrintLn('draft');"));
    {
      ModalAnswerer answers{Click(QMessageBox::Discard)};
      Action(w, "New1")->trigger();
      QVERIFY(answers.done());
    }
    QCOMPARE(w.editor()->toPlainText(), QString());
    QVERIFY(!w.isWindowModified());
    // Nothing to lose: no question.
    Action(w, "New1")->trigger();
  }

  void highlighterColoursTokens() {
    QTextDocument doc;
    Highlighter h(&doc);
    doc.setPlainText("begin x := 'it''s' + 42; // note\n{ a\n comment } End");
    h.rehighlight();
    // The highlighter stores its formats in the layout of the block, so they are read there. A
    // position that no range covers gets a default format, which is what the plain name in the
    // first line has.
    auto formatAt = [&](int blockNo, int pos) {
      QTextBlock block = doc.findBlockByNumber(blockNo);
      for (const QTextLayout::FormatRange &r : block.layout()->formats())
        if (pos >= r.start && pos < r.start + r.length) return r.format;
      return QTextCharFormat();
    };
    const QTextCharFormat keyword = formatAt(0, 0);
    QCOMPARE(keyword.fontWeight(), int(QFont::Bold));
    QCOMPARE(formatAt(0, 6).fontWeight(), int(QFont::Normal));  // x
    const QTextCharFormat str = formatAt(0, 11);
    QVERIFY(str.foreground() != keyword.foreground());
    // Position 16 is the "s" after the doubled quote. The pair of quotes at 14 and 15 stands for
    // one quote within the string; taken as its end, it would leave this letter in another colour.
    QCOMPARE(formatAt(0, 16).foreground(), str.foreground());  // inside 'it''s'
    const QTextCharFormat number = formatAt(0, 20);
    QVERIFY(number.foreground() != str.foreground() && number.foreground() != keyword.foreground());
    QVERIFY(formatAt(0, 25).fontItalic());  // the line comment
    QVERIFY(formatAt(1, 2).fontItalic());   // a brace comment over two lines
    QVERIFY(formatAt(2, 3).fontItalic());
    // The brace comment opens in block 1 and closes at position 9 of block 2. The highlighter has
    // to carry its state from line to line and return to normal after the brace, so that End at 11
    // is a keyword again.
    QCOMPARE(formatAt(2, 11).fontWeight(), int(QFont::Bold));  // End after the comment
    QVERIFY(Highlighter::isKeyword("Procedure"));
    // Names of types are not keywords, and keywords are recognised in any letter case.
    QVERIFY(!Highlighter::isKeyword("Integer"));
  }

  // An empty editor gives an empty text, not a lone line end. A line break at the end of the text
  // adds no further line: "a" with and without one would both give a single CR LF.
  void scriptTextEndsEveryLineWithCrLf() {
    MainWindow w;
    QCOMPARE(w.scriptText(), QString());
    w.editor()->setPlainText("a\nb");
    QCOMPARE(w.scriptText(), QString("a\r\nb\r\n"));
    w.editor()->setPlainText("a\n");
    QCOMPARE(w.scriptText(), QString("a\r\n"));
  }

  // -------------------------------------------------------------------------
  // Faults that lost work or memory

  void printFloodStaysBoundedAndResponsive_data() {
    QTest::addColumn<QString>("script");
    QTest::newRow("lines") << "while true do PrintLn('x');";
    QTest::newRow("one endless line") << "while true do Print('x');";
  }

  // A script printing forever keeps the pane at a bounded tail under a
  // marker line, the window answers a key within 200 ms while it floods and
  // after Stop, Stop ends the run at once, and memory stays bounded.
  // TARVEL_FLOOD_SECONDS sets how long it floods (2 s by default); the
  // figures are reported as they are measured.
  void printFloodStaysBoundedAndResponsive() {
    QFETCH(QString, script);
    // A variable that is unset or no number reads as 0, and the default then applies.
    const int floodMs = qEnvironmentVariableIntValue("TARVEL_FLOOD_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("TARVEL_FLOOD_SECONDS") * 1000
                            : 2000;
    MainWindow w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.editor()->setPlainText(script);
    // Measured with the window already shown but before the run, so that the growth checked at the
    // end is that of the flood and not of the window itself.
    const qint64 baselineKb = ResidentKb();
    QSignalSpy finished(&w, &MainWindow::runFinished);
    w.run();
    // The marker appears once the pane has dropped text. From then on it is at its limit, so all
    // measurements are taken in the state that lasts.
    QTRY_VERIFY_WITH_TIMEOUT(w.outputPane()->hasDroppedMarker(), WaitMs);

    QList<qint64> during;
    qint64 peakKb = ResidentKb();
    QElapsedTimer flood;
    flood.start();
    // Each round types one key, notes the memory and checks the pane, then pauses for 63, 86, 109,
    // 132 and 40 ms in turn, which lets the window work on.
    while (flood.elapsed() < floodMs) {
      during << KeyLatencyMs(w.editor());
      peakKb = qMax(peakKb, ResidentKb());
      CheckOutputBounded(*w.outputPane());
      // The checks in the helper can leave only the helper, so the loop has to be ended here after
      // a failure.
      if (QTest::currentTestFailed()) return;
      // Keys come at no fixed rhythm, as a user's do.
      QTest::qWait(40 + 23 * (during.size() % 5));
    }
    QVERIFY(w.isRunning());

    QElapsedTimer stopping;
    stopping.start();
    w.stop();
    QVERIFY(finished.count() > 0 || finished.wait(WaitMs));
    const qint64 stopMs = stopping.elapsed();
    QList<qint64> after;
    // The keys after Stop show whether a backlog of output still keeps the window busy once the
    // run is over.
    for (int i = 0; i < 5; ++i) after << KeyLatencyMs(w.editor());
    peakKb = qMax(peakKb, ResidentKb());

    // The worst value is read through an iterator, which needs a list that is not empty. The flood
    // lasts at least one second, so the loop has added at least one value.
    qInfo("flood of %d s: peak resident %lld MiB (before the run %lld MiB), key answered in %lld ms (median, "
          "worst %lld) while flooding, Stop took %lld ms",
          floodMs / 1000, peakKb / 1024, baselineKb / 1024, Median(during), *std::max_element(during.begin(), during.end()),
          stopMs);
    // The median decides, so a single slow key does not fail the test; the slowest one is only
    // reported.
    QVERIFY2(Median(during) < 200, qPrintable(QString::number(Median(during))));
    QVERIFY2(Median(after) < 200, qPrintable(QString::number(Median(after))));
    QVERIFY2(stopMs < 2000, qPrintable(QString::number(stopMs)));
    CheckOutputBounded(*w.outputPane());
    QCOMPARE(w.runStatus(), QString("Stopped"));
    const std::string result = w.currentProgram()->GetResult()->GetText();
    QVERIFY2(result.size() <= ScriptRunner::ResultBudget, qPrintable(QString::number(result.size())));
    // The result has to be cut to its budget but not thrown away: after such a flood it must be
    // more than half full.
    QVERIFY(result.size() > ScriptRunner::ResultBudget / 2);
    // Memory of the window, its output and the run's result stay within a
    // few tens of MiB; the address sanitizer keeps freed memory in quarantine.
#if defined(__SANITIZE_ADDRESS__)
    constexpr qint64 MaxGrowthKb = 768 * 1024;
#else
    // The limit is in KiB like the figures from ResidentKb, so 150 * 1024 is 150 MiB.
    constexpr qint64 MaxGrowthKb = 150 * 1024;
#endif
    QVERIFY2(peakKb - baselineKb < MaxGrowthKb, qPrintable(QString::number(peakKb - baselineKb)));
  }

  void dialogLoopCanBeStopped_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("how");
    QTest::newRow("ShowMessage, Stop Script in the window") << "while true do ShowMessage('hi');" << "button";
    QTest::newRow("InputBox, Stop Script in the window") << "while true do InputBox('a', 'b', 'c');" << "button";
    QTest::newRow("QuestionDlg, Stop of the main window") << "while true do QuestionDlg('go on?');" << "stop";
    QTest::newRow("ShowMessage, closing the main window") << "while true do ShowMessage('hi');" << "close";
  }

  // A script that opens one dialog after another leaves no moment at which the main window is
  // free. Two dialogs are answered normally to show that the loop goes on, and the third is used
  // to stop it in one of three ways.
  void dialogLoopCanBeStopped() {
    QFETCH(QString, script);
    QFETCH(QString, how);
    auto w = std::make_unique<MainWindow>();
    w->show();
    w->editor()->setPlainText(script);
    // Without unsaved changes, closing the window brings up only the question about the running
    // script, for which an answer is ready below.
    w->editor()->document()->setModified(false);
    QSignalSpy finished(w.get(), &MainWindow::runFinished);
    int answered = 0;
    // An input dialog is accepted with the text it has, and a message box by its default button,
    // so one function serves every script in the table.
    auto answer = [&](QWidget *widget) {
      ++answered;
      if (auto *input = qobject_cast<QInputDialog *>(widget))
        input->accept();
      else if (QMessageBox *box = AsBox(widget))
        box->defaultButton()->click();
    };
    auto stopIt = [&](QWidget *widget) {
      // Every script window offers the stop.
      auto *stopButton = widget->findChild<QAbstractButton *>("stopScriptButton");
      QVERIFY(stopButton && stopButton->isVisible());
      QCOMPARE(stopButton->text(), QString("Stop Script"));
      if (how == "button") {
        stopButton->click();
        return;
      }
      // The main window is blocked by the script's window: its Stop and its
      // closing come from elsewhere (a debugger, the desktop's session end).
      widget->setProperty("leaveOpen", true);
      // The timers run from the event loop after this function has returned and while the script's
      // dialog is still open, just as a stop from elsewhere would arrive. Calling stop() or
      // close() directly would run them within the answer.
      if (how == "stop")
        QTimer::singleShot(0, w.get(), &MainWindow::stop);
      else
        QTimer::singleShot(0, w.get(), [&] { w->close(); });
    };
    bool unexpected = false;
    // The answers are used in this order. The fourth is needed only when the window is closed, and
    // the fifth merely notes that a dialog came which nobody expected.
    ModalAnswerer answers{answer, answer, stopIt, ClickText("Stop and Close"),
                          [&](QWidget *) { unexpected = true; }};
    w->run();
    QVERIFY(finished.count() > 0 || finished.wait(WaitMs));
    QVERIFY(!w->isRunning());
    QCOMPARE(answered, 2);
    QVERIFY(!unexpected);
    // Of the five answers, two dialogs and the stop use three, which leaves 2. Closing the window
    // also asks its question and uses a fourth, which leaves 1.
    QCOMPARE(answers.remaining(), how == "close" ? 1 : 2);
    QCOMPARE(w->runStatus(), QString("Stopped"));
    QVERIFY2(Messages(*w).join('\n').contains("Script was stopped."), qPrintable(Messages(*w).join('\n')));
    QCOMPARE(w->isVisible(), how != "close");
    // The stop must take the script's dialog with it; one left open would go on blocking the
    // window.
    QVERIFY(!QApplication::activeModalWidget());
    w.reset();
  }

  // A message belongs to the text that was run, not to what the editor shows when it arrives.
  // Otherwise its line would be marked in a file that has nothing to do with it.
  void messagesBelongToTheDocumentThatRan() {
    QTemporaryDir dir;
    const QString ran = WriteFile(dir.filePath("ran.tvl"), "var i: Integer;\r\nPrintLn('ran');\r\nwhile True do\r\n  i := i + 1;\r\n");
    const QString other = WriteFile(dir.filePath("other.tvl"), "PrintLn('1');\r\nPrintLn('2');\r\nPrintLn('3');\r\nPrintLn('4');\r\n");
    MainWindow w;
    w.show();
    QVERIFY(w.loadFile(ran));
    QSignalSpy finished(&w, &MainWindow::runFinished);
    w.run();
    // The output shows that the script has got as far as its loop, so the stop below ends it there
    // and the message names a line of the loop.
    QTRY_COMPARE_WITH_TIMEOUT(w.outputPane()->toPlainText(), QString("ran\n"), WaitMs);
    // Another file is opened while the run goes on, then the run ends with
    // a message about its line 3 or 4.
    QVERIFY(w.loadFile(other));
    w.stop();
    QVERIFY(finished.count() > 0 || finished.wait(WaitMs));
    const QStringList lines = Messages(w);
    QCOMPARE(lines.size(), 1);
    const int line = lines[0].section("line: ", 1).section(',', 0, 0).toInt();
    QVERIFY2(line == 3 || line == 4, qPrintable(lines[0]));
    QVERIFY(w.editor()->markedLines().isEmpty());

    // The message opens the script as it ran, read-only, beside the editor.
    const QString otherText = w.editor()->toPlainText();
    emit w.messagePane()->itemActivated(w.messagePane()->item(0));
    CodeEditor *view = w.currentEditor();
    // The editor keeps the file opened last, and the text that ran comes in a view of its own.
    // That view is read-only, since changes to it would belong to no file.
    QVERIFY(view != w.editor());
    QVERIFY(view->isReadOnly());
    QCOMPARE(view->toPlainText(), QString("var i: Integer;\nPrintLn('ran');\nwhile True do\n  i := i + 1;\n"));
    QCOMPARE(view->textCursor().blockNumber(), line - 1);
    QVERIFY(view->markedLines().contains(line));
    QVERIFY(w.editorTabs()->tabText(w.editorTabs()->currentIndex()).startsWith("ran.tvl (as run)"));
    QCOMPARE(w.editor()->toPlainText(), otherText);
    // Following the message must leave the cursor of the other file where it was, at the start.
    QCOMPARE(w.editor()->textCursor().position(), 0);
    QVERIFY(w.editor()->markedLines().isEmpty());
  }

  // The window has to be active first, because an application without an active window has no
  // focus widget to compare.
  void focusStartsInTheEditor() {
    MainWindow w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.editor()));
  }

  // Both includes fail in their third line, one while compiling and one while running, so the same
  // checks on line and marks serve both rows.
  void messageFromAnIncludedFileOpensIt_data() {
    QTest::addColumn<QString>("include");
    QTest::addColumn<QString>("kind");
    QTest::newRow("compile error") << "procedure Hello;\nbegin\n  x := ;\nend;\n" << "Syntax Error";
    QTest::newRow("runtime error") << "procedure Hello;\nbegin\n  raise Exception.Create('boom');\nend;\n"
                                   << "Runtime Error";
  }

  // The include is named without a folder, and it lies beside the main script. The main script is
  // therefore loaded from a file, which gives the run a folder to look in.
  void messageFromAnIncludedFileOpensIt() {
    QFETCH(QString, include);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    WriteFile(dir.filePath("greet.inc"), include.toUtf8());
    const QString main = WriteFile(dir.filePath("main.tvl"), "PrintLn('main');\r\n{$I 'greet.inc'}\r\nHello;\r\n");
    MainWindow w;
    QVERIFY(w.loadFile(main));
    QVERIFY(RunToEnd(w));
    const QStringList lines = Messages(w);
    QVERIFY2(lines.size() == 1 && lines[0].startsWith(kind) && lines[0].contains("greet.inc"),
             qPrintable(lines.join('\n')));
    QVERIFY(w.editor()->markedLines().isEmpty());

    emit w.messagePane()->itemActivated(w.messagePane()->item(0));
    CodeEditor *view = w.currentEditor();
    QVERIFY(view != w.editor());
    QVERIFY(view->isReadOnly());
    QCOMPARE(view->toPlainText(), include);
    QCOMPARE(view->textCursor().blockNumber(), 2);
    // In a message from an included file a comma follows the column, so the number is cut there
    // and not at a bracket as in syntaxErrorOnLine2.
    const int column = lines[0].section("column: ", 1).section(',', 0, 0).toInt();
    QCOMPARE(view->textCursor().positionInBlock(), column - 1);
    QVERIFY(view->markedLines().contains(3));
    QVERIFY(w.editorTabs()->tabText(w.editorTabs()->currentIndex()).startsWith("greet.inc"));
    QCOMPARE(w.editor()->toPlainText(), QString("PrintLn('main');\n{$I 'greet.inc'}\nHello;\n"));
    // The same message again uses the same tab; Run closes it.
    emit w.messagePane()->itemActivated(w.messagePane()->item(0));
    // One tab for the editor and one for the include, however often the message is activated. The
    // next run closes the second, whose text and marks belong to the run before.
    QCOMPARE(w.editorTabs()->count(), 2);
    QVERIFY(RunToEnd(w));
    QCOMPARE(w.editorTabs()->count(), 1);
  }

  // The bytes are made by Qt's encoder and not by the program under test, so reading and writing
  // are both measured against an independent source.
  void savingKeepsEncodingAndByteOrderMark_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    const QString text = QString::fromUtf8("PrintLn('caf\xC3\xA9');\r\n");
    auto encoded = [&](QStringConverter::Encoding e, bool bom) {
      QStringEncoder encoder(e, bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
      return QByteArray(encoder.encode(text));
    };
    QTest::newRow("UTF-8") << encoded(QStringConverter::Utf8, false) << "UTF-8";
    QTest::newRow("UTF-8 with BOM") << encoded(QStringConverter::Utf8, true) << "UTF-8 with BOM";
    QTest::newRow("UTF-16LE with BOM") << encoded(QStringConverter::Utf16LE, true) << "UTF-16LE with BOM";
    QTest::newRow("UTF-16BE with BOM") << encoded(QStringConverter::Utf16BE, true) << "UTF-16BE with BOM";
    QTest::newRow("Latin-1") << encoded(QStringConverter::Latin1, false) << "ISO-8859-1";
  }

  // A file goes through the whole window: loaded, run, saved unchanged and saved after an edit.
  // The format found on loading has to be used for every later save.
  void savingKeepsEncodingAndByteOrderMark() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    QTemporaryDir dir;
    const QString path = WriteFile(dir.filePath("enc.tvl"), bytes);
    MainWindow w;
    QVERIFY(w.loadFile(path));
    QCOMPARE(w.editor()->toPlainText(), QString::fromUtf8("PrintLn('caf\xC3\xA9');\n"));
    QCOMPARE(FormatName(w.fileFormat()), format);
    QVERIFY(RunToEnd(w));
    QCOMPARE(w.outputPane()->toPlainText(), QString::fromUtf8("caf\xC3\xA9\n"));
    // Saved unchanged: the same bytes.
    QVERIFY(w.save());
    QCOMPARE(ReadFile(path), bytes);
    // Saved after an edit: the same encoding and mark.
    w.editor()->moveCursor(QTextCursor::End);
    w.editor()->insertPlainText(QString::fromUtf8("PrintLn('\xC3\xBC');"));
    QVERIFY(w.save());
    const QByteArray saved = ReadFile(path);
    // The expected bytes are encoded in the format the window reports after saving, with the mark
    // if it has one.
    QStringEncoder encoder(w.fileFormat().Encoding, w.fileFormat().ByteOrderMark ? QStringEncoder::Flag::WriteBom
                                                                                   : QStringEncoder::Flag::Default);
    QCOMPARE(saved, QByteArray(encoder.encode(QString::fromUtf8("PrintLn('caf\xC3\xA9');\r\nPrintLn('\xC3\xBC');\r\n"))));
    // The first two bytes tell whether the start of the file has stayed the same: the byte order
    // mark or part of it where there is one, and the first letters of the script otherwise.
    QCOMPARE(saved.startsWith(bytes.left(2)), true);
  }

  // Latin-1 has no euro sign, so the save must ask before it changes the encoding. Cancel makes
  // save() return false and leaves every byte of the old file in place, so nothing is lost by
  // refusing.
  void latin1ScriptWithNewCharactersAsksForUtf8() {
    QTemporaryDir dir;
    const QString path = WriteFile(dir.filePath("latin.tvl"), "PrintLn('caf\xE9');\r\n");
    MainWindow w;
    QVERIFY(w.loadFile(path));
    w.editor()->moveCursor(QTextCursor::End);
    w.editor()->insertPlainText(QString::fromUtf8("PrintLn('\xE2\x82\xAC');"));  // the euro sign
    {
      ModalAnswerer answers{Click(QMessageBox::Cancel)};
      QVERIFY(!w.save());
      QVERIFY(answers.done());
    }
    QCOMPARE(ReadFile(path), QByteArray("PrintLn('caf\xE9');\r\n"));
    {
      ModalAnswerer answers{Click(QMessageBox::Yes)};
      QVERIFY(w.save());
      QVERIFY(answers.done());
    }
    // In UTF-8 the accented letter takes two bytes in place of one and the euro sign three. The
    // file gets no byte order mark.
    QCOMPARE(ReadFile(path), QByteArray("PrintLn('caf\xC3\xA9');\r\nPrintLn('\xE2\x82\xAC');\r\n"));
  }

  // Letters typed one after another form a single undo step, so one Ctrl+Z clears all three, and
  // one Ctrl+Y has to bring all three back.
  void ctrlYRedoes() {
    MainWindow w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClicks(w.editor(), "abc");
    QCOMPARE(w.editor()->toPlainText(), QString("abc"));
    QTest::keyClick(w.editor(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.editor()->toPlainText(), QString());
    QTest::keyClick(w.editor(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(w.editor()->toPlainText(), QString("abc"));
    QVERIFY(Action(w, "redoAction")->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Y)));
  }

  // Qt tells the Enter key of the number pad from the Return key of the main block, so both are
  // pressed here, each one level further down.
  void enterInTheBrowserBrowsesIntoTheRow() {
    MainWindow w;
    w.functions();
    BrowserForm *b = w.browser();
    QTreeWidget *list = b->symbolList();
    list->setCurrentItem(list->topLevelItem(1));
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(b->windowTitle(), QString("Function Browser - StdOut"));
    list->setCurrentItem(list->topLevelItem(1));
    QTest::keyClick(list, Qt::Key_Enter);
    QCOMPARE(b->windowTitle(), QString("Function Browser - PrintLn"));
  }

  // The filter ignores letter case and matches anywhere within the symbol, so "ln" finds PrintLn
  // but not Print.
  void browserFilterNarrowsTheList() {
    MainWindow w;
    w.functions();
    BrowserForm *b = w.browser();
    QTreeWidget *list = b->symbolList();
    // Filtered rows stay in the list and are only hidden, so the visible ones have to be picked
    // out here, which Rows does not do.
    auto shown = [list] {
      QStringList names;
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (!list->topLevelItem(i)->isHidden()) names << list->topLevelItem(i)->text(2);
      return names;
    };
    QTest::keyClicks(b->filterEdit(), "sTd");
    QCOMPARE(shown(), QStringList{"StdOut"});
    // The one row left is selected: Enter in the filter box browses into it,
    // and the new listing starts unfiltered.
    QTest::keyClick(b->filterEdit(), Qt::Key_Return);
    QCOMPARE(b->windowTitle(), QString("Function Browser - StdOut"));
    QCOMPARE(b->filterEdit()->text(), QString());
    QCOMPARE(shown().size(), 2);
    QTest::keyClicks(b->filterEdit(), "ln");
    QCOMPARE(shown(), QStringList{"PrintLn(v: Variant);"});
    // These keys are added to the "ln" already typed. The filter is now "lnzz", which matches
    // nothing.
    QTest::keyClicks(b->filterEdit(), "zz");
    QCOMPARE(shown(), QStringList());
    b->filterEdit()->clear();
    QCOMPARE(shown().size(), 2);
  }

  // The browser works on the text as it was when Functions was called. The script view leaves out
  // the two units and shows what the script declares, grouped by kind with the class first.
  void browserShowsTheScriptsOwnSymbols() {
    MainWindow w;
    w.editor()->setPlainText(
        "type TPoint = record X: Integer; Y: Integer; end;\n"
        "type TShape = class\n"
        "  function Area: Float; virtual;\n"
        "end;\n"
        "function TShape.Area: Float; begin Result := 0; end;\n"
        "procedure Greet(name: String); begin PrintLn(name); end;\n"
        "var origin: TPoint;\n");
    w.functions();
    BrowserForm *b = w.browser();
    QCOMPARE(Rows(b->symbolList()).size(), 2);  // the units
    QVERIFY(b->setView(BrowserForm::ScriptView));
    QCOMPARE(Rows(b->symbolList()), QStringList({"Class|1|TShape", "Record|2|TPoint", "Procedure|1|Greet(name: String);",
                                                 "Variable|2|origin: TPoint"}));
    QTreeWidget *list = b->symbolList();
    list->setCurrentItem(list->topLevelItem(0));
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(Rows(list), QStringList{"Function||Area: Float; virtual;"});
    QTest::mouseClick(b->backButton(), Qt::LeftButton);
    QCOMPARE(b->selectedSymbol()->Name, std::string("TShape"));
    QVERIFY(b->setView(BrowserForm::UnitsView));
    QCOMPARE(Rows(list).size(), 2);

    // A script that does not compile has no such view.
    w.editor()->setPlainText("x := ;");
    // A new call compiles the changed text. Since that fails, setView returns false and the
    // browser stays with the units, so it still has something to show.
    w.functions();
    QVERIFY(!w.browser()->setView(BrowserForm::ScriptView));
    QCOMPARE(w.browser()->view(), BrowserForm::UnitsView);
  }

  void saveAsStartsInTheScriptsFolder() {
    QTemporaryDir first, second;
    const QString opened = WriteFile(first.filePath("opened.tvl"), "PrintLn(1);\r\n");
    MainWindow w;
    QVERIFY(w.loadFile(opened));
    // Opens Save As, notes the folder the dialog starts in, and then saves to the path given or
    // cancels if it is empty. The folder is compared only after the dialog has closed.
    auto saveAsIn = [&](const QString &expectFolder, const QString &saveTo) {
      QString folder;
      ModalAnswerer answers{[&](QWidget *widget) {
        auto *dlg = qobject_cast<QFileDialog *>(widget);
        QVERIFY(dlg);
        folder = dlg->directory().absolutePath();
        if (saveTo.isEmpty()) {
          dlg->reject();
          return;
        }
        dlg->findChild<QLineEdit *>("fileNameEdit")->setText(saveTo);
        QMetaObject::invokeMethod(dlg, "accept");
      }};
      w.saveAs();
      QVERIFY(answers.done());
      QCOMPARE(folder, QDir(expectFolder).absolutePath());
    };
    // The folder of the script that is open...
    saveAsIn(first.path(), QString());
    // ...and of the last one used for a script that has none.
    w.newFile();
    // This save goes to the second folder, which makes it the last one used. The dialog for the
    // next new script must therefore start there and no longer in the first.
    saveAsIn(first.path(), second.filePath("saved.tvl"));
    w.newFile();
    saveAsIn(second.path(), QString());
  }

  // The status is given as a pattern, since the time a script takes differs from run to run. A
  // finished run shows two decimals; a running one, checked in the test itself, shows one.
  void statusBarShowsHowTheRunEnded_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("status");
    QTest::newRow("finished") << "PrintLn('done');" << "^Finished in \\d+\\.\\d\\d s$";
    QTest::newRow("runtime error") << "raise Exception.Create('boom');" << "^Failed$";
    QTest::newRow("syntax error") << "x := ;" << "^Failed$";
    QTest::newRow("stopped") << "while True do ;" << "^Stopped$";
  }

  void statusBarShowsHowTheRunEnded() {
    QFETCH(QString, script);
    QFETCH(QString, status);
    MainWindow w;
    w.editor()->setPlainText(script);
    QSignalSpy finished(&w, &MainWindow::runFinished);
    w.run();
    // Only the endless script can be watched while it runs; the others end by themselves. Waiting
    // until the time leaves 0.0 shows that the display is updated and not just set once at the
    // start.
    if (status == "^Stopped$") {
      // While it runs: "Running" and the time so far, growing.
      QVERIFY(QRegularExpression("^Running \\d+\\.\\d s$").match(w.runStatus()).hasMatch());
      QTRY_VERIFY_WITH_TIMEOUT(w.runStatus() != "Running 0.0 s", WaitMs);
      QVERIFY2(QRegularExpression("^Running \\d+\\.\\d s$").match(w.runStatus()).hasMatch(), qPrintable(w.runStatus()));
      w.stop();
    }
    QVERIFY(finished.count() > 0 || finished.wait(WaitMs));
    QVERIFY2(QRegularExpression(status).match(w.runStatus()).hasMatch(), qPrintable(w.runStatus()));
  }

  void messagesTellErrorsFromWarnings() {
    MainWindow w;
    w.editor()->setPlainText(
        "type TA = class procedure P; virtual; end;\n"
        "type TB = class(TA) procedure P; end;\n"
        "procedure TA.P; begin end;\n"
        "procedure TB.P; begin end;\n"
        "raise Exception.Create('boom');\n");
    QVERIFY(RunToEnd(w));
    QCOMPARE(w.messagePane()->count(), 2);
    QListWidgetItem *warning = w.messagePane()->item(0);
    QListWidgetItem *error = w.messagePane()->item(1);
    QVERIFY(warning->text().startsWith("Warning: "));
    QVERIFY(error->text().startsWith("Runtime Error: "));
    QVERIFY(!warning->icon().isNull() && !error->icon().isNull());
    // The cache key tells what an icon holds, so different keys mean different pictures. With the
    // colours compared as well, the two kinds differ in more than one way.
    QVERIFY(warning->icon().cacheKey() != error->icon().cacheKey());
    QVERIFY(warning->foreground().color() != error->foreground().color());
    // Only the error marks its line.
    QCOMPARE(w.editor()->markedLines(), QSet<int>{5});
  }

  // Copying, saving and clearing all act on the output of one run, so clearing has to come last.
  void outputPaneCommands() {
    QTemporaryDir dir;
    MainWindow w;
    w.editor()->setPlainText("PrintLn('one');\nPrintLn('two');\n");
    QVERIFY(RunToEnd(w));
    Action(w, "copyOutputAction")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("one\ntwo\n"));
    ModalAnswerer answers{[&](QWidget *widget) {
      auto *dlg = qobject_cast<QFileDialog *>(widget);
      QVERIFY(dlg);
      dlg->findChild<QLineEdit *>("fileNameEdit")->setText(dir.filePath("out"));
      QMetaObject::invokeMethod(dlg, "accept");
    }};
    QVERIFY(w.saveOutputAs());
    QVERIFY(answers.done());
    // The name was typed without a suffix and gets "txt". Unlike a script, the output is written
    // with plain newlines, just as the pane shows it.
    QCOMPARE(ReadFile(dir.filePath("out.txt")), QByteArray("one\ntwo\n"));
    Action(w, "clearOutputAction")->trigger();
    QCOMPARE(w.outputPane()->toPlainText(), QString());
  }

  void outputPaneKeepsABoundedTail() {
    OutputView view;
    // Lines beyond the limit go, oldest first, under the marker line.
    for (int i = 0; i < 3; ++i) {
      QString chunk;
      for (int j = 0; j < OutputView::MaxLines / 2; ++j) chunk += QString::number(i * 100000 + j) + '\n';
      view.appendOutput(chunk);
    }
    QVERIFY(view.hasDroppedMarker());
    QCOMPARE(view.document()->firstBlock().text(), OutputView::droppedMarker());
    // The marker is not counted as a line of output, so the pane keeps its full number of real
    // lines beneath it.
    QCOMPARE(view.outputLineCount(), OutputView::MaxLines);
    // The output ends with a line break, so the last block is empty and the last number stands in
    // the block before it.
    QCOMPARE(view.document()->lastBlock().previous().text(), QString::number(200000 + OutputView::MaxLines / 2 - 1));
    QVERIFY(view.document()->availableUndoSteps() == 0);
    // One endless line, printed in pieces, is shown in paragraphs of a
    // bounded length and cut at one of them, keeping its end.
    view.clearOutput();
    QVERIFY(!view.hasDroppedMarker());
    const QString piece = QString(OutputView::MaxLineChars / 3, 'x');
    // Prints one piece more than fits, without any line break, so that the pane has to cut within
    // a line.
    for (int printed = 0; printed <= OutputView::MaxChars; printed += piece.size()) view.appendOutput(piece);
    view.appendOutput("END");
    QVERIFY(view.hasDroppedMarker());
    // The length of a block includes its paragraph end, so one is taken off for the characters
    // themselves.
    for (QTextBlock b = view.document()->firstBlock(); b.isValid(); b = b.next())
      QVERIFY(b.length() - 1 <= OutputView::MaxLineChars);
    const QString shown = view.outputText();
    QVERIFY(shown.startsWith(OutputView::droppedMarker() + "\nxxx"));
    QVERIFY(shown.endsWith("xxxEND"));
    // Paragraphs are only how the pane stores a long line. outputText() joins them again, so the
    // single line break left is the one after the marker.
    QCOMPARE(shown.count('\n'), 1);  // the line is whole again
    QVERIFY(shown.size() <= OutputView::MaxChars + OutputView::droppedMarker().size() + 1);
    // The cut falls between paragraphs, so up to one paragraph less than the limit may be left,
    // but no more is given up than that.
    QVERIFY(shown.size() >= OutputView::MaxChars - OutputView::MaxLineChars);
    // Text dropped before it reached the pane: the marker and the new text.
    view.clearOutput();
    view.appendOutput("old\n");
    // The second argument says that text was lost before this piece. What the pane held no longer
    // joins on to it, so the old line goes as well and only the marker and the new text remain.
    view.appendOutput("new\n", true);
    QCOMPARE(view.toPlainText(), OutputView::droppedMarker() + "\nnew\n");
  }

  // The first window changes its size, splitter, zoom and list of files and is closed and
  // destroyed; a second one must come up the same. Only the stored settings connect the two, as
  // init() cleared them before the test.
  void settingsRoundTrip() {
    QTemporaryDir dir;
    QStringList files;
    for (int i = 1; i <= 12; ++i) files << WriteFile(dir.filePath(QString("s%1.tvl").arg(i)), "PrintLn(1);\r\n");
    QList<int> mainSizes;
    qreal points = 0;
    {
      MainWindow w;
      // A first size of at least 1000 x 700 where the screen has room.
      const QSize available = w.screen()->availableGeometry().size();
      QVERIFY(w.width() >= qMin(1000, available.width()) && w.height() >= qMin(700, available.height()));
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      w.resize(700, 500);
      auto *splitter = w.findChild<QSplitter *>("Splitter2");
      splitter->setSizes({300, 150});
      // The splitter fits the sizes asked for to the room it has, so the ones it really took are
      // read back and compared later.
      mainSizes = splitter->sizes();
      w.zoomIn();
      w.zoomIn();
      points = w.editorPointSize();
      for (const QString &f : files) QVERIFY(w.loadFile(f));
      QVERIFY(w.close());
    }
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(700, 500));
    QCOMPARE(w.findChild<QSplitter *>("Splitter2")->sizes(), mainSizes);
    QCOMPARE(w.editorPointSize(), points);
    QStringList expected;
    // The twelve files were opened in order and ten are kept, so the list runs from s12 down to
    // s3. The file names count from 1 and the list from 0, hence the i - 1.
    for (int i = 12; i > 2; --i) expected << QFileInfo(files[i - 1]).absoluteFilePath();
    QCOMPARE(w.recentFiles(), expected);
    // File > Open Recent lists them, newest first, and opens one.
    QMenu *recent = w.findChild<QMenu *>("recentMenu");
    QStringList shown;
    // Entries of the menu that are not in use may exist but be hidden, so only the visible ones
    // are counted.
    for (QAction *a : recent->actions())
      if (a->isVisible()) shown << a->text();
    QCOMPARE(shown.size(), MainWindow::MaxRecentFiles);
    QCOMPARE(shown.first(), QString("&1 s12.tvl"));
    QCOMPARE(shown.last(), QString("&10 s3.tvl"));
    // Index 4 is the fifth entry, s8 in the order s12, s11, s10, s9, s8. Opening it moves it to
    // the front of the list.
    recent->actions().at(4)->trigger();
    QCOMPARE(w.currentFile(), expected[4]);
    QCOMPARE(w.recentFiles().first(), expected[4]);
  }

  void cursorPositionInTheStatusBar() {
    MainWindow w;
    w.editor()->setPlainText("first\nsecond line\n");
    QCOMPARE(w.cursorPosition(), QString("1:1"));
    QTextCursor c = w.editor()->textCursor();
    // "first" and its line break take six characters, so this is the fifth character of the second
    // line. Lines and columns are shown counting from 1, which gives "2:5".
    c.setPosition(6 + 4);
    w.editor()->setTextCursor(c);
    QCOMPARE(w.cursorPosition(), QString("2:5"));
    QCOMPARE(w.findChild<QLabel *>("cursorPositionLabel")->text(), QString("2:5"));
  }

  // Every step changes the size by one point, whichever way it is made, and Ctrl+0 goes back to
  // the size at the start, not just one step.
  void zoomWithKeysAndWheel() {
    MainWindow w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const qreal start = w.editorPointSize();
    QTest::keyClick(w.editor(), Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(w.editorPointSize(), start + 1);
    // A notch of a usual mouse wheel is 120 units, so 240 are two notches and two points: one from
    // the key before and two from here make start + 3. The event goes to the viewport, which is
    // the part of the editor that receives the mouse.
    QWheelEvent wheel(QPointF(10, 10), w.editor()->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.editor()->viewport(), &wheel);
    QCOMPARE(w.editorPointSize(), start + 3);
    QTest::keyClick(w.editor(), Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(w.editorPointSize(), start + 2);
    QTest::keyClick(w.editor(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(w.editorPointSize(), start);
  }

  void debuggerKeysAreTheDebuggers() {
    MainWindow w;
    QCOMPARE(Action(w, "Run1")->shortcut(), QKeySequence(Qt::Key_F9));
    // F4, F5, F7 and F8 belong to the Run menu's debugger commands only.
    const QList<Qt::Key> reserved = {Qt::Key_F4, Qt::Key_F5, Qt::Key_F7, Qt::Key_F8};
    const QStringList debuggerActions = {"StepOver1", "StepInto1", "StepOut1", "RunToCursor1", "ToggleBreakpoint1"};
    // Looks through every action of the window and every key of each shortcut, since one action
    // can have several shortcuts and one shortcut can be a sequence of keys. A reserved key is
    // allowed only for an action in the list above.
    for (QAction *a : w.findChildren<QAction *>())
      for (const QKeySequence &keys : a->shortcuts())
        for (int i = 0; i < keys.count(); ++i)
          QVERIFY2(!reserved.contains(keys[i].key()) || debuggerActions.contains(a->objectName()),
                   qPrintable(a->objectName() + ": " + keys.toString()));
    // The editing commands and their keys.
    const QList<std::pair<const char *, QKeySequence>> keys = {
        {"findAction", QKeySequence(Qt::CTRL | Qt::Key_F)},
        {"findNextAction", QKeySequence(Qt::Key_F3)},
        {"findPreviousAction", QKeySequence(Qt::SHIFT | Qt::Key_F3)},
        {"replaceAction", QKeySequence(Qt::CTRL | Qt::Key_H)},
        {"goToLineAction", QKeySequence(Qt::CTRL | Qt::Key_G)},
        {"toggleCommentAction", QKeySequence(Qt::CTRL | Qt::Key_Slash)},
        {"undoAction", QKeySequence(QKeySequence::Undo)},
        {"selectAllAction", QKeySequence(QKeySequence::SelectAll)},
    };
    // An action may have more keys than the one listed, so the test asks only that this one is
    // among them. The name of the action is the message if it is not.
    for (const auto &[name, key] : keys) QVERIFY2(Action(w, name)->shortcuts().contains(key), name);
  }
};

// Creates the QApplication that all the widgets need and runs the tests. The moc output is
// included below because the class with Q_OBJECT is declared in this source.
QTEST_MAIN(WorkbenchTest)
#include "tst_workbench.moc"
