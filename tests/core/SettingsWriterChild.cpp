// A process of its own that writes the settings the way the program does, for the tests that need a
// file-size limit and a SIGXFSZ of the process's own, or the program run as another user: it starts as the
// program's main() starts (unless told "--as-before", the start without it), changes the topic and a long
// context of the settings at argv[1], writes them, and prints what the settings then say of their file, with
// the command that lets the way to it through when a folder on the way was refused for its mode.
//
// settings_writer_child <settings file> <context characters> [--as-before]

#include "core/AppSettings.h"
#include "core/AppSettingsFile.h"
#include "core/AppSettingsWriter.h"
#include "platform/PrivateFiles.h"
#include "platform/TrustedPath.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>

using namespace ostrevane;

int main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    if (argc < 4 || std::strcmp(argv[3], "--as-before") != 0)
        PrivateFiles::letWritesPastTheSizeLimitFail();
    QCoreApplication application(argc, argv);
    AppSettingsFile::Opened opened = AppSettingsFile::open(QString::fromLocal8Bit(argv[1]));
    AppSettingsWriter* writer = AppSettingsWriter::attach(*opened.store);
    AppSettings settings(*opened.store, opened.problem, opened.remedy);
    opened.store->setValue(QStringLiteral("meetingTopic"), QStringLiteral("Renewal"));
    opened.store->setValue(QStringLiteral("meetingContext"), QString(QString::fromLocal8Bit(argv[2]).toInt(), u'x'));
    writer->flush();
    const QString problem = settings.fileProblem();
    std::printf("settings: %s\n", problem.isEmpty() ? "saved" : problem.toLocal8Bit().constData());
    const std::variant<TrustedPath::Found, TrustedPath::Refused> way =
        TrustedPath::walk(QString::fromLocal8Bit(argv[1]));
    if (const auto* refused = std::get_if<TrustedPath::Refused>(&way); refused && refused->remedy)
        std::printf("remedy: %s\n", refused->remedy->toLocal8Bit().constData());
    std::fflush(stdout);
    return 0;
}
