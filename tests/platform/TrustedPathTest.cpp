// A file is found as the kernel finds it, but only through folders and links that no one but the user (or
// root) could have changed.

#include "platform/TrustedPath.h"

#include "tests/support/QStringPrinter.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrevane;

namespace {

// Encodes through QFile::encodeName, so the system calls get the same bytes Qt uses for the file
// name.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses lstat so that a link's own entry is looked at, not its target, and keeps the permission,
// setuid, setgid and sticky bits.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(native(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Flattens the walk's Found or Refused result into one value that cases can compare. A refusal
// leaves path empty, and a find leaves refusal and remedy empty.
struct Outcome {
    QString path;     // where the file was found
    bool linked = false;
    QString refusal;  // or why not
    QString remedy;   // and what lets it through
};

// The walk over `path`; a file it finds is the very file the kernel opens at `path`.
Outcome walk(const QString& path, TrustedPath::Options options = {})
{
    std::variant<TrustedPath::Found, TrustedPath::Refused> way = TrustedPath::walk(path, options);
    // A refusal's remedy is optional, and a missing one becomes an empty string, so that cases can
    // expect "no remedy" with {}.
    if (const auto* refused = std::get_if<TrustedPath::Refused>(&way))
        return Outcome{QString(), false, refused->description, refused->remedy.value_or(QString())};
    const auto& found = std::get<TrustedPath::Found>(way);
    // A found result carries an open descriptor of the folder that holds the final entry, plus
    // that entry's name.
    EXPECT_TRUE(found.folder.isOpen());
    struct stat kernels {};
    // The check runs only when stat, which follows every link, finds the file. A file not there
    // yet, such as new.conf, is compared by path alone.
    if (::stat(native(path).constData(), &kernels) == 0) {
        struct stat walks {};
        // fstatat with AT_SYMLINK_NOFOLLOW looks at the entry itself in the walk's folder. Its
        // device and inode must equal what the kernel reaches at the path, which proves the walk
        // followed every link to the same file.
        EXPECT_EQ(::fstatat(found.folder.get(), found.name.constData(), &walks, AT_SYMLINK_NOFOLLOW), 0)
            << found.path().toStdString();
        EXPECT_TRUE(walks.st_dev == kernels.st_dev && walks.st_ino == kernels.st_ino)
            << found.path().toStdString() << " is not the file the kernel opens at " << path.toStdString();
    }
    return Outcome{found.path(), found.linked, QString(), QString()};
}

// The current folder for as long as this lives.
class CurrentFolder {
public:
    // The relative-path case is resolved against the current folder, and the destructor restores
    // the old folder so that later tests are unaffected.
    explicit CurrentFolder(const QString& folder) : m_old(QDir::currentPath())
    {
        EXPECT_TRUE(QDir::setCurrent(folder));
    }
    ~CurrentFolder() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

// HOME for as long as this lives.
class Home {
public:
    // Records whether HOME was set at all, so that the destructor can unset it instead of setting
    // it to an empty value.
    explicit Home(const QString& home) : m_had(qEnvironmentVariableIsSet("HOME")), m_old(qgetenv("HOME"))
    {
        qputenv("HOME", native(home));
    }
    ~Home()
    {
        if (m_had)
            qputenv("HOME", m_old);
        else
            qunsetenv("HOME");
    }

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(TrustedPath, FollowsTheUsersOwnLinksAsTheKernelDoesAndMakesOnlyTheProgramsOwnFolders)
{
    QTemporaryDir dir;
    // canonicalFilePath resolves any links in the temporary folder's own path. This is needed
    // because the expected paths are compared with the paths the walk reports, which go through
    // real folders only.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString real = root + QStringLiteral("/dotfiles/app");
    ASSERT_TRUE(QDir().mkpath(real));
    const QString file = real + QStringLiteral("/settings.conf");
    // Creates an empty settings.conf, and the temporary QFile closes it when it is destroyed.
    QFile(file).open(QIODevice::WriteOnly);
    // Makes a link under root whose text is the given string, so relative texts are taken from
    // root, and returns the link's path. EXPECT is used because ASSERT cannot be used in a lambda
    // that returns a value.
    const auto link = [&root](const QString& name, const QString& text) {
        EXPECT_EQ(::symlink(native(text).constData(), native(root + QLatin1Char('/') + name).constData()), 0);
        return root + QLatin1Char('/') + name;
    };
    link(QStringLiteral("deep"), QStringLiteral("dotfiles/app"));
    // A name that is no UTF-8 (Latin-1 "café"), beside the file its lossy decoding would name.
    const QByteArray latin1 = native(real) + "/caf\xe9.conf";
    // QTemporaryDir cannot remove what it cannot name.
    struct Removed {
        QByteArray path;
        // Unlinks the Latin-1 name by its bytes when the test ends.
        ~Removed() { ::unlink(path.constData()); }
    } const removed{latin1};
    // Creates the decoy that the lossy decoding of the Latin-1 bytes names.
    QFile(QFile::decodeName(latin1)).open(QIODevice::WriteOnly);
    // O_EXCL fails if the decoy already took these bytes, so passing proves that the two names are
    // distinct files.
    ASSERT_EQ(::close(::open(latin1.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600)), 0);
    // The link text holds the raw Latin-1 bytes. The walk must follow those bytes, and the inode
    // check in walk() shows it reached this file and not the decoy, although the reported path is
    // the decoded string.
    ASSERT_EQ(::symlink("dotfiles/app/caf\xe9.conf", native(root + QStringLiteral("/latin1")).constData()), 0);
    // Makes root the current folder, which the case with a relative path needs.
    const CurrentFolder current(root);
    struct Case {
        const char* what;
        QString path;
        Outcome expected;
    };
    // A refusal for a folder that cannot be read carries the system's error text, as for the loop
    // (too many levels of links) and the missing folder.
    const Case cases[] = {
        {"no link", file, {file, false, {}, {}}},
        {"an absolute link", link(QStringLiteral("a"), file), {file, true, {}, {}}},
        {"a chain of relative links", link(QStringLiteral("c"), link(QStringLiteral("b"), QStringLiteral("dotfiles/app/settings.conf"))),
         {file, true, {}, {}}},
        // ".." after a linked folder is the folder above the link's target, not the folder holding the link.
        {"through a linked folder and back up", link(QStringLiteral("d"), QStringLiteral("deep/../app/settings.conf")),
         {file, true, {}, {}}},
        // ".." in the path as given is taken after the link too, not cut away with the name before it.
        {"a linked folder and back up, in the path given", root + QStringLiteral("/deep/../app/settings.conf"),
         {file, true, {}, {}}},
        {"a relative path, from the current folder", QStringLiteral("deep/../app/settings.conf"), {file, true, {}, {}}},
        {"a link to a name that is no UTF-8", root + QStringLiteral("/latin1"),
         {QFile::decodeName(latin1), true, {}, {}}},
        {"a file not there yet", real + QStringLiteral("/new.conf"),
         {real + QStringLiteral("/new.conf"), false, {}, {}}},
        {"a loop", link(QStringLiteral("loop"), QStringLiteral("loop")),
         {{}, false, root + QStringLiteral("/loop cannot be read: Too many levels of symbolic links"), {}}},
        {"a file where a folder should be", file + QStringLiteral("/x.conf"),
         {{}, false, file + QStringLiteral(" is not a folder"), {}}},
        {"a folder not there, not to be made", root + QStringLiteral("/missing/x.conf"),
         {{}, false, root + QStringLiteral("/missing cannot be read: No such file or directory"), {}}},
    };
    // Remedies are not compared in this loop, since none of these refusals is expected to carry
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = walk(c.path);
        EXPECT_EQ(outcome.path, c.expected.path);
        EXPECT_EQ(outcome.linked, c.expected.linked);
        EXPECT_EQ(outcome.refusal, c.expected.refusal);
    }

