/*
 * Shows one translated utterance as a card: a top row with the speaker pill and the entry's age,
 * and below it two equal blocks for the original and the translation. setEntry updates the pill
 * and both texts only when the entry differs. The age label moves only when the owner calls
 * refreshAge, which rereads the clock. setLatest dims cards that are not the latest through
 * painted opacity.
 */
#include "hud/TranslationCard.h"

#include "platform/Clock.h"
#include "ui/Fonts.h"
#include "ui/PaintOpacity.h"
#include "ui/PlainLabel.h"
#include "ui/RelativeTime.h"
#include "ui/RoundedPanel.h"
#include "ui/SpeakerPill.h"
#include "ui/Theme.h"
#include "ui/WrappedText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrevane {
namespace {

// A captioned block of text on a rounded, outlined fill.
class TextBlock : public RoundedPanel {
public:
    // The caption is fixed here; afterwards only the text is reachable, through text().
    TextBlock(const QString& caption, const QColor& captionColor, const QFont& textFont, const QColor& textColor,
              const QColor& fill, const QColor& stroke, QWidget* parent)
        : RoundedPanel(9, fill, stroke, parent)
    {
        QFont captionFont = Fonts::make(9, Fonts::Semibold, FontDesign::Monospaced);
        captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
        auto* captionLabel = new PlainLabel(caption, captionFont, captionColor, this);
        m_text = new WrappedText(this);
        m_text->setFont(textFont);
        m_text->setColor(textColor);
        m_text->setSelectable(true);
        // Ignored horizontally with height-for-width, so the text takes whatever width the block
        // gets and its height follows the wrapping at that width.
        QSizePolicy textPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        textPolicy.setHeightForWidth(true);
        m_text->setSizePolicy(textPolicy);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(5);
        layout->addWidget(captionLabel);
        layout->addWidget(m_text);
        // A block beside a taller one keeps its text at the top.
        layout->addStretch(1);
        // Both blocks share the row equally, whatever their texts ask for.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    WrappedText* text() const { return m_text; }

private:
    WrappedText* m_text;
};

} // namespace

TranslationCard::TranslationCard(const TranslatedUtterance& entry, bool isLatest, const Clock& clock, QWidget* parent)
    : QWidget(parent), m_entry(entry), m_clock(clock)
{
    m_badge = new SpeakerPill(entry.speaker, SpeakerPill::Style::HUD, this);
    // The age is computed once here and changes only through refreshAge.
    m_age = new PlainLabel(relativeTimeString(entry.timestamp, clock),
                           Fonts::make(9, Fonts::Regular, FontDesign::Monospaced), Theme::white(0.4), this);
    auto* badgeRow = new QHBoxLayout;
    badgeRow->setSpacing(6);
    badgeRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    badgeRow->addStretch();
    badgeRow->addWidget(m_age, 0, Qt::AlignVCenter);

    auto* original = new TextBlock(QStringLiteral("ORIGINAL"), Theme::white(0.4), Fonts::make(12.5), Theme::white(0.78),
                                   Theme::white(0.03), Theme::white(0.06), this);
    auto* translation = new TextBlock(QStringLiteral("TRANSLATION"), Theme::mint(), Fonts::make(13, Fonts::Medium),
                                      Qt::white, Theme::withOpacity(Theme::green(), 0.06),
                                      Theme::withOpacity(Theme::green(), 0.18), this);
    m_originalBlock = original;
    m_translationBlock = translation;
    // Kept so setEntry can replace the texts without rebuilding the blocks.
    m_original = original->text();
    m_translated = translation->text();
    m_original->setText(entry.originalText);
    m_translated->setText(entry.translatedText);
    auto* textRow = new QHBoxLayout;
    textRow->setSpacing(8);
    // Equal stretch, together with the blocks' Ignored horizontal policy, splits the row in half.
    textRow->addWidget(original, 1);
    textRow->addWidget(translation, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addLayout(badgeRow);
    layout->addLayout(textRow);

    // Sets the starting opacity through the same path that later changes use.
    setLatest(isLatest);
}

void TranslationCard::setEntry(const TranslatedUtterance& entry)
{
    // Equal entries return early, so repeated updates with the same data cause no relayout. A new
    // timestamp is stored, but the age label waits for refreshAge.
    if (entry == m_entry)
        return;
    m_entry = entry;
    m_badge->setSpeaker(entry.speaker);
    m_original->setText(entry.originalText);
    m_translated->setText(entry.translatedText);
}

void TranslationCard::refreshAge()
{
    m_age->setText(relativeTimeString(m_entry.timestamp, m_clock));
}

void TranslationCard::setLatest(bool latest)
{
    m_latest = latest;
    // Painted, not an effect: a lasting opacity effect would render the card off screen at every repaint.
    PaintOpacity::set(this, opacity());
}

qreal TranslationCard::opacity() const
{
    // Cards other than the latest are drawn at kOlderOpacity.
    return m_latest ? 1.0 : kOlderOpacity;
}

} // namespace ostrevane
