/*
 * Builds the main window of a script editor that also compiles, runs and debugs the script.
 * startRun compiles the editor's text, attaches a debug session and hands the program to the
 * runner; output, pauses and the end of the run come back through signals and queued calls.
 * Browser, symbols, session and program depend on one another and are released in that order.
 * DocumentGeneration changes whenever another text replaces the script; compared with
 * MessagesGeneration, it tells whether messages and pauses still belong to the editor's text or to
 * the copy kept in RunSources.
 */
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "aboutdialog.h"
#include "browserform.h"
#include "codeeditor.h"
#include "debugviews.h"
#include "editorcolours.h"
#include "kiv2Debug.h"
#include "findbar.h"
#include "outputview.h"
#include "qtdialogprovider.h"
#include "scriptrunner.h"

namespace {

constexpr int LineRole = Qt::UserRole;        // 1-based line a message points at, 0 for none
constexpr int ColumnRole = Qt::UserRole + 1;  // its 1-based column
constexpr int SourceRole = Qt::UserRole + 2;  // the source it points into
constexpr int KindRole = Qt::UserRole + 3;    // MessageKind

// Stored as an int under KindRole. An item without that role reads as 0 and so counts as
// InfoMessage.
enum MessageKind { InfoMessage, WarningMessage, ErrorMessage };

// How often the elapsed time of a run is shown anew.
constexpr int RunClockInterval = 100;  // milliseconds
// How long a note stays in the status bar.
constexpr int NoteTimeout = 4000;  // milliseconds

const QString FileFilterScripts = QStringLiteral("Tarvels (*.tvl)");
const QString FileFilterAll = QStringLiteral("All Files (*)");
// The file dialogs add this to a name typed without a suffix, so "test" is saved as test.tvl.
const QString DefaultSuffix = QStringLiteral("tvl");
// The key of the main script in RunSources and under SourceRole, in contrast to include files,
// which go by their file names.
const QString MainSource = QString::fromLatin1(MainModuleName.data(), static_cast<qsizetype>(MainModuleName.size()));

// Settings keys.
const QString GeometryKey = QStringLiteral("geometry");
const QString MainSplitterKey = QStringLiteral("mainSplitter");
const QString BottomSplitterKey = QStringLiteral("bottomSplitter");
const QString PointSizeKey = QStringLiteral("editorPointSize");
const QString RecentFilesKey = QStringLiteral("recentFiles");
const QString LastFolderKey = QStringLiteral("lastFolder");
const QString EditorSplitterKey = QStringLiteral("editorSplitter");

// Passes the length along, so a zero byte inside the string does not cut the text short.
QString Text(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Decides by the message's dynamic type; whatever is neither a warning nor one of the three error
// types counts as information.
MessageKind KindOf(const Tkiv2Msg &msg) {
  if (dynamic_cast<const TWarningMsg *>(&msg)) return WarningMessage;
  if (dynamic_cast<const TSyntaxErrorMsg *>(&msg) || dynamic_cast<const TRuntimeErrorMsg *>(&msg) ||
      dynamic_cast<const TErrorMsg *>(&msg))
    return ErrorMessage;
  return InfoMessage;
}

// Text as the editor holds it: line ends as "\n".
QString EditorLines(QString text) {
  // The pairs go first. Replacing a lone "\r" first would turn "a\r\nb" into "a\n\nb", and the
  // lines after it would no longer match the numbers in the messages.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

// Dividing by 1000.0 keeps the fraction: 1234 ms gives "1.2" with one decimal and "1.23" with two.
QString ElapsedSeconds(qint64 ms, int decimals) { return QString::number(ms / 1000.0, 'f', decimals); }

}  // namespace

// Provider and runner are made in the initialisers because the configuration in the body takes
// pointers to both. The runner gets the same line and character limits as the output pane.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), DialogProvider(std::make_unique<QtDialogProvider>(this)),
      Runner(std::make_unique<ScriptRunner>(ScriptRunner::Limits{OutputView::MaxLines, OutputView::MaxChars})) {
  // Scripts run unoptimised, without a data limit or a time-out (Stop ends a
  // run); the window's provider shows the dialogs and the runner's adapter
  // streams the printed text to the output pane.
  TConfiguration &config = KivendaII1.Config();
  config.MaxDataSize = 0;
  config.Timeout = 0;
  // A bare pointer to an object the window owns, as is the adapter below. Both serve the compiles
  // made through KivendaII1, so they must outlive a run.
  config.DialogProvider = DialogProvider.get();
  config.Adapter = Runner->adapter();

  // The widgets come first: createActions connects to the buttons and the editor made here.
  createWidgets();
  createActions();
  Form2 = new AboutDialog(this);
  Form2->hide();

  connect(Runner.get(), &ScriptRunner::output, this, &MainWindow::appendOutput);
  connect(Runner.get(), &ScriptRunner::finished, this, &MainWindow::runEnded);
  connect(DialogProvider.get(), &QtDialogProvider::stopRequested, this, &MainWindow::stop);
  // The window's modified flag shows or hides the "[*]" mark that setCurrentFile puts into the
  // title.
  connect(Memo1->document(), &QTextDocument::modificationChanged, this, &QWidget::setWindowModified);
  RunTicker.setInterval(RunClockInterval);
  connect(&RunTicker, &QTimer::timeout, this, &MainWindow::updateRunClock);

  // From here on widgets and actions must exist: these calls set the title and tab text, enable or
  // disable the actions, and fill the splitters and the recent files menu.
  setCurrentFile(QString());
  setRunning(false);
  readSettings();
  updateCursorPosition();
  Memo1->setFocus();
}

// The run is ended first, since its thread still uses the program. The browser shows tables of
// both programs and the session is attached to one of them, so the programs go last.
MainWindow::~MainWindow() {
  abandonRun();
  Browser.reset();
  ScriptSymbols.reset();
  Session.reset();
  CurrentProgram.reset();
}

// ---------------------------------------------------------------------------
// Building the window

void MainWindow::createWidgets() {
  auto *central = new QWidget(this);
  auto *layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The button bar: Run, Stop and Functions at the top right.
  auto *panel2 = new QWidget(central);
  panel2->setObjectName("Panel2");
  auto *buttons = new QHBoxLayout(panel2);
  buttons->setContentsMargins(8, 8, 7, 5);
  buttons->addStretch();
  Button3 = new QPushButton(tr("Run"), panel2);
  Button3->setObjectName("Button3");
  StopButton = new QPushButton(tr("Stop"), panel2);
  StopButton->setObjectName("StopButton");
  Button2 = new QPushButton(tr("Functions"), panel2);
  Button2->setObjectName("Button2");
  for (QPushButton *b : {Button3, StopButton, Button2}) {
    b->setMinimumWidth(75);
    b->setAutoDefault(false);
    // A click on one of these buttons leaves the keyboard focus where it was, usually in the
    // editor; Tab still reaches them.
    b->setFocusPolicy(Qt::TabFocus);
    buttons->addWidget(b);
  }
  layout->addWidget(panel2);

  // The editor in the first tab, read-only views of run sources in others,
  // the find bar below them.
  auto *editorPane = new QWidget(central);
  auto *editorLayout = new QVBoxLayout(editorPane);
  editorLayout->setContentsMargins(0, 0, 0, 0);
  editorLayout->setSpacing(0);
  EditorTabs = new QTabWidget(editorPane);
  EditorTabs->setObjectName("editorTabs");
  EditorTabs->setDocumentMode(true);
  EditorTabs->setTabsClosable(true);
  // With the script as the only tab no tab bar is shown; it appears when a source view opens.
  EditorTabs->setTabBarAutoHide(true);
  Memo1 = new CodeEditor(EditorTabs);
  Memo1->setObjectName("Memo1");
  // The script editor is tab 0 from here on. setCurrentFile, closeSourceViews and the loops
  // starting at 1 rely on that, so no tab may be inserted before it.
  EditorTabs->addTab(Memo1, tr("Untitled"));
  // The script editor itself cannot be closed.
  EditorTabs->tabBar()->setTabButton(0, QTabBar::RightSide, nullptr);
  // The style decides which side holds the close button, so both sides are emptied.
  EditorTabs->tabBar()->setTabButton(0, QTabBar::LeftSide, nullptr);
  FindPanel = new FindBar(editorPane);
  FindPanel->setObjectName("findBar");
  // Set by hand because currentChanged is connected further down, after the first tab has already
  // become current.
  FindPanel->setEditor(Memo1);
  FindPanel->hide();
  editorLayout->addWidget(EditorTabs, 1);
  editorLayout->addWidget(FindPanel);

  Memo2 = new QListWidget(central);
  Memo2->setObjectName("Memo2");
  Memo2->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Memo2->setToolTip(tr("Messages: double-click or press Enter on a message to go to its place"));
  // Ctrl+C reaches the pane through Edit > Copy, which knows the focus.
  auto *copyMessages = new QAction(tr("Copy"), Memo2);
  connect(copyMessages, &QAction::triggered, this, &MainWindow::copyMessages);
  Memo2->addAction(copyMessages);
  // The list builds its context menu from its own actions, here the one Copy action added above.
  Memo2->setContextMenuPolicy(Qt::ActionsContextMenu);

  Output = new OutputView(central);
  Output->setObjectName("Output");
  // Taken over once: setEditorPointSize later changes the editor tabs and leaves this pane as it
  // is.
  Output->setFont(Memo1->font());
  Output->setToolTip(tr("Text the script writes with Print and PrintLn"));

  // Each pane under a small caption, with the pane's commands beside it;
  // both caption rows as high as the one with the commands.
  QWidget *outputTools = createOutputPane(central);
  // createOutputPane had to run before this, since its height sets the minimum height of both
  // captions, and after Output was made, since its actions belong to that pane.
  auto captioned = [central, outputTools](const QString &caption, QWidget *pane, QWidget *tools) {
    auto *box = new QWidget(central);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 2, 0, 0);
    boxLayout->setSpacing(2);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(caption, box);
    label->setMinimumHeight(outputTools->sizeHint().height());
    label->setIndent(4);
    // Makes the caption's mnemonic move the focus to the pane: Alt+M for "&Messages", Alt+U for
    // "O&utput".
    label->setBuddy(pane);
    row->addWidget(label);
    row->addStretch();
    if (tools) row->addWidget(tools);
    boxLayout->addLayout(row);
    boxLayout->addWidget(pane, 1);
    return box;
  };
  BottomSplitter = new QSplitter(Qt::Horizontal, central);
  BottomSplitter->setObjectName("BottomSplitter");
  BottomSplitter->addWidget(captioned(tr("&Messages"), Memo2, nullptr));
  BottomSplitter->addWidget(captioned(tr("O&utput"), Output, outputTools));
  // Keeps a pane from being dragged down to nothing, which would look as if it had gone.
  BottomSplitter->setChildrenCollapsible(false);

  // The debug panes right of the editor, shown once a run pauses.
  auto *editorSplitter = new QSplitter(Qt::Horizontal, central);
  editorSplitter->setObjectName("EditorSplitter");
  editorSplitter->addWidget(editorPane);
  editorSplitter->addWidget(createDebugPanes(editorSplitter));
  editorSplitter->setStretchFactor(0, 3);
  editorSplitter->setStretchFactor(1, 1);
  editorSplitter->setChildrenCollapsible(false);
  // debugPaused shows the panes at the first pause. resumed() empties them without hiding them, so
  // the layout does not jump at each step.
  DebugSplitter->hide();

  Splitter2 = new QSplitter(Qt::Vertical, central);
  Splitter2->setObjectName("Splitter2");
  Splitter2->addWidget(editorSplitter);
  Splitter2->addWidget(BottomSplitter);
  Splitter2->setStretchFactor(0, 3);
  Splitter2->setStretchFactor(1, 1);
  Splitter2->setChildrenCollapsible(false);
  layout->addWidget(Splitter2, 1);

  setCentralWidget(central);

  RunStatusLabel = new QLabel(this);
  RunStatusLabel->setObjectName("runStatusLabel");
  CursorLabel = new QLabel(this);
  CursorLabel->setObjectName("cursorPositionLabel");
  CursorLabel->setToolTip(tr("Line:column of the cursor"));
  for (QLabel *label : {RunStatusLabel, CursorLabel}) label->setContentsMargins(8, 0, 8, 0);
  // Permanent widgets stay visible while showMessage displays a passing note at the left.
  statusBar()->addPermanentWidget(RunStatusLabel);
  statusBar()->addPermanentWidget(CursorLabel);

  connect(Memo2, &QListWidget::itemActivated, this, &MainWindow::messageActivated);
  connect(EditorTabs, &QTabWidget::currentChanged, this, &MainWindow::currentTabChanged);
  connect(EditorTabs, &QTabWidget::tabCloseRequested, this, [this](int index) {
    // Guards the script editor, which the rest of the window expects to exist.
    if (index == 0) return;
    QWidget *view = EditorTabs->widget(index);
    // Taking out the current tab emits currentChanged, so the find bar moves to another editor
    // before this view is deleted. removeTab itself does not delete the page, hence the
    // deleteLater below.
    EditorTabs->removeTab(index);
    view->deleteLater();
  });
  connect(Memo1, &CodeEditor::cursorPositionChanged, this, &MainWindow::updateCursorPosition);
  // The steps are added to the size in points; setEditorPointSize keeps the result in range and
  // applies it to the other tabs too.
  connect(Memo1, &CodeEditor::zoomRequested, this, [this](int steps) {
    setEditorPointSize(editorPointSize() + steps);
  });
  connect(FindPanel, &FindBar::message, this, [this](const QString &note) {
    // An empty note means that the last one no longer holds, so it is taken away before its time
    // is up.
    if (note.isEmpty())
      statusBar()->clearMessage();
    else
      statusBar()->showMessage(note, NoteTimeout);
  });
}

QWidget *MainWindow::createDebugPanes(QWidget *parent) {
  DebugSplitter = new QSplitter(Qt::Vertical, parent);
  DebugSplitter->setObjectName("DebugSplitter");
  auto captioned = [this](const QString &caption, QWidget *pane) {
    auto *box = new QWidget(DebugSplitter);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 2, 0, 0);
    boxLayout->setSpacing(2);
    auto *label = new QLabel(caption, box);
    label->setIndent(4);
    label->setBuddy(pane);
    boxLayout->addWidget(label);
    boxLayout->addWidget(pane, 1);
    return box;
  };
  // Made without a parent; it gets one when captioned adds it to the layout of its box.
  StackPane = new CallStackView;
  StackPane->setObjectName("callStackPane");
  VariablesPane = new VariablesView;
  VariablesPane->setObjectName("variablesPane");
  DebugSplitter->addWidget(captioned(tr("Call &Stack"), StackPane));
  DebugSplitter->addWidget(captioned(tr("&Variables"), VariablesPane));
  DebugSplitter->setStretchFactor(0, 1);
  DebugSplitter->setStretchFactor(1, 2);
  connect(StackPane, &CallStackView::frameActivated, this, &MainWindow::frameActivated);
  return DebugSplitter;
}