    // Missing folders are made on the program's own way, closed to others, but never where a link leads.
    const mode_t oldUmask = ::umask(0022);
    // With makeFolders, the missing made/here folders are created under root.
    EXPECT_EQ(walk(root + QStringLiteral("/made/here/x.conf"), {.makeFolders = true}).path,
              root + QStringLiteral("/made/here/x.conf"));
    // The umask of 0022 set above would leave 0755, so the 0700 seen here shows the walk makes
    // folders closed whatever the umask.
    EXPECT_EQ(modeOf(root + QStringLiteral("/made/here")), mode_t(0700));
    // The link leads to dotfiles/not-made, and even with makeFolders the walk refuses to create a
    // folder reached through a link.
    EXPECT_NE(walk(link(QStringLiteral("e"), QStringLiteral("dotfiles/not-made/x.conf")), {.makeFolders = true}).refusal,
              QString());
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/dotfiles/not-made")));

    // The program's own folder left open by an earlier version is closed first; a folder above it is not.
    ASSERT_EQ(::chmod(native(real).constData(), 0777), 0);
    // At mode 0777 the program's own folder is refused without the closeFolder option.
    EXPECT_EQ(walk(file).refusal, real + QStringLiteral(" can be changed by other users"));
    // With closeFolder, the folder that holds the file is closed to 0700 and the walk then
    // succeeds.
    EXPECT_EQ(walk(file, {.closeFolder = true}).path, file);
    EXPECT_EQ(modeOf(real), mode_t(0700));
    // closeFolder does not touch the folder above, so its others-writable bits (0757) still cause
    // a refusal that names it.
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
    // 01777 gives a shared folder that anyone can write but where only an entry's owner can
    // replace it, as with /tmp.
    ASSERT_EQ(::chmod(native(shared).constData(), 01777), 0);
    const QString mine = shared + QStringLiteral("/mine/settings.conf");
    // The user's own folder inside the sticky folder is passed through.
    EXPECT_EQ(walk(mine).path, mine);

