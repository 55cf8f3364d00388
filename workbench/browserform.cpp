/*
 * Shows one symbol table at a time as a flat list and lets the user walk down into symbols and
 * back up. Each change of place goes through listSymbols(), which rebuilds the rows from
 * ListRows() and stores each row's symbol pointer in the item. browse() reads that pointer,
 * browseInto() pushes it on History, and back() pops it and lists the level above. The tables and
 * symbols are only borrowed, so they have to stay alive while rows or History refer to them.
 * Typing in the filter box hides rows of the current listing without rebuilding it.
 */
#include "browserform.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "kiv2Symbols.h"
#include "symbolview.h"

namespace {

// Item data under this role, in column 0, holds the row's TSymbol as a void pointer; writer and
// readers must use the same type.
constexpr int SymbolRole = Qt::UserRole;
const char *const BaseCaption = "Function Browser";

QString Text(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

BrowserForm::BrowserForm(QWidget *parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(BaseCaption);
  // A browser left open does not keep the program alive.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(600, 440);

  BrowseBut = new QPushButton(tr("&Browse"), this);
  BackBut = new QPushButton(tr("B&ack"), this);
  HomeBut = new QPushButton(tr("&Home"), this);
  BrowseBut->setObjectName("BrowseBut");
  BackBut->setObjectName("BackBut");
  HomeBut->setObjectName("HomeBut");
  ViewSelector = new QComboBox(this);
  ViewSelector->setObjectName("viewSelector");
  // The order of the entries has to match enum View: the index is cast to a View, and ScriptView
  // serves as a model row.
  ViewSelector->addItem(tr("Units"));
  ViewSelector->addItem(tr("Script symbols"));
  ViewSelector->setToolTip(tr("The units every script imports, or the symbols the script declares"));
  FilterEdit = new QLineEdit(this);
  FilterEdit->setObjectName("filterEdit");
  FilterEdit->setPlaceholderText(tr("Filter"));
  FilterEdit->setClearButtonEnabled(true);
  FilterEdit->setToolTip(tr("Shows only the rows whose symbol contains this text"));
  auto *top = new QHBoxLayout;
  top->setContentsMargins(7, 7, 7, 6);
  top->addWidget(BrowseBut);
  top->addWidget(BackBut);
  top->addWidget(HomeBut);
  top->addStretch();
  top->addWidget(ViewSelector);
  top->addWidget(FilterEdit, 1);
  // Needs ViewSelector but runs before SymList exists. That works because CurrentView starts as
  // UnitsView, so the call only disables the script entry and does not reach listSymbols().
  setScriptTable(nullptr);

  SymList = new QTreeWidget(this);
  SymList->setObjectName("SymList");
  SymList->setColumnCount(3);
  SymList->setHeaderLabels({tr("Type"), tr("#"), tr("Symbol")});
  SymList->setRootIsDecorated(false);
  SymList->setItemsExpandable(false);
  SymList->setUniformRowHeights(true);
  SymList->setSelectionBehavior(QAbstractItemView::SelectRows);
  SymList->setSelectionMode(QAbstractItemView::SingleSelection);
  SymList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SymList->setAllColumnsShowFocus(true);
  SymList->setColumnWidth(0, 81);
  SymList->setColumnWidth(1, 33);
  SymList->setColumnWidth(2, 341);
  // The selection stays visible when the list loses the focus.
  QPalette pal = SymList->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
  SymList->setPalette(pal);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(top);
  layout->addWidget(SymList);

  if (QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  connect(BrowseBut, &QPushButton::clicked, this, &BrowserForm::browse);
  connect(BackBut, &QPushButton::clicked, this, &BrowserForm::back);
  // Home has no action.
  connect(SymList, &QTreeWidget::itemDoubleClicked, this, &BrowserForm::browse);
  connect(FilterEdit, &QLineEdit::textChanged, this, &BrowserForm::applyFilter);
  // The activated signal comes only from the user's choice, so the setCurrentIndex() calls in
  // setView() do not lead back here.
  connect(ViewSelector, &QComboBox::activated, this, [this](int index) { setView(static_cast<View>(index)); });
  SymList->installEventFilter(this);
  FilterEdit->installEventFilter(this);
}

void BrowserForm::showTable(TSymbolTable *table) {
  RootTable = table;
  setView(UnitsView);
}

void BrowserForm::setScriptTable(TSymbolTable *table, const QString &reason) {
  ScriptTable = table;
  if (auto *model = qobject_cast<QStandardItemModel *>(ViewSelector->model())) {
    QStandardItem *item = model->item(ScriptView);
    item->setEnabled(table != nullptr);
    item->setToolTip(table ? QString() : reason);
  }
  // Without a table the script view would have nothing to list, so the window falls back to the
  // units.
  if (!table && CurrentView == ScriptView) setView(UnitsView);
}

bool BrowserForm::setView(View view) {
  if (view == ScriptView && !ScriptTable) {
    // The box may already show the refused choice; put it back to the view still listed.
    ViewSelector->setCurrentIndex(CurrentView);
    return false;
  }
  CurrentView = view;
  ViewSelector->setCurrentIndex(view);
  // The path belongs to the listing being left, and Back must not lead into it.
  History.clear();
  listSymbols(nullptr, nullptr);
  return true;
}

TSymbolTable *BrowserForm::topTable() const { return CurrentView == ScriptView ? ScriptTable : RootTable; }

// A null table means the top level of the current view; a null sym leaves the plain caption.
void BrowserForm::listSymbols(TSymbolTable *table, TSymbol *sym) {
  // The script view's top level shows what the script declares, without
  // the units it imports.
  const bool scriptTop = !table && CurrentView == ScriptView;
  if (!table) table = topTable();
  SymList->clearSelection();
  {
    // A new listing starts unfiltered.
    const QSignalBlocker quiet(FilterEdit);
    // Blocked signals keep applyFilter() from running over the old rows, which are about to be
    // deleted.
    FilterEdit->clear();
  }
  if (!sym)
    setWindowTitle(BaseCaption);
  else
    setWindowTitle(QString(BaseCaption) + " - " + Text(SymbolCaption(sym)));

  // One batch: no repaint per row.
  SymList->setUpdatesEnabled(false);
  SymList->clear();
  QList<QTreeWidgetItem *> items;
  for (const TSymbolRow &row : ListRows(table, sym)) {
    if (scriptTop && dynamic_cast<TUnitSymbol *>(row.Sym)) continue;
    auto *item = new QTreeWidgetItem({Text(row.Type), Text(row.Count), Text(row.Symbol)});
    item->setData(0, SymbolRole, QVariant::fromValue(static_cast<void *>(row.Sym)));
    items.append(item);
  }
  // The tree takes ownership of the items here, and the next clear() deletes them.
  SymList->addTopLevelItems(items);
  SymList->setUpdatesEnabled(true);
}

TSymbol *BrowserForm::selectedSymbol() const {
  QList<QTreeWidgetItem *> sel = SymList->selectedItems();
  if (sel.isEmpty()) return nullptr;
  return static_cast<TSymbol *>(sel.first()->data(0, SymbolRole).value<void *>());
}

void BrowserForm::browseInto(TSymbol *sym) {
  TSymbolTable *table = SubTable(sym);
  if (!table) return;
  // Pushed only when there is a sub-table, so back() can ask SubTable() again for a symbol taken
  // from History.
  History.push_back(sym);
  listSymbols(table, sym);
}

void BrowserForm::selectSymbol(TSymbol *sym) {
  SymList->clearSelection();
  for (int i = 0; i < SymList->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = SymList->topLevelItem(i);
    if (item->data(0, SymbolRole).value<void *>() == sym) {
      item->setSelected(true);
      SymList->setCurrentItem(item);
      SymList->scrollToItem(item);
      return;
    }
  }
}

void BrowserForm::browse() {
  TSymbol *sym = selectedSymbol();
  if (!sym) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), tr("No Symbol Selected"),
                    QMessageBox::Ok, this);
    box.exec();
    return;
  }
  browseInto(sym);
}