// The output pane's commands, as small buttons beside its caption and in its
// context menu.
QWidget *MainWindow::createOutputPane(QWidget *parent) {
  auto *tools = new QWidget(parent);
  auto *row = new QHBoxLayout(tools);
  row->setContentsMargins(0, 0, 2, 0);
  row->setSpacing(2);
  // One action serves both the button and the context menu. The slot is a template parameter
  // because the slots differ in type: clearOutput returns nothing, saveOutputAs a bool.
  auto addCommand = [&](const QString &text, const char *name, auto slot) {
    auto *action = new QAction(text, Output);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, slot);
    auto *button = new QToolButton(tools);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    row->addWidget(button);
    return action;
  };
  QAction *clear = addCommand(tr("Clear"), "clearOutputAction", &MainWindow::clearOutput);
  QAction *copyAll = addCommand(tr("Copy All"), "copyOutputAction", &MainWindow::copyOutput);
  QAction *saveAs = addCommand(tr("Save Output As..."), "saveOutputAction", &MainWindow::saveOutputAs);

  Output->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Output, &QWidget::customContextMenuRequested, this, [this, clear, copyAll, saveAs](const QPoint &pos) {
    // createStandardContextMenu leaves the menu to the caller, so it is deleted when this handler
    // ends. The three added actions belong to Output and survive it.
    std::unique_ptr<QMenu> menu(Output->createStandardContextMenu(pos));
    menu->addSeparator();
    menu->addAction(clear);
    menu->addAction(copyAll);
    menu->addAction(saveAs);
    // A scrolling text pane reports the position in coordinates of its viewport, not of its frame,
    // so it is mapped from there.
    menu->exec(Output->viewport()->mapToGlobal(pos));
  });
  return tools;
}

