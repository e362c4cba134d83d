/*
 * Starts the Qt application under the organization and application names that QSettings uses by
 * default, then shows one sized main window until the event loop exits.
 */
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("dunmorra"));
    QApplication::setApplicationName(QStringLiteral("Ostrevane"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Ostrevane"));
    window.setMinimumSize(540, 520);
    window.resize(900, 760);
    window.show();

    return QApplication::exec();
}
