#include "browserform.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "kiv2Symbols.h"
#include "symbolview.h"

namespace {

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
  auto *top = new QHBoxLayout;
  top->setContentsMargins(7, 7, 7, 6);
  top->addWidget(BrowseBut);
  top->addWidget(BackBut);
  top->addWidget(HomeBut);
  top->addStretch();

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
}

void BrowserForm::showTable(TSymbolTable *table) {
  RootTable = table;
  History.clear();
  listSymbols(nullptr, nullptr);
}

void BrowserForm::listSymbols(TSymbolTable *table, TSymbol *sym) {
  if (!table) table = RootTable;
  SymList->clearSelection();
  if (!sym)
    setWindowTitle(BaseCaption);
  else
    setWindowTitle(QString(BaseCaption) + " - " + Text(SymbolCaption(sym)));

  // One batch: no repaint per row.
  SymList->setUpdatesEnabled(false);
  SymList->clear();
  QList<QTreeWidgetItem *> items;
  for (const TSymbolRow &row : ListRows(table, sym)) {
    auto *item = new QTreeWidgetItem({Text(row.Type), Text(row.Count), Text(row.Symbol)});
    item->setData(0, SymbolRole, QVariant::fromValue(static_cast<void *>(row.Sym)));
    items.append(item);
  }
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