void MainWindow::createActions() {
  QMenu *file1 = menuBar()->addMenu(tr("&File"));
  New1 = file1->addAction(tr("&New"), this, &MainWindow::newFile);
  New1->setShortcut(QKeySequence::New);
  Open1 = file1->addAction(tr("&Open"), this, &MainWindow::open);
  Open1->setShortcut(QKeySequence::Open);
  RecentMenu = file1->addMenu(tr("Open &Recent"));
  RecentMenu->setObjectName("recentMenu");
  // A fixed set of hidden entries; updateRecentFileActions later fills in or hides them without
  // making new actions.
  for (int i = 0; i < MaxRecentFiles; ++i) {
    RecentFileActs[i] = RecentMenu->addAction(QString(), this, &MainWindow::openRecentFile);
    RecentFileActs[i]->setVisible(false);
  }
  Save1 = file1->addAction(tr("&Save"), this, &MainWindow::save);
  Save1->setShortcut(QKeySequence::Save);
  SaveAs1 = file1->addAction(tr("Save &As..."), this, &MainWindow::saveAs);
  SaveAs1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  file1->addSeparator();
  Exit1 = file1->addAction(tr("E&xit"), this, &QWidget::close);
  Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  createEditActions(menuBar()->addMenu(tr("&Edit")));

  QMenu *view = menuBar()->addMenu(tr("&View"));
  QAction *zoomIn = view->addAction(tr("Zoom &In"), this, &MainWindow::zoomIn);
  zoomIn->setObjectName("zoomInAction");
  // On many keyboards "+" needs Shift. Ctrl with the unshifted "=" key therefore zooms in as well.
  zoomIn->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  QAction *zoomOut = view->addAction(tr("Zoom &Out"), this, &MainWindow::zoomOut);
  zoomOut->setObjectName("zoomOutAction");
  zoomOut->setShortcut(QKeySequence::ZoomOut);
  QAction *zoomReset = view->addAction(tr("&Reset Zoom"), this, &MainWindow::resetZoom);
  zoomReset->setObjectName("resetZoomAction");
  zoomReset->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));

  QMenu *project1 = menuBar()->addMenu(tr("&Project"));
  Run1 = project1->addAction(tr("&Run"), this, &MainWindow::run);
  Run1->setShortcut(QKeySequence(Qt::Key_F9));
  Stop1 = project1->addAction(tr("&Stop"), this, &MainWindow::stop);
  Stop1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
  project1->addSeparator();
  Functions1 = project1->addAction(tr("&Functions"), this, &MainWindow::functions);
  // Run1 and Stop1 must exist by now: createDebugActions gives them icons and puts the same
  // actions into its menu and toolbar.
  createDebugActions(menuBar()->addMenu(tr("&Run")));

  QMenu *help1 = menuBar()->addMenu(tr("&Help"));
  About1 = help1->addAction(tr("&About..."), this, &MainWindow::about);

  New1->setObjectName("New1");
  Open1->setObjectName("Open1");
  Save1->setObjectName("Save1");
  SaveAs1->setObjectName("SaveAs1");
  Exit1->setObjectName("Exit1");
  Run1->setObjectName("Run1");
  Stop1->setObjectName("Stop1");
  Functions1->setObjectName("Functions1");
  About1->setObjectName("About1");

  connect(Button3, &QPushButton::clicked, this, &MainWindow::run);
  connect(StopButton, &QPushButton::clicked, this, &MainWindow::stop);
  connect(Button2, &QPushButton::clicked, this, &MainWindow::functions);
}

// The Run menu and the debug toolbar, with the keys of the language family's
// IDEs.
void MainWindow::createDebugActions(QMenu *menu) {
  auto add = [&](const QString &text, const char *name, QKeySequence key, QStyle::StandardPixmap icon,
                 void (MainWindow::*slot)()) {
    QAction *action = menu->addAction(style()->standardIcon(icon), text, this, slot);
    action->setObjectName(name);
    action->setShortcut(key);
    return action;
  };
  Run1->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  Stop1->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  // The same action object as in the Project menu, so updateDebugActions changes its text and
  // state in all places at once.
  menu->addAction(Run1);
  StepOver1 = add(tr("Step &Over"), "StepOver1", QKeySequence(Qt::Key_F8), QStyle::SP_ArrowForward,
                  &MainWindow::stepOver);
  StepInto1 = add(tr("Step &Into"), "StepInto1", QKeySequence(Qt::Key_F7), QStyle::SP_ArrowDown,
                  &MainWindow::stepInto);
  StepOut1 = add(tr("Step Ou&t"), "StepOut1", QKeySequence(Qt::SHIFT | Qt::Key_F8), QStyle::SP_ArrowUp,
                 &MainWindow::stepOut);
  RunToCursor1 = add(tr("Run to &Cursor"), "RunToCursor1", QKeySequence(Qt::Key_F4), QStyle::SP_MediaSeekForward,
                     &MainWindow::runToCursor);
  menu->addAction(Stop1);
  menu->addSeparator();
  ToggleBreakpoint1 = add(tr("Toggle &Breakpoint"), "ToggleBreakpoint1", QKeySequence(Qt::Key_F5),
                          QStyle::SP_DialogNoButton, &MainWindow::toggleBreakpoint);

  DebugBar = addToolBar(tr("Debug"));
  DebugBar->setObjectName("debugToolBar");
  DebugBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  for (QAction *action : {Run1, StepOver1, StepInto1, StepOut1, RunToCursor1, Stop1}) DebugBar->addAction(action);
  DebugBar->addSeparator();
  DebugBar->addAction(ToggleBreakpoint1);
  // A breakpoint changed during or after a run goes to the session straight away; without a
  // session applyBreakpoints does nothing and startRun hands the breakpoints over later.
  connect(Memo1, &CodeEditor::breakpointsChanged, this, &MainWindow::applyBreakpoints);
}

