/*
 * Turns a palette into a full set of editor colours. The lightness of the base colour picks one of
 * two fixed sets for text and breakpoint dots, while line and match backgrounds are mixed from the
 * base itself. The result keeps no link to the palette, so a theme change needs a new call of
 * fromPalette.
 */
#include "editorcolours.h"

#include <QPalette>

QColor Blend(const QColor &a, const QColor &b, double amount) {
  auto mix = [amount](int x, int y) { return static_cast<int>(x + (y - x) * amount + 0.5); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

bool EditorColours::isDark(const QPalette &palette) { return palette.color(QPalette::Base).lightness() < 128; }

EditorColours EditorColours::fromPalette(const QPalette &palette) {
  const QColor base = palette.color(QPalette::Base);
  const QColor text = palette.color(QPalette::Text);
  const QColor highlight = palette.color(QPalette::Highlight);
  const bool dark = isDark(palette);

  EditorColours c;
  // Token hues stay the same on both themes; their lightness follows the
  // background so that each keeps its contrast.
  if (dark) {
    c.Keyword = QColor(130, 170, 255);
    c.String = QColor(240, 150, 120);
    c.Number = QColor(120, 215, 215);
    c.Comment = QColor(130, 190, 130);
    c.Switch = QColor(215, 160, 255);
    c.ErrorText = QColor(255, 120, 120);
    c.WarningText = QColor(235, 190, 90);
  } else {
    c.Keyword = QColor(0, 0, 160);
    c.String = QColor(160, 32, 32);
    c.Number = QColor(0, 120, 120);
    c.Comment = QColor(0, 128, 0);
    c.Switch = QColor(128, 0, 128);
    c.ErrorText = QColor(176, 0, 32);
    c.WarningText = QColor(138, 90, 0);
  }
  c.CurrentLine = Blend(base, highlight, dark ? 0.22 : 0.10);
  c.MarkedLine = Blend(base, QColor(230, 40, 40), dark ? 0.35 : 0.20);
  c.Match = Blend(base, highlight, dark ? 0.55 : 0.35);
  c.Mismatch = Blend(base, QColor(230, 40, 40), dark ? 0.60 : 0.40);
  c.Muted = Blend(base, text, 0.55);
  c.Breakpoint = dark ? QColor(240, 80, 80) : QColor(200, 30, 30);
  c.ExecutionLine = Blend(base, QColor(250, 200, 40), dark ? 0.40 : 0.45);
  return c;
}
