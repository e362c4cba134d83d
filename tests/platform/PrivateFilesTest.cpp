// The program's folders and files are the user's alone, and a write never lands behind a link.

#include "platform/PrivateFiles.h"
#include "tests/support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrevane;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A umask that would leave new files readable by everyone, as many desktops set.
class OpenUmask {
public:
    OpenUmask() : m_old(::umask(0022)) {}
    ~OpenUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

TEST(PrivateFiles, FoldersAreMadeAndClosedToOthersButOnlyTheProgramsOwn)
{
    OpenUmask umask;
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/Ostrevane")));
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(base + QStringLiteral("/Ostrevane")).constData(), 0755), 0);

    // An earlier version's open folder is closed; the new one is made closed; the parent is not ours.
    EXPECT_EQ(PrivateFiles::ensureFolder(base + QStringLiteral("/Ostrevane/sessions"), 2), std::nullopt);
    EXPECT_EQ(modeOf(base + QStringLiteral("/Ostrevane")), mode_t(0700));
    EXPECT_EQ(modeOf(base + QStringLiteral("/Ostrevane/sessions")), mode_t(0700));
    EXPECT_EQ(modeOf(base), mode_t(0755));

    // Missing parents are made closed too.
    const QString deep = dir.filePath(QStringLiteral("new/config/dunmorra"));
    EXPECT_EQ(PrivateFiles::ensureFolder(deep), std::nullopt);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("new"))), mode_t(0700));
    EXPECT_EQ(modeOf(deep), mode_t(0700));

    // A link the user put in the program's place (sessions on another disk) is used as it is.
    const QString elsewhere = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0750), 0);
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(QStringLiteral("linked"))));
    EXPECT_EQ(PrivateFiles::ensureFolder(dir.filePath(QStringLiteral("linked"))), std::nullopt);
    EXPECT_EQ(modeOf(elsewhere), mode_t(0750));

    // A file in a folder's place is named.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::optional<QString> problem = PrivateFiles::ensureFolder(blocker.fileName());
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->contains(QStringLiteral("is not a folder"))) << problem->toStdString();
}

TEST(PrivateFiles, AWriteMakesA0600FileAndReplacesALinkWithoutTouchingItsTarget)
{
    OpenUmask umask;
    QTemporaryDir dir;
    QTemporaryDir outside;

    const QString plain = dir.filePath(QStringLiteral("a.txt"));
    EXPECT_EQ(PrivateFiles::write(plain, "first"), std::nullopt);
    EXPECT_EQ(contents(plain), "first");
    EXPECT_EQ(modeOf(plain), mode_t(0600));
    // An existing open file becomes closed when rewritten.
    ASSERT_EQ(::chmod(QFile::encodeName(plain).constData(), 0644), 0);
    EXPECT_EQ(PrivateFiles::write(plain, "second"), std::nullopt);
    EXPECT_EQ(contents(plain), "second");
    EXPECT_EQ(modeOf(plain), mode_t(0600));

    // A link to a file outside: the link becomes a file of its own; the file outside keeps its words.
    const QString victim = outside.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own notes");
    }
    const QString linked = dir.filePath(QStringLiteral("linked.txt"));
    ASSERT_TRUE(QFile::link(victim, linked));
    bool replaced = false;
    EXPECT_EQ(PrivateFiles::write(linked, "attachment", &replaced), std::nullopt);
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(contents(linked), "attachment");
    EXPECT_EQ(contents(victim), "the user's own notes");

    // A dangling link: its target is not created.
    const QString target = outside.filePath(QStringLiteral("created-by-us"));
    const QString dangling = dir.filePath(QStringLiteral("dangling.txt"));
    ASSERT_TRUE(QFile::link(target, dangling));
    EXPECT_EQ(PrivateFiles::write(dangling, "attachment", &replaced), std::nullopt);
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(contents(dangling), "attachment");

    // Nothing is left behind when the write cannot happen.
    EXPECT_TRUE(PrivateFiles::write(dir.filePath(QStringLiteral("missing/x.txt")), "x").has_value());
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(PrivateFiles::write(folder, "x").has_value());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3)
        << QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System).join(u' ').toStdString();
}

