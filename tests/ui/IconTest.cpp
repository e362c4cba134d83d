/*
 * Checks the bundled icon font and the symbol-name table that maps names to codepoints. Every
 * listed name must have a real glyph that renders tinted pixels. Unknown names must yield no
 * codepoint, no text and a blank pixmap. Pixmaps scale with size and device pixel ratio, and the
 * licence files sit beside the font in the resources. SymbolLabel draws with its own colour, or
 * with the palette's window text when that colour is empty.
 */
#include "ui/Icon.h"
#include "ui/SymbolLabel.h"

#include "tests/support/QStringPrinter.h"

#include <QFile>
#include <QImage>
#include <QRawFont>

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

// Counts pixels whose alpha is above 128. When sample is given, it receives the colour of the last
// such pixel, which lets a test check the tint with one call.
int inkPixels(const QImage& image, QColor* sample = nullptr)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.alpha() > 128) {
                ++count;
                if (sample)
                    *sample = c;
            }
    return count;
}

} // namespace

TEST(Icon, EveryNameOfTheTableHasAGlyphInTheBundledFont)
{
    // The raw font gives direct access to the glyph table, so each codepoint can be checked
    // independently of widget rendering.
    const QRawFont raw = QRawFont::fromFont(Icon::font(24));
    ASSERT_TRUE(raw.isValid());
    ASSERT_TRUE(raw.familyName().contains(QStringLiteral("Material"))) << raw.familyName().toStdString();
    const QStringList names = Icon::names();
    EXPECT_GE(names.size(), 45);
    for (const QString& name : names) {
        const auto point = Icon::codepoint(name);
        ASSERT_TRUE(point.has_value()) << name.toStdString();
        EXPECT_TRUE(raw.supportsCharacter(*point)) << name.toStdString();
        const QList<quint32> glyphs = raw.glyphIndexesForString(Icon::text(name));
        // Each name must map to exactly one glyph, and that glyph must not be index 0, which fonts
        // use for a missing glyph.
        ASSERT_EQ(glyphs.size(), 1) << name.toStdString();
        EXPECT_NE(glyphs.first(), 0u) << name.toStdString();

        const QImage image = Icon::pixmap(name, 20, QColor(255, 0, 0)).toImage();
        QColor ink;
        EXPECT_GT(inkPixels(image, &ink), 10) << name.toStdString() << " draws nothing";
        // The last ink pixel must carry the requested red exactly, so the glyph is tinted rather
        // than drawn in its own colour.
        EXPECT_EQ(ink.rgb(), QColor(255, 0, 0).rgb()) << name.toStdString() << " is not tinted";
    }
}

TEST(Icon, UnknownNamesDrawNothing)
{
    EXPECT_FALSE(Icon::codepoint(QStringLiteral("no.such.symbol")).has_value());
    EXPECT_TRUE(Icon::text(QStringLiteral("no.such.symbol")).isEmpty());
    // An unknown name must render no pixel above the ink threshold.
    EXPECT_EQ(inkPixels(Icon::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::white).toImage()), 0);
}

TEST(Icon, PixmapsScaleWithSizeAndDevicePixelRatio)
{
    const QPixmap small = Icon::pixmap(QStringLiteral("pin.fill"), 12, Qt::white);
    const QPixmap large = Icon::pixmap(QStringLiteral("pin.fill"), 12, Qt::white, 2.0);
    EXPECT_EQ(small.size(), QSize(12, 12));
    EXPECT_EQ(large.size(), QSize(24, 24));
    // At ratio 2 the pixmap has 24 × 24 device pixels, four times the area. More than twice the
    // ink is a loose lower bound on that growth.
    EXPECT_GT(inkPixels(large.toImage()), 2 * inkPixels(small.toImage()));
}

TEST(Icon, LicenceNoticeIsBundledBesideTheFont)
{
    Icon::fontFamily(); // registers the resources
    QFile notice(QStringLiteral(":/ostrevane/fonts/MaterialIcons-LICENSE-Apache-2.0.txt"));
    ASSERT_TRUE(notice.open(QIODevice::ReadOnly));
    EXPECT_TRUE(notice.readAll().contains("Apache License"));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/ostrevane/fonts/MaterialIcons-NOTICE.txt")));
}

TEST(SymbolLabel, DrawsInItsColourOrTheWindowText)
{
    SymbolLabel label(QStringLiteral("mic.fill"), 16, QColor(0, 255, 0));
    EXPECT_EQ(label.sizeHint(), QSize(16, 16));
    QColor ink;
    EXPECT_GT(inkPixels(label.grab().toImage(), &ink), 10);
    EXPECT_EQ(ink.rgb(), QColor(0, 255, 0).rgb());
    // Clearing the colour makes the label fall back to the palette's WindowText, which is set to
    // blue next.
    label.setColor({});
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label.setPalette(palette);
    inkPixels(label.grab().toImage(), &ink);
    EXPECT_EQ(ink.rgb(), QColor(0, 0, 255).rgb());
}
