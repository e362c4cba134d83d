// A file is found as the kernel finds it, but only through folders and links that no one but the user (or
// root) could have changed.

#include "platform/TrustedPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrevane;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(native(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

struct Outcome {
    QString path;     // where the file was found
    bool linked = false;
    QString refusal;  // or why not
};

Outcome walk(const QString& path, TrustedPath::Options options = {})
{
    std::variant<TrustedPath::Found, TrustedPath::Refused> way = TrustedPath::walk(path, options);
    if (const auto* refused = std::get_if<TrustedPath::Refused>(&way))
        return Outcome{QString(), false, refused->description};
    const auto& found = std::get<TrustedPath::Found>(way);
    EXPECT_TRUE(found.folder.isOpen());
    return Outcome{found.path(), found.linked, QString()};
}

} // namespace

TEST(TrustedPath, FollowsTheUsersOwnLinksAsTheKernelDoesAndMakesOnlyTheProgramsOwnFolders)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString real = root + QStringLiteral("/dotfiles/app");
    ASSERT_TRUE(QDir().mkpath(real));
    const QString file = real + QStringLiteral("/settings.conf");
    QFile(file).open(QIODevice::WriteOnly);
    const auto link = [&root](const QString& name, const QString& text) {
        EXPECT_EQ(::symlink(native(text).constData(), native(root + QLatin1Char('/') + name).constData()), 0);
        return root + QLatin1Char('/') + name;
    };
    link(QStringLiteral("deep"), QStringLiteral("dotfiles/app"));
    struct Case {
        const char* what;
        QString path;
        Outcome expected;
    };
    const Case cases[] = {
        {"no link", file, {file, false, {}}},
        {"an absolute link", link(QStringLiteral("a"), file), {file, true, {}}},
        {"a chain of relative links", link(QStringLiteral("c"), link(QStringLiteral("b"), QStringLiteral("dotfiles/app/settings.conf"))),
         {file, true, {}}},
        // ".." after a linked folder is the folder above the link's target, not the folder holding the link.
        {"through a linked folder and back up", link(QStringLiteral("d"), QStringLiteral("deep/../app/settings.conf")),
         {file, true, {}}},
        {"a file not there yet", real + QStringLiteral("/new.conf"), {real + QStringLiteral("/new.conf"), false, {}}},
        {"a loop", link(QStringLiteral("loop"), QStringLiteral("loop")),
         {{}, false, root + QStringLiteral("/loop cannot be read: Too many levels of symbolic links")}},
        {"a file where a folder should be", file + QStringLiteral("/x.conf"),
         {{}, false, file + QStringLiteral(" is not a folder")}},
        {"a folder not there, not to be made", root + QStringLiteral("/missing/x.conf"),
         {{}, false, root + QStringLiteral("/missing cannot be read: No such file or directory")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = walk(c.path);
        EXPECT_EQ(outcome.path, c.expected.path);
        EXPECT_EQ(outcome.linked, c.expected.linked);
        EXPECT_EQ(outcome.refusal, c.expected.refusal);
    }

    // Missing folders are made on the program's own way, closed to others, but never where a link leads.
    const mode_t oldUmask = ::umask(0022);
    EXPECT_EQ(walk(root + QStringLiteral("/made/here/x.conf"), {.makeFolders = true}).path,
              root + QStringLiteral("/made/here/x.conf"));
    EXPECT_EQ(modeOf(root + QStringLiteral("/made/here")), mode_t(0700));
    EXPECT_NE(walk(link(QStringLiteral("e"), QStringLiteral("dotfiles/not-made/x.conf")), {.makeFolders = true}).refusal,
              QString());
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/dotfiles/not-made")));

    // The program's own folder left open by an earlier version is closed first; a folder above it is not.
    ASSERT_EQ(::chmod(native(real).constData(), 0777), 0);
    EXPECT_EQ(walk(file).refusal, real + QStringLiteral(" can be changed by other users"));
    EXPECT_EQ(walk(file, {.closeFolder = true}).path, file);
    EXPECT_EQ(modeOf(real), mode_t(0700));
    ASSERT_EQ(::chmod(native(root + QStringLiteral("/dotfiles")).constData(), 0757), 0);
    EXPECT_EQ(walk(file, {.closeFolder = true}).refusal,
              root + QStringLiteral("/dotfiles can be changed by other users"));
    ::umask(oldUmask);
}

TEST(TrustedPath, ASharedStickyFolderIsPassedOnlyThroughTheUsersOwnEntries)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make entries of another user";
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/mine")));
    ASSERT_EQ(::chmod(native(shared).constData(), 01777), 0);
    const QString mine = shared + QStringLiteral("/mine/settings.conf");
    EXPECT_EQ(walk(mine).path, mine);

    // Another user's folder, file or link there could be anything by the next look.
    const QString theirs = shared + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chown(native(theirs).constData(), 65534, 65534), 0);
    EXPECT_EQ(walk(theirs + QStringLiteral("/settings.conf")).refusal, theirs + QStringLiteral(" belongs to another user"));
    const QString link = shared + QStringLiteral("/link.conf");
    ASSERT_EQ(::symlink(native(mine).constData(), native(link).constData()), 0);
    EXPECT_EQ(walk(link).path, mine);
    ASSERT_EQ(::lchown(native(link).constData(), 65534, 65534), 0);
    EXPECT_EQ(walk(link).refusal, link + QStringLiteral(" belongs to another user"));

    // Without the sticky bit anyone could replace the user's own entries.
    ASSERT_EQ(::chmod(native(shared).constData(), 0777), 0);
    EXPECT_EQ(walk(mine).refusal, shared + QStringLiteral(" can be changed by other users"));
}
