/*
 * Searches and replaces in the editor last passed to setEditor, held by a guarded pointer that
 * turns null when the editor is deleted. Typing, Return in the find box and the Previous and Next
 * buttons lead to find, which searches from the editor's cursor, tries once more from the far end
 * and selects the hit. The bar stores no position of its own: the editor's selection is the state
 * between two searches. Replacing one occurrence therefore first checks that the selection is a
 * match, then moves on with the same search.
 */
#include "findbar.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>

#include "editorcolours.h"

FindBar::FindBar(QWidget *parent) : QWidget(parent) {
  FindEdit = new QLineEdit(this);
  FindEdit->setObjectName("findEdit");
  FindEdit->setClearButtonEnabled(true);
  ReplaceEdit = new QLineEdit(this);
  ReplaceEdit->setObjectName("replaceEdit");
  auto *findLabel = new QLabel(tr("Fi&nd:"), this);
  findLabel->setBuddy(FindEdit);
  ReplaceLabel = new QLabel(tr("Re&place:"), this);
  ReplaceLabel->setBuddy(ReplaceEdit);

  auto *previous = new QPushButton(tr("Previous"), this);
  previous->setObjectName("findPreviousButton");
  auto *next = new QPushButton(tr("Next"), this);
  next->setObjectName("findNextButton");
  ReplaceButton = new QPushButton(tr("Replace"), this);
  ReplaceButton->setObjectName("replaceButton");
  ReplaceAllButton = new QPushButton(tr("Replace All"), this);
  ReplaceAllButton->setObjectName("replaceAllButton");
  MatchCase = new QCheckBox(tr("Match case"), this);
  MatchCase->setObjectName("matchCaseBox");
  WholeWords = new QCheckBox(tr("Whole words"), this);
  WholeWords->setObjectName("wholeWordsBox");
  auto *close = new QToolButton(this);
  close->setObjectName("closeFindButton");
  close->setAutoRaise(true);
  close->setText(QStringLiteral("\u2715"));
  close->setToolTip(tr("Close (Escape)"));
  // With TabFocus a click leaves the focus in the text box, so typing can go on after pressing
  // Next, while the Tab key still reaches the buttons.
  for (QWidget *w : std::initializer_list<QWidget *>{previous, next, ReplaceButton, ReplaceAllButton, MatchCase,
                                                     WholeWords, close})
    w->setFocusPolicy(Qt::TabFocus);

  auto *grid = new QGridLayout(this);
  grid->setContentsMargins(4, 3, 4, 3);
  grid->setVerticalSpacing(3);
  grid->addWidget(findLabel, 0, 0);
  grid->addWidget(FindEdit, 0, 1);
  grid->addWidget(previous, 0, 2);
  grid->addWidget(next, 0, 3);
  grid->addWidget(MatchCase, 0, 4);
  grid->addWidget(WholeWords, 0, 5);
  grid->addWidget(close, 0, 6);
  grid->addWidget(ReplaceLabel, 1, 0);
  grid->addWidget(ReplaceEdit, 1, 1);
  grid->addWidget(ReplaceButton, 1, 2);
  grid->addWidget(ReplaceAllButton, 1, 3);
  grid->setColumnStretch(1, 1);

  connect(previous, &QPushButton::clicked, this, &FindBar::findPrevious);
  connect(next, &QPushButton::clicked, this, &FindBar::findNext);
  connect(ReplaceButton, &QPushButton::clicked, this, &FindBar::replaceCurrent);
  connect(ReplaceAllButton, &QPushButton::clicked, this, &FindBar::replaceAll);
  connect(close, &QToolButton::clicked, this, [this] {
    hide();
    if (Editor) Editor->setFocus();
  });
  connect(FindEdit, &QLineEdit::returnPressed, this, [this] {
    // returnPressed carries no key event, so the Shift state is asked from the application.
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
      findPrevious();
    else
      findNext();
  });
  connect(ReplaceEdit, &QLineEdit::returnPressed, this, &FindBar::replaceCurrent);
  // Searching as one types: the match may grow from where it started.
  connect(FindEdit, &QLineEdit::textEdited, this, [this](const QString &text) {
    // An emptied box just loses its red; find would answer an empty text by calling showFind. As
    // textEdited is not emitted for setText, filling the box from the selection starts no search.
    if (text.isEmpty())
      showResult(true);
    else
      find(false, true);
  });
  setReplaceRowVisible(false);
}

void FindBar::setEditor(QPlainTextEdit *editor) {
  Editor = editor;
  // This hides the row but does not bring it back: after a switch to an editable editor it stays
  // hidden until showReplace.
  if (Editor && Editor->isReadOnly()) setReplaceRowVisible(false);
}

void FindBar::setReplaceRowVisible(bool visible) {
  ReplaceLabel->setVisible(visible);
  ReplaceEdit->setVisible(visible);
  ReplaceButton->setVisible(visible);
  ReplaceAllButton->setVisible(visible);
}

void FindBar::showFind() {
  if (Editor) {
    const QString selected = Editor->textCursor().selectedText();
    // A selection over several lines holds paragraph separators.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) FindEdit->setText(selected);
  }
  show();
  showResult(true);
  FindEdit->setFocus();
  FindEdit->selectAll();
}

