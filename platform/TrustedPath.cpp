#include "platform/TrustedPath.h"

#include "platform/AccessList.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace ostrevane {

QString TrustedPath::Found::path() const
{
    if (name == ".")
        return folderPath;
    return (folderPath == QLatin1String("/") ? QString() : folderPath) + QLatin1Char('/') + QFile::decodeName(name);
}

bool TrustedPath::privateGroup(gid_t group, uid_t user, const Accounts& accounts)
{
    // The user's entry is the first with the user's uid, as getpwuid finds it; another entry of the same uid
    // is the same user under another name.
    const Account* own = nullptr;
    for (const Account& account : accounts.users) {
        if (account.uid == user) {
            if (!own)
                own = &account;
        } else if (account.group == group) {
            return false;
        }
    }
    if (!own || own->group != group)
        return false;
    const auto entry = accounts.members.find(group);
    if (entry == accounts.members.end())
        return false;
    for (const QByteArray& member : entry->second) {
        if (member != own->name)
            return false;
    }
    return true;
}

namespace {

using Found = TrustedPath::Found;
using Refused = TrustedPath::Refused;

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;
// Folders made on the way that someone else keeps removing again are not made for ever.
constexpr int kMostFoldersMade = 64;
// The account database is read to its end to tell whether a group is the user's alone, but not past this
// many entries: a group in a database that large is taken for a shared one.
constexpr int kMostAccountsRead = 100000;
// A command that names more of an ACL's entries than this drops them all instead.
constexpr size_t kMostEntriesNamed = 8;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool trustedOwner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

bool othersMayWrite(const struct stat& info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A folder anyone may add to, where only an entry's owner may move or replace it.
bool sharedSticky(const struct stat& info)
{
    return othersMayWrite(info) && (info.st_mode & S_ISVTX) != 0;
}

// A folder on the way, open and judged: its path as the kernel reached it, with no link in it.
struct Folder {
    FileDescriptor fd;
    QByteArray native;
    QString path;
    struct stat info {};
};

QByteArray childOf(const QByteArray& folder, const QByteArray& name)
{
    return (folder == "/" ? QByteArray() : folder) + '/' + name;
}

// Whether `folder` is `other` or a folder below it.
bool within(const QByteArray& folder, const QByteArray& other)
{
    return folder == other || other == "/" || (folder.startsWith(other) && folder.at(other.size()) == '/');
}

Refused refused(const QString& path, int code, const QString& description)
{
    return Refused{path, code, description, std::nullopt};
}

Refused unreadable(const QString& path, int code)
{
    return refused(path, code, QStringLiteral("%1 cannot be read: %2").arg(path, systemError(code)));
}

// A path as the shell takes it word for word.
QString shellWord(const QString& text)
{
    const auto plain = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               QStringView(u"/._-+,:@%=").contains(c);
    };
    if (!text.isEmpty() && std::all_of(text.cbegin(), text.cend(), plain))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

std::optional<QByteArray> currentFolder()
{
    std::vector<char> buffer(PATH_MAX);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.data());
}

// Calls a getpw*_r / getgr*_r `lookup` with a buffer large enough for the entry.
template <typename Lookup>
int withBuffer(std::vector<char>& buffer, Lookup lookup)
{
    for (;;) {
        const int result = lookup(buffer.data(), buffer.size());
        if (result != ERANGE || buffer.size() >= (1u << 20))
            return result;
        buffer.resize(buffer.size() * 2);
    }
}

struct UserEntry {
    QByteArray name;
    gid_t group = 0;
    QByteArray home;
};

std::optional<UserEntry> userEntry(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* result = nullptr;
    if (withBuffer(buffer, [&](char* data, size_t size) { return ::getpwuid_r(uid, &entry, data, size, &result); }) !=
            0 ||
        !result)
        return std::nullopt;
    return UserEntry{entry.pw_name, entry.pw_gid, entry.pw_dir};
}

// A word setfacl takes for the user or group an entry names: the name where it is a plain one, else the id.
QString entryWord(char kind, unsigned id, const char* name)
{
    const QByteArray word(name ? name : "");
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    };
    // setfacl takes a word of digits for an id, not for a name.
    const bool named = !word.isEmpty() && word.front() != '-' && std::all_of(word.cbegin(), word.cend(), plain) &&
                       !std::all_of(word.cbegin(), word.cend(), [](char c) { return c >= '0' && c <= '9'; });
    return QString(QLatin1Char(kind)) + QLatin1Char(':') + (named ? QString::fromLatin1(word) : QString::number(id));
}