void MainWindow::createEditActions(QMenu *edit) {
  // The handler is a template parameter because each lambda has a type of its own and goToLine is
  // passed as a member pointer.
  auto add = [&](const QString &text, const char *name, QList<QKeySequence> keys, auto handler) {
    QAction *action = edit->addAction(text, this, handler);
    action->setObjectName(name);
    action->setShortcuts(keys);
    return action;
  };
  // Undo and the other editing commands act on the current tab's editor;
  // Copy and Select All on whatever pane has the focus.
  QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
  // Makes Ctrl+Y redo on platforms whose own list lacks it, without entering it twice where it is
  // already there.
  if (!redoKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Y))) redoKeys << QKeySequence(Qt::CTRL | Qt::Key_Y);
  // These handlers ask for the current editor when triggered, not now, because the user may have
  // changed tabs since.
  add(tr("&Undo"), "undoAction", QKeySequence::keyBindings(QKeySequence::Undo), [this] { currentEditor()->undo(); });
  add(tr("&Redo"), "redoAction", redoKeys, [this] { currentEditor()->redo(); });
  edit->addSeparator();
  add(tr("Cu&t"), "cutAction", QKeySequence::keyBindings(QKeySequence::Cut), [this] { currentEditor()->cut(); });
  add(tr("&Copy"), "copyAction", QKeySequence::keyBindings(QKeySequence::Copy), [this] {
    // Three cases: the message list copies its selected rows, a focused text pane its own
    // selection, and anything else falls to the current editor. Without a focus widget the cast
    // gives null, which also ends at the editor.
    QWidget *focus = QApplication::focusWidget();
    if (focus == Memo2) {
      copyMessages();
    } else if (auto *text = qobject_cast<QPlainTextEdit *>(focus)) {
      text->copy();
    } else {
      currentEditor()->copy();
    }
  });
  add(tr("&Paste"), "pasteAction", QKeySequence::keyBindings(QKeySequence::Paste), [this] { currentEditor()->paste(); });
  add(tr("Select &All"), "selectAllAction", QKeySequence::keyBindings(QKeySequence::SelectAll), [this] {
    QWidget *focus = QApplication::focusWidget();
    if (focus == Memo2)
      Memo2->selectAll();
    else if (auto *text = qobject_cast<QPlainTextEdit *>(focus))
      text->selectAll();
    else
      currentEditor()->selectAll();
  });
  edit->addSeparator();
  add(tr("&Find..."), "findAction", {QKeySequence(Qt::CTRL | Qt::Key_F)}, [this] { FindPanel->showFind(); });
  add(tr("Find &Next"), "findNextAction", {QKeySequence(Qt::Key_F3)}, [this] { FindPanel->findNext(); });
  add(tr("Find Pre&vious"), "findPreviousAction", {QKeySequence(Qt::SHIFT | Qt::Key_F3)},
      [this] { FindPanel->findPrevious(); });
  add(tr("R&eplace..."), "replaceAction", {QKeySequence(Qt::CTRL | Qt::Key_H)}, [this] { FindPanel->showReplace(); });
  add(tr("&Go to Line..."), "goToLineAction", {QKeySequence(Qt::CTRL | Qt::Key_G)}, &MainWindow::goToLine);
  edit->addSeparator();
  add(tr("Toggle Co&mment"), "toggleCommentAction", {QKeySequence(Qt::CTRL | Qt::Key_Slash)},
      [this] { currentEditor()->toggleComment(); });
  add(tr("&Indent Lines"), "indentAction", {}, [this] { currentEditor()->indentLines(); });
  add(tr("U&nindent Lines"), "unindentAction", {}, [this] { currentEditor()->unindentLines(); });
}

// ---------------------------------------------------------------------------
// Settings

void MainWindow::readSettings() {
  // Runs once from the constructor, after the splitters and the recent file entries have been
  // made.
  QSettings settings;
  const QByteArray geometry = settings.value(GeometryKey).toByteArray();
  // Empty at the first start; restoreGeometry also returns false for data it cannot use. Both
  // cases get the computed size.
  if (geometry.isEmpty() || !restoreGeometry(geometry)) {
    // A first size that shows the editor and both panes: two thirds of the
    // screen, at least 1000 x 700 where the screen has room for it.
    const QRect available = screen()->availableGeometry();
    // With 1920 x 1040 available this gives 1280 x 700, as two thirds of 1040 are only 693. With
    // 800 x 600 available it gives 1000 x 700, which the next line cuts to 800 x 600.
    QSize size(qMax(1000, available.width() * 2 / 3), qMax(700, available.height() * 2 / 3));
    size = size.boundedTo(available.size());
    resize(size);
    // Starts from the centre of the available area, not from half its size, because the area need
    // not begin at 0,0.
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    Splitter2->setSizes({size.height() * 2 / 3, size.height() / 3});
    BottomSplitter->setSizes({size.width() / 2, size.width() / 2});
  }
  // Fails on an empty value, as at the first start; the editor then gets two thirds of the height
  // and the panes below it the rest.
  if (!Splitter2->restoreState(settings.value(MainSplitterKey).toByteArray()))
    Splitter2->setSizes({height() * 2 / 3, height() / 3});
  BottomSplitter->restoreState(settings.value(BottomSplitterKey).toByteArray());
  // Has to be read before the saved size is applied, or Reset Zoom would return to the zoom of the
  // last session instead of the font's own size.
  DefaultPointSize = Memo1->font().pointSizeF();
  // A saved size outside the permitted range is brought back into it by setEditorPointSize.
  setEditorPointSize(settings.value(PointSizeKey, DefaultPointSize).toReal());
  LastFolder = settings.value(LastFolderKey).toString();
  updateRecentFileActions();
}

// The recent files are missing here because the methods that change that list store it at once.
// closeEvent calls this when the window is certain to close.
void MainWindow::writeSettings() {
  QSettings settings;
  settings.setValue(GeometryKey, saveGeometry());
  settings.setValue(MainSplitterKey, Splitter2->saveState());
  settings.setValue(BottomSplitterKey, BottomSplitter->saveState());
  settings.setValue(PointSizeKey, editorPointSize());
  settings.setValue(LastFolderKey, LastFolder);
}

// The window keeps no copy of the list, so a change has to be stored before
// updateRecentFileActions is called.
QStringList MainWindow::recentFiles() const { return QSettings().value(RecentFilesKey).toStringList(); }

// Removing the name first moves a known file to the top instead of listing it twice: opening c
// with a, b, c in the list gives c, a, b. The callers pass absolute paths, so one file does not
// appear under a relative name as well.
void MainWindow::prependToRecentFiles(const QString &fileName) {
  QStringList files = recentFiles();
  files.removeAll(fileName);
  files.prepend(fileName);
  while (files.size() > MaxRecentFiles) files.removeLast();
  QSettings().setValue(RecentFilesKey, files);
  updateRecentFileActions();
}

