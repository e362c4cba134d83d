/*
 * Shows the kit demo window and runs the event loop; given "--grab" followed by a path, it saves a
 * picture of the window there after 100 ms and quits, and a trailing "--grab" with no path is
 * ignored.
 */
#include "tests/ui/KitDemoWindow.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    ostrevane::KitDemoWindow window;
    window.show();
    const QStringList args = app.arguments();
    const qsizetype grab = args.indexOf(QStringLiteral("--grab"));
    if (grab >= 0 && grab + 1 < args.size()) {
        const QString path = args.at(grab + 1);
        QTimer::singleShot(100, &window, [&window, path] {
            window.grab().save(path);
            QApplication::quit();
        });
    }
    return app.exec();
}
