// The workbench window: a script editor, the message pane with the compiler's
// and the run's messages, an output pane with the text the script prints,
// Run/Stop/Functions commands, file and edit commands, the About box and a
// status bar with the state of the run and the cursor's line:column.
//
// Messages belong to the run that produced them: the texts of the main
// script and its include files as they were compiled are kept with them, so
// a message opens its place even after the editor got another file, in a
// read-only tab beside the editor.
//
// Every run goes under a debug session: breakpoints (dots in the editor's
// gutter) pause it, and while it is paused the current line is marked, the
// Call Stack and Variables panes show where it stands and what it holds, and
// the Run menu and the debug toolbar continue, step or stop it.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <memory>

#include "kiv2Comp.h"
#include "scriptfile.h"

class AboutDialog;
class BrowserForm;
class CallStackView;
class CodeEditor;
class TDebugSession;
class VariablesView;
struct TDebugStop;
class FindBar;
class OutputView;
class QAction;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolBar;
class QtDialogProvider;
class ScriptRunner;

class MainWindow : public QMainWindow {
  Q_OBJECT

public:
  // File > Open Recent holds this many files.
  static constexpr int MaxRecentFiles = 10;
  // Zoom limits of the editor font, in points.
  static constexpr qreal MinPointSize = 6;
  static constexpr qreal MaxPointSize = 48;

  explicit MainWindow(QWidget *parent = nullptr);
  ~MainWindow() override;

  // Loads a script into the editor; false (after an error box) when the
  // file cannot be read.
  bool loadFile(const QString &fileName);
  // Writes the editor's lines, each ended by CR LF, in the encoding the file
  // was opened with; false (after an error box) when the file cannot be
  // written or the user declines a change of encoding.
  bool saveFile(const QString &fileName);

  // The editor's text as the engine reads it: every line ended by CR LF.
  QString scriptText() const;
  const QString &currentFile() const { return CurrentFile; }
  const ScriptFileFormat &fileFormat() const { return FileFormat; }
  bool isRunning() const;
  // A run stands at a statement, waiting for a debugger command.
  bool isPaused() const { return Paused; }