void MainWindow::updateRecentFileActions() {
  const QStringList files = recentFiles();
  for (int i = 0; i < MaxRecentFiles; ++i) {
    QAction *action = RecentFileActs[i];
    if (i < files.size()) {
      // The first entry reads "&1 test.tvl", so the key 1 picks it in the open menu. The full path
      // goes into the action's data, where openRecentFile finds it.
      action->setText(tr("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()));
      action->setData(files[i]);
      action->setToolTip(QDir::toNativeSeparators(files[i]));
      action->setStatusTip(QDir::toNativeSeparators(files[i]));
      action->setVisible(true);
    } else {
      action->setVisible(false);
    }
  }
  RecentMenu->setEnabled(!files.isEmpty());
}

// Works as a slot of the menu entries: sender() is the action that was chosen. Called directly
// there is no sender, and nothing happens.
void MainWindow::openRecentFile() {
  auto *action = qobject_cast<QAction *>(sender());
  if (!action || !maybeSave()) return;
  const QString fileName = action->data().toString();
  if (!loadFile(fileName)) {
    // A file that is gone leaves the list.
    QStringList files = recentFiles();
    files.removeAll(fileName);
    QSettings().setValue(RecentFilesKey, files);
    updateRecentFileActions();
  }
}

// Empty when the script has no file and no folder was remembered; the dialogs then keep their own
// starting folder.
QString MainWindow::startFolder() const {
  if (!CurrentFile.isEmpty()) return QFileInfo(CurrentFile).absolutePath();
  return LastFolder;
}

void MainWindow::rememberFolder(const QString &fileName) { LastFolder = QFileInfo(fileName).absolutePath(); }

// ---------------------------------------------------------------------------
// Zoom

qreal MainWindow::editorPointSize() const { return Memo1->font().pointSizeF(); }

// The one place where the size is limited, so the menu, the zoom requests and the saved setting
// all keep to the same range. Source views change along with the script editor, whose font is the
// one editorPointSize reads.
void MainWindow::setEditorPointSize(qreal points) {
  points = qBound(MinPointSize, points, MaxPointSize);
  for (int i = 0; i < EditorTabs->count(); ++i)
    if (auto *view = qobject_cast<CodeEditor *>(EditorTabs->widget(i))) view->setPointSize(points);
}

void MainWindow::zoomIn() { setEditorPointSize(editorPointSize() + 1); }

void MainWindow::zoomOut() { setEditorPointSize(editorPointSize() - 1); }

void MainWindow::resetZoom() { setEditorPointSize(DefaultPointSize); }

// ---------------------------------------------------------------------------
// Editors

CodeEditor *MainWindow::currentEditor() const {
  // The fallback means that callers always get an editor and need no test for null.
  if (auto *view = qobject_cast<CodeEditor *>(EditorTabs->currentWidget())) return view;
  return Memo1;
}

// Find and replace then work on the tab in front, and the position shown is that of its cursor.
void MainWindow::currentTabChanged() {
  FindPanel->setEditor(currentEditor());
  updateCursorPosition();
}

// Qt counts blocks and positions from 0, the display from 1: a cursor at the very start shows
// "1:1". A tab character counts as one column.
QString MainWindow::cursorPosition() const {
  const QTextCursor cursor = currentEditor()->textCursor();
  return QStringLiteral("%1:%2").arg(cursor.blockNumber() + 1).arg(cursor.positionInBlock() + 1);
}

void MainWindow::updateCursorPosition() { CursorLabel->setText(cursorPosition()); }

void MainWindow::goToLine() {
  CodeEditor *view = currentEditor();
  bool ok = false;
  // The dialog itself limits the input to 1 up to the number of lines, so no further check is
  // needed; ok stays false on Cancel.
  const int line = QInputDialog::getInt(this, tr("Go to Line"), tr("Line (1 - %1):").arg(view->blockCount()),
                                        view->textCursor().blockNumber() + 1, 1, view->blockCount(), 1, &ok);
  if (ok) view->goToLine(line);
}

// ---------------------------------------------------------------------------
// Run and Functions

bool MainWindow::isRunning() const { return Runner->isRunning(); }

// Keeps the controls in step with the run. startRun calls it before the runner starts, so that the
// call with false from runEnded cannot come first.
void MainWindow::setRunning(bool running) {
  Button3->setEnabled(!running);
  Stop1->setEnabled(running);
  StopButton->setEnabled(running);
  // The program being run stays alive until its run ends.
  Functions1->setEnabled(!running);
  Button2->setEnabled(!running);
  if (running) {
    RunClock.start();
    RunTicker.start();
    // Shows the time at once; otherwise the old status would stand until the first tick.
    updateRunClock();
  } else {
    RunTicker.stop();
  }
  updateDebugActions(running);
}

void MainWindow::updateDebugActions(bool running) {
  // Run continues a paused run; the steps start one that pauses at once.
  Run1->setEnabled(!running || Paused);
  // run() continues a paused run, and the action's text follows suit.
  Run1->setText(Paused ? tr("&Continue") : tr("&Run"));
  StepOver1->setEnabled(!running || Paused);
  StepInto1->setEnabled(!running || Paused);
  RunToCursor1->setEnabled(!running || Paused);
  // Stepping out needs a routine the run is paused in, so unlike the other steps it cannot start a
  // run.
  StepOut1->setEnabled(Paused);
}

QString MainWindow::runStatus() const { return RunStatusLabel->text(); }

void MainWindow::setRunStatus(const QString &text) { RunStatusLabel->setText(text); }

void MainWindow::updateRunClock() { setRunStatus(tr("Running %1 s").arg(ElapsedSeconds(RunClock.elapsed(), 1))); }

// Gives the text as it is compiled and saved, with "\r\n" line ends and one after the last line:
// "a\nb" and "a\nb\n" both become "a\r\nb\r\n". An empty editor stays an empty text.
QString MainWindow::scriptText() const {
  QString text = Memo1->toPlainText();
  if (text.isEmpty()) return text;
  // Takes off one line end, since one is added again below. Without this a file would grow by an
  // empty line each time it is loaded and saved.
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return text + QLatin1String("\r\n");
}

// Errors in the script come back in the program's messages, but the call may also throw, so both
// callers wrap it in a try block.
std::unique_ptr<TProgram> MainWindow::compile(const QString &text, bool checkOnly) {
  // Include files are found beside the script first.
  std::vector<std::string> paths;
  if (!CurrentFile.isEmpty()) paths.push_back(QFileInfo(CurrentFile).absolutePath().toStdString());
  // Set for every compile, even when the list is empty, so that the folder of an earlier script
  // does not linger for a new, unsaved one.
  KivendaII1.Config().SetScriptPaths(paths);
  std::string source = text.toUtf8().toStdString();
  return checkOnly ? KivendaII1.Check(std::move(source)) : KivendaII1.Compile(std::move(source));
}

// Appends to the list without clearing it: startRun calls it with the compile's messages, runEnded
// with those of the run.
void MainWindow::addMessages(const TMsgs &msgs) {
  // The texts the messages point into, as they were compiled.
  for (int i = 0; i < msgs.SourceFileCount(); ++i) {
    const TSourceFile *source = msgs.SourceFileAt(i);
    // A copy, because functions() frees the program while its messages stay in the list and can
    // still be activated. The line ends are converted as for the editor, so that line numbers
    // agree.
    RunSources.insert(Text(source->FileName), EditorLines(Text(source->SourceText)));
  }
  for (int i = 0; i < msgs.MsgCount(); ++i) {
    const Tkiv2Msg *msg = msgs.MsgAt(i);
    auto *item = new QListWidgetItem(Text(msg->FormattedText()), Memo2);
    item->setData(KindRole, KindOf(*msg));
    auto scriptMsg = dynamic_cast<const TScriptMsg *>(msg);
    // Messages without a place get none of the three roles below. Their line then reads as 0, and
    // messageActivated and markErrorLines pass over them.
    if (scriptMsg && scriptMsg->Pos.Line >= 1) {
      item->setData(LineRole, scriptMsg->Pos.Line);
      item->setData(ColumnRole, scriptMsg->Pos.Column);
      // A message with a line but no source file is taken to point into the main script.
      item->setData(SourceRole, scriptMsg->Pos.SourceFile ? Text(scriptMsg->Pos.SourceFile->FileName) : MainSource);
    }
  }
  recolourMessages();
}

void MainWindow::recolourMessages() {
  // The colours are worked out from the list's current palette, so they suit a light as well as a
  // dark theme.
  const EditorColours colours = EditorColours::fromPalette(Memo2->palette());
  for (int i = 0; i < Memo2->count(); ++i) {
    QListWidgetItem *item = Memo2->item(i);
    switch (item->data(KindRole).toInt()) {
    case ErrorMessage:
      item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
      item->setForeground(colours.ErrorText);
      break;
    case WarningMessage:
      item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
      item->setForeground(colours.WarningText);
      break;
    default:
      item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
      // Set explicitly too: the item would otherwise keep the text colour of the palette before a
      // theme change.
      item->setForeground(Memo2->palette().color(QPalette::Text));
    }
  }
}

// Without a selection the current message is copied. With neither, the clipboard keeps what it
// holds.
void MainWindow::copyMessages() {
  QStringList lines;
  for (QListWidgetItem *item : Memo2->selectedItems()) lines << item->text();
  if (lines.isEmpty() && Memo2->currentItem()) lines << Memo2->currentItem()->text();
  if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join('\n'));
}

void MainWindow::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  // Colours set on list items do not follow the palette, so a theme change has to set them anew.
  if (event->type() == QEvent::PaletteChange) recolourMessages();
}