QString userWord(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* result = nullptr;
    const bool found = withBuffer(buffer, [&](char* data, size_t size) {
                           return ::getpwuid_r(uid, &entry, data, size, &result);
                       }) == 0 &&
                       result;
    return entryWord('u', uid, found ? entry.pw_name : nullptr);
}

QString groupWord(gid_t gid)
{
    std::vector<char> buffer(16384);
    ::group entry {};
    ::group* result = nullptr;
    const bool found = withBuffer(buffer, [&](char* data, size_t size) {
                           return ::getgrgid_r(gid, &entry, data, size, &result);
                       }) == 0 &&
                       result;
    return entryWord('g', gid, found ? entry.gr_name : nullptr);
}

// The system's accounts as far as the group rule asks about `group`: the passwd entries of the user and of
// every account whose primary group it is, and the members the group's entry lists.
TrustedPath::Accounts systemAccounts(gid_t group, uid_t user)
{
    TrustedPath::Accounts accounts;
    std::vector<char> buffer(16384);
    ::setpwent();
    for (int read = 0;; ++read) {
        passwd entry {};
        passwd* result = nullptr;
        const int failed =
            withBuffer(buffer, [&](char* data, size_t size) { return ::getpwent_r(&entry, data, size, &result); });
        if ((failed == 0 || failed == ENOENT) && !result)
            break;
        if (failed != 0 || read == kMostAccountsRead) {
            // Not read to its end: the group is taken for one with another member.
            accounts.users.push_back(TrustedPath::Account{QByteArray(), uid_t(-1), group});
            break;
        }
        if (entry.pw_uid == user || entry.pw_gid == group)
            accounts.users.push_back(TrustedPath::Account{entry.pw_name, entry.pw_uid, entry.pw_gid});
    }
    ::endpwent();
    ::group entry {};
    ::group* result = nullptr;
    if (withBuffer(buffer, [&](char* data, size_t size) { return ::getgrgid_r(group, &entry, data, size, &result); }) ==
            0 &&
        result) {
        std::vector<QByteArray>& members = accounts.members[group];
        for (char** member = entry.gr_mem; member && *member; ++member)
            members.emplace_back(*member);
    }
    return accounts;
}

// One walk: what it has learnt of the user's accounts and home on the way, and the refusal it holds back
// while it is above the home.
class Walk {
public:
    explicit Walk(const TrustedPath::Options& options) : m_options(options) {}

    std::variant<Found, Refused> run(const QByteArray& absolute);

private:
    // Why the folder or file `fd` holds (the user's or root's, reached at `native`) may be changed by
    // others, when it may: its mode, and the ACL that names who else may write.
    std::optional<Refused> judgeMode(int fd, const struct stat& info, const QString& path, const QByteArray& native);
    std::optional<Refused> judgeMode(const Folder& folder)
    {
        return judgeMode(folder.fd.get(), folder.info, folder.path, folder.native);
    }
    bool privateGroup(gid_t group);
    // The user's primary group, when the account has an entry.
    std::optional<gid_t> primaryGroup();
    // The home's physical path, when the user has one.
    const std::optional<QByteArray>& home();
    // Holds `problem` back when `above` is a folder above the home: the folders there (and the links in
    // them) are passed unjudged when the file turns out to be in the home. False when it stands now.
    bool deferred(const Refused& problem, const QByteArray& above);
    // How the walk ends with `problem` met at `path`: a refusal held back stands first, as the first met on
    // the way, unless `path` is in the home.
    Refused stop(const QByteArray& path, const Refused& problem) const;

