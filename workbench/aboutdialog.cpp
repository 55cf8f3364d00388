/*
 * Paints a landscape with QPainter and lays it under a label and an OK button in a fixed-size
 * dialog. The constructor calls picture() once and hands the pixmap to a label that fills the box;
 * the other widgets sit on top at fixed pixel positions, without a layout. Drawing coordinates,
 * widget positions and the two size constants therefore have to change together.
 */
#include "aboutdialog.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

constexpr int PictureWidth = 300;
constexpr int PictureHeight = 240;

}  // namespace

QPixmap AboutDialog::picture() {
  // A new pixmap holds undefined pixels; the sky fill below covers all of it before anything else
  // is drawn.
  QPixmap pix(PictureWidth, PictureHeight);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 0, PictureHeight);
  sky.setColorAt(0.0, QColor(24, 44, 92));
  sky.setColorAt(1.0, QColor(96, 148, 204));
  p.fillRect(pix.rect(), sky);

  // Rolling hills: a landscape to travel through.
  QPainterPath far;
  far.moveTo(0, 170);
  far.cubicTo(70, 130, 140, 190, 210, 150);
  far.cubicTo(250, 130, 280, 140, 300, 150);
  far.lineTo(300, 240);
  far.lineTo(0, 240);
  far.closeSubpath();
  p.fillPath(far, QColor(52, 98, 80));
  QPainterPath near;
  near.moveTo(0, 210);
  near.cubicTo(90, 180, 160, 230, 300, 196);
  near.lineTo(300, 240);
  near.lineTo(0, 240);
  near.closeSubpath();
  p.fillPath(near, QColor(34, 70, 56));

  // A winding road into the distance.
  QPainterPath road;
  road.moveTo(40, 240);
  road.cubicTo(90, 205, 40, 180, 120, 160);
  p.setPen(QPen(QColor(230, 214, 160), 5, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(road);

  // Stars.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 200));
  const QPoint stars[] = {{22, 18}, {64, 40}, {110, 14}, {168, 30}, {214, 12}, {262, 44}, {284, 20}, {140, 56}};
  for (const QPoint &s : stars) p.drawEllipse(s, 1, 1);

  // The name.
  QFont title = p.font();
  // A size in pixels keeps the name in scale with the picture, where one in points would vary with
  // the resolution.
  title.setPixelSize(40);
  title.setBold(true);
  p.setFont(title);
  p.setPen(QColor(250, 236, 190));
  p.drawText(QRect(16, 18, 200, 56), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tarvel"));
  return pix;
}

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent) {
  setWindowTitle(tr("About..."));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  // Siblings stack in the order they are created, so the picture comes first and stays behind the
  // text and the button.
  Image1 = new QLabel(this);
  Image1->setPixmap(picture());
  Image1->setGeometry(0, 0, PictureWidth, PictureHeight);

  Label1 = new QLabel(tr("Version 1.0"), this);
  Label1->setObjectName("Label1");
  QPalette pal = Label1->palette();
  pal.setColor(QPalette::WindowText, QColor(250, 236, 190));
  Label1->setPalette(pal);
  Label1->move(152, 80);
  Label1->adjustSize();

  Button1 = new QPushButton(tr("OK"), this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(192, 128, 75, 25);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  // Sized to its contents: the picture.
  setFixedSize(PictureWidth, PictureHeight);
}
