#include "ui/ShortcutKeys.h"

namespace ostrevane {

QKeySequence ShortcutKeys::toggleHUD()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space);
}

QKeySequence ShortcutKeys::askAnything()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return);
}

QKeySequence ShortcutKeys::reapplyStealth()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
}

QKeySequence ShortcutKeys::toggleAdvanced()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D);
}

QKeySequence ShortcutKeys::startStop()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Return);
}

QString ShortcutKeys::text(const QKeySequence& keys)
{
    // The portable form is the same on every Linux desktop and in every locale ("Ctrl+Shift+Return").
    return keys.toString(QKeySequence::PortableText);
}

} // namespace ostrevane
