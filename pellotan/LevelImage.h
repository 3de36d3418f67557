// The level pictures of the digital lines: the control that shows one line's
// level and reports a click, and the two pictures it shows.
#pragma once

#include <QLabel>
#include <QPixmap>

// The picture of a line at 0 (a black ring) or at 1 (a red plus), each on a
// grey raised square of PictureSize x PictureSize pixels.
inline constexpr int PictureSize = 24;
QPixmap DrawLevelPicture(bool high);

// A picture control with a Tag that emits clicked() on a left click (press
// and release inside it).
class TLevelImage final : public QLabel {
    Q_OBJECT
public:
    TLevelImage(int tag, QWidget* parent);

    int Tag() const { return FTag; }

    // Shows a copy of the picture.
    void SetPicture(const QPixmap& picture);
    // How many times a picture was given, for checking the redraws.
    int PictureCount() const { return FPictureCount; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int FTag;
    int FPictureCount = 0;
};