void FindBar::showReplace() {
  showFind();
  setReplaceRowVisible(!Editor || !Editor->isReadOnly());
}

void FindBar::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    if (Editor) Editor->setFocus();
    return;
  }
  QWidget::keyPressEvent(event);
}

QTextDocument::FindFlags FindBar::flags(bool backward) const {
  QTextDocument::FindFlags f;
  if (backward) f |= QTextDocument::FindBackward;
  if (MatchCase->isChecked()) f |= QTextDocument::FindCaseSensitively;
  if (WholeWords->isChecked()) f |= QTextDocument::FindWholeWords;
  return f;
}

void FindBar::showResult(bool found) {
  if (found) {
    FindEdit->setPalette(QPalette());  // the bar's own colours again
    return;
  }
  // Starts from the bar's palette, not the box's, so that repeated misses do not blend red into a
  // base that is already red.
  QPalette pal = palette();
  pal.setColor(QPalette::Base, EditorColours::fromPalette(pal).Mismatch);
  FindEdit->setPalette(pal);
}

bool FindBar::find(bool backward, bool fromSelectionStart) {
  const QString text = FindEdit->text();
  if (!Editor) return false;
  if (text.isEmpty()) {
    showFind();
    return false;
  }
  QTextDocument *doc = Editor->document();
  QTextCursor from = Editor->textCursor();
  // A forward search begins at the end of a selection. With "fo" selected at 10 to 12, typing the
  // second "o" would search from 12 and skip this place; from 10 it finds "foo" at 10 to 13.
  if (fromSelectionStart) from.setPosition(from.selectionStart());
  QTextCursor hit = doc->find(text, from, flags(backward));
  bool wrapped = false;
  if (hit.isNull()) {
    // The second try covers the whole text, from its start or, going backward, its end. A sole
    // occurrence that is already selected is thus found again and reported as wrapped.
    QTextCursor end(doc);
    if (backward) end.movePosition(QTextCursor::End);
    hit = doc->find(text, end, flags(backward));
    wrapped = true;
  }
  showResult(!hit.isNull());
  if (hit.isNull()) {
    emit message(tr("\"%1\" not found").arg(text));
    return false;
  }
  Editor->setTextCursor(hit);
  Editor->centerCursor();
  emit message(wrapped ? tr("Search wrapped around") : QString());
  return true;
}

bool FindBar::findNext() { return find(false, false); }

bool FindBar::findPrevious() { return find(true, false); }

// Callers have to make sure that Editor is not null and the find box not empty, as replaceCurrent
// does.
bool FindBar::selectionMatches() const {
  const QString selected = Editor->textCursor().selectedText();
  if (selected.isEmpty()) return false;
  // The selection counts when a search from its start finds exactly it.
  QTextCursor from = Editor->textCursor();
  from.setPosition(from.selectionStart());
  QTextCursor hit = Editor->document()->find(FindEdit->text(), from, flags(false));
  // Both ends must agree. When looking for "cat", a selected "cats" is no match, since the hit
  // ends one character earlier; a selected "Cat" is one unless Match case is on.
  return !hit.isNull() && hit.selectionStart() == Editor->textCursor().selectionStart() &&
         hit.selectionEnd() == Editor->textCursor().selectionEnd();
}

bool FindBar::replaceCurrent() {
  if (!Editor || Editor->isReadOnly() || FindEdit->text().isEmpty()) return false;
  // If the selection is no match, nothing is replaced and the call just selects the next
  // occurrence, so a first press finds and a second replaces. The result is that of findNext:
  // false can also follow a replacement that was made.
  if (selectionMatches()) {
    QTextCursor cursor = Editor->textCursor();
    cursor.insertText(ReplaceEdit->text());
    // The cursor now stands behind the inserted text, so the search goes on after it.
    Editor->setTextCursor(cursor);
  }
  return findNext();
}

int FindBar::replaceAll() {
  if (!Editor || Editor->isReadOnly() || FindEdit->text().isEmpty()) return 0;
  QTextDocument *doc = Editor->document();
  QTextCursor edit(doc);
  // An edit block belongs to the document, so it also gathers the edits made through hit below
  // into one undo step. It has to be closed on every way out.
  edit.beginEditBlock();
  int count = 0;
  QTextCursor hit = doc->find(FindEdit->text(), QTextCursor(doc), flags(false));
  while (!hit.isNull()) {
    hit.insertText(ReplaceEdit->text());
    ++count;
    // Searching on from behind the inserted text, without wrapping, makes the loop end even if the
    // replacement contains the search text: "a" to "aa" turns "a b a" into "aa b aa" with a count
    // of 2.
    hit = doc->find(FindEdit->text(), hit, flags(false));
  }
  edit.endEditBlock();
  showResult(count > 0);
  if (count == 0)
    emit message(tr("\"%1\" not found").arg(FindEdit->text()));
  else
    emit message(count == 1 ? tr("Replaced 1 occurrence") : tr("Replaced %1 occurrences").arg(count));
  return count;
}
