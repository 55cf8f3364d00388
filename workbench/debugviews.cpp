/*
 * Fills the two panes of a paused run from a session pointer that the caller hands in. The call
 * stack copies each frame's file, line and column into its row, so choosing a row needs no further
 * question to the session. The variables tree keeps the pointer instead and reads lazily: an entry
 * with members starts with one empty child, which the first expansion swaps for the real rows.
 * Before a session is destroyed, showFrame has to run again with another one or null, as a later
 * expansion would still use the old pointer.
 */
#include "debugviews.h"

#include <QHeaderView>

#include "kiv2Debug.h"

namespace {

QString Text(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// An entry whose members are not read yet holds one empty row, so that it
// shows as expandable.
void AddPlaceholder(QTreeWidgetItem *item) { item->addChild(new QTreeWidgetItem); }

}  // namespace

CallStackView::CallStackView(QWidget *parent) : QListWidget(parent) {
  setToolTip(tr("Call stack of the paused run: choose a frame to see its line and its variables"));
  connect(this, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    QListWidgetItem *entry = item(row);
    emit frameActivated(row, entry->data(FileRole).toString(), entry->data(LineRole).toInt(),
                        entry->data(ColumnRole).toInt());
  });
}

void CallStackView::showStack(TDebugSession *session) {
  // Clearing and refilling change the current row. Blocked signals keep frameActivated from going
  // out, also for the final setCurrentRow(0), so the caller shows frame 0 itself.
  QSignalBlocker block(this);
  clear();
  if (!session) return;
  for (const TDebugFrame &frame : session->CallStack()) {
    auto *entry = new QListWidgetItem(tr("%1  line %2").arg(Text(frame.Name)).arg(frame.Line), this);
    entry->setData(LineRole, frame.Line);
    entry->setData(ColumnRole, frame.Column);
    entry->setData(FileRole, Text(frame.File));
  }
  setCurrentRow(0);
}

VariablesView::VariablesView(QWidget *parent) : QTreeWidget(parent) {
  setColumnCount(3);
  setHeaderLabels({tr("Name"), tr("Value"), tr("Type")});
  setUniformRowHeights(true);
  header()->setSectionResizeMode(QHeaderView::Interactive);
  setToolTip(tr("Variables of the chosen frame"));
  connect(this, &QTreeWidget::itemExpanded, this, &VariablesView::fillChildren);
}

void VariablesView::showFrame(TDebugSession *session, int frame) {
  clear();
  // Must be set before the loop: setExpanded emits itemExpanded at once, and fillChildren then
  // reads through this pointer.
  Session = session;
  if (!session) return;
  for (const TDebugScope &scope : session->Scopes(frame)) {
    auto *item = new QTreeWidgetItem(this, {Text(scope.Name)});
    item->setData(0, RefRole, scope.Ref);
    AddPlaceholder(item);
    // The globals of a big script may be many: the frame's own scopes open.
    if (scope.Name != "Globals" || frame == 0) item->setExpanded(true);
  }
  for (int i = 0; i < 3; ++i) resizeColumnToContents(i);
}

void VariablesView::fillChildren(QTreeWidgetItem *item) {
  // The placeholder is known by being a sole child with an empty name. Once real rows stand there
  // this returns early, so expanding again reads nothing twice.
  if (!Session || item->childCount() != 1 || !item->child(0)->text(0).isEmpty()) return;
  delete item->takeChild(0);
  for (const TDebugVariable &v : Session->Variables(item->data(0, RefRole).toInt())) {
    auto *child = new QTreeWidgetItem(item, {Text(v.Name), Text(v.Value), Text(v.Type)});
    child->setToolTip(1, Text(v.Value));
    child->setData(0, RefRole, v.Ref);
    if (v.Ref > 0) AddPlaceholder(child);
  }
}

QTreeWidgetItem *VariablesView::findPath(const QStringList &path) {
  QTreeWidgetItem *found = nullptr;
  for (const QString &name : path) {
    QTreeWidgetItem *next = nullptr;
    const int count = found ? found->childCount() : topLevelItemCount();
    if (found) {
      found->setExpanded(true);
      fillChildren(found);
    }
    // The child count is taken afresh because filling changes it: a placeholder counts 1, the
    // three fields that replace it 3.
    for (int i = 0; i < (found ? found->childCount() : count) && !next; ++i) {
      QTreeWidgetItem *candidate = found ? found->child(i) : topLevelItem(i);
      if (candidate->text(0) == name) next = candidate;
    }
    if (!next) return nullptr;
    found = next;
  }
  return found;
}