void MainWindow::markErrorLines() {
  // Lines of each source that errors point at; the editor's marks only while
  // it still holds the document that ran.
  QHash<QString, QSet<int>> lines;
  for (int i = 0; i < Memo2->count(); ++i) {
    QListWidgetItem *item = Memo2->item(i);
    if (item->data(KindRole).toInt() == ErrorMessage && item->data(LineRole).toInt() > 0)
      lines[item->data(SourceRole).toString()].insert(item->data(LineRole).toInt());
  }
  // Once another text is loaded the numbers would mark unrelated lines, so the editor gets an
  // empty set. Sources without errors get one as well, which removes old marks.
  Memo1->setMarkedLines(MessagesGeneration == DocumentGeneration ? lines.value(MainSource) : QSet<int>());
  for (int i = 1; i < EditorTabs->count(); ++i)
    if (auto *view = qobject_cast<CodeEditor *>(EditorTabs->widget(i)))
      view->setMarkedLines(lines.value(view->property("source").toString()));
}

void MainWindow::run() {
  if (Paused) {
    // Comes before Continue here and before the steps below: it empties the panes that read the
    // paused session before the run's thread moves on.
    resumed();
    Session->Continue();
    return;
  }
  startRun(false);
}

void MainWindow::stepOver() {
  // startRun returns at once if a run is under way, so a step during a run that is not paused has
  // no effect.
  if (!Paused) return startRun(true);
  resumed();
  Session->StepOver();
}

void MainWindow::stepInto() {
  if (!Paused) return startRun(true);
  resumed();
  Session->StepInto();
}

void MainWindow::stepOut() {
  if (!Paused) return;
  resumed();
  Session->StepOut();
}

void MainWindow::runToCursor() {
  // Taken from the script editor even when a source view is in front.
  const int line = Memo1->textCursor().blockNumber() + 1;
  if (!Paused) {
    if (isRunning()) return;
    // startRun(true) makes the session stop on entry. debugPaused then takes this line and runs on
    // to it instead of showing that first pause.
    PendingRunToLine = line;
    return startRun(true);
  }
  // The cursor's line belongs to another text than the one being run, so it would mean nothing to
  // the session.
  if (MessagesGeneration != DocumentGeneration) return;
  resumed();
  if (!Session->RunToLine(std::string(MainModuleName), line)) {
    // No statement at or after the line: the run just goes on.
    Session->Continue();
  }
}

void MainWindow::toggleBreakpoint() {
  // Breakpoints are kept in the script editor alone; showing it first lets the user see which line
  // is changed.
  EditorTabs->setCurrentWidget(Memo1);
  Memo1->toggleBreakpoint(Memo1->textCursor().blockNumber() + 1);
}

// The editor's breakpoints go to the session of the program being run, and
// move to the lines where they landed: the first that holds a statement.
void MainWindow::applyBreakpoints() {
  // The session outlives its run until the next start or the function browser, so breakpoints set
  // after a run still move to a line with a statement.
  if (!Session || MessagesGeneration != DocumentGeneration) return;
  std::vector<TBreakpointRequest> requests;
  for (int line : Memo1->breakpoints()) requests.push_back(TBreakpointRequest{line, {}, 0});
  QList<int> landed;
  for (const TBreakpointPlace &place : Session->SetBreakpoints(std::string(MainModuleName), requests))
    if (place.Verified && !landed.contains(place.Line)) landed.append(place.Line);
  // The comparison below depends on the order, and moved breakpoints may have changed it.
  std::sort(landed.begin(), landed.end());
  // Writes back a real difference only: breakpointsChanged leads here again, and with equal lists
  // the circle ends.
  if (landed != Memo1->breakpoints()) Memo1->setBreakpoints(landed);
}

// Takes the window out of the paused state; it does not move the run itself, which the caller does
// through the session. stop() and runEnded use it too when a pause is showing.
void MainWindow::resumed() {
  Paused = false;
  Memo1->setExecutionLine(0);
  for (int i = 1; i < EditorTabs->count(); ++i)
    if (auto *view = qobject_cast<CodeEditor *>(EditorTabs->widget(i))) view->setExecutionLine(0);
  StackPane->showStack(nullptr);
  VariablesPane->showFrame(nullptr, 0);
  RunTicker.start();
  updateRunClock();
  updateDebugActions(isRunning());
}

void MainWindow::debugPaused(const TDebugStop &stop) {
  // The call waited in the event queue, and by now the run may have ended or been continued. A
  // stale pause is dropped.
  if (!isRunning() || !Session || !Session->IsPaused()) return;
  if (PendingRunToLine > 0) {
    // Read and cleared in one step, so the line serves a single pause. If the session finds no
    // place for it, the code goes on and shows the pause at the entry.
    const int line = std::exchange(PendingRunToLine, 0);
    if (Session->RunToLine(std::string(MainModuleName), line)) return;
  }
  Paused = true;
  // The display stops, but RunClock goes on: the time given at the end includes the pauses.
  RunTicker.stop();
  setRunStatus(tr("Paused at line %1").arg(stop.Line));
  DebugSplitter->show();
  StackPane->showStack(Session.get());
  // Frame 0 is where the run stopped. Calling the slot directly fills the variables and shows the
  // line just as a click in the call stack would.
  frameActivated(0, Text(stop.File), stop.Line, stop.Column);
  if (!stop.ConditionError.empty())
    statusBar()->showMessage(tr("Breakpoint condition: %1").arg(Text(stop.ConditionError)), NoteTimeout);
  updateDebugActions(isRunning());
  // Emitted last, when the window shows the whole state of the pause; the screenshot mode takes
  // its picture on this signal.
  emit runPaused();
}

void MainWindow::frameActivated(int frame, const QString &file, int line, int) {
  VariablesPane->showFrame(Session.get(), frame);
  CodeEditor *view = nullptr;
  // The editor may show the line only while it holds the text that is running. Otherwise the line
  // is shown in a read-only copy of the source.
  if (file == MainSource && MessagesGeneration == DocumentGeneration) {
    view = Memo1;
    EditorTabs->setCurrentWidget(Memo1);
  } else {
    view = openSourceView(file);
  }
  // There is no view when the source is not among the texts kept from the run; the variables are
  // shown all the same.
  if (view) view->setExecutionLine(line);
}

