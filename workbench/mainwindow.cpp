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
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <exception>

#include "aboutdialog.h"
#include "browserform.h"
#include "codeeditor.h"
#include "highlighter.h"
#include "qtdialogprovider.h"
#include "scriptrunner.h"

namespace {

constexpr int LineRole = Qt::UserRole;        // 1-based line a message points at, 0 for none
constexpr int ColumnRole = Qt::UserRole + 1;  // its 1-based column
// Output beyond this many lines drops its oldest lines: a script printing
// forever must not eat the memory of the window.
constexpr int MaxOutputLines = 100000;

const QString FileFilterScripts = QStringLiteral("Tarvels (*.tvl)");
const QString FileFilterAll = QStringLiteral("All Files (*)");
const QString DefaultSuffix = QStringLiteral("tvl");

QString Text(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The place a message points at in the main script, if any.
bool MessagePosition(const Tkiv2Msg &msg, int &line, int &column) {
  auto scriptMsg = dynamic_cast<const TScriptMsg *>(&msg);
  if (!scriptMsg || scriptMsg->Pos.Line < 1) return false;
  if (scriptMsg->Pos.SourceFile && scriptMsg->Pos.SourceFile->FileName != MainModuleName) return false;
  line = scriptMsg->Pos.Line;
  column = scriptMsg->Pos.Column;
  return true;
}

}  // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), DialogProvider(std::make_unique<QtDialogProvider>(this)),
      Runner(std::make_unique<ScriptRunner>()) {
  // The component as designed: no compiler options, no data limit, no
  // time-out; the window's provider shows the dialogs and the runner's
  // adapter streams the printed text.
  TConfiguration &config = KivendaII1.Config();
  config.MaxDataSize = 0;
  config.Timeout = 0;
  config.DialogProvider = DialogProvider.get();
  config.Adapter = Runner->adapter();

  createWidgets();
  createActions();
  Form2 = new AboutDialog(this);
  Form2->hide();

  connect(Runner.get(), &ScriptRunner::output, this, &MainWindow::appendOutput);
  connect(Runner.get(), &ScriptRunner::finished, this, &MainWindow::runEnded);
  connect(Memo1->document(), &QTextDocument::modificationChanged, this, &QWidget::setWindowModified);

  setCurrentFile(QString());
  resize(540, 362);
  if (QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  setRunning(false);
}

MainWindow::~MainWindow() {
  abandonRun();
  Browser.reset();
  CurrentProgram.reset();
}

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
    buttons->addWidget(b);
  }
  layout->addWidget(panel2);

  // The editor above, messages and printed output side by side below.
  Memo1 = new CodeEditor(central);
  Memo1->setObjectName("Memo1");
  new Highlighter(Memo1->document());

  Memo2 = new QListWidget(central);
  Memo2->setObjectName("Memo2");
  Memo2->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Memo2->setToolTip(tr("Messages: double-click or press Enter on a message to go to its place"));
  auto *copyMessages = new QAction(tr("Copy"), Memo2);
  copyMessages->setShortcut(QKeySequence::Copy);
  copyMessages->setShortcutContext(Qt::WidgetShortcut);
  connect(copyMessages, &QAction::triggered, this, [this] {
    QStringList lines;
    for (QListWidgetItem *item : Memo2->selectedItems()) lines << item->text();
    if (lines.isEmpty() && Memo2->currentItem()) lines << Memo2->currentItem()->text();
    if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join('\n'));
  });
  Memo2->addAction(copyMessages);
  Memo2->setContextMenuPolicy(Qt::ActionsContextMenu);

  Output = new QPlainTextEdit(central);
  Output->setObjectName("Output");
  Output->setReadOnly(true);
  Output->setMaximumBlockCount(MaxOutputLines);
  Output->setFont(Memo1->font());
  Output->setToolTip(tr("Text the script writes with Print and PrintLn"));

  // Each pane under a small caption.
  auto captioned = [central](const QString &caption, QWidget *pane) {
    auto *box = new QWidget(central);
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
  auto *bottom = new QSplitter(Qt::Horizontal, central);
  bottom->addWidget(captioned(tr("&Messages"), Memo2));
  bottom->addWidget(captioned(tr("O&utput"), Output));
  bottom->setChildrenCollapsible(false);

  Splitter2 = new QSplitter(Qt::Vertical, central);
  Splitter2->setObjectName("Splitter2");
  Splitter2->addWidget(Memo1);
  Splitter2->addWidget(bottom);
  Splitter2->setStretchFactor(0, 3);
  Splitter2->setStretchFactor(1, 1);
  Splitter2->setChildrenCollapsible(false);
  Splitter2->setSizes({201, 77});
  layout->addWidget(Splitter2, 1);

  setCentralWidget(central);

  connect(Memo2, &QListWidget::itemActivated, this, &MainWindow::messageActivated);
}

