// The Function Browser: a window that lists the symbols of a symbol table in
// three columns and steps into any symbol with members of its own (a unit's
// symbols, a class's or record's members, a function's parameters, the
// members of a variable's type) and back out again. Enter and a double click
// step into the selected row. A filter box narrows the rows shown as one
// types; a view selector switches between the units every script imports
// and the script's own symbols (its procedures, classes and globals), when
// the script has compiled.
#pragma once

#include <QWidget>
#include <vector>

class QComboBox;
class QLineEdit;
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
  // The table of the compiled script for the script view (its own symbols
  // are listed, not the units it imports); nullptr when the script did not
  // compile, with `reason` for the view's tool tip. Must outlive the window.
  void setScriptTable(TSymbolTable *table, const QString &reason = QString());

  enum View { UnitsView, ScriptView };
  // Lists the top level of a view; false when it has no table.
  bool setView(View view);
  View view() const { return CurrentView; }
  // Steps into the symbol when it has entries one level down.
  void browseInto(TSymbol *sym);
  // Selects the row of `sym`, if it is listed.
  void selectSymbol(TSymbol *sym);

  QTreeWidget *symbolList() const { return SymList; }
  QPushButton *browseButton() const { return BrowseBut; }
  QPushButton *backButton() const { return BackBut; }
  QPushButton *homeButton() const { return HomeBut; }
  QLineEdit *filterEdit() const { return FilterEdit; }
  QComboBox *viewSelector() const { return ViewSelector; }
  // The symbol of the selected row, or nullptr.
  TSymbol *selectedSymbol() const;

public slots:
  void browse();
  void back();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void listSymbols(TSymbolTable *table, TSymbol *sym);
  void applyFilter();
  TSymbolTable *topTable() const;

  QPushButton *BrowseBut;
  QPushButton *BackBut;
  QPushButton *HomeBut;
  QTreeWidget *SymList;
  QLineEdit *FilterEdit;
  QComboBox *ViewSelector;
  TSymbolTable *RootTable = nullptr;
  TSymbolTable *ScriptTable = nullptr;
  View CurrentView = UnitsView;
  std::vector<TSymbol *> History;  // the last one is the symbol being shown
};
