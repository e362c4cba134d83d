#include "hud/TranslationHUDView.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/SessionController.h"
#include "core/TranslationModel.h"
#include "hud/HUDCircleButton.h"
#include "hud/TranslationCard.h"
#include "ui/AutoHeightScroll.h"
#include "ui/Bindings.h"
#include "ui/ChoiceTexts.h"
#include "ui/ContentHeightReporter.h"
#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/Motion.h"
#include "ui/MovingColumn.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace ostrevane {
namespace {

constexpr qreal kCardRadius = 16;

// The target language on a sky-blue capsule with a chevron; it never stretches or truncates.
class LanguagePill : public QAbstractButton {
public:
    static constexpr qreal kPadX = 7;
    static constexpr qreal kPadY = 3;
    static constexpr qreal kSpacing = 4;
    static constexpr qreal kChevronPx = 8 * Theme::kSymbolScale;

    explicit LanguagePill(QWidget* parent) : QAbstractButton(parent)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setFocusPolicy(Qt::NoFocus);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(labelFont());
        const qreal width = metrics.horizontalAdvance(text()) + kSpacing + kChevronPx + 2 * kPadX;
        const qreal height = std::max(metrics.height(), kChevronPx) + 2 * kPadY;
        return {int(std::ceil(width)), int(std::ceil(height))};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal inset = Painting::kHairline / 2;
        Painting::capsule(painter, QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                          Theme::withOpacity(Theme::sky(), 0.18), Theme::withOpacity(Theme::sky(), 0.35));
        const QFont font = labelFont();
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(kPadX, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        painter.setFont(Icon::font(kChevronPx));
        painter.setPen(Theme::white(0.6));
        painter.drawText(QRectF(kPadX + textWidth + kSpacing, 0, kChevronPx, height()), Qt::AlignCenter,
                         Icon::text(QStringLiteral("chevron.down")));
    }

private:
    static QFont labelFont() { return Fonts::make(11, Fonts::Semibold, FontDesign::Rounded); }
};

} // namespace

