/*
 * Maps the views' symbol names to code points of the bundled icon font and turns them into text,
 * fonts and tinted pixmaps. The name table is built into a hash on first use. The font is
 * registered from resources on the first fontFamily call, and font() and pixmap() both rely on
 * that family. An unknown name yields empty text, and a pixmap with nothing drawn.
 */
#include "ui/Icon.h"

#include "platform/Logging.h"

#include <QFontDatabase>
#include <QHash>
#include <QPainter>

#include <cmath>

OSTREVANE_LOGGING_CATEGORY(lcIcons, "Icons")

static void initUiFontResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this helper sits outside ostrevane.
    Q_INIT_RESOURCE(ui_fonts);
}

namespace ostrevane {
namespace {

// One row of the symbol table: a Latin-1 name and its code point in the icon font.
struct Entry {
    const char* name;
    char32_t codepoint;
};

// Symbol name -> Material Icons code point (codepoints from the font's scss variables).
constexpr Entry kSymbols[] = {
    {"arrow.clockwise", 0xe5d5},          // refresh
    {"arrow.down.circle", 0xf181},        // arrow_circle_down
    {"arrow.right", 0xe5c8},              // arrow_forward
    {"arrow.triangle.2.circlepath", 0xe627}, // sync
    {"arrow.up.circle.fill", 0xf182},     // arrow_circle_up
    {"arrow.up.right.square", 0xe89e},    // open_in_new
    {"arrow.uturn.left", 0xe166},         // undo
    {"checkmark", 0xe5ca},                // check
    {"checkmark.circle.fill", 0xe86c},    // check_circle
    {"checkmark.seal.fill", 0xef76},      // verified
    {"chevron.down", 0xe5cf},             // expand_more
    {"chevron.left", 0xe5cb},             // chevron_left
    {"chevron.right", 0xe5cc},            // chevron_right
    {"chevron.up", 0xe5ce},               // expand_less
    {"circle", 0xe836},                   // radio_button_unchecked
    {"circle.fill", 0xe061},              // fiber_manual_record
    {"clock.arrow.circlepath", 0xe889},   // history
    {"doc.on.doc", 0xe14d},               // content_copy
    {"doc.richtext", 0xe415},             // picture_as_pdf
    {"doc.text", 0xe873},                 // description
    {"doc.text.fill", 0xe873},            // description
    {"doc.text.magnifyingglass", 0xe880}, // find_in_page
    {"ear.fill", 0xe023},                 // hearing
    {"eraser", 0xe664},                   // auto_fix_normal
    {"exclamationmark.triangle.fill", 0xe002}, // warning
    {"eye.fill", 0xe8f4},                 // visibility
    {"eye.slash.fill", 0xe8f5},           // visibility_off
    {"folder", 0xe2c7},                   // folder
    {"hourglass", 0xe88b},                // hourglass_empty
    {"globe.europe.africa.fill", 0xe80b}, // public
    {"hourglass", 0xe88b},                // hourglass_empty
    {"icloud.and.arrow.down", 0xe2c0},    // cloud_download
    {"info.circle", 0xe88f},              // info_outline
    {"key.fill", 0xe0da},                 // vpn_key
    {"lightbulb.fill", 0xe0f0},           // lightbulb
    {"lightbulb.max.fill", 0xe79a},       // tips_and_updates
    {"lock.fill", 0xe897},                // lock
    {"lock.shield.fill", 0xe32a},         // security
    {"magnifyingglass", 0xe8b6},          // search
    {"mic.circle.fill", 0xe029},          // mic
    {"mic.fill", 0xe029},                 // mic
    {"mic.slash.fill", 0xe02b},           // mic_off
    {"paperclip", 0xe226},                // attach_file
    {"pin", 0xf10d},                      // push_pin
    {"pin.fill", 0xf10d},                 // push_pin
    {"play.fill", 0xe037},                // play_arrow
    {"plus.circle", 0xe148},              // add_circle_outline
    {"power", 0xe8ac},                    // power_settings_new
    {"questionmark.bubble.fill", 0xe0c6}, // live_help
    {"quote.bubble.fill", 0xe244},        // format_quote
    {"rectangle", 0xe30c},                // desktop_windows
    {"rectangle.on.rectangle", 0xe3e0},   // filter_none
    {"rectangle.slash", 0xe99d},          // desktop_access_disabled
    {"slider.horizontal.3", 0xe429},      // tune
    {"sparkles", 0xe65f},                 // auto_awesome
    {"speaker.slash", 0xe04f},            // volume_off
    {"speaker.slash.fill", 0xe04f},       // volume_off
    {"speaker.wave.2.fill", 0xe050},      // volume_up
    {"stop.fill", 0xe047},                // stop
    {"trash", 0xe872},                    // delete
    {"wand.and.sparkles", 0xe663},        // auto_fix_high
    {"waveform", 0xe1b8},                 // graphic_eq
    {"waveform.and.mic", 0xe8c8},         // settings_voice
    {"waveform.circle", 0xe1b8},          // graphic_eq
    {"xmark", 0xe5cd},                    // close
    {"xmark.circle.fill", 0xe5c9},        // cancel
    {"xmark.octagon.fill", 0xe99a},       // dangerous
};

// Built once, on the first call, as a function-local static whose initialisation C++ makes
// thread-safe; later calls only look up.
const QHash<QString, char32_t>& table()
{
    static const QHash<QString, char32_t> symbols = [] {
        QHash<QString, char32_t> map;
        for (const Entry& entry : kSymbols)
            map.insert(QString::fromLatin1(entry.name), entry.codepoint);
        return map;
    }();
    return symbols;
}

} // namespace

// Names are read from the array in table order, not from the hash, whose order is unspecified.
QStringList Icon::names()
{
    QStringList result;
    for (const Entry& entry : kSymbols)
        result << QString::fromLatin1(entry.name);
    return result;
}

std::optional<char32_t> Icon::codepoint(const QString& name)
{
    const auto it = table().constFind(name);
    if (it == table().constEnd())
        return std::nullopt;
    return *it;
}

QString Icon::text(const QString& name)
{
    const auto point = codepoint(name);
    if (!point)
        return {};
    // One UCS-4 code point becomes one or two UTF-16 units, depending on whether it lies above the
    // 16-bit range.
    return QString::fromUcs4(&*point, 1);
}

QString Icon::fontFamily()
{
    // Registered once; later calls return the cached family without touching the font database.
    static const QString family = [] {
        initUiFontResources();
        // addApplicationFont returns -1 on failure, and applicationFontFamilies then gives an
        // empty list.
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/ostrevane/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qCWarning(lcIcons) << "the bundled icon font could not be loaded; symbols are not drawn";
            // A family name is still returned so callers can build a font; the warning records the
            // failed load.
            return QStringLiteral("Material Icons");
        }
        return families.first();
    }();
    return family;
}