    // Another user's folder, file or link there could be anything by the next look.
    const QString theirs = shared + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(theirs));
    // Gives the folder to another uid, which can only be done as root, and so the test is skipped
    // for other users.
    ASSERT_EQ(::chown(native(theirs).constData(), 65534, 65534), 0);
    EXPECT_EQ(walk(theirs + QStringLiteral("/settings.conf")).refusal, theirs + QStringLiteral(" belongs to another user"));
    const QString link = shared + QStringLiteral("/link.conf");
    ASSERT_EQ(::symlink(native(mine).constData(), native(link).constData()), 0);
    // A link the user owns in the sticky folder is followed to its target.
    EXPECT_EQ(walk(link).path, mine);
    ASSERT_EQ(::lchown(native(link).constData(), 65534, 65534), 0);
    // Once the link belongs to another uid, the walk refuses it and names the link, not its
    // target.
    EXPECT_EQ(walk(link).refusal, link + QStringLiteral(" belongs to another user"));

    // Without the sticky bit anyone could replace the user's own entries.
    ASSERT_EQ(::chmod(native(shared).constData(), 0777), 0);
    // With the sticky bit gone, the shared folder itself is refused as changeable.
    EXPECT_EQ(walk(mine).refusal, shared + QStringLiteral(" can be changed by other users"));
}

TEST(TrustedPath, AFolderItsGroupMayWriteIsTheUsersOwnOnlyWhenTheGroupIsTheUsersAlone)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    // A name the shell would split, for the command said to close the folder.
    const QString folder = root + QStringLiteral("/my config");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/settings.conf");
    struct stat info {};
    ASSERT_EQ(::stat(native(folder).constData(), &info), 0);
    const gid_t group = info.st_gid;
    const uid_t user = ::geteuid();
    // An account is a name, a uid and a primary gid. Accounts pairs a list of accounts with a list
    // of groups, each given as a gid and its member names, and the walk judges group write access
    // against this table.
    const TrustedPath::Account own{"ana", user, group};
    const QString changeable = folder + QStringLiteral(" can be changed by other users");
    // Quoted because the space in "my config" would split the name in a shell.
    const QString quoted = QLatin1Char('\'') + folder + QLatin1Char('\'');