void MainWindow::startRun(bool pauseAtStart) {
  if (isRunning()) return;
  // The browser shows tables of the programs and the session is attached to one, so both are
  // released before what they point to.
  Browser.reset();
  ScriptSymbols.reset();
  Session.reset();
  CurrentProgram.reset();
  closeSourceViews();
  Memo2->clear();
  Output->clearOutput();
  Memo1->setMarkedLines({});
  RunSources.clear();
  // From here on messages, marks and pauses apply to the editor's text, until newFile or loadFile
  // raises DocumentGeneration.
  MessagesGeneration = DocumentGeneration;
  // Remembered so that the "as run" tab can still name the script after another file has been
  // opened.
  MessagesFile = CurrentFile;
  StopRequested = false;
  setRunStatus(QString());
  try {
    CurrentProgram = compile(scriptText());
  } catch (const std::exception &e) {
    setRunStatus(tr("Failed"));
    showError(Text(e.what()));
    return;
  }
  addMessages(*CurrentProgram->Msgs);
  // Reads its lines from the items of the message list, so addMessages has to come first.
  markErrorLines();
  // A program with errors would only refuse to run; its compile messages
  // stay as they are.
  if (CurrentProgram->Msgs->HasErrors() || CurrentProgram->Msgs->HasSyntaxErrors()) {
    setRunStatus(tr("Failed"));
    // Nothing was started, so runEnded will not come; whoever waits for the end of the run is told
    // here.
    emit runFinished();
    return;
  }
  // Pauses reach the window through its event queue: the run's thread
  // waits in the session meanwhile.
  Session = TDebugSession::Attach(CurrentProgram.get());
  Session->StopOnEntry = pauseAtStart;
  Session->OnPaused = [this](const TDebugStop &stop) {
    // The stop is copied into the queued call, because the reference need not be valid when the
    // window gets to it. With the window as context, Qt drops the call if the window is gone.
    QMetaObject::invokeMethod(this, [this, stop] { debugPaused(stop); }, Qt::QueuedConnection);
  };
  // Needs the session attached above, and must come before the start so that a breakpoint on the
  // first statement can take effect.
  applyBreakpoints();
  // The stop of an earlier run may have left the provider cancelled, so it is reset before the new
  // run can ask for a dialog.
  DialogProvider->reset();
  setRunning(true);
  // The runner gets a bare pointer. CurrentProgram must not be released until the run has ended,
  // which is why startRun and functions() refuse to work during a run.
  Runner->start(CurrentProgram.get());
}

// Asks the run to end and returns without waiting. The window goes back to its idle state in
// runEnded.
void MainWindow::stop() {
  if (!isRunning()) return;
  StopRequested = true;
  // A window the script has open is answered as cancelled, and so is every
  // window it asks for before it stops.
  DialogProvider->cancel();
  // A paused run waits inside the session and would not notice a request made to the runner alone.
  if (Session) Session->Stop();
  if (Paused) resumed();
  Runner->stop();
}

void MainWindow::runEnded(const QString &failure) {
  // Read first, so that filling the message list does not count towards the time of the run.
  const qint64 elapsed = RunClock.elapsed();
  PendingRunToLine = 0;
  if (Paused) resumed();
  // Done even if no pause was showing, so that nothing refers to the ended run any longer.
  StackPane->showStack(nullptr);
  VariablesPane->showFrame(nullptr, 0);
  Memo1->setExecutionLine(0);
  // Has to follow resumed(), which starts the ticker again; this call stops it for good.
  setRunning(false);
  // The run started with an empty message list: what it holds now came
  // from the run.
  if (CurrentProgram) addMessages(*CurrentProgram->Msgs);
  markErrorLines();
  // A run fails through the text handed over by the runner or through error messages in the
  // program itself.
  const bool failed = !failure.isEmpty() || (CurrentProgram && (CurrentProgram->Msgs->HasRuntimeErrors() ||
                                                                 CurrentProgram->Msgs->HasErrors()));
  // Tested first, since a stopped run may also carry errors and should still read as stopped.
  if (StopRequested)
    setRunStatus(tr("Stopped"));
  else if (failed)
    setRunStatus(tr("Failed"));
  else
    setRunStatus(tr("Finished in %1 s").arg(ElapsedSeconds(elapsed, 2)));
  // The message box holds up this method until it is closed, so it comes after the window has been
  // brought up to date.
  if (!failure.isEmpty()) showError(failure);
  emit runFinished();
}

void MainWindow::appendOutput(const QString &text, bool droppedBefore) { Output->appendOutput(text, droppedBefore); }

void MainWindow::messageActivated(QListWidgetItem *item) {
  const int line = item->data(LineRole).toInt();
  // The message has no place to go to.
  if (line < 1) return;
  const int column = item->data(ColumnRole).toInt();
  const QString source = item->data(SourceRole).toString();
  if (source == MainSource && MessagesGeneration == DocumentGeneration) {
    EditorTabs->setCurrentWidget(Memo1);
    Memo1->goToPosition(line, column);
    return;
  }
  // An include file, or a script the editor no longer holds: the text as it
  // ran, read-only.
  if (CodeEditor *view = openSourceView(source)) view->goToPosition(line, column);
}

CodeEditor *MainWindow::openSourceView(const QString &source) {
  // A source has at most one tab; if it is already open, that tab comes to the front.
  for (int i = 1; i < EditorTabs->count(); ++i)
    if (EditorTabs->widget(i)->property("source").toString() == source) {
      EditorTabs->setCurrentIndex(i);
      return qobject_cast<CodeEditor *>(EditorTabs->widget(i));
    }
  // No text of that name was kept from the last run, so there is nothing to show. Callers have to
  // expect null.
  if (!RunSources.contains(source)) return nullptr;
  auto *view = new CodeEditor(EditorTabs);
  view->setObjectName("sourceView");
  // The key by which the search above and markErrorLines recognise the view; the tab's title would
  // not do, as two folders can hold files of the same name.
  view->setProperty("source", source);
  view->setReadOnly(true);
  view->setPlainText(RunSources.value(source));
  view->setPointSize(editorPointSize());
  QString title;
  QString path;
  if (source == MainSource) {
    path = MessagesFile;
    // For a script saved as test.tvl the finished tab reads "test.tvl (as run) [read-only]".
    title = tr("%1 (as run)").arg(MessagesFile.isEmpty() ? tr("Untitled") : QFileInfo(MessagesFile).fileName());
  } else {
    path = source;
    title = QFileInfo(source).fileName();
  }
  const int index = EditorTabs->addTab(view, tr("%1 [read-only]").arg(title));
  EditorTabs->setTabToolTip(index, QDir::toNativeSeparators(path));
  connect(view, &CodeEditor::cursorPositionChanged, this, &MainWindow::updateCursorPosition);
  connect(view, &CodeEditor::zoomRequested, this, [this](int steps) {
    setEditorPointSize(editorPointSize() + steps);
  });
  EditorTabs->setCurrentIndex(index);
  // The new view has no marks yet; this sets them for all tabs.
  markErrorLines();
  return view;
}

void MainWindow::closeSourceViews() {
  while (EditorTabs->count() > 1) {
    // The tabs behind a removed one move up, so the next view to close is again at index 1.
    QWidget *view = EditorTabs->widget(1);
    EditorTabs->removeTab(1);
    view->deleteLater();
  }
}

// Unlike stop(), this returns when the run has ended, so the program may be freed afterwards. The
// destructor and closeEvent depend on that.
void MainWindow::abandonRun() {
  if (!isRunning()) return;
  StopRequested = true;
  // This and the stop of the session come before the wait: a run held up in a dialog or a pause
  // could not end while the window's own thread stands still.
  DialogProvider->cancel();
  if (Session) Session->Stop();
  Runner->stopAndWait();
}

void MainWindow::functions() {
  if (isRunning()) return;
  // The browser goes first: it shows symbols of the programs.
  Browser.reset();
  ScriptSymbols.reset();
  Session.reset();
  // The messages in the list stay usable, as they hold copies of the texts they need.
  CurrentProgram.reset();
  try {
    // An empty script leaves the table with just what the compiler itself provides, free of the
    // user's own symbols.
    CurrentProgram = KivendaII1.Compile(std::string());
  } catch (const std::exception &e) {
    showError(Text(e.what()));
    return;
  }
  // The script's own symbols, when it compiles.
  QString reason;
  try {
    // Only its symbols are shown: it need not be compiled to run.
    ScriptSymbols = compile(scriptText(), true);
    if (ScriptSymbols->Msgs->HasErrors() || ScriptSymbols->Msgs->HasSyntaxErrors()) {
      // Symbols of a script with errors are not shown; the browser gets the reason instead.
      ScriptSymbols.reset();
      reason = tr("The script does not compile: run it to see its messages");
    }
  } catch (const std::exception &e) {
    ScriptSymbols.reset();
    reason = Text(e.what());
  }
  Browser = std::make_unique<BrowserForm>();
  // The browser gets pointers into the two programs without owning them, which is why it is
  // released before them everywhere.
  Browser->showTable(CurrentProgram->Table);
  Browser->setScriptTable(ScriptSymbols ? ScriptSymbols->Table : nullptr, reason);
  Browser->show();
}

