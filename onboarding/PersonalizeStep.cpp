#include "onboarding/PersonalizeStep.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "engine/cues/SuggestionPace.h"
#include "onboarding/FilledPanel.h"
#include "onboarding/OnboardingStyle.h"
#include "ui/Fonts.h"
#include "ui/SegmentedControl.h"
#include "ui/Icon.h"
#include "ui/Theme.h"
#include "ui/WheelSafeComboBox.h"
#include "ui/ToggleSwitch.h"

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
        setFixedSize(qCeil(pixelSize), qCeil(pixelSize));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPixmap glyph = Icon::pixmap(m_name, m_pixelSize, Qt::white, devicePixelRatioF());
        {
            QPainter tint(&glyph);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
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
    return onboardingLabel(text, Fonts::make(13, Fonts::Semibold), Qt::white, parent);
}

QLabel* note(const QString& text, qreal opacity, QWidget* parent)
{
    return onboardingLabel(text, Fonts::make(11), whiteAt(opacity), parent, true);
}

QVBoxLayout* section(QVBoxLayout* parentLayout, int spacing)
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    parentLayout->addLayout(layout);
    return layout;
}

int paceIndex(SuggestionPace pace)
{
    for (std::size_t i = 0; i < kAllSuggestionPaces.size(); ++i) {
        if (kAllSuggestionPaces[i] == pace)
            return int(i);
    }
    return -1;
}

} // namespace

QStringList PersonalizeStep::popularLanguages()
{
    return {QStringLiteral("English"),  QStringLiteral("Serbian"),    QStringLiteral("Croatian"),
            QStringLiteral("Bosnian"),  QStringLiteral("Italian"),    QStringLiteral("German"),
            QStringLiteral("French"),   QStringLiteral("Spanish"),    QStringLiteral("Portuguese"),
            QStringLiteral("Russian"),  QStringLiteral("Turkish"),    QStringLiteral("Greek"),
            QStringLiteral("Dutch"),    QStringLiteral("Polish"),     QStringLiteral("Czech"),
            QStringLiteral("Arabic"),   QStringLiteral("Hindi"),      QStringLiteral("Chinese"),
            QStringLiteral("Japanese"), QStringLiteral("Korean")};
}

QString PersonalizeStep::paceDescription(int index)
{
    switch (index) {
    case 0: return tr("Cues every few seconds. Best for fast-moving conversations where you want constant ideas.");
    case 1: return tr("Cues every ~15 s when the conversation shifts. Default — good signal-to-noise.");
    case 2: return tr("No automatic cues. Press the ✨ button in the HUD whenever you want one.");
    default: return {};
    }
}