    struct Case {
        const char* what;
        mode_t mode;
        TrustedPath::Accounts accounts;
        Outcome expected;
    };
    // Group write is accepted only when the group is the user's primary group, no other account
    // has it as primary, and its members are none or only the user. The remedy clears just the
    // offending bits: g-w, o-w, or both as go-w. The sticky bit makes even a shared group
    // acceptable.
    const Case cases[] = {
        {"the user's private group", 0775, {{own}, {{group, {}}}}, {file, false, {}, {}}},
        {"the user's private group, listing the user", 0775, {{own}, {{group, {"ana"}}}}, {file, false, {}, {}}},
        {"another account's primary group too", 0775, {{own, {"bo", user + 1, group}}, {{group, {}}}},
         {{}, false, changeable, QStringLiteral("chmod g-w ") + quoted}},
        {"a group listing another member", 0775, {{own}, {{group, {"ana", "bo"}}}},
         {{}, false, changeable, QStringLiteral("chmod g-w ") + quoted}},
        {"not the user's primary group", 0775, {{{"ana", user, group + 1}}, {{group, {}}}},
         {{}, false, changeable, QStringLiteral("chmod g-w ") + quoted}},
        {"a group without an entry", 0775, {{own}, {}}, {{}, false, changeable, QStringLiteral("chmod g-w ") + quoted}},
        {"others may write it, the group the user's alone", 0777, {{own}, {{group, {}}}},
         {{}, false, changeable, QStringLiteral("chmod o-w ") + quoted}},
        {"others and a shared group may write it", 0777, {{own}, {{group, {"bo"}}}},
         {{}, false, changeable, QStringLiteral("chmod go-w ") + quoted}},
        {"a shared group may write it, with the sticky bit", 01775, {{own}, {{group, {"bo"}}}}, {file, false, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(native(folder).constData(), c.mode), 0);
        // The accounts table is given by pointer, so the walk uses these cases' accounts and
        // groups instead of the system's.
        const Outcome outcome = walk(file, {.accounts = &c.accounts});
        EXPECT_EQ(outcome.path, c.expected.path);
        EXPECT_EQ(outcome.refusal, c.expected.refusal);
        EXPECT_EQ(outcome.remedy, c.expected.remedy);
    }
}

// An ACL's named entries write through the mode's group bits, which are then its mask: a folder of the user's
// group of one that names another user or group is open to them. The command said closes it.
TEST(TrustedPath, AFolderOrLinkedFileAnACLLetsAnotherUserOrGroupWriteIsRefusedWithTheCommandThatClosesIt)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    // Skips when the file system cannot hold ACLs, printing the reason noAcls gives.
    if (const std::optional<QString> none = test::noAcls(root))
        GTEST_SKIP() << none->toStdString();
    const QString folder = root + QStringLiteral("/my config");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/settings.conf");
    struct stat info {};
    ASSERT_EQ(::stat(native(folder).constData(), &info), 0);
    const gid_t group = info.st_gid;
    const uid_t user = ::geteuid();
    const TrustedPath::Account own{"ana", user, group};
    const TrustedPath::Accounts alone{{own}, {{group, {}}}};
    const TrustedPath::Accounts shared{{own}, {{group, {"bo"}}}};
    // Ids no account has, so that the commands name them by number.
    const QString other = QStringLiteral("4000001");
    const QString otherGroup = QStringLiteral("4000002");
    const QString changeable = folder + QStringLiteral(" can be changed by other users");
    const QString quoted = QLatin1Char('\'') + folder + QLatin1Char('\'');
    // Builds nine comma-separated named-user entries with write access and drops the trailing
    // comma. Nine is more than a remedy lists one by one, so the expected remedy is "setfacl -b",
    // which removes all of them.
    QString nine;
    for (int i = 0; i < 9; ++i)
        nine += QStringLiteral("u:%1:rwx,").arg(4000010 + i);
    nine.chop(1);

