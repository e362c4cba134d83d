#include "shell/ButtonLog.h"

#include "platform/Logging.h"

#include <QAbstractButton>
#include <QTextDocumentFragment>
#include <QWidget>

namespace ostrevane {

bool buttonLogEnabled()
{
    static const bool enabled = qEnvironmentVariableIntValue("OSTREVANE_LOG_BUTTONS") == 1;
    return enabled;
}

void logButtons(QWidget* window)
{
    if (!buttonLogEnabled() || !window || !window->isVisible())
        return;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || !button->isVisible())
            continue;
        QString name = button->text();
        if (name.isEmpty())
            name = button->accessibleName();
        if (name.isEmpty()) {
            name = button->toolTip();
            // A tooltip marked up so that it wraps reads as its plain text, on one line.
            if (Qt::mightBeRichText(name))
                name = QTextDocumentFragment::fromHtml(name).toPlainText().replace(QLatin1Char('\n'), QLatin1Char(' '));
        }
        name.remove(QLatin1Char('&'));
        // In the window as well: a window manager may still move the window after this line.
        const QPoint inWindow = button->mapTo(window, button->rect().center());
        const QPoint centre = button->mapToGlobal(button->rect().center());
        consoleLine(QStringLiteral("Buttons"), QStringLiteral("\"%1\" at %2,%3 in the window, %4,%5 on the screen%6")
                                                   .arg(name)
                                                   .arg(inWindow.x())
                                                   .arg(inWindow.y())
                                                   .arg(centre.x())
                                                   .arg(centre.y())
                                                   .arg(button->isEnabled() ? QString() : QStringLiteral(" (disabled)")));
    }
}

} // namespace ostrevane