QFont Icon::font(qreal pixelSize)
{
    QFont font(fontFamily());
    // Without merging, Qt takes no glyphs from other fonts for this font's text.
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Whole sizes become pixel sizes of at least 1. Fractional ones become point sizes at 0.75
    // point per pixel, as in Fonts::setPixelSize.
    if (std::abs(pixelSize - std::round(pixelSize)) < 1e-6)
        font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    else
        font.setPointSizeF(pixelSize * 0.75);
    return font;
}

QPixmap Icon::pixmap(const QString& name, qreal pixelSize, const QColor& color, qreal devicePixelRatio)
{
    // The backing store is in device pixels: 16 px at a ratio of 1.5 gives a 24-pixel square.
    const int side = std::max(1, int(std::ceil(pixelSize * devicePixelRatio)));
    QPixmap result(side, side);
    // With the ratio set, the painter works in logical pixels, so the glyph is drawn into a
    // pixelSize square.
    result.setDevicePixelRatio(devicePixelRatio);
    // Filled before the name check, so an unknown name still yields a clear pixmap and not
    // undefined pixels.
    result.fill(Qt::transparent);
    const QString glyph = text(name);
    if (glyph.isEmpty())
        return result;
    QPainter painter(&result);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(pixelSize));
    painter.setPen(color);
    painter.drawText(QRectF(0, 0, pixelSize, pixelSize), Qt::AlignCenter, glyph);
    return result;
}

} // namespace ostrevane