void MainWindow::createActions() {
  QMenu *file1 = menuBar()->addMenu(tr("&File"));
  New1 = file1->addAction(tr("&New"), this, &MainWindow::newFile);
  New1->setShortcut(QKeySequence::New);
  Open1 = file1->addAction(tr("&Open"), this, &MainWindow::open);
  Open1->setShortcut(QKeySequence::Open);
  Save1 = file1->addAction(tr("&Save"), this, &MainWindow::save);
  Save1->setShortcut(QKeySequence::Save);
  SaveAs1 = file1->addAction(tr("Save &As..."), this, &MainWindow::saveAs);
  SaveAs1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  file1->addSeparator();
  Exit1 = file1->addAction(tr("E&xit"), this, &QWidget::close);
  Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu *project1 = menuBar()->addMenu(tr("&Project"));
  Run1 = project1->addAction(tr("&Run"), this, &MainWindow::run);
  Run1->setShortcut(QKeySequence(Qt::Key_F9));
  Stop1 = project1->addAction(tr("&Stop"), this, &MainWindow::stop);
  Stop1->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_F2), QKeySequence(Qt::SHIFT | Qt::Key_F5)});
  project1->addSeparator();
  Functions1 = project1->addAction(tr("&Functions"), this, &MainWindow::functions);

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

// ---------------------------------------------------------------------------
// Run and Functions

bool MainWindow::isRunning() const { return Runner->isRunning(); }

void MainWindow::setRunning(bool running) {
  Run1->setEnabled(!running);
  Button3->setEnabled(!running);
  Stop1->setEnabled(running);
  StopButton->setEnabled(running);
  // The program being run stays alive until its run ends.
  Functions1->setEnabled(!running);
  Button2->setEnabled(!running);
}

QString MainWindow::scriptText() const {
  QString text = Memo1->toPlainText();
  if (text.isEmpty()) return text;
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return text + QLatin1String("\r\n");
}

void MainWindow::addMessages(const TMsgs &msgs) {
  for (int i = 0; i < msgs.MsgCount(); ++i) {
    const Tkiv2Msg *msg = msgs.MsgAt(i);
    auto *item = new QListWidgetItem(Text(msg->FormattedText()), Memo2);
    int line = 0, column = 0;
    if (MessagePosition(*msg, line, column)) {
      item->setData(LineRole, line);
      item->setData(ColumnRole, column);
    }
    item->setData(Qt::UserRole + 2, dynamic_cast<const TSyntaxErrorMsg *>(msg) != nullptr ||
                                         dynamic_cast<const TRuntimeErrorMsg *>(msg) != nullptr);
  }
}

void MainWindow::markErrorLines() {
  QSet<int> lines;
  for (int i = 0; i < Memo2->count(); ++i) {
    QListWidgetItem *item = Memo2->item(i);
    if (item->data(Qt::UserRole + 2).toBool() && item->data(LineRole).toInt() > 0)
      lines.insert(item->data(LineRole).toInt());
  }
  Memo1->setMarkedLines(lines);
}

void MainWindow::run() {
  if (isRunning()) return;
  Browser.reset();
  CurrentProgram.reset();
  Memo2->clear();
  Output->clear();
  Memo1->setMarkedLines({});
  try {
    CurrentProgram = KivendaII1.Compile(scriptText().toUtf8().toStdString());
  } catch (const std::exception &e) {
    showError(Text(e.what()));
    return;
  }
  addMessages(*CurrentProgram->Msgs);
  markErrorLines();
  // A program with errors would only refuse to run; its compile messages
  // stay as they are.
  if (CurrentProgram->Msgs->HasErrors() || CurrentProgram->Msgs->HasSyntaxErrors()) {
    emit runFinished();
    return;
  }
  DialogProvider->reset();
  setRunning(true);
  Runner->start(CurrentProgram.get());
}

