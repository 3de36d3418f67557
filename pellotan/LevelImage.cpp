/*
 * Paints the two level pictures and turns mouse events on a label into a click. Each picture is
 * drawn once into its own pixmap, and labels then show copies given through SetPicture, which
 * counts the calls. The press only claims the left button; the release decides.
 */
#include "LevelImage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <qdrawutil.h>

QPixmap DrawLevelPicture(bool high) {
    QPixmap picture(PictureSize, PictureSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);

    // The raised square: light top and left edges, dark bottom and right.
    const QColor face(192, 192, 192);
    const QPalette shades(face);
    const QBrush fill(face);
    qDrawWinPanel(&painter, 0, 0, PictureSize, PictureSize, shades, false, &fill);

    // Turned on only after the panel is drawn, so its straight edges stay sharp.
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPointF centre(PictureSize / 2.0, PictureSize / 2.0);
    if (high) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 0, 0));
        painter.drawRect(QRectF(centre.x() - 7, centre.y() - 2, 14, 4));
        painter.drawRect(QRectF(centre.x() - 2, centre.y() - 7, 4, 14));
    } else {
        painter.setPen(QPen(QColor(0, 0, 0), 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, 6.5, 6.5);
    }
    return picture;
}

TLevelImage::TLevelImage(int tag, QWidget* parent) : QLabel(parent), FTag(tag) {
    setObjectName(QStringLiteral("LevelImage%1").arg(tag));
}

void TLevelImage::SetPicture(const QPixmap& picture) {
    setPixmap(picture);
    ++FPictureCount;
}

void TLevelImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void TLevelImage::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the label that got the press even if the pointer has left it, so the
    // rectangle test drops a press that was dragged off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        emit clicked();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}