void BrowserForm::back() {
  if (History.empty()) return;
  // With History holding A then B, B is on show: B is popped, A is listed again and B's row is
  // selected in it. With only B, the top level is listed instead.
  TSymbol *last = History.back();
  History.pop_back();
  if (!History.empty()) {
    TSymbol *prev = History.back();
    listSymbols(SubTable(prev), prev);
  } else {
    listSymbols(nullptr, nullptr);
  }
  selectSymbol(last);
  SymList->setFocus();
}

void BrowserForm::applyFilter() {
  const QString text = FilterEdit->text().trimmed();
  QTreeWidgetItem *firstShown = nullptr;
  for (int i = 0; i < SymList->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = SymList->topLevelItem(i);
    const bool shown = text.isEmpty() || item->text(2).contains(text, Qt::CaseInsensitive);
    item->setHidden(!shown);
    // A hidden row must not stay selected, or browse() would step into something the user cannot
    // see.
    if (!shown) item->setSelected(false);
    if (shown && !firstShown) firstShown = item;
  }
  // While filtering, a row stays selected, so Enter browses into it.
  if (!text.isEmpty() && SymList->selectedItems().isEmpty() && firstShown) {
    firstShown->setSelected(true);
    SymList->setCurrentItem(firstShown);
  }
}

bool BrowserForm::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent *>(event)->key();
  // Enter is caught for both the list and the filter box; returning true stops the widget from
  // handling the key as well.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    browse();
    return true;
  }
  // Down leaves the filter box for the rows it narrowed.
  if (watched == FilterEdit && key == Qt::Key_Down) {
    SymList->setFocus();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