    TrustedPath::Options m_options;
    std::optional<Refused> m_deferred;
    std::optional<std::optional<QByteArray>> m_home;
    std::optional<std::optional<gid_t>> m_primaryGroup;
    std::map<gid_t, bool> m_groups;
};

std::optional<gid_t> Walk::primaryGroup()
{
    if (!m_primaryGroup) {
        const std::optional<UserEntry> user = userEntry(::geteuid());
        m_primaryGroup = user ? std::optional<gid_t>(user->group) : std::nullopt;
    }
    return *m_primaryGroup;
}

bool Walk::privateGroup(gid_t group)
{
    const auto known = m_groups.find(group);
    if (known != m_groups.end())
        return known->second;
    const uid_t user = ::geteuid();
    // Only the user's primary group can be the user's alone: any other is known shared without reading the
    // accounts through (an ACL may name many groups).
    const bool alone = m_options.accounts ? TrustedPath::privateGroup(group, user, *m_options.accounts)
                                          : primaryGroup() == group &&
                                                TrustedPath::privateGroup(group, user, systemAccounts(group, user));
    m_groups.emplace(group, alone);
    return alone;
}

std::optional<Refused> Walk::judgeMode(int fd, const struct stat& info, const QString& path, const QByteArray& native)
{
    const mode_t mode = info.st_mode;
    // Whoever may write a folder may put anything in place of what it holds, unless the sticky bit keeps
    // them to their own entries. A group that is the user's alone is the user.
    if (S_ISDIR(mode) && (mode & S_ISVTX) != 0)
        return std::nullopt;
    const uid_t user = ::geteuid();
    const bool others = (mode & S_IWOTH) != 0;
    bool group = false;
    // The users and groups an ACL lets write besides the owning group: the user, root and the user's group
    // of one are the user.
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    if ((mode & S_IWGRP) != 0) {
        const std::variant<AccessList::Writers, int> acl = AccessList::writers(fd, info);
        // Who may write it cannot be told: refused for that, not taken for a step missing on the way.
        if (const int* error = std::get_if<int>(&acl))
            return refused(path, 0, QStringLiteral("%1 cannot be read: %2").arg(path, systemError(*error)));
        const AccessList::Writers& writers = std::get<AccessList::Writers>(acl);
        group = writers.owningGroup && !privateGroup(info.st_gid);
        std::copy_if(writers.users.cbegin(), writers.users.cend(), std::back_inserter(users),
                     [user](uid_t named) { return named != user && named != 0; });
        std::copy_if(writers.groups.cbegin(), writers.groups.cend(), std::back_inserter(groups),
                     [this](gid_t named) { return !privateGroup(named); });
    }
    const bool named = !users.empty() || !groups.empty();
    if (!others && !group && !named)
        return std::nullopt;
    Refused problem = refused(path, 0, QStringLiteral("%1 can be changed by other users").arg(path));
    // The user's own is the user's to close; a path the words cannot name exactly gets no command.
    if (info.st_uid != user || QFile::encodeName(path) != native)
        return problem;
    if (others || group) {
        // chmod's group bits are the ACL's mask: taking write from them takes it from every named entry too.
        const QLatin1String who(others && (group || named) ? "go-w" : others ? "o-w" : "g-w");
        problem.remedy = QStringLiteral("chmod %1 %2").arg(who, shellWord(path));
        return problem;
    }
    // Only entries the ACL names: those are taken out, the mode the user chose kept. Ids this user namespace
    // cannot name, or more entries than a command should list, go with all the others.
    const auto unmapped = [](unsigned id) { return id == unsigned(-1); };
    if (users.size() + groups.size() > kMostEntriesNamed || std::any_of(users.cbegin(), users.cend(), unmapped) ||
        std::any_of(groups.cbegin(), groups.cend(), unmapped)) {
        problem.remedy = QStringLiteral("setfacl -b %1").arg(shellWord(path));
        return problem;
    }
    QStringList entries;
    for (const uid_t id : users)
        entries << userWord(id);
    for (const gid_t id : groups)
        entries << groupWord(id);
    problem.remedy = QStringLiteral("setfacl -x %1 %2").arg(shellWord(entries.join(QLatin1Char(','))), shellWord(path));
    return problem;
}

