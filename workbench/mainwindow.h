// The workbench window: a script editor, the message pane with the compiler's
// and the run's messages, an output pane with the text the script prints,
// Run/Stop/Functions commands, file commands and the About box.
#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

#include "kiv2Comp.h"

class AboutDialog;
class BrowserForm;
class CodeEditor;
class QAction;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QtDialogProvider;
class ScriptRunner;

class MainWindow : public QMainWindow {
  Q_OBJECT

public:
  explicit MainWindow(QWidget *parent = nullptr);
  ~MainWindow() override;

  // Loads a script into the editor; false (after an error box) when the
  // file cannot be read.
  bool loadFile(const QString &fileName);
  // Writes the editor's lines, each ended by CR LF; false (after an error
  // box) when the file cannot be written.
  bool saveFile(const QString &fileName);

  // The editor's text as the engine reads it: every line ended by CR LF.
  QString scriptText() const;
  const QString &currentFile() const { return CurrentFile; }
  bool isRunning() const;

  CodeEditor *editor() const { return Memo1; }
  QListWidget *messagePane() const { return Memo2; }
  QPlainTextEdit *outputPane() const { return Output; }
  BrowserForm *browser() const { return Browser.get(); }
  AboutDialog *aboutDialog() const { return Form2; }
  TKivendaII &engine() { return KivendaII1; }
  TProgram *currentProgram() const { return CurrentProgram.get(); }

public slots:
  void newFile();
  void open();
  bool save();
  bool saveAs();
  void run();
  void stop();
  void functions();
  void about();

signals:
  // A run has ended and its messages are in the message pane.
  void runFinished();

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  void createActions();
  void createWidgets();
  bool maybeSave();
  void setCurrentFile(const QString &fileName);
  void setRunning(bool running);
  void addMessages(const TMsgs &msgs);
  void markErrorLines();
  void runEnded(const QString &failure);
  void appendOutput(const QString &text);
  void messageActivated(QListWidgetItem *item);
  void showError(const QString &message);
  // Ends a run for good (the window is closing): dialogs give up, the
  // program stops and the worker is waited for.
  void abandonRun();

  // The engine outlives every program it compiled; the dialog provider
  // outlives every run; the runner ends before its program is freed.
  TKivendaII KivendaII1;
  std::unique_ptr<QtDialogProvider> DialogProvider;
  std::unique_ptr<TProgram> CurrentProgram;
  std::unique_ptr<ScriptRunner> Runner;
  std::unique_ptr<BrowserForm> Browser;  // at most one, freed before its program

  AboutDialog *Form2 = nullptr;
  CodeEditor *Memo1 = nullptr;
  QListWidget *Memo2 = nullptr;
  QPlainTextEdit *Output = nullptr;
  QSplitter *Splitter2 = nullptr;
  QPushButton *Button3 = nullptr;  // Run
  QPushButton *StopButton = nullptr;
  QPushButton *Button2 = nullptr;  // Functions

  QAction *New1 = nullptr;
  QAction *Open1 = nullptr;
  QAction *Save1 = nullptr;
  QAction *SaveAs1 = nullptr;
  QAction *Exit1 = nullptr;
  QAction *Run1 = nullptr;
  QAction *Stop1 = nullptr;
  QAction *Functions1 = nullptr;
  QAction *About1 = nullptr;

  QString CurrentFile;
};