TranslationHUDView::TranslationHUDView(AppState& state, std::function<void(int heightPx)> onHeightChange,
                                       QWidget* parent)
    : QWidget(parent), m_state(state)
{
    DarkPalette::apply(this);
    setAttribute(Qt::WA_TranslucentBackground);

    m_card = new RoundedPanel(kCardRadius, Theme::hudPanelBackground(), Theme::hudHairline(), this);
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    cardLayout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* globe = new SymbolLabel(QStringLiteral("globe.europe.africa.fill"), 11 * Theme::kSymbolScale, Theme::sky(),
                                  m_card);
    auto* title =
        new PlainLabel(QStringLiteral("Live translation"), Fonts::make(12, Fonts::Semibold), Theme::white(0.9), m_card);
    auto* arrow = new SymbolLabel(QStringLiteral("arrow.right"), 9 * Theme::kSymbolScale, Theme::white(0.4), m_card);
    m_languageButton = new LanguagePill(m_card);
    m_languageButton->setToolTip(QStringLiteral("Pick target language"));
    m_menu = new QMenu(m_languageButton);
    // The opened menu is a window of its own and would take the desktop's (often light) colours;
    // it opens over the dark panel, so it is dark too.
    DarkPalette::apply(m_menu);
    for (const QString& name : ChoiceTexts::hudLanguages()) {
        QAction* item = m_menu->addAction(name);
        // Only a choice by the user writes the setting; marking the item that matches it writes nothing.
        connect(item, &QAction::triggered, this, [this, name] {
            m_state.settings()->setTranslationLanguage(name);
            // At once, not with the change: choosing the current name again changes nothing, yet the click
            // has toggled the item's check.
            showLanguage(m_state.settings()->translationLanguage());
        });
    }
    connect(m_languageButton, &QAbstractButton::clicked, this, [this] {
        m_menu->popup(m_languageButton->mapToGlobal(QPoint(0, m_languageButton->height())));
    });
    m_closeButton = new HUDCircleButton(QStringLiteral("xmark"), 9, Theme::white(0.6), m_card);
    m_closeButton->setToolTip(QStringLiteral("Close translation HUD (toggle in Control)"));
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { m_state.setTranslationHUDVisible(false); });
    header->addWidget(globe, 0, Qt::AlignVCenter);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addWidget(arrow, 0, Qt::AlignVCenter);
    header->addWidget(m_languageButton, 0, Qt::AlignVCenter);
    header->addStretch();
    header->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    cardLayout->addLayout(header);

    m_emptyState = new QWidget(m_card);
    auto* emptyLayout = new QHBoxLayout(m_emptyState);
    emptyLayout->setContentsMargins(0, 6, 0, 6);
    emptyLayout->setSpacing(8);
    m_emptyIcon =
        new SymbolLabel(QStringLiteral("waveform"), 14 * Theme::kSymbolScale, Theme::white(0.35), m_emptyState);
    m_emptyMessage = new PlainLabel({}, Fonts::make(11.5), Theme::white(0.55), m_emptyState, {.wrap = true});
    emptyLayout->addWidget(m_emptyIcon, 0, Qt::AlignVCenter);
    emptyLayout->addWidget(m_emptyMessage, 1, Qt::AlignVCenter);
    cardLayout->addWidget(m_emptyState);

    m_scroll = new AutoHeightScroll(kListMaxHeightPx, m_card);
    auto* list = new QWidget;
    m_cardLayout = new MovingColumn(list);
    m_cardLayout->setContentsMargins(0, 0, 0, 0);
    m_cardLayout->setSpacing(10);
    // Once the cards have settled the list may be shorter: the list and the card are measured at once, so the
    // panel shrinks in the same turn as the list.
    m_cardLayout->setOnSettled([this] {
        if (m_scroll->isVisibleTo(this))
            m_scroll->remeasure();
        m_heightReporter->measure();
    });
    m_scroll->setContent(list);
    cardLayout->addWidget(m_scroll);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_card);
    outer->addStretch(1);

    m_heightReporter = new ContentHeightReporter(m_card, std::move(onHeightChange), this);

    AppSettings* settings = state.settings();
    Bindings::follow(settings, this, &AppSettings::translationLanguageChanged, &AppSettings::translationLanguage,
                     [this](const QString& language) {
                         showLanguage(language);
                         updateEmptyState();
                     });
    Bindings::follow(settings, this, &AppSettings::translationEnabledChanged, &AppSettings::translationEnabled,
                     [this](bool) { updateEmptyState(); });
    Bindings::follow(state.session(), this, &SessionController::isRunningChanged, &SessionController::isRunning,
                     [this](bool) { updateEmptyState(); });
    // Ages ("just now", "12s ago") are read again on every tick of the ages, in place, also after Stop.
    connect(state.session(), &SessionController::agesTick, this, [this] {
        for (TranslationCard* card : std::as_const(m_cards))
            card->refreshAge();
    });
    TranslationModel* translations = state.translations();
    connect(translations, &QAbstractItemModel::rowsInserted, this, &TranslationHUDView::reconcileCards);
    connect(translations, &QAbstractItemModel::rowsRemoved, this, &TranslationHUDView::reconcileCards);
    connect(translations, &QAbstractItemModel::rowsMoved, this, &TranslationHUDView::reconcileCards);
    connect(translations, &QAbstractItemModel::dataChanged, this, &TranslationHUDView::reconcileCards);
    connect(translations, &QAbstractItemModel::modelReset, this, &TranslationHUDView::reconcileCards);

    reconcileCards();
}

TranslationHUDView::~TranslationHUDView() = default;