const std::optional<QByteArray>& Walk::home()
{
    if (m_home)
        return *m_home;
    m_home.emplace();
    std::optional<UserEntry> user;
    const char* variable = std::getenv("HOME");
    for (int tried = 0; tried < 2 && !*m_home; ++tried) {
        QByteArray named;
        if (tried == 0 && variable)
            named = variable;
        else if (tried == 1 && (user = userEntry(::geteuid())))
            named = user->home;
        if (!named.startsWith('/'))
            continue;
        if (char* real = ::realpath(named.constData(), nullptr)) {
            *m_home = QByteArray(real);
            std::free(real);
        }
    }
    return *m_home;
}

bool Walk::deferred(const Refused& problem, const QByteArray& above)
{
    const std::optional<QByteArray>& physical = home();
    if (!physical || above == *physical || !within(*physical, above))
        return false;
    if (!m_deferred)
        m_deferred = problem;
    return true;
}

Refused Walk::stop(const QByteArray& path, const Refused& problem) const
{
    if (m_deferred && !within(path, **m_home))
        return *m_deferred;
    return problem;
}

std::variant<Found, Refused> Walk::run(const QByteArray& absolute)
{
    QList<QByteArray> pending = absolute.split('/');
    pending.removeAll(QByteArray());

    std::vector<Folder> folders;
    {
        Folder root;
        root.fd = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        root.native = "/";
        root.path = QStringLiteral("/");
        if (!root.fd.isOpen() || ::fstat(root.fd.get(), &root.info) != 0)
            return unreadable(root.path, errno);
        std::optional<Refused> problem;
        if (!trustedOwner(root.info.st_uid))
            problem = refused(root.path, 0, QStringLiteral("%1 belongs to another user").arg(root.path));
        else
            problem = judgeMode(root);
        if (problem && !deferred(*problem, root.native))
            return *problem;
        folders.push_back(std::move(root));
    }

    const auto found = [this, &folders](const QByteArray& name, bool linked) -> std::variant<Found, Refused> {
        Folder& here = folders.back();
        // A folder above the home was passed unjudged only on the way into the home.
        if (m_deferred && !within(here.native, **m_home))
            return *m_deferred;
        return Found{std::move(here.fd), here.path, name, linked, sharedSticky(here.info)};
    };

    bool linked = false;
    int links = 0;
    int made = 0;
    std::vector<char> target(PATH_MAX);
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        const bool last = pending.isEmpty();
        if (name == "." || name == "..") {
            // The folder above the one reached, as the kernel finds it (not above a link that led here).
            if (name == ".." && folders.size() > 1)
                folders.pop_back();
            if (last)
                return found(".", linked);
            continue;
        }
        Folder& here = folders.back();
        const QByteArray childNative = childOf(here.native, name);
        const QString childPath = QFile::decodeName(childNative);
        FileDescriptor fd(::openat(here.fd.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.isOpen()) {
            int error = errno;
            if (error == ENOENT && last)
                return found(name, linked);
            if (error == ENOENT && m_options.makeFolders && !linked && made < kMostFoldersMade) {
                // Nothing is made where the walk is refused.
                if (m_deferred && !within(childNative, **m_home))
                    return *m_deferred;
                ++made;
                if (::mkdirat(here.fd.get(), name.constData(), 0700) == 0 || errno == EEXIST) {
                    pending.prepend(name);
                    continue;
                }
                error = errno;
            }
            return stop(childNative, unreadable(childPath, error));
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            return stop(childNative, unreadable(childPath, errno));
        std::optional<Refused> problem;
        if (!trustedOwner(info.st_uid))
            problem = refused(childPath, 0, QStringLiteral("%1 belongs to another user").arg(childPath));

        if (S_ISLNK(info.st_mode)) {
            // The kernel's protected-links rule: in a shared sticky folder, only a link of the one who follows
            // it or of the folder's owner.
            if (!problem && sharedSticky(here.info) && info.st_uid != ::geteuid() && info.st_uid != here.info.st_uid) {
                problem = refused(childPath, 0,
                                  QStringLiteral("%1 is another user's link in a shared folder").arg(childPath));
            }
            if (problem && !deferred(*problem, here.native))
                return stop(childNative, *problem);
            if (++links > kMostLinks)
                return stop(childNative, unreadable(childPath, ELOOP));
            const ssize_t length = ::readlinkat(fd.get(), "", target.data(), target.size());
            if (length < 0)
                return stop(childNative, unreadable(childPath, errno));
            if (size_t(length) >= target.size())
                return stop(childNative, unreadable(childPath, ENAMETOOLONG));
            // The link's text as its bytes: a name that is no UTF-8 is still the name the kernel follows.
            const QByteArray text(target.data(), length);
            if (text.startsWith('/'))
                folders.resize(1);
            const QList<QByteArray> parts = text.split('/');
            for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
                if (!part->isEmpty())
                    pending.prepend(*part);
            }
            linked = true;
            continue;
        }
        if (problem && !(S_ISDIR(info.st_mode) && !last && deferred(*problem, childNative)))
            return stop(childNative, *problem);
        if (last) {
            // Anyone may give a file in a shared folder another name there: a link of theirs to a file of the
            // user's (where the kernel lets them) is not the user's settings.
            if (S_ISREG(info.st_mode) && sharedSticky(here.info) && info.st_nlink > 1) {
                const QString otherNames = QStringLiteral("%1 has other names in a shared folder").arg(childPath);
                return stop(childNative, refused(childPath, 0, otherNames));
            }
            // Whoever may write the file may write the settings. The user's own file reached without a link
            // is closed to others as it is read (its mode, and with it an ACL's mask); a file a link leads to
            // is the user's elsewhere and keeps its mode, and root's is not the user's to close: those are
            // judged as the folders are.
            if (S_ISREG(info.st_mode) && (linked || info.st_uid != ::geteuid())) {
                if (const std::optional<Refused> open = judgeMode(fd.get(), info, childPath, childNative))
                    return stop(childNative, *open);
            }
            return found(name, linked);
        }
        if (!S_ISDIR(info.st_mode))
            return stop(childNative, refused(childPath, ENOTDIR, QStringLiteral("%1 is not a folder").arg(childPath)));

        // The program's own folder, left open to others by an earlier version: closed before it is judged.
        if (m_options.closeFolder && !linked && pending.size() == 1 && info.st_uid == ::geteuid() &&
            (info.st_mode & 077) != 0) {
            const FileDescriptor open(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (open.isOpen() && ::fchmod(open.get(), info.st_mode & 0700) == 0)
                ::fstat(fd.get(), &info);
        }
        Folder child{std::move(fd), childNative, childPath, info};
        if (!problem) {
            problem = judgeMode(child);
            if (problem && !deferred(*problem, childNative))
                return stop(childNative, *problem);
        }
        folders.push_back(std::move(child));
    }
    return found(".", linked);
}

} // namespace

std::variant<TrustedPath::Found, TrustedPath::Refused> TrustedPath::walk(const QString& path, Options options)
{
    QByteArray absolute = QFile::encodeName(path);
    if (!absolute.startsWith('/')) {
        const std::optional<QByteArray> current = currentFolder();
        if (!current)
            return unreadable(QStringLiteral("."), errno);
        absolute = childOf(*current, absolute);
    }
    return Walk(options).run(absolute);
}

QString TrustedPath::absolute(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return path;
    const std::optional<QByteArray> current = currentFolder();
    if (!current)
        return path;
    return QFile::decodeName(childOf(*current, QFile::encodeName(path)));
}

} // namespace ostrevane
