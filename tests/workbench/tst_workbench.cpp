// Tests of the workbench window, driven the way a user drives it: commands,
// buttons and shortcuts, with dialogs answered as they come up.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <functional>

#include "aboutdialog.h"
#include "browserform.h"
#include "codeeditor.h"
#include "highlighter.h"
#include "kiv2Comp.h"
#include "kiv2Symbols.h"
#include "mainwindow.h"
#include "symbolview.h"

namespace {

// Generous: a sanitizer build on a busy machine is slow.
constexpr int WaitMs = 20000;

// Answers modal windows as they appear, one handler per window, in order.
// Each handler gets the window and closes it in its own way.
class ModalAnswerer : public QObject {
public:
  using Handler = std::function<void(QWidget *)>;

  explicit ModalAnswerer(std::initializer_list<Handler> handlers) : Handlers(handlers) {
    connect(&Poll, &QTimer::timeout, this, &ModalAnswerer::check);
    Poll.start(10);
  }
  bool done() const { return Handlers.empty(); }

private:
  void check() {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || Handlers.empty() || modal->property("answered").toBool() || !modal->isVisible()) return;
    modal->setProperty("answered", true);
    Handler handler = Handlers.front();
    Handlers.pop_front();
    handler(modal);
    // A handler that failed before closing its window must not leave the
    // test waiting for it.
    if (QPointer<QWidget> still = modal; still && still->isVisible())
      if (auto *dialog = qobject_cast<QDialog *>(still)) dialog->reject();
  }

  std::deque<Handler> Handlers;
  QTimer Poll;
};

QMessageBox *AsBox(QWidget *w) {
  auto *box = qobject_cast<QMessageBox *>(w);
  if (!box) qWarning("expected a message box, got %s", w->metaObject()->className());
  return box;
}

// Clicks a standard button of a message box.
ModalAnswerer::Handler Click(QMessageBox::StandardButton which, QStringList *seen = nullptr) {
  return [which, seen](QWidget *w) {
    QMessageBox *box = AsBox(w);
    if (!box) return;
    if (seen) *seen << box->windowTitle() + "|" + box->text();
    box->button(which)->click();
  };
}

QStringList Rows(QTreeWidget *list) {
  QStringList rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = list->topLevelItem(i);
    rows << item->text(0) + "|" + item->text(1) + "|" + item->text(2);
  }
  return rows;
}

QStringList Messages(const MainWindow &w) {
  QStringList lines;
  for (int i = 0; i < w.messagePane()->count(); ++i) lines << w.messagePane()->item(i)->text();
  return lines;
}

QAction *Action(MainWindow &w, const char *name) {
  auto *a = w.findChild<QAction *>(name);
  if (!a) qFatal("no action %s", name);
  return a;
}

// Runs the editor's text and waits until the run has ended.
bool RunToEnd(MainWindow &w) {
  QSignalSpy spy(&w, &MainWindow::runFinished);
  w.run();
  return spy.count() > 0 || spy.wait(WaitMs);
}

int BrowserCount() {
  int n = 0;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (qobject_cast<BrowserForm *>(w)) ++n;
  return n;
}

}  // namespace

class WorkbenchTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    QApplication::setApplicationName("Tarvel");
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  }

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

  void runEmptyEditor() {
    MainWindow w;
    QVERIFY(RunToEnd(w));
    QCOMPARE(w.messagePane()->count(), 0);
    QCOMPARE(w.outputPane()->toPlainText(), QString());
  }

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
    QVERIFY(column > 0);
    emit w.messagePane()->itemActivated(w.messagePane()->item(0));
    QCOMPARE(w.editor()->textCursor().blockNumber(), 1);
    QCOMPARE(w.editor()->textCursor().positionInBlock(), column - 1);
  }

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
    QVERIFY2(!lines.isEmpty() && lines.last().startsWith("Runtime Error: User defined exception! [line: 3, column: "), qPrintable(lines.join('\n')));
    QCOMPARE(w.outputPane()->toPlainText(), QString("before\n"));
  }

  void stopEndsEndlessLoop_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << "button";
    QTest::newRow("menu") << "menu";
    QTest::newRow("shortcut") << "shortcut";
  }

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
    QVERIFY(finished.count() > 0 || finished.wait(WaitMs));
    QVERIFY(!w.isRunning());
    const QStringList lines = Messages(w);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("Runtime Error: Script was stopped. [line: "), qPrintable(lines[0]));
    QVERIFY(Action(w, "Run1")->isEnabled());
    QVERIFY(!Action(w, "Stop1")->isEnabled());
  }

  void closingStopsRun() {
    auto w = std::make_unique<MainWindow>();
    w->show();
    w->editor()->setPlainText("while True do ;\n");
    w->editor()->document()->setModified(false);
    w->run();
    QVERIFY(w->isRunning());
    QVERIFY(w->close());
    QVERIFY(!w->isRunning());
    w.reset();
  }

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
      return [&seen, icon, buttons, &w](QWidget *widget) {
        QMessageBox *box = AsBox(widget);
        if (!box) return;
        seen << box->windowTitle() + "|" + box->text();
        QCOMPARE(box->icon(), icon);
        QCOMPARE(box->standardButtons(), buttons);
        QVERIFY2(box->windowFlags() & Qt::WindowStaysOnTopHint, qPrintable(QString::number(box->windowFlags(), 16)));
        QVERIFY(box->isModal());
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
    QVERIFY(list->topLevelItem(0)->text(1).toInt() > 50);
    QCOMPARE(list->topLevelItem(1)->text(0), QString("Unit"));
    QCOMPARE(list->topLevelItem(1)->text(2), QString("StdOut"));
    QCOMPARE(list->topLevelItem(1)->text(1), QString("2"));

    // Browse without a selection.
    QStringList seen;
    {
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
    QCOMPARE(top, QStringList({"Unit|" + top[0].section('|', 1, 1) + "|Internal", "Unit|2|StdOut",
                               "Class|3|TShape", "Record|2|TPoint", "Procedure||Nothing;", "Constant||Limit: Integer",
                               "Variable|2|p: TPoint", "Variable|3|s: TShape"}));

    auto *shape = dynamic_cast<TClassSymbol *>(table->Lookup("TShape"));
    QVERIFY(shape);
    QStringList members;
    for (const TSymbolRow &row : ListRows(SubTable(shape), shape))
      members << QString::fromStdString(row.Type + "|" + row.Count + "|" + row.Symbol);
    QCOMPARE(members, QStringList({"Function|2|Area(scale: Float; var count: Integer): Float; virtual;",
                                   "TFieldSymbol||FName: String", "Property||Name: String"}));

    // A function's parameters keep their order.
    TSymbol *area = shape->Members->Lookup("Area");
    QStringList params;
    for (const TSymbolRow &row : ListRows(SubTable(area), area)) params << QString::fromStdString(row.Symbol);
    QCOMPARE(params, QStringList({"scale: Float", "count: Integer"}));

    auto *object = dynamic_cast<TClassSymbol *>(table->Lookup("TObject"));
    QVERIFY(object);
    QCOMPARE(Signature(object->Members->Lookup("Destroy")), std::string("Destroy; virtual;"));
    QCOMPARE(KindWord(table->Lookup("Integer")), std::string("Type"));
    QCOMPARE(KindWord(dynamic_cast<TRecordSymbol *>(table->Lookup("TPoint"))->Members->Lookup("X")),
             std::string("Member"));
    QCOMPARE(SymbolCaption(nullptr), std::string());
  }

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
      dlg->findChild<QLineEdit *>("fileNameEdit")->setText(dir.filePath("script"));
      QMetaObject::invokeMethod(dlg, "accept");
    }};
    QVERIFY(w.saveAs());
    QVERIFY(answers.done());
    QCOMPARE(filters, QStringList({"Tarvels (*.tvl)", "All Files (*)"}));
    QFile saved(dir.filePath("script.tvl"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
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
    QCOMPARE(formatAt(0, 16).foreground(), str.foreground());  // inside 'it''s'
    const QTextCharFormat number = formatAt(0, 20);
    QVERIFY(number.foreground() != str.foreground() && number.foreground() != keyword.foreground());
    QVERIFY(formatAt(0, 25).fontItalic());  // the line comment
    QVERIFY(formatAt(1, 2).fontItalic());   // a brace comment over two lines
    QVERIFY(formatAt(2, 3).fontItalic());
    QCOMPARE(formatAt(2, 11).fontWeight(), int(QFont::Bold));  // End after the comment
    QVERIFY(Highlighter::isKeyword("Procedure"));
    QVERIFY(!Highlighter::isKeyword("Integer"));
  }

  void scriptTextEndsEveryLineWithCrLf() {
    MainWindow w;
    QCOMPARE(w.scriptText(), QString());
    w.editor()->setPlainText("a\nb");
    QCOMPARE(w.scriptText(), QString("a\r\nb\r\n"));
    w.editor()->setPlainText("a\n");
    QCOMPARE(w.scriptText(), QString("a\r\n"));
  }
};

QTEST_MAIN(WorkbenchTest)
#include "tst_workbench.moc"