  CodeEditor *editor() const { return Memo1; }
  // The editor of the current tab: the script editor or a read-only view of
  // a source as it was run.
  CodeEditor *currentEditor() const;
  QTabWidget *editorTabs() const { return EditorTabs; }
  FindBar *findBar() const { return FindPanel; }
  QListWidget *messagePane() const { return Memo2; }
  OutputView *outputPane() const { return Output; }
  BrowserForm *browser() const { return Browser.get(); }
  AboutDialog *aboutDialog() const { return Form2; }
  CallStackView *callStackPane() const { return StackPane; }
  VariablesView *variablesPane() const { return VariablesPane; }
  QToolBar *debugToolBar() const { return DebugBar; }
  TKivendaII &engine() { return KivendaII1; }
  TProgram *currentProgram() const { return CurrentProgram.get(); }
  // "Running 1.2 s", "Finished in 0.42 s", "Stopped", "Failed" or empty.
  QString runStatus() const;
  // The cursor's place in the current editor, as line:column.
  QString cursorPosition() const;
  qreal editorPointSize() const;
  QStringList recentFiles() const;

public slots:
  void newFile();
  void open();
  bool save();
  bool saveAs();
  // Starts a run, or continues a paused one.
  void run();
  void stop();
  // Debugger commands: on a paused run they resume it; Step Over, Step Into
  // and Run to Cursor also start a run that pauses at once (or at the
  // cursor's line).
  void stepOver();
  void stepInto();
  void stepOut();
  void runToCursor();
  void toggleBreakpoint();
  void functions();
  void about();
  void goToLine();
  void zoomIn();
  void zoomOut();
  void resetZoom();
  void clearOutput();
  void copyOutput();
  bool saveOutputAs();

signals:
  // A run has ended and its messages are in the message pane.
  void runFinished();
  // A run has paused and the debug panes show where.
  void runPaused();

protected:
  void closeEvent(QCloseEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void createActions();
  void createDebugActions(QMenu *menu);
  QWidget *createDebugPanes(QWidget *parent);
  void createEditActions(QMenu *edit);
  void createWidgets();
  QWidget *createOutputPane(QWidget *parent);
  void readSettings();
  void writeSettings();
  bool maybeSave();
  void setCurrentFile(const QString &fileName);
  void prependToRecentFiles(const QString &fileName);
  void updateRecentFileActions();
  void openRecentFile();
  QString startFolder() const;
  void rememberFolder(const QString &fileName);

  // A program to run, or (checkOnly) one whose symbols and messages are all
  // that is wanted.
  std::unique_ptr<TProgram> compile(const QString &text, bool checkOnly = false);
  void setRunning(bool running);
  void setRunStatus(const QString &text);
  void updateRunClock();
  void addMessages(const TMsgs &msgs);
  void recolourMessages();
  void copyMessages();
  void markErrorLines();
  void runEnded(const QString &failure);
  // Starts a run; with `pauseAtStart` it pauses at its first statement.
  void startRun(bool pauseAtStart);
  void applyBreakpoints();
  void debugPaused(const TDebugStop &stop);
  void frameActivated(int frame, const QString &file, int line, int column);
  // Lets a paused run go on; the panes empty until it pauses again.
  void resumed();
  void updateDebugActions(bool running);
  void appendOutput(const QString &text, bool droppedBefore);
  void messageActivated(QListWidgetItem *item);
  CodeEditor *openSourceView(const QString &source);
  void closeSourceViews();
  void currentTabChanged();
  void updateCursorPosition();
  void setEditorPointSize(qreal points);
  void showError(const QString &message);
  // Ends a run for good (the window is closing): dialogs give up, the
  // program stops and the worker is waited for.
  void abandonRun();

  // The engine outlives every program it compiled; the dialog provider
  // outlives every run; the runner ends before its program is freed; the
  // browser goes before the programs whose tables it shows.
  TKivendaII KivendaII1;
  std::unique_ptr<QtDialogProvider> DialogProvider;
  std::unique_ptr<TProgram> CurrentProgram;
  std::unique_ptr<TProgram> ScriptSymbols;  // the editor's script, compiled for the browser
  std::unique_ptr<ScriptRunner> Runner;
  std::unique_ptr<BrowserForm> Browser;  // at most one
  std::shared_ptr<TDebugSession> Session;  // of CurrentProgram

  AboutDialog *Form2 = nullptr;
  QTabWidget *EditorTabs = nullptr;
  CodeEditor *Memo1 = nullptr;
  FindBar *FindPanel = nullptr;
  QListWidget *Memo2 = nullptr;
  OutputView *Output = nullptr;
  QSplitter *Splitter2 = nullptr;      // editor above, panes below
  QSplitter *BottomSplitter = nullptr;  // messages beside output
  QPushButton *Button3 = nullptr;  // Run
  QPushButton *StopButton = nullptr;
  QPushButton *Button2 = nullptr;  // Functions
  QLabel *RunStatusLabel = nullptr;
  QLabel *CursorLabel = nullptr;
  QSplitter *DebugSplitter = nullptr;  // the call stack above the variables
  CallStackView *StackPane = nullptr;
  VariablesView *VariablesPane = nullptr;
  QToolBar *DebugBar = nullptr;

  QAction *New1 = nullptr;
  QAction *Open1 = nullptr;
  QMenu *RecentMenu = nullptr;
  QAction *RecentFileActs[MaxRecentFiles] = {};
  QAction *Save1 = nullptr;
  QAction *SaveAs1 = nullptr;
  QAction *Exit1 = nullptr;
  QAction *Run1 = nullptr;
  QAction *Stop1 = nullptr;
  QAction *Functions1 = nullptr;
  QAction *StepOver1 = nullptr;
  QAction *StepInto1 = nullptr;
  QAction *StepOut1 = nullptr;
  QAction *RunToCursor1 = nullptr;
  QAction *ToggleBreakpoint1 = nullptr;
  QAction *About1 = nullptr;

  QString CurrentFile;
  ScriptFileFormat FileFormat;
  QString LastFolder;
  qreal DefaultPointSize = 10;

  // Which document the messages belong to: the editor's document counts up
  // whenever New or Open replaces it.
  int DocumentGeneration = 0;
  int MessagesGeneration = 0;
  QString MessagesFile;                 // the file that ran, empty if unsaved
  QHash<QString, QString> RunSources;  // source name -> text as compiled

  bool StopRequested = false;
  bool Paused = false;
  int PendingRunToLine = 0;  // Run to Cursor from a standing start
  QElapsedTimer RunClock;
  QTimer RunTicker;
};
