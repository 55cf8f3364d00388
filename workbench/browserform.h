// The Function Browser: a window that lists the symbols of a symbol table in
// three columns and steps into any symbol with members of its own (a unit's
// symbols, a class's or record's members, a function's parameters, the
// members of a variable's type) and back out again.
#pragma once

#include <QWidget>
#include <vector>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TSymbol;
class TSymbolTable;

class BrowserForm : public QWidget {
  Q_OBJECT

public:
  explicit BrowserForm(QWidget *parent = nullptr);

  // Shows the top level of `table`. The table must outlive the window.
  void showTable(TSymbolTable *table);
  // Steps into the symbol when it has entries one level down.
  void browseInto(TSymbol *sym);
  // Selects the row of `sym`, if it is listed.
  void selectSymbol(TSymbol *sym);

  QTreeWidget *symbolList() const { return SymList; }
  QPushButton *browseButton() const { return BrowseBut; }
  QPushButton *backButton() const { return BackBut; }
  QPushButton *homeButton() const { return HomeBut; }
  // The symbol of the selected row, or nullptr.
  TSymbol *selectedSymbol() const;

public slots:
  void browse();
  void back();

private:
  void listSymbols(TSymbolTable *table, TSymbol *sym);

  QPushButton *BrowseBut;
  QPushButton *BackBut;
  QPushButton *HomeBut;
  QTreeWidget *SymList;
  TSymbolTable *RootTable = nullptr;
  std::vector<TSymbol *> History;  // the last one is the symbol being shown
};