    struct Case {
        const char* what;
        mode_t mode;
        QString entries;
        const TrustedPath::Accounts* accounts;
        QString remedy;  // empty: found
    };
    // Named entries count only when they can write through the mask. A mask of r-x, read-only
    // entries, the user, root, the user's group of one, default-ACL entries and the sticky bit all
    // pass. When the mode already opens the folder to others or a shared group, a chmod closes the
    // named entries too, because the group bits are the mask.
    const Case cases[] = {
        {"another user", 0775, QStringLiteral("u:%1:rwx").arg(other), &alone,
         QStringLiteral("setfacl -x u:%1 ").arg(other) + quoted},
        {"another group", 0775, QStringLiteral("g:%1:rwx").arg(otherGroup), &alone,
         QStringLiteral("setfacl -x g:%1 ").arg(otherGroup) + quoted},
        {"another user and group, on a folder closed to the group", 0755,
         QStringLiteral("u:%1:rwx,g:%2:rwx").arg(other, otherGroup), &alone,
         QStringLiteral("setfacl -x u:%1,g:%2 ").arg(other, otherGroup) + quoted},
        {"another user, and others by the mode", 0777, QStringLiteral("u:%1:rwx").arg(other), &alone,
         QStringLiteral("chmod go-w ") + quoted},
        {"another user, and a shared owning group", 0775, QStringLiteral("u:%1:rwx").arg(other), &shared,
         QStringLiteral("chmod g-w ") + quoted},
        {"another user, and a shared owning group that may not write", 0755,
         QStringLiteral("u:%1:rwx,g::r-x").arg(other), &shared, QStringLiteral("setfacl -x u:%1 ").arg(other) + quoted},
        {"more users than a command lists", 0775, nine, &alone, QStringLiteral("setfacl -b ") + quoted},
        {"another user, masked to reading", 0775, QStringLiteral("u:%1:rwx,m::r-x").arg(other), &alone, {}},
        {"another user who may only read", 0775, QStringLiteral("u:%1:r-x").arg(other), &alone, {}},
        {"the user", 0775, QStringLiteral("u:%1:rwx").arg(user), &alone, {}},
        {"root", 0775, QStringLiteral("u:0:rwx"), &alone, {}},
        {"the user's group of one", 0775, QStringLiteral("g:%1:rwx").arg(group), &alone, {}},
        {"another user in the default ACL only", 0775, QStringLiteral("d:u:%1:rwx").arg(other), &alone, {}},
        {"another user, with the sticky bit", 01775, QStringLiteral("u:%1:rwx").arg(other), &alone, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the access and default ACLs first, so that the entries of earlier cases do not
        // carry over.
        ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-b"), QStringLiteral("-k"), folder}), 0);
        ASSERT_EQ(::chmod(native(folder).constData(), c.mode), 0);
        ASSERT_EQ(test::setAcl(folder, c.entries), std::nullopt);
        const Outcome outcome = walk(file, {.accounts = c.accounts});
        if (c.remedy.isEmpty()) {
            EXPECT_EQ(outcome.path, file);
            EXPECT_EQ(outcome.refusal, QString());
            continue;
        }
        EXPECT_EQ(outcome.refusal, changeable);
        EXPECT_EQ(outcome.remedy, c.remedy);
        // The command said, run as the user would run it, lets the folder through.
        ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), outcome.remedy}), 0);
        // After the remedy has been run through the shell, which also checks its quoting, the same
        // walk finds the file.
        EXPECT_EQ(walk(file, {.accounts = c.accounts}).path, file);
    }

    // The file itself: one a link leads to keeps its mode and its ACL, and is judged as the folders are; the
    // user's own file reached without a link is closed as it is read, and left to that.
    ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-b"), QStringLiteral("-k"), folder}), 0);
    // The folder is closed to 0700, so that only the file's own mode and ACL are judged from here
    // on.
    ASSERT_EQ(::chmod(native(folder).constData(), 0700), 0);
    QFile(file).open(QIODevice::WriteOnly);
    const QString link = root + QStringLiteral("/settings.conf");
    ASSERT_TRUE(QFile::link(file, link));
    ASSERT_EQ(::chmod(native(file).constData(), 0664), 0);
    ASSERT_EQ(test::setAcl(file, QStringLiteral("u:%1:rw").arg(other)), std::nullopt);
    Outcome outcome = walk(link, {.accounts = &alone});
    // Reached through a link, the 0664 file that names another user in its ACL is refused. The
    // remedy removes just that entry.
    EXPECT_EQ(outcome.refusal, file + QStringLiteral(" can be changed by other users"));
    EXPECT_EQ(outcome.remedy, QStringLiteral("setfacl -x u:%1 '%2'").arg(other, file));
    // Reached directly, the same file is found.
    EXPECT_EQ(walk(file, {.accounts = &alone}).path, file);
    ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-b"), file}), 0);
    // With the ACL cleared, 0664 passes, because the group is the user's alone in this table.
    EXPECT_EQ(walk(link, {.accounts = &alone}).path, file);
    ASSERT_EQ(::chmod(native(file).constData(), 0666), 0);
    outcome = walk(link, {.accounts = &alone});
    EXPECT_EQ(outcome.refusal, file + QStringLiteral(" can be changed by other users"));
    // At 0666 others may write the file, so the remedy is "chmod o-w" on the file.
    EXPECT_EQ(outcome.remedy, QStringLiteral("chmod o-w '%1'").arg(file));
}

