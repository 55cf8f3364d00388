// The colours of the script editor, the message pane and the output pane,
// derived from a palette so that light and dark desktop themes both read
// well: token colours are chosen by the lightness of the palette's base
// colour, line and match backgrounds are blended from its own colours.
#pragma once

#include <QColor>

class QPalette;

struct EditorColours {
  QColor Keyword;
  QColor String;
  QColor Number;
  QColor Comment;
  QColor Switch;
  QColor CurrentLine;   // background of the line with the cursor
  QColor MarkedLine;    // background of a line a message points at
  QColor Match;         // background of a bracket or begin/end pair
  QColor Mismatch;      // background of a bracket without its partner
  QColor ErrorText;     // an error in the message pane
  QColor WarningText;   // a warning in the message pane
  QColor Muted;         // remarks such as the dropped-output line
  QColor Breakpoint;    // the dot of a breakpoint in the gutter
  QColor ExecutionLine; // background of the line a paused run stands at

  static EditorColours fromPalette(const QPalette &palette);
  static bool isDark(const QPalette &palette);
};

// `a` moved towards `b` by `amount` (0: a, 1: b).
QColor Blend(const QColor &a, const QColor &b, double amount);