PersonalizeStep::PersonalizeStep(AppState& state, QStringList languages, QWidget* parent)
    : QWidget(parent), m_state(state)
{
    // The flow is never narrower than this, so the page keeps one width and its texts wrap alike.
    setFixedWidth(kMaxWidthPx);
    AppSettings* settings = state.settings();

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);
    auto* symbolRow = new QVBoxLayout;
    symbolRow->setContentsMargins(0, 0, 0, 4);
    symbolRow->addWidget(new GradientSymbol(QStringLiteral("slider.horizontal.3"), 52 * Theme::kSymbolScale, this), 0,
                         Qt::AlignHCenter);
    stack->addLayout(symbolRow);
    stack->addWidget(onboardingLabel(tr("Pick your defaults"), Fonts::make(24, Fonts::Bold, FontDesign::Rounded),
                                     Qt::white, this, false, Qt::AlignCenter));
    stack->addWidget(onboardingLabel(tr("All of this is changeable later in Settings."), Fonts::make(12), whiteAt(0.55),
                                     this, false, Qt::AlignCenter));

    auto* card = new FilledPanel(whiteAt(0.05), 12, this);
    card->setObjectName(QStringLiteral("defaultsCard"));
    auto* cardStack = new QVBoxLayout(card);
    cardStack->setContentsMargins(22, 22, 22, 22);
    cardStack->setSpacing(18);
    stack->addWidget(card);

    // Pace.
    QVBoxLayout* pace = section(cardStack, 6);
    pace->addWidget(heading(tr("Suggestion pace"), card));
    pace->addWidget(note(tr("How aggressively Ostrevane pushes cues during a session."), 0.55, card));
    m_pace = new SegmentedControl(card);
    m_pace->addSegment(tr("Frequent"));
    m_pace->addSegment(tr("Balanced"));
    m_pace->addSegment(tr("Only when I ask"));
    pace->addWidget(m_pace);
    m_paceDescription = note({}, 0.6, card);
    pace->addWidget(m_paceDescription);

    // Debrief language.
    QVBoxLayout* summary = section(cardStack, 6);
    summary->addWidget(heading(tr("Session summary language"), card));
    summary->addWidget(note(tr("The post-session PDF and debrief use this language."), 0.55, card));
    m_summaryLanguage = new WheelSafeComboBox(card);
    m_summaryLanguage->addItems(languages);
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
    switchRow->addWidget(m_translation, 0, Qt::AlignVCenter);
    cardStack->addLayout(switchRow);

    m_translationSection = new QWidget(card);
    auto* target = new QVBoxLayout(m_translationSection);
    target->setContentsMargins(0, 0, 0, 0);
    target->setSpacing(6);
    target->addWidget(heading(tr("Translate into"), m_translationSection));
    m_translationLanguage = new WheelSafeComboBox(m_translationSection);
    m_translationLanguage->addItems(languages);
    target->addWidget(m_translationLanguage, 0, Qt::AlignLeft);
    cardStack->addWidget(m_translationSection);

    // Controls write on the user's action only (activated, clicked), so showing a value never writes one.
    connect(m_pace, &SegmentedControl::currentChanged, this, [settings](int index) {
        if (index >= 0 && index < int(kAllSuggestionPaces.size()) && settings->suggestionPace() != kAllSuggestionPaces[index])
            settings->setSuggestionPace(kAllSuggestionPaces[index]);
    });
    connect(m_summaryLanguage, &QComboBox::activated, this,
            [this, settings](int index) { settings->setSummaryLanguage(m_summaryLanguage->itemText(index)); });
    connect(m_translationLanguage, &QComboBox::activated, this,
            [this, settings](int index) { settings->setTranslationLanguage(m_translationLanguage->itemText(index)); });
    connect(m_translation, &QAbstractButton::clicked, this,
            [settings](bool checked) { settings->setTranslationEnabled(checked); });

    // Shown values follow the settings, now and when they change.
    auto showPace = [this, settings] {
        const int index = paceIndex(settings->suggestionPace());
        if (m_pace->currentIndex() != index)
            m_pace->setCurrentIndex(index);
        m_paceDescription->setText(paceDescription(index));
    };
    auto showTranslation = [this, settings] {
        m_translation->setChecked(settings->translationEnabled());
        m_translationSection->setVisible(settings->translationEnabled());
    };
    showPace();
    showTranslation();
    selectLanguage(m_summaryLanguage, settings->summaryLanguage());
    selectLanguage(m_translationLanguage, settings->translationLanguage());
    connect(settings, &AppSettings::suggestionPaceChanged, this, showPace);
    connect(settings, &AppSettings::translationEnabledChanged, this, showTranslation);
    connect(settings, &AppSettings::summaryLanguageChanged, this,
            [this, settings] { selectLanguage(m_summaryLanguage, settings->summaryLanguage()); });
    connect(settings, &AppSettings::translationLanguageChanged, this,
            [this, settings] { selectLanguage(m_translationLanguage, settings->translationLanguage()); });
}

void PersonalizeStep::selectLanguage(QComboBox* menu, const QString& language)
{
    menu->setCurrentIndex(menu->findText(language, Qt::MatchExactly));
}

} // namespace ostrevane
