// The panes of a paused run: the call stack, and the variables of the frame
// chosen in it as a tree (parameters, locals and globals, records, arrays and
// objects expandable into their members). Both read the run through its
// debug session, only while it is paused; the members of an entry are read
// when it is first expanded.
#pragma once

#include <QListWidget>
#include <QTreeWidget>
#include <memory>

class TDebugSession;

class CallStackView : public QListWidget {
  Q_OBJECT

public:
  // Line and column of a frame's row.
  static constexpr int LineRole = Qt::UserRole;
  static constexpr int ColumnRole = Qt::UserRole + 1;
  static constexpr int FileRole = Qt::UserRole + 2;

  explicit CallStackView(QWidget *parent = nullptr);
  // Lists the frames of the paused run (innermost first) and selects the
  // first; empty without a session.
  void showStack(TDebugSession *session);

signals:
  // A frame was chosen: its index, 0 for the innermost.
  void frameActivated(int frame, const QString &file, int line, int column);
};

class VariablesView : public QTreeWidget {
  Q_OBJECT

public:
  // The reference to an entry's members (0: none).
  static constexpr int RefRole = Qt::UserRole;

  explicit VariablesView(QWidget *parent = nullptr);
  // Shows the scopes of one frame of the paused run; empty without a session.
  void showFrame(TDebugSession *session, int frame);
  // The row of a name path such as {"Globals", "p", "x"}, expanding on the
  // way; nullptr when there is none.
  QTreeWidgetItem *findPath(const QStringList &path);

private:
  void fillChildren(QTreeWidgetItem *item);
  TDebugSession *Session = nullptr;
};
