#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QMenu;
class QVBoxLayout;

namespace ostrevane {

class AppState;
class AutoHeightScroll;
class ContentHeightReporter;
class HUDCircleButton;
class MovingColumn;
class SymbolLabel;
class TranslationCard;

// The content of the live-translation panel: a header with the target-language menu and a close
// button, then either a one-line empty state or the newest translations as cards, newest first. When the
// cards shown change (0.18 s, ease-out) a card that comes fades in at the top as its room opens, one that
// goes fades out as its room closes where it stood, and the others move to their new places. It keeps no state of its own: what it shows
// follows the AppState it reads, and its two controls write the target language and the panel's visibility.
// While the cards move none is drawn over another (see MovingColumn), and the panel keeps the taller of its
// heights before and after until they have settled.
class TranslationHUDView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kShownTranslations = 20;
    static constexpr int kListMaxHeightPx = 380;

    TranslationHUDView(AppState& state, std::function<void(int heightPx)> onHeightChange, QWidget* parent = nullptr);
    ~TranslationHUDView() override;

    QWidget* card() const { return m_card; }
    QAbstractButton* languageButton() const { return m_languageButton; }
    QMenu* languageMenu() const { return m_menu; }
    HUDCircleButton* closeButton() const { return m_closeButton; }
    // The empty state (shown only while there are no translations), its symbol and message.
    QWidget* emptyState() const { return m_emptyState; }
    SymbolLabel* emptyIcon() const { return m_emptyIcon; }
    QLabel* emptyMessage() const { return m_emptyMessage; }
    AutoHeightScroll* list() const { return m_scroll; }
    // The cards shown, newest first.
    const QList<TranslationCard*>& cards() const { return m_cards; }
    // The column the cards are laid out in (cards on their way out are no longer in it).
    const MovingColumn* cardColumn() const { return m_cardLayout; }

private:
    void showLanguage(const QString& language);
    void updateEmptyState();
    void reconcileCards();
    // Out of the column's order at once; when the list animates it fades out as its room closes first.
    void leave(TranslationCard* card, bool animated);

    AppState& m_state;
    QWidget* m_card;
    QAbstractButton* m_languageButton;
    QMenu* m_menu;
    HUDCircleButton* m_closeButton;
    QWidget* m_emptyState;
    SymbolLabel* m_emptyIcon;
    QLabel* m_emptyMessage;
    AutoHeightScroll* m_scroll;
    MovingColumn* m_cardLayout;
    QList<TranslationCard*> m_cards;
    ContentHeightReporter* m_heightReporter;
};

} // namespace ostrevane
