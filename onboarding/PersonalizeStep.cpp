/*
 * Builds the defaults page: a gradient symbol, a title, and a card with the suggestion pace,
 * summary language and live translation controls. Each control is handed to a Bindings helper
 * together with an AppSettings getter, setter and change signal, so the page stores only its
 * widgets, not the choices. The pace description and the visibility of the target-language section
 * follow the settings' change signals rather than the controls directly. The local helpers give
 * the page's headings, notes, language menus and sections one style.
 */
#include "onboarding/PersonalizeStep.h"

#include "core/AppSettings.h"
#include "engine/cues/SuggestionPace.h"
#include "ui/Bindings.h"
#include "ui/ChoiceTexts.h"
#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SegmentedControl.h"
#include "ui/Theme.h"
#include "ui/ToggleSwitch.h"
#include "ui/WheelSafeComboBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QtMath>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

// The page's symbol, filled with the brand gradient.
class GradientSymbol final : public QWidget {
public:
    GradientSymbol(const QString& name, qreal pixelSize, QWidget* parent)
        : QWidget(parent), m_name(name), m_pixelSize(pixelSize)
    {
        // Square, its side rounded up, so a fractional size such as 52 × kSymbolScale is never
        // clipped.
        setFixedSize(qCeil(pixelSize), qCeil(pixelSize));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The glyph is rendered white at the screen's pixel ratio and then recoloured, so the
        // gradient fills only the glyph's shape.
        QPixmap glyph = Icon::pixmap(m_name, m_pixelSize, Qt::white, devicePixelRatioF());
        {
            // SourceIn keeps the glyph's alpha and takes its colour from the gradient; this
            // painter sits in its own scope so it has finished before the pixmap is drawn onto the
            // widget.
            QPainter tint(&glyph);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            // The gradient is laid over the glyph's own rectangle, so it spans the symbol rather
            // than the whole widget.
            tint.fillRect(QRectF(QPointF(0, 0), glyph.deviceIndependentSize()),
                          Theme::brandGradient(QRectF(QPointF(0, 0), glyph.deviceIndependentSize())));
        }
        QPainter(this).drawPixmap(0, 0, glyph);
    }

private:
    QString m_name;
    qreal m_pixelSize;
};

QLabel* heading(const QString& text, QWidget* parent)
{
    return new PlainLabel(text, Fonts::make(13, Fonts::Semibold), Qt::white, parent);
}

// A language menu drawn for the dark page whatever the desktop's style: closed, a faint white box with a
// hairline, the name in white and a chevron (a style's own button look reads as a light grey box on the
// gradient); opened, a list as dark as the page. The list is a window of its own, which takes no colours
// from the page it opens over (the style hands it a menu's colours on every opening), so the list itself
// carries the dark palette.
class LanguageMenu final : public WheelSafeComboBox {
public:
    static constexpr qreal kRadius = 6;
    static constexpr qreal kChevronPx = 14;

    explicit LanguageMenu(QWidget* parent) : WheelSafeComboBox(parent)
    {
        DarkPalette::apply(view());
        setFont(Fonts::make(12));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the hairline on whole pixels so it is not smeared across
        // two rows.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // The edge takes the palette's highlight while the menu has focus, so keyboard focus shows
        // on a box the style does not draw.
        const QColor edge = hasFocus() ? palette().color(QPalette::Highlight) : Theme::white(0.14);
        Painting::roundedRect(painter, box, kRadius, Theme::white(isEnabled() ? 0.08 : 0.04), edge);
        const qreal inset = 8;
        const QRectF chevron(box.right() - inset - kChevronPx, box.center().y() - kChevronPx / 2, kChevronPx,
                             kChevronPx);
        painter.setPen(Theme::white(isEnabled() ? 0.9 : 0.4));
        painter.setFont(font());
        // The name runs from 8 in at the left to 4 before the chevron and is elided to that width.
        // In a 200-wide menu the box runs from 0.5 to 199.5, so the chevron starts at 177.5 and
        // the text box is 165 wide; a longer name ends in an ellipsis instead of running under the
        // chevron.
        const QRectF textBox(box.left() + inset, box.top(), chevron.left() - 4 - box.left() - inset, box.height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font()).elidedText(currentText(), Qt::ElideRight, int(textBox.width())));
        painter.setPen(Theme::white(isEnabled() ? 0.6 : 0.3));
        painter.setFont(Icon::font(kChevronPx));
        painter.drawText(chevron, Qt::AlignCenter, Icon::text(QStringLiteral("chevron.down")));
    }
};

// Returned as a plain QComboBox, the type the constructor stores and hands to Bindings::comboBox.
QComboBox* languageMenu(QWidget* parent)
{
    return new LanguageMenu(parent);
}

QLabel* note(const QString& text, qreal opacity, QWidget* parent)
{
    // Notes wrap so that long explanations fold within the page's fixed width; the opacity sets
    // how faint each note is.
    return new PlainLabel(text, Fonts::make(11), Theme::white(opacity), parent, {.wrap = true});
}

// Adds a fresh vertical layout to parentLayout and returns it, so items within a section share
// their own spacing while the card's 18 separates the sections.
QVBoxLayout* section(QVBoxLayout* parentLayout, int spacing)
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    parentLayout->addLayout(layout);
    return layout;
}

} // namespace