TEST(PrivateFiles, AWriteThatFailsLeavesTheOldFileWholeAndNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ostrevane.conf"));
    ASSERT_FALSE(PrivateFiles::write(path, QByteArray("old\n")));
    std::optional<PrivateFiles::WriteError> error;
    {
        // Past the limit the write fails with EFBIG, halfway through the new file.
        const test::FileSizeLimit limit(64 * 1024);
        error = PrivateFiles::writeChecked(path, QByteArray(100 * 1024, 'n'));
    }
    // The cause comes apart from the sentence, for a caller to say in its own.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, path);
    EXPECT_EQ(error->code, EFBIG);
    EXPECT_EQ(error->reason, QStringLiteral("File too large"));
    EXPECT_EQ(error->description(), path + QStringLiteral(" cannot be written: File too large"));
    EXPECT_EQ(contents(path), "old\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("Ostrevane.conf")});
}

TEST(PrivateFiles, AFolderOrFileOfAnotherUserIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString folder = config + QStringLiteral("/dunmorra");
    const QString file = folder + QStringLiteral("/Ostrevane.conf");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_FALSE(PrivateFiles::write(file, "x"));
    EXPECT_FALSE(PrivateFiles::ownedByAnotherUser(file, 2));
    // A path not there yet is judged by the folders above it.
    EXPECT_FALSE(PrivateFiles::ownedByAnotherUser(folder + QStringLiteral("/missing"), 2));
    struct Case {
        QString owned;
        QString said;
    };
    for (const Case& c : {Case{file, file}, Case{folder, folder}, Case{config, config}}) {
        SCOPED_TRACE(c.owned.toStdString());
        ASSERT_EQ(::chown(QFile::encodeName(c.owned).constData(), 65534, 65534), 0);
        EXPECT_EQ(PrivateFiles::ownedByAnotherUser(file, 2), c.said + QStringLiteral(" belongs to another user"));
        ASSERT_EQ(::chown(QFile::encodeName(c.owned).constData(), 0, 0), 0);
    }
    // The system's own folder above the program's is no other user's (the shared temporary folder is root's).
    ASSERT_EQ(::chown(QFile::encodeName(config).constData(), 0, 0), 0);
    EXPECT_FALSE(PrivateFiles::ownedByAnotherUser(file, 2));
    // Further up is not looked at.
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), 65534, 65534), 0);
    EXPECT_FALSE(PrivateFiles::ownedByAnotherUser(file, 2));
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), 0, 0), 0);
}

TEST(PrivateFiles, LinksAreFollowedToTheFileAtTheEndOfTheChainInTheFolderTheKernelFinds)
{
    QTemporaryDir dir;
    const QString real = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/dotfiles/app");
    ASSERT_TRUE(QDir().mkpath(real));
    const QString file = real + QStringLiteral("/settings.conf");
    const auto link = [&dir](const QString& name, const QString& text) {
        EXPECT_EQ(::symlink(QFile::encodeName(text).constData(), QFile::encodeName(dir.filePath(name)).constData()), 0);
        return dir.filePath(name);
    };
    link(QStringLiteral("linked-folder"), QStringLiteral("dotfiles"));
    link(QStringLiteral("deep"), QStringLiteral("dotfiles/app"));
    struct Case {
        const char* what;
        QString path;
        std::optional<QString> resolved;
    };
    const Case cases[] = {
        {"no link", file, file},
        {"no link, in a linked folder", dir.filePath(QStringLiteral("linked-folder/app/settings.conf")),
         dir.filePath(QStringLiteral("linked-folder/app/settings.conf"))},
        {"an absolute link", link(QStringLiteral("a"), file), file},
        {"a relative link", link(QStringLiteral("b"), QStringLiteral("dotfiles/app/settings.conf")), file},
        {"a chain, each link relative to its own folder",
         link(QStringLiteral("c"), QStringLiteral("b")), file},
        // ".." after a linked folder is the folder above the link's target, as the kernel follows it, not
        // the folder that holds the link.
        {"through a linked folder and back up", link(QStringLiteral("d"), QStringLiteral("deep/../app/settings.conf")),
         file},
        {"a link to a file not there yet", link(QStringLiteral("e"), QStringLiteral("dotfiles/app/new.conf")),
         real + QStringLiteral("/new.conf")},
        {"a loop", link(QStringLiteral("f"), QStringLiteral("f")), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PrivateFiles::resolveLinks(c.path), c.resolved);
    }
}