void MainWindow::about() { Form2->exec(); }

// ---------------------------------------------------------------------------
// Output pane

void MainWindow::clearOutput() { Output->clearOutput(); }

void MainWindow::copyOutput() { QApplication::clipboard()->setText(Output->outputText()); }

bool MainWindow::saveOutputAs() {
  QFileDialog dlg(this, tr("Save Output As"));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setDefaultSuffix(QStringLiteral("txt"));
  dlg.setNameFilters({tr("Text files (*.txt)"), FileFilterAll});
  if (!startFolder().isEmpty()) dlg.setDirectory(startFolder());
  // An accepted dialog is expected to name a file, but constFirst() on an empty list would be
  // invalid, so both are tested.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  const QString fileName = dlg.selectedFiles().constFirst();
  // QSaveFile writes to a temporary file and puts it in place on commit, so a failed save leaves
  // an existing file as it was.
  QSaveFile file(fileName);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(Output->outputText().toUtf8());
    // Also false if the write before it failed, so that call needs no check; failures to open and
    // to write end at the same error message.
    if (file.commit()) {
      statusBar()->showMessage(tr("Output saved to %1").arg(QDir::toNativeSeparators(fileName)), NoteTimeout);
      return true;
    }
  }
  showError(tr("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
  return false;
}

// ---------------------------------------------------------------------------
// Files

void MainWindow::showError(const QString &message) {
  QMessageBox::critical(this, QApplication::applicationDisplayName(), message);
}

// True when the caller may replace or close the script: it is unchanged, was saved, or may be
// discarded.
bool MainWindow::maybeSave() {
  if (!Memo1->document()->isModified()) return true;
  const QMessageBox::StandardButton answer =
      QMessageBox::warning(this, QApplication::applicationDisplayName(),
                           tr("The script has been modified.\nDo you want to save your changes?"),
                           QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  // A save that fails or is cancelled in its file dialog returns false, so the caller stops and
  // the text is kept.
  if (answer == QMessageBox::Save) return save();
  return answer == QMessageBox::Discard;
}

// To be called after the text has been loaded, cleared or saved, because it declares that text
// unmodified.
void MainWindow::setCurrentFile(const QString &fileName) {
  CurrentFile = fileName;
  Memo1->document()->setModified(false);
  // The document signals only a change of its flag. If it was already unmodified no signal comes,
  // so the window is set directly.
  setWindowModified(false);
  const QString shown = fileName.isEmpty() ? tr("Untitled") : QFileInfo(fileName).fileName();
  if (fileName.isEmpty())
    setWindowTitle(QStringLiteral("Tarvel[*]"));
  else
    setWindowTitle(shown + QStringLiteral("[*] - Tarvel"));
  setWindowFilePath(fileName);
  EditorTabs->setTabText(0, shown);
  EditorTabs->setTabToolTip(0, QDir::toNativeSeparators(fileName));
}

void MainWindow::newFile() {
  if (!maybeSave()) return;
  Memo1->clear();
  // A run may still be going on. Its messages and pauses now open a read-only copy instead of
  // pointing into the new text.
  ++DocumentGeneration;
  // The format belonged to the old file; a new script starts with the default one.
  FileFormat = ScriptFileFormat();
  setCurrentFile(QString());
}

void MainWindow::open() {
  if (!maybeSave()) return;
  QFileDialog dlg(this, tr("Open"));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setDefaultSuffix(DefaultSuffix);
  dlg.setNameFilters({FileFilterScripts, FileFilterAll});
  if (!startFolder().isEmpty()) dlg.setDirectory(startFolder());
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  loadFile(dlg.selectedFiles().constFirst());
}

bool MainWindow::save() {
  if (CurrentFile.isEmpty()) return saveAs();
  return saveFile(CurrentFile);
}

bool MainWindow::saveAs() {
  QFileDialog dlg(this, tr("Save As"));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setDefaultSuffix(DefaultSuffix);
  dlg.setNameFilters({FileFilterScripts, FileFilterAll});
  // The folder of the script, or the one last used.
  if (!startFolder().isEmpty()) dlg.setDirectory(startFolder());
  // Offers the present name, so saving a copy in another folder takes no typing.
  if (!CurrentFile.isEmpty()) dlg.selectFile(QFileInfo(CurrentFile).fileName());
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  return saveFile(dlg.selectedFiles().constFirst());
}

// The editor is touched only after the file has been read in full; on failure the old text stays
// and false is returned. Unsaved changes are not asked about here, so callers do that first.
bool MainWindow::loadFile(const QString &fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    showError(tr("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return false;
  }
  QByteArray bytes = file.readAll();
  // readAll returns what it could get, even after an error, so a partly read file shows up only
  // through this test.
  if (file.error() != QFileDevice::NoError) {
    showError(tr("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return false;
  }
  DecodedScript script = DecodeScript(bytes);
  Memo1->setPlainText(EditorLines(script.Text));
  ++DocumentGeneration;
  // Kept so that saveFile writes the script back in the format it was read in.
  FileFormat = script.Format;
  // Made absolute so that a name given relative to the working directory still works from the
  // recent files list in a later session.
  const QString absolute = QFileInfo(fileName).absoluteFilePath();
  setCurrentFile(absolute);
  rememberFolder(absolute);
  prependToRecentFiles(absolute);
  EditorTabs->setCurrentWidget(Memo1);
  return true;
}

bool MainWindow::saveFile(const QString &fileName) {
  bool lossless = true;
  QByteArray bytes = EncodeScript(scriptText(), FileFormat, &lossless);
  // Asks before anything is written. On Cancel neither the file nor the format changes, and the
  // script stays modified.
  if (!lossless) {
    const auto answer = QMessageBox::question(
        this, QApplication::applicationDisplayName(),
        tr("The script holds characters that %1 cannot store.\nSave it as UTF-8 instead?").arg(FormatName(FileFormat)),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return false;
    FileFormat = ScriptFileFormat();
    // The bytes above were made in the old format and lack some characters, so the text is encoded
    // again.
    bytes = EncodeScript(scriptText(), FileFormat, &lossless);
  }
  QSaveFile file(fileName);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(bytes);
    if (file.commit()) {
      const QString absolute = QFileInfo(fileName).absoluteFilePath();
      // Clears the modified mark, and so must wait until the commit has succeeded. After Save As
      // it also makes the new name the current one.
      setCurrentFile(absolute);
      rememberFolder(absolute);
      prependToRecentFiles(absolute);
      statusBar()->showMessage(tr("Saved %1").arg(QDir::toNativeSeparators(absolute)), NoteTimeout);
      return true;
    }
  }
  showError(tr("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
  return false;
}

// Asks about a running script first, then about unsaved changes. Either answer can keep the window
// open.
void MainWindow::closeEvent(QCloseEvent *event) {
  if (isRunning()) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(),
                    tr("A script is running.\nStop it and close the window?"), QMessageBox::NoButton, this);
    QPushButton *stopAndClose = box.addButton(tr("Stop and Close"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(stopAndClose);
    box.exec();
    // Closing the box with Escape counts as Cancel, so only a click on Stop and Close goes on.
    if (box.clickedButton() != stopAndClose) {
      event->ignore();
      return;
    }
  }
  if (!maybeSave()) {
    event->ignore();
    return;
  }
  // Put off until both questions are settled: cancelling the second one leaves the run going. If
  // the run ended while a box was open, this does nothing.
  abandonRun();
  writeSettings();
  // The browser is a window of its own without a parent. Left open, it would keep the application
  // running after this window has closed.
  if (Browser) Browser->close();
  event->accept();
}