PersonalizeStep::PersonalizeStep(AppSettings& settings, const QStringList& languages, QWidget* parent)
    : QWidget(parent)
{
    // The flow is never narrower than this, so the page keeps one width and its texts wrap alike.
    setFixedWidth(kMaxWidthPx);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);
    auto* symbolRow = new QVBoxLayout;
    symbolRow->setContentsMargins(0, 0, 0, 4);
    symbolRow->addWidget(new GradientSymbol(QStringLiteral("slider.horizontal.3"), 52 * Theme::kSymbolScale, this), 0,
                         Qt::AlignHCenter);
    stack->addLayout(symbolRow);
    stack->addWidget(new PlainLabel(tr("Pick your defaults"), Fonts::make(24, Fonts::Bold, FontDesign::Rounded),
                                    Qt::white, this, {.alignment = Qt::AlignCenter}));
    stack->addWidget(new PlainLabel(tr("All of this is changeable later in Settings."), Fonts::make(12),
                                    Theme::white(0.55), this, {.alignment = Qt::AlignCenter}));

    auto* card = new RoundedPanel(12, Theme::white(0.05), {}, this);
    card->setObjectName(QStringLiteral("defaultsCard"));
    auto* cardStack = new QVBoxLayout(card);
    cardStack->setContentsMargins(22, 22, 22, 22);
    cardStack->setSpacing(18);
    stack->addWidget(card);

    // Pace.
    QVBoxLayout* pace = section(cardStack, 6);
    pace->addWidget(heading(tr("Suggestion pace"), card));
    pace->addWidget(note(tr("How aggressively Ostrevane pushes cues during a session."), 0.55, card));
    // Segments are added in kAllSuggestionPaces order, the same list given to Bindings::segments,
    // so a segment's index and its pace line up.
    m_pace = new SegmentedControl(card);
    for (SuggestionPace value : kAllSuggestionPaces)
        m_pace->addSegment(ChoiceTexts::paceLabel(value));
    Bindings::segments(m_pace, kAllSuggestionPaces, &settings, &AppSettings::suggestionPaceChanged,
                       &AppSettings::suggestionPace, &AppSettings::setSuggestionPace);
    pace->addWidget(m_pace);
    m_paceDescription = note({}, 0.6, card);
    m_paceDescription->setFont(Fonts::withSymbols(m_paceDescription->font())); // the wand in the minimal pace's text
    // The description follows the settings' pace through suggestionPaceChanged, not the segmented
    // control's clicks, so it changes when the setting does.
    Bindings::follow(&settings, m_paceDescription, &AppSettings::suggestionPaceChanged, &AppSettings::suggestionPace,
                     [this](SuggestionPace value) { m_paceDescription->setText(ChoiceTexts::paceDescription(value)); });
    pace->addWidget(m_paceDescription);

    // Debrief language.
    const QList<std::pair<QString, QString>> entries = Bindings::entries(languages);
    QVBoxLayout* summary = section(cardStack, 6);
    summary->addWidget(heading(tr("Session summary language"), card));
    summary->addWidget(note(tr("The post-session PDF and debrief use this language."), 0.55, card));
    // Both language menus are filled from the same entries, made once from the given language
    // list.
    m_summaryLanguage = languageMenu(card);
    Bindings::comboBox(m_summaryLanguage, entries, &settings, &AppSettings::summaryLanguageChanged,
                       &AppSettings::summaryLanguage, &AppSettings::setSummaryLanguage);
    // AlignLeft keeps the menu at its own width instead of stretching it across the card.
    summary->addWidget(m_summaryLanguage, 0, Qt::AlignLeft);

    // Live translation.
    auto* switchRow = new QHBoxLayout;
    auto* switchTexts = new QVBoxLayout;
    switchTexts->setSpacing(3);
    switchTexts->addWidget(heading(tr("Enable live translation"), card));
    switchTexts->addWidget(note(tr("A second floating HUD with translations of every utterance."), 0.6, card));
    switchRow->addLayout(switchTexts, 1);
    m_translation = new ToggleSwitch(card);
    QPalette tint = m_translation->palette();
    tint.setColor(QPalette::Highlight, QColor(191, 90, 242)); // the desktop's purple, as dark palettes show it
    m_translation->setPalette(tint);
    Bindings::checkable(m_translation, &settings, &AppSettings::translationEnabledChanged,
                        &AppSettings::translationEnabled, &AppSettings::setTranslationEnabled);
    switchRow->addWidget(m_translation, 0, Qt::AlignVCenter);
    cardStack->addLayout(switchRow);

    // The target-language heading and menu share one widget, so a single setVisible shows or hides
    // both together.
    m_translationSection = new QWidget(card);
    auto* target = new QVBoxLayout(m_translationSection);
    target->setContentsMargins(0, 0, 0, 0);
    target->setSpacing(6);
    target->addWidget(heading(tr("Translate into"), m_translationSection));
    m_translationLanguage = languageMenu(m_translationSection);
    Bindings::comboBox(m_translationLanguage, entries, &settings, &AppSettings::translationLanguageChanged,
                       &AppSettings::translationLanguage, &AppSettings::setTranslationLanguage);
    target->addWidget(m_translationLanguage, 0, Qt::AlignLeft);
    cardStack->addWidget(m_translationSection);
    // The section shows only while translation is enabled; a hidden widget takes no room in its
    // layout, so the card shrinks when the switch is turned off.
    Bindings::follow(&settings, m_translationSection, &AppSettings::translationEnabledChanged,
                     &AppSettings::translationEnabled,
                     [this](bool enabled) { m_translationSection->setVisible(enabled); });
}

} // namespace ostrevane
