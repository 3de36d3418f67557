// The two level pictures and the picture control that reports clicks.
#include "LevelImage.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Pure white and light grey fail here although their red is above 200, because green and blue must
// also stay below 60.
bool IsRed(QColor c) {
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}
bool IsBlack(QColor c) {
    return c.red() < 60 && c.green() < 60 && c.blue() < 60;
}
// The three channels must be exactly equal, with red from 151 to 229, so neither the black of the
// ring nor pure white passes.
bool IsGrey(QColor c) {
    return c.red() == c.green() && c.green() == c.blue() && c.red() > 150 && c.red() < 230;
}

// Counts the pixels inside the square's raised edge that pass the test.
int CountInside(const QImage& image, bool (*test)(QColor)) {
    int count = 0;
    // Two pixels are skipped on each side, since the dark shade of the edge could otherwise count
    // as black. In a picture of 24 pixels x and y run from 2 to 21, which makes 400 pixels.
    for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 2; x < image.width() - 2; ++x) {
            count += test(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

TEST(PellotanLevelPicture, BothAreGreyRaisedSquaresOf24Pixels) {
    for (const bool high : {false, true}) {
        SCOPED_TRACE(high);
        const QImage image = DrawLevelPicture(high).toImage();
        // This has to stop the test on failure, because the corner lookups below are only valid
        // for an image of this size.
        ASSERT_EQ(image.size(), QSize(PictureSize, PictureSize));
        EXPECT_TRUE(image.hasAlphaChannel() || image.depth() == 32);
        // Raised: lit from the top left, shaded at the bottom right.
        const QColor topLeft = image.pixelColor(0, 0);
        const QColor bottomRight = image.pixelColor(PictureSize - 1, PictureSize - 1);
        EXPECT_GT(topLeft.lightness(), 200);
        EXPECT_LT(bottomRight.lightness(), 100);
        EXPECT_TRUE(IsGrey(image.pixelColor(3, 3)));
        EXPECT_TRUE(IsGrey(image.pixelColor(PictureSize - 4, PictureSize - 4)));
    }
}

TEST(PellotanLevelPicture, LowIsABlackRing) {
    const QImage image = DrawLevelPicture(false).toImage();
    // The centre is what tells a ring from a filled disc.
    EXPECT_TRUE(IsGrey(image.pixelColor(12, 12))) << "the ring is hollow";
    for (const QPoint onRing : {QPoint(18, 12), QPoint(5, 12), QPoint(12, 5), QPoint(12, 18)}) {
        EXPECT_TRUE(IsBlack(image.pixelColor(onRing))) << onRing.x() << "," << onRing.y();
    }
    EXPECT_EQ(CountInside(image, IsRed), 0);
}

TEST(PellotanLevelPicture, HighIsARedPlus) {
    const QImage image = DrawLevelPicture(true).toImage();
    for (const QPoint onPlus :
         {QPoint(12, 12), QPoint(6, 12), QPoint(17, 12), QPoint(12, 6), QPoint(12, 17)}) {
        EXPECT_TRUE(IsRed(image.pixelColor(onPlus))) << onPlus.x() << "," << onPlus.y();
    }
    // This point lies inside the square that the arms span, 6 to 17 both ways, so a filled red
    // square would fail here.
    EXPECT_TRUE(IsGrey(image.pixelColor(7, 7))) << "between the arms";
    EXPECT_EQ(CountInside(image, IsBlack), 0);
}

TEST(PellotanLevelImage, ALeftClickInsideIsAClick) {
    QWidget parent;
    TLevelImage image(9, &parent);
    image.resize(PictureSize, PictureSize);
    parent.show();
    EXPECT_EQ(image.Tag(), 9);
    EXPECT_EQ(image.objectName(), "LevelImage9");

    QSignalSpy clicks(&image, &TLevelImage::clicked);
    QTest::mouseClick(&image, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(clicks.count(), 1);
    QTest::mouseClick(&image, Qt::RightButton, {}, QPoint(12, 12));
    EXPECT_EQ(clicks.count(), 1) << "a right click is no click";
    QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(12, 12));
    // At 24 pixels wide, x = 40 is beyond the right edge, so the press was inside and the release
    // is not.
    QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(40, 12));
    EXPECT_EQ(clicks.count(), 1) << "released outside: no click";
}

TEST(PellotanLevelImage, CountsThePicturesItIsGiven) {
    TLevelImage image(0, nullptr);
    const QPixmap low = DrawLevelPicture(false);
    EXPECT_EQ(image.PictureCount(), 0);
    EXPECT_TRUE(image.pixmap().isNull()) << "no picture until the first tick";
    image.SetPicture(low);
    // Giving the same pixmap again still counts, so the counter tells calls, not changes.
    image.SetPicture(low);
    EXPECT_EQ(image.PictureCount(), 2);
    // Equal cache keys show that the control holds the very pixmap it was given, without comparing
    // pixels.
    EXPECT_EQ(image.pixmap().cacheKey(), low.cacheKey());
}

} // namespace