void TranslationHUDView::showLanguage(const QString& language)
{
    m_languageButton->setText(language);
    m_languageButton->updateGeometry();
    m_languageButton->update();
    // Only the current language carries a check mark; the others show none, not an empty box. A name
    // from elsewhere that is not on the list shows as it is, with no item marked.
    for (QAction* item : m_menu->actions()) {
        const bool current = item->text() == language;
        item->setCheckable(current);
        item->setChecked(current);
    }
}

void TranslationHUDView::updateEmptyState()
{
    const AppSettings* settings = m_state.settings();
    if (!settings->translationEnabled()) {
        m_emptyIcon->setSymbol(QStringLiteral("speaker.slash"));
        m_emptyMessage->setText(QStringLiteral("Translation is turned off in Settings."));
        return;
    }
    m_emptyIcon->setSymbol(QStringLiteral("waveform"));
    if (m_state.session()->isRunning())
        m_emptyMessage->setText(QStringLiteral("Waiting for speech…"));
    else
        m_emptyMessage->setText(QStringLiteral("Translations into ") + settings->translationLanguage()
                                + QStringLiteral(" appear here during a session."));
}

void TranslationHUDView::leave(TranslationCard* card, bool animated)
{
    // When the list animates, the card fades while its room closes where it stood and the cards below move up
    // into it; it goes when they have settled.
    if (animated)
        Motion::fadeOut(card, {});
    const QPointer<TranslationCard> guard(card);
    m_cardLayout->leave(card, [guard] {
        if (guard) {
            guard->hide();
            guard->deleteLater();
        }
    });
}

void TranslationHUDView::reconcileCards()
{
    const QList<TranslatedUtterance>& items = m_state.translations()->items();
    const qsizetype first = std::max<qsizetype>(0, items.size() - kShownTranslations);
    QList<TranslatedUtterance> shown;
    for (qsizetype i = items.size() - 1; i >= first; --i)
        shown.append(items.at(i));

    // Cards fade and move when the translations shown change; an emptied list (a new session) goes at once.
    bool changed = shown.size() != m_cards.size();
    for (qsizetype i = 0; !changed && i < shown.size(); ++i)
        changed = shown.at(i).id != m_cards.at(i)->entry().id;
    const bool animated = !shown.isEmpty() && changed;
    if (animated)
        m_cardLayout->notePlaces();
    QHash<QUuid, TranslationCard*> kept;
    for (qsizetype i = 0; i < shown.size(); ++i)
        kept.insert(shown.at(i).id, nullptr);
    QList<TranslationCard*> leaving;
    for (TranslationCard* card : std::as_const(m_cards)) {
        const auto slot = kept.find(card->entry().id);
        if (slot != kept.end() && !slot.value()) {
            slot.value() = card;
            continue;
        }
        leaving.append(card);
    }

    // Cards that stay keep their widgets (and with them any selection); only new ones are made.
    QList<TranslationCard*> cards;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const TranslatedUtterance& entry = shown.at(i);
        TranslationCard* card = kept.value(entry.id);
        if (card && cards.contains(card))
            card = nullptr; // the same id twice: each row gets a card of its own
        if (card) {
            card->setEntry(entry);
        } else {
            card = new TranslationCard(entry, i == 0, m_state.clock(), m_cardLayout->parentWidget());
            card->show();
            if (animated)
                Motion::fadeIn(card);
        }
        card->setLatest(i == 0);
        cards.append(card);
    }
    m_cards = cards;

    for (TranslationCard* card : std::as_const(leaving))
        leave(card, animated);
    m_cardLayout->placeRows(QList<QWidget*>(cards.cbegin(), cards.cend()));
    if (animated)
        m_cardLayout->glide(Motion::kListChangeMs, Motion::listChangeCurve());

    const bool empty = items.isEmpty();
    m_emptyState->setVisible(empty);
    m_scroll->setVisible(!empty);
    // Measured now, so that the panel takes its new height before anything is painted, and paints once.
    if (!empty)
        m_scroll->remeasure();
    m_heightReporter->measure();
}

} // namespace ostrevane
