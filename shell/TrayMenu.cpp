/*
 * Builds the tray menu once in the constructor and adds the tray icon only when showIcon finds a
 * tray host. Each entry either calls one of the caller's Actions or flips an AppState setting
 * through a guarded pointer. The Stealth entry's check mark follows the stored setting rather than
 * its own toggle. The menu is held by a unique_ptr with no parent, and the icon is a child of this
 * object made on the first successful showIcon.
 */
#include "shell/TrayMenu.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "platform/Logging.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace ostrevane {

TrayMenu::TrayMenu(AppState& state, Actions actions, QObject* parent)
    : QObject(parent), m_menu(std::make_unique<QMenu>())
{
    // Each entry runs its action on triggered; an empty std::function is skipped, so an entry
    // whose action was not given does nothing when chosen.
    const auto add = [this](const QString& text, std::function<void()> action) {
        QAction* item = m_menu->addAction(text);
        connect(item, &QAction::triggered, this, [action = std::move(action)] {
            if (action)
                action();
        });
        return item;
    };
    // The QPointer goes null if the AppState is destroyed first, so the toggles below then do
    // nothing instead of touching a dead object.
    QPointer<AppState> guarded(&state);
    add(QStringLiteral("Show Control Window"), actions.showControlWindow);
    // Starts a session or stops the running one; the entry keeps its title either way.
    add(QStringLiteral("Start Session"), actions.toggleSession);
    m_menu->addSeparator();
    add(QStringLiteral("Toggle Suggestion HUD"), [guarded] {
        if (guarded)
            guarded->setHudVisible(!guarded->hudVisible());
    });
    add(QStringLiteral("Toggle Translation HUD"), [guarded] {
        if (guarded)
            guarded->setTranslationHUDVisible(!guarded->translationHUDVisible());
    });
    m_menu->addSeparator();
    m_stealth = add(QStringLiteral("Stealth Mode"), [guarded] {
        if (guarded)
            guarded->settings()->setStealthMode(!guarded->settings()->stealthMode());
    });
    m_stealth->setCheckable(true);
    // The mark starts from the stored setting.
    m_stealth->setChecked(state.settings()->stealthMode());
    // Triggering a checkable entry flips its own mark; the state decides it, on the next loop pass.
    connect(m_stealth, &QAction::triggered, this, [this, guarded] {
        if (guarded)
            m_stealth->setChecked(guarded->settings()->stealthMode());
    });
    // Also follows changes made elsewhere; queued, so the mark is set only after whatever handler
    // is running now has finished.
    connect(state.settings(), &AppSettings::stealthModeChanged, this, [this, guarded] {
        if (guarded)
            m_stealth->setChecked(guarded->settings()->stealthMode());
    }, Qt::QueuedConnection);
    add(QStringLiteral("Show Debug Menu"), actions.showDebugMenu);
    m_menu->addSeparator();
    // The entry is added only when an updater action was given.
    if (actions.checkForUpdates)
        add(QStringLiteral("Check for Updates…"), actions.checkForUpdates);
    m_quit = add(QStringLiteral("Quit Ostrevane"), actions.quit);
    // With ApplicationShortcut, Ctrl+Q works in any of the program's windows once the action is
    // added to one, not only while the menu is open.
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
}

TrayMenu::~TrayMenu() = default;

bool TrayMenu::showIcon()
{
    // Without a host, no icon is made; the caller gets false, and this one line says what closing
    // the control window then does.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        consoleLine(QStringLiteral("Shell"),
                    QStringLiteral("no system tray here: closing the control window quits Ostrevane, saving a "
                                   "running session first"));
        return false;
    }
    // The icon is made once; later calls only show it again.
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/ostrevane/ostrevane.svg")), this);
        m_icon->setToolTip(QStringLiteral("Ostrevane"));
        m_icon->setContextMenu(m_menu.get());
        // A click opens the same menu as the status item does, not only the context click.
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                m_menu->popup(QCursor::pos());
        });
    }
    m_icon->show();
    return true;
}

bool TrayMenu::isIconShown() const
{
    // The tray is checked again here because a host can go away after the icon was shown.
    return m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace ostrevane