void MainWindow::stop() { Runner->stop(); }

void MainWindow::runEnded(const QString &failure) {
  setRunning(false);
  // The run started with an empty message list: what it holds now came
  // from the run.
  if (CurrentProgram) addMessages(*CurrentProgram->Msgs);
  markErrorLines();
  if (!failure.isEmpty()) showError(failure);
  emit runFinished();
}

void MainWindow::appendOutput(const QString &text) {
  QTextCursor cursor(Output->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  Output->verticalScrollBar()->setValue(Output->verticalScrollBar()->maximum());
}

void MainWindow::messageActivated(QListWidgetItem *item) {
  int line = item->data(LineRole).toInt();
  if (line < 1) return;
  Memo1->goToPosition(line, item->data(ColumnRole).toInt());
}

void MainWindow::abandonRun() {
  if (!isRunning()) return;
  DialogProvider->cancel();
  Runner->stopAndWait();
}

void MainWindow::functions() {
  if (isRunning()) return;
  // The browser goes first: it shows symbols of the program.
  Browser.reset();
  CurrentProgram.reset();
  try {
    CurrentProgram = KivendaII1.Compile(std::string());
  } catch (const std::exception &e) {
    showError(Text(e.what()));
    return;
  }
  Browser = std::make_unique<BrowserForm>();
  Browser->showTable(CurrentProgram->Table);
  Browser->show();
}

void MainWindow::about() { Form2->exec(); }

// ---------------------------------------------------------------------------
// Files

void MainWindow::showError(const QString &message) {
  QMessageBox::critical(this, QApplication::applicationDisplayName(), message);
}

bool MainWindow::maybeSave() {
  if (!Memo1->document()->isModified()) return true;
  const QMessageBox::StandardButton answer =
      QMessageBox::warning(this, QApplication::applicationDisplayName(),
                           tr("The script has been modified.\nDo you want to save your changes?"),
                           QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  if (answer == QMessageBox::Save) return save();
  return answer == QMessageBox::Discard;
}

void MainWindow::setCurrentFile(const QString &fileName) {
  CurrentFile = fileName;
  Memo1->document()->setModified(false);
  setWindowModified(false);
  if (fileName.isEmpty())
    setWindowTitle(QStringLiteral("Tarvel[*]"));
  else
    setWindowTitle(QFileInfo(fileName).fileName() + QStringLiteral("[*] - Tarvel"));
  setWindowFilePath(fileName);
}

void MainWindow::newFile() {
  if (!maybeSave()) return;
  Memo1->clear();
  setCurrentFile(QString());
}

void MainWindow::open() {
  if (!maybeSave()) return;
  QFileDialog dlg(this, tr("Open"));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setDefaultSuffix(DefaultSuffix);
  dlg.setNameFilters({FileFilterScripts, FileFilterAll});
  if (!CurrentFile.isEmpty()) dlg.setDirectory(QFileInfo(CurrentFile).absolutePath());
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
  if (!CurrentFile.isEmpty()) dlg.selectFile(CurrentFile);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  return saveFile(dlg.selectedFiles().constFirst());
}

bool MainWindow::loadFile(const QString &fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    showError(tr("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return false;
  }
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    showError(tr("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return false;
  }
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  // UTF-8 as written by this program; text that is not UTF-8 is read as
  // Latin-1 rather than garbled.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) text = QString::fromLatin1(bytes);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  Memo1->setPlainText(text);
  setCurrentFile(QFileInfo(fileName).absoluteFilePath());
  return true;
}

bool MainWindow::saveFile(const QString &fileName) {
  QSaveFile file(fileName);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(scriptText().toUtf8());
    if (file.commit()) {
      setCurrentFile(QFileInfo(fileName).absoluteFilePath());
      return true;
    }
  }
  showError(tr("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
  return false;
}

void MainWindow::closeEvent(QCloseEvent *event) {
  if (!maybeSave()) {
    event->ignore();
    return;
  }
  abandonRun();
  if (Browser) Browser->close();
  event->accept();
}