TEST(TrustedPath, TheFoldersAboveTheHomeAreNotJudgedForAFileInTheHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make folders of another user";
    // A sandbox's view: the folders above the home belong to no user it knows.
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString above = root + QStringLiteral("/above");
    const QString home = above + QStringLiteral("/home");
    const QString file = home + QStringLiteral("/.config/app/settings.conf");
    const QString outside = above + QStringLiteral("/dotfiles/settings.conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(outside).path()));
    QFile(file).open(QIODevice::WriteOnly);
    QFile(outside).open(QIODevice::WriteOnly);
    // The folder above the home is writable by all and owned by another uid. Every refusal below
    // therefore reads "belongs to another user": ownership is reported, not the open mode.
    ASSERT_EQ(::chmod(native(above).constData(), 0777), 0);
    ASSERT_EQ(::chown(native(above).constData(), 65534, 65534), 0);
    // A relative link to the home, owned by another uid, inside the folder above the home.
    ASSERT_TRUE(QFile::link(QStringLiteral("home"), above + QStringLiteral("/linked-home")));
    ASSERT_EQ(::lchown(native(above + QStringLiteral("/linked-home")).constData(), 65534, 65534), 0);
    const QString intoOutside = home + QStringLiteral("/.config/app/outside.conf");
    ASSERT_TRUE(QFile::link(outside, intoOutside));
    // A link to the home from outside it, used as HOME in one case, so HOME is taken by what it
    // leads to.
    ASSERT_TRUE(QFile::link(home, root + QStringLiteral("/home-link")));
    const QString aboveRefused = above + QStringLiteral(" belongs to another user");

    struct Case {
        const char* what;
        QString home;
        QString path;
        Outcome expected;
    };
    // Folders above the home are skipped only while the path stays in the home. A way out through
    // a link, through "..", or through a HOME that points elsewhere judges the folder above and is
    // refused.
    const Case cases[] = {
        {"a file in the home", home, file, {file, false, {}, {}}},
        {"a file in the home, through another user's link above it", home,
         above + QStringLiteral("/linked-home/.config/app/settings.conf"), {file, true, {}, {}}},
        {"a file in the home, HOME naming it through a link", root + QStringLiteral("/home-link"), file,
         {file, false, {}, {}}},
        {"a file outside the home", home, outside, {{}, false, aboveRefused, {}}},
        {"a file outside the home, through a link in the home", home, intoOutside, {{}, false, aboveRefused, {}}},
        {"a file outside the home, out of it by '..'", home, home + QStringLiteral("/../dotfiles/settings.conf"),
         {{}, false, aboveRefused, {}}},
        {"the home's own folder, outside the home", home, home + QStringLiteral("/.."), {{}, false, aboveRefused, {}}},
        {"a file in another home", above + QStringLiteral("/dotfiles"), file, {{}, false, aboveRefused, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // HOME is set for each case in turn and restored at the end of each iteration.
        const Home user(c.home);
        const Outcome outcome = walk(c.path);
        EXPECT_EQ(outcome.path, c.expected.path);
        EXPECT_EQ(outcome.linked, c.expected.linked);
        EXPECT_EQ(outcome.refusal, c.expected.refusal);
    }

    const Home user(home);
    // Nothing is made outside the home on the way to a refusal.
    EXPECT_EQ(walk(above + QStringLiteral("/made/settings.conf"), {.makeFolders = true}).refusal, aboveRefused);
    // Refused before making anything, so makeFolders leaves nothing outside the home.
    EXPECT_FALSE(QFileInfo::exists(above + QStringLiteral("/made")));
    // The home itself and what is below it are judged.
    ASSERT_EQ(::chmod(native(home + QStringLiteral("/.config")).constData(), 0777), 0);
    // The home's own subfolders are still judged, so an open .config is refused and named.
    EXPECT_EQ(walk(file).refusal, home + QStringLiteral("/.config can be changed by other users"));
    ASSERT_EQ(::chmod(native(home + QStringLiteral("/.config")).constData(), 0700), 0);
    ASSERT_EQ(::chown(native(home).constData(), 65534, 65534), 0);
    // The home folder itself is judged as well: given to another uid, it is refused.
    EXPECT_EQ(walk(file).refusal, home + QStringLiteral(" belongs to another user"));
}

TEST(TrustedPath, AFileWithOtherNamesInASharedFolderIsRefused)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString shared = root + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(native(shared).constData(), 01777), 0);
    // The user's own file, and another name for it that someone put in the shared folder.
    const QString bashrc = root + QStringLiteral("/.bashrc");
    QFile(bashrc).open(QIODevice::WriteOnly);
    const QString planted = shared + QStringLiteral("/settings.conf");
    // Hard links can be refused by the system, and the test then skips with the system's reason.
    if (::link(native(bashrc).constData(), native(planted).constData()) != 0)
        GTEST_SKIP() << "no hard link can be made here: " << std::strerror(errno);
    const QString settings = root + QStringLiteral("/settings.conf");
    ASSERT_TRUE(QFile::link(planted, settings));

    // The same refusal, naming the entry in the shared folder, comes whether that entry is reached
    // directly or through the link in root.
    const QString refusal = planted + QStringLiteral(" has other names in a shared folder");
    EXPECT_EQ(walk(planted).refusal, refusal);
    EXPECT_EQ(walk(settings).refusal, refusal);
    // In a folder of the user's alone, another name is the user's own doing.
    EXPECT_EQ(walk(bashrc).path, bashrc);

    // A file of one name in the shared folder is found, and said to be there.
    ASSERT_TRUE(QFile::remove(bashrc));
    // With .bashrc removed, the entry has one name left and is found, with sharedFolder set
    // because it sits in the sticky folder.
    std::variant<TrustedPath::Found, TrustedPath::Refused> way = TrustedPath::walk(settings);
    ASSERT_TRUE(std::holds_alternative<TrustedPath::Found>(way));
    EXPECT_EQ(std::get<TrustedPath::Found>(way).path(), planted);
    EXPECT_TRUE(std::get<TrustedPath::Found>(way).sharedFolder);
    // other.conf, not yet there in a folder that is not shared, is found with sharedFolder false.
    way = TrustedPath::walk(root + QStringLiteral("/other.conf"));
    ASSERT_TRUE(std::holds_alternative<TrustedPath::Found>(way));
    EXPECT_FALSE(std::get<TrustedPath::Found>(way).sharedFolder);
}
