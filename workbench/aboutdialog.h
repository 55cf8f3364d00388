// The About box: a picture drawn by the program, one line of text and an OK
// button. It is created once, hidden, and shown modally on request.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class AboutDialog : public QDialog {
  Q_OBJECT

public:
  explicit AboutDialog(QWidget *parent = nullptr);

  // The 300 x 240 picture at the top left of the box.
  static QPixmap picture();

  QPushButton *okButton() const { return Button1; }
  QLabel *textLabel() const { return Label1; }

private:
  QLabel *Image1;
  QLabel *Label1;
  QPushButton *Button1;
};
