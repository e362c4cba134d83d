#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace ostrevane::test {

// Saves a grab of `widget` below the build tree's png/onboarding folder, for a person to look at.
inline void savePng(QWidget& widget, const QString& name)
{
    const QString root = qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath());
    const QString folder = root + QStringLiteral("/png/onboarding");
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Runs what the views and the recorder queued on the event loop.
inline void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// What of `root`'s shown texts and buttons does not get the room it needs: a widget that stands partly
// outside its parent or the root, a wrapped text shorter than its lines, a one-line text or a button
// narrower or lower than its text. Empty when nothing is cut.
inline QStringList cutWidgets(QWidget& root)
{
    QStringList problems;
    const auto describe = [](QWidget* widget) {
        const QLabel* label = qobject_cast<QLabel*>(widget);
        const QAbstractButton* button = qobject_cast<QAbstractButton*>(widget);
        const QString text = label ? label->text() : button ? button->text() : QString();
        return QStringLiteral("%1 \"%2\" %3,%4 %5x%6")
            .arg(QString::fromLatin1(widget->metaObject()->className()), text.left(40))
            .arg(widget->mapTo(widget->window(), QPoint()).x())
            .arg(widget->mapTo(widget->window(), QPoint()).y())
            .arg(widget->width())
            .arg(widget->height());
    };
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || widget->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        const QRect inParent(widget->pos(), widget->size());
        if (widget->parentWidget() && !widget->parentWidget()->rect().contains(inParent))
            problems << QStringLiteral("outside its parent: ") + describe(widget);
        if (!root.rect().contains(QRect(widget->mapTo(&root, QPoint()), widget->size())))
            problems << QStringLiteral("outside the view: ") + describe(widget);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty())
                continue;
            if (label->wordWrap()) {
                if (label->height() < label->heightForWidth(label->width()))
                    problems << QStringLiteral("wrapped text cut: ") + describe(widget);
            } else if (label->width() < label->sizeHint().width() || label->height() < label->sizeHint().height()) {
                problems << QStringLiteral("text cut: ") + describe(widget);
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->width() < button->minimumSizeHint().width() || button->height() < button->minimumSizeHint().height())
                problems << QStringLiteral("button cut: ") + describe(widget);
        }
    }
    return problems;
}

} // namespace ostrevane::test
