#include "core/AppSettingsFile.h"

#include "platform/FileDescriptor.h"
#include "platform/Logging.h"
#include "platform/PrivateFiles.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDevice>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrevane {

namespace {

// The settings file a store stands for, kept on the store itself so that every holder of the store finds it.
constexpr char kFileProperty[] = "ostrevaneSettingsFile";
// The file as it was read at launch.
constexpr char kReadStampProperty[] = "ostrevaneSettingsReadStamp";

// What each stand-in store last "wrote", by its file's name: QSettings reads its file back when it syncs, and
// takes what it reads for the values it holds.
struct StandInValues {
    QMutex lock;
    QHash<QString, QSettings::SettingsMap> byFile;

    static StandInValues& all()
    {
        static StandInValues values;
        return values;
    }
};

// Keeps the stand-in store's folder, and what it holds, for as long as the store lives: a child of the store
// goes after the store has written its last changes there.
class TemporaryFolder final : public QObject {
public:
    explicit TemporaryFolder(QObject* parent) : QObject(parent) {}
    ~TemporaryFolder() override
    {
        StandInValues& values = StandInValues::all();
        const QMutexLocker locked(&values.lock);
        values.byFile.remove(file);
    }
    QTemporaryDir folder;
    QString file;
};

QString standInName(const QIODevice& device)
{
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

// The stand-in's form: it keeps its values in memory rather than on disk. The settings file is written by
// AppSettingsWriter; QSettings still "writes" the stand-in after each change, which is what asks for the
// next write, and that costs next to nothing however large the values are.
QSettings::Format standInFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(
        QStringLiteral("standin"),
        [](QIODevice& device, QSettings::SettingsMap& map) {
            StandInValues& values = StandInValues::all();
            const QMutexLocker locked(&values.lock);
            map = values.byFile.value(standInName(device));
            return true;
        },
        [](QIODevice& device, const QSettings::SettingsMap& map) {
            StandInValues& values = StandInValues::all();
            const QMutexLocker locked(&values.lock);
            values.byFile.insert(standInName(device), map);
            // QSettings reads back no empty file: one byte has it ask for the values.
            return device.write("\n", 1) == 1;
        });
    return format;
}

std::unique_ptr<QSettings> standInStore()
{
    auto holder = std::make_unique<TemporaryFolder>(nullptr);
    const QString standIn = holder->folder.isValid() ? holder->folder.filePath(QStringLiteral("Ostrevane.conf"))
                                                     : QString();
    holder->file = standIn;
    auto store = std::make_unique<QSettings>(standIn, standInFormat());
    holder.release()->setParent(store.get());
    return store;
}

QVariantMap valuesOf(const QSettings& reader)
{
    QVariantMap values;
    const QStringList keys = reader.allKeys();
    for (const QString& key : keys)
        values.insert(key, reader.value(key));
    return values;
}

// What the INI text `bytes`, read from the open file `fd`, holds, read by QSettings from a private copy
// rather than from the settings file's path: a store of Qt's over the real file would write it through
// QSaveFile when it goes, and what stands at the path may no longer be the file that was read. Where no
// copy can be written (a full disk, a file-size limit smaller than the file), QSettings reads the very file
// that was opened, through the descriptor. Why not, when neither could be done.
std::variant<QVariantMap, QString> parsed(const QByteArray& bytes, int fd)
{
    if (bytes.isEmpty())
        return QVariantMap();
    QString reason;
    {
        QTemporaryDir folder;
        if (folder.isValid()) {
            // A throw-away copy in a folder of this process's alone (0700): no sync, no rename.
            const QString copy = folder.filePath(QStringLiteral("read.conf"));
            const FileDescriptor out(
                ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            qsizetype written = out.isOpen() ? 0 : -1;
            while (written >= 0 && written < bytes.size()) {
                const ssize_t n = ::write(out.get(), bytes.constData() + written, size_t(bytes.size() - written));
                if (n < 0 && errno == EINTR)
                    continue;
                written = n < 0 ? -1 : written + n;
            }
            if (written == bytes.size())
                return valuesOf(QSettings(copy, QSettings::IniFormat));
            reason = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            reason = folder.errorString();
        }
    }
    // A number of its own for the descriptor, well away from the ones in use: QSettings keeps what it read
    // of a path for a while and takes a file of the same size and time for the same file.
    static int nextNumber = 0;
    const FileDescriptor again(::fcntl(fd, F_DUPFD_CLOEXEC, 512 + (nextNumber++ % 256)));
    if (!again.isOpen() || !QFileInfo::exists(QStringLiteral("/proc/self/fd")))
        return reason;
    const QSettings reader(QStringLiteral("/proc/self/fd/%1").arg(again.get()), QSettings::IniFormat);
    if (reader.status() != QSettings::NoError)
        return reason;
    return valuesOf(reader);
}

// QSettings' own rules for its INI files, so that the file reads back as it always has.

bool isHexDigit(char16_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

void appendEscapedKey(const QString& key, QByteArray& out)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const QChar c : key) {
        const char16_t ch = c.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                   ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += hex[ch / 16];
            out += hex[ch % 16];
        } else {
            out += "%U";
            out += hex[(ch >> 12) & 0xF];
            out += hex[(ch >> 8) & 0xF];
            out += hex[(ch >> 4) & 0xF];
            out += hex[ch & 0xF];
        }
    }
}

// Whether the character beyond ASCII at `i` may stand in the file as UTF-8 and read back as itself. Not a
// byte order mark: the reader drops one that starts a run of text (the value's start, after a quote or an
// escape). Not half of a surrogate pair, which UTF-8 cannot hold. Those are escaped, as the reader takes
// an escape for the very UTF-16 unit.
bool standsAsUtf8(const QString& text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.unicode() == 0xFEFF || c.isLowSurrogate())
        return false;
    if (c.isHighSurrogate())
        return i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    return true;
}

void appendEscapedString(const QString& text, QByteArray& out)
{
    // Serialised bytes are kept byte for byte; any other text is UTF-8.
    const bool bytes = text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant(")) ||
                       text.startsWith(QLatin1String("@DateTime("));
    const qsizetype start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfHexDigit = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text.at(i).unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // A hex escape runs on through the digits after it: those are escaped too.
        if (escapeNextIfHexDigit && isHexDigit(ch)) {
            out += "\\x";
            out += QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHexDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfHexDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F || ch == 0x7F || (ch >= 0x80 && (bytes || !standsAsUtf8(text, i)))) {
                out += "\\x";
                out += QByteArray::number(ch, 16);
                escapeNextIfHexDigit = true;
            } else if (ch < 0x80) {
                out += char(ch);
            } else {
                // A run of characters beyond ASCII at once, a surrogate pair as one character.
                qsizetype end = i;
                while (end < text.size() && text.at(end).unicode() >= 0x80 && standsAsUtf8(text, end))
                    end += text.at(end).isHighSurrogate() ? 2 : 1;
                out += QStringView(text).mid(i, end - i).toUtf8();
                i = end - 1;
            }
        }
    }
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

QString variantText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default: {
        const bool dateTime = value.typeId() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QString::fromLatin1(bytes) + QLatin1Char(')');
    }
    }
}

void appendValue(const QVariant& value, QByteArray& out)
{
    const bool list = value.typeId() == QMetaType::QStringList ||
                      (value.typeId() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!list) {
        appendEscapedString(variantText(value), out);
        return;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        appendEscapedString(variantText(items.at(i)), out);
    }
}

// A read lease's break is told by a signal (SIGIO), whose default ends the process: a program that asks
// for a lease hears it and does nothing, since it lets its lease go at once anyway.
void hearLeaseBreaks()
{
    static const bool heard = [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO)) {
            struct sigaction nothing {};
            nothing.sa_handler = [](int) {};
            nothing.sa_flags = SA_RESTART;
            ::sigemptyset(&nothing.sa_mask);
            ::sigaction(SIGIO, &nothing, nullptr);
        }
        return true;
    }();
    (void)heard;
}

// Whether some program holds the open file `fd` open for writing now. The kernel grants a read lease only while
// no one does; the lease is let go at once, so that one who opens the file for writing meanwhile waits for no
// more than these two calls, never for a read, a write or a sync of this program's.
AppSettingsFile::Writers writersNow(int fd)
{
    hearLeaseBreaks();
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        return errno == EAGAIN ? AppSettingsFile::Writers::Open : AppSettingsFile::Writers::Unknown;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return AppSettingsFile::Writers::None;
}

} // namespace

QString AppSettingsFile::userPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("dunmorra/Ostrevane.conf"));
}

std::optional<QString> AppSettingsFile::notAFile(const QString& path)
{
    // Followed: a settings file linked from elsewhere is a settings file.
    return PrivateFiles::notARegularFile(path);
}

AppSettingsFile::Opened AppSettingsFile::open(const QString& path)
{
    Opened opened;
    opened.store = standInStore();
    const QString absolute = TrustedPath::absolute(path);
    // A link put in the file's place between finding the way and opening the file is found again; a link
    // that keeps changing is not followed for ever.
    for (int attempt = 0;; ++attempt) {
        // The program's own folder is made, and closed to others, on the way; a folder a link points into is
        // the user's own to make.
        std::variant<TrustedPath::Found, TrustedPath::Refused> way =
            TrustedPath::walk(absolute, {.makeFolders = true, .closeFolder = true});
        if (const TrustedPath::Refused* refused = std::get_if<TrustedPath::Refused>(&way)) {
            // Nothing there to read (a folder not made yet, or a file in a folder's place): the settings
            // start empty, and the writes say why they fail until they can be made.
            if (refused->code == ENOENT || refused->code == ENOTDIR) {
                if (refused->code != ENOENT)
                    consoleLine(QStringLiteral("AppState"), QStringLiteral("settings folder: ") + refused->description);
                opened.store->setProperty(kFileProperty, absolute);
                return opened;
            }
            // Neither read nor written: what another user put there could send the requests elsewhere, and
            // what is written there they could read or have written over a file of the user's.
            opened.problem = refused->description;
            opened.remedy = refused->remedy;
            return opened;
        }
        const TrustedPath::Found& found = std::get<TrustedPath::Found>(way);
        const QByteArray& name = found.name;
        const Way reached{.linked = found.linked, .sharedFolder = found.sharedFolder};
        // The file is made private from the start, in the program's own folder only: O_EXCL makes nothing
        // through a link.
        if (!found.linked) {
            const int fd = ::openat(found.folder.get(), found.name.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
        }
        const Contents contents = read(found.folder.get(), name, found.path(), reached);
        if (contents.becameLink && attempt < 3)
            continue;
        if (contents.kind) {
            opened.problem = QStringLiteral("%1 is %2, not a settings file")
                                 .arg(QDir::toNativeSeparators(found.path()), *contents.kind);
            return opened;
        }
        if (contents.problem) {
            opened.problem = contents.problem;
            return opened;
        }
        opened.store->setProperty(kFileProperty, absolute);
        if (contents.exists && contents.steady && contents.writers != Writers::Open)
            opened.store->setProperty(kReadStampProperty, QVariant::fromValue(contents.stamp));
        for (auto value = contents.values.cbegin(); value != contents.values.cend(); ++value)
            opened.store->setValue(value.key(), value.value());
        return opened;
    }
}

AppSettingsFile::Opened AppSettingsFile::adopt(std::unique_ptr<QSettings> store)
{
    if (!store || store->property(kFileProperty).isValid())
        return Opened{std::move(store), std::nullopt, std::nullopt};
    const QString path = store->fileName();
    // What it was given before it came here is on disk first.
    store.reset();
    return open(path);
}

QString AppSettingsFile::fileOf(const QSettings& store)
{
    const QVariant file = store.property(kFileProperty);
    return file.isValid() ? file.toString() : store.fileName();
}

std::optional<FileStamp> AppSettingsFile::readAtLaunch(const QSettings& store)
{
    const QVariant stamp = store.property(kReadStampProperty);
    if (!stamp.canConvert<FileStamp>())
        return std::nullopt;
    return stamp.value<FileStamp>();
}

bool AppSettingsFile::hasFile(const QSettings& store)
{
    return store.property(kFileProperty).isValid();
}

AppSettingsFile::Contents AppSettingsFile::read(int folder, const QByteArray& name, const QString& shownPath, Way way)
{
    Contents contents;
    const QString shown = QDir::toNativeSeparators(shownPath);
    const auto cannotRead = [&contents, &shown](int error) -> Contents {
        contents.problem = QStringLiteral("%1 cannot be read: %2").arg(shown, QString::fromLocal8Bit(std::strerror(error)));
        return std::move(contents);
    };
    // Not through a link, and without blocking: a pipe put in the file's place must not hold the reader.
    FileDescriptor fd(::openat(folder, name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
        const int error = errno;
        // Nothing there holds no settings.
        if (error == ENOENT)
            return contents;
        if (error == ELOOP) {
            struct stat info {};
            if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                contents.becameLink = true;
                contents.problem = QStringLiteral("%1 became a link while it was read").arg(shown);
                return contents;
            }
        }
        return cannotRead(error);
    }
    // Judged on what was opened: what stood there a moment ago may have been swapped since.
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0)
        return cannotRead(errno);
    contents.exists = true;
    contents.stamp = FileStamp::of(before);
    if (!S_ISREG(before.st_mode)) {
        contents.kind = PrivateFiles::fileKind(before.st_mode);
        contents.problem = QStringLiteral("%1 is %2").arg(shown, *contents.kind);
        return contents;
    }
    if (before.st_uid != ::geteuid() && before.st_uid != 0) {
        contents.problem = QStringLiteral("%1 belongs to another user").arg(shown);
        return contents;
    }
    const QString tooLarge = QStringLiteral("%1 is larger than %2 MiB, too large for a settings file")
                                 .arg(shown)
                                 .arg(kLargestFile / (1024 * 1024));
    if (before.st_size > kLargestFile) {
        contents.problem = tooLarge;
        return contents;
    }
    // Anyone may add a name to a shared folder, also a second name of a file of this user's (~/.bashrc):
    // a file there with more than one name is not taken for the settings file.
    if (way.sharedFolder && before.st_nlink > 1) {
        contents.problem = QStringLiteral("%1 has other names in a shared folder").arg(shown);
        return contents;
    }
    // A file of this user's left open to others by an earlier version is closed now; a file a link leads to
    // is the user's elsewhere, and keeps its mode.
    if (!way.linked && before.st_uid == ::geteuid() && (before.st_mode & 077) != 0)
        ::fchmod(fd.get(), before.st_mode & 0700);
    // Read to its end, however it grows meanwhile, but never past the bound.
    QByteArray bytes(qsizetype(before.st_size) + 1, Qt::Uninitialized);
    qsizetype length = 0;
    for (;;) {
        if (length == bytes.size()) {
            if (bytes.size() > kLargestFile) {
                contents.problem = tooLarge;
                return contents;
            }
            bytes.resize(qsizetype(std::min<qint64>(qint64(bytes.size()) * 2 + 4096, kLargestFile + 1)));
        }
        const ssize_t n = ::pread(fd.get(), bytes.data() + length, size_t(bytes.size() - length), off_t(length));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return cannotRead(errno);
        }
        if (n == 0)
            break;
        length += n;
    }
    bytes.truncate(length);
    // A program that held the file open for writing when it was read, or opened it meanwhile and holds it still,
    // may be in the middle of a save. One that wrote and let it go changed it (`steady` below).
    contents.writers = writersNow(fd.get());
    if (const std::optional<QString> past = pastTheBounds(bytes)) {
        contents.problem = QStringLiteral("%1 has %2, too many for a settings file").arg(shown, *past);
        return contents;
    }
    std::variant<QVariantMap, QString> values = parsed(bytes, fd.get());
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0)
        return cannotRead(errno);
    // The bytes hold one state of the file only when nothing wrote to it while they were read.
    contents.steady = FileStamp::of(after) == contents.stamp && qint64(length) == qint64(after.st_size);
    contents.stamp = FileStamp::of(after);
    contents.bytes = std::move(bytes);
    if (QString* reason = std::get_if<QString>(&values)) {
        // The same cause fails the write that would follow.
        contents.copyFailure = *reason;
        contents.problem = QStringLiteral("%1 cannot be read: %2").arg(shown, *reason);
        return contents;
    }
    contents.values = std::move(std::get<QVariantMap>(values));
    contents.held = std::move(fd);
    return contents;
}

bool AppSettingsFile::Contents::noWriterNow() const
{
    return writers != Writers::None || writersNow(held.get()) != Writers::Open;
}

QVariantMap AppSettingsFile::merged(const QVariantMap& file, const QVariantMap& program, const QSet<QString>& changed,
                                    bool fileAtRest)
{
    QVariantMap merged = file;
    for (const QString& key : changed) {
        const auto value = program.constFind(key);
        if (value != program.cend())
            merged.insert(key, value.value());
        else
            merged.remove(key);
    }
    // A file caught while another program writes it may lack what it is about to hold again.
    if (!fileAtRest) {
        for (auto value = program.cbegin(); value != program.cend(); ++value) {
            if (!merged.contains(value.key()) && !changed.contains(value.key()))
                merged.insert(value.key(), value.value());
        }
    }
    return merged;
}

std::optional<QString> AppSettingsFile::pastTheBounds(const QByteArray& bytes)
{
    if (bytes.size() > kLargestFile)
        return QStringLiteral("more than %1 MiB").arg(kLargestFile / (1024 * 1024));
    if (bytes.count('\n') > kMostLines)
        return QStringLiteral("more than %1 lines").arg(kMostLines);
    return std::nullopt;
}

QSet<QString> AppSettingsFile::changedKeys(const QVariantMap& base, const QVariantMap& program,
                                          const QSet<QString>& assigned)
{
    QSet<QString> changed = assigned;
    for (auto value = program.cbegin(); value != program.cend(); ++value) {
        const auto before = base.constFind(value.key());
        if (before == base.cend() || before.value() != value.value())
            changed.insert(value.key());
    }
    for (auto before = base.cbegin(); before != base.cend(); ++before) {
        if (!program.contains(before.key()))
            changed.insert(before.key());
    }
    return changed;
}

bool AppSettingsFile::lostNearlyAll(const QVariantMap& file, const QVariantMap& base, const QSet<QString>& changed)
{
    // Too few keys to tell a wish from an accident: those are the user's.
    constexpr int kFewest = 3;
    int held = 0;
    int kept = 0;
    for (auto before = base.cbegin(); before != base.cend(); ++before) {
        if (changed.contains(before.key()))
            continue;
        ++held;
        kept += file.contains(before.key()) ? 1 : 0;
    }
    // Nearly all: nine in ten or more gone.
    return held >= kFewest && kept * 10 <= held;
}

AppSettingsFile::StoreUpdate AppSettingsFile::storeUpdate(const QVariantMap& held, const QVariantMap& merged,
                                                          const QSet<QString>& changed)
{
    StoreUpdate update;
    for (auto value = merged.cbegin(); value != merged.cend(); ++value) {
        if (changed.contains(value.key()))
            continue;
        // A value that reads the same in the file (a Boolean the program set, read back as text) stays.
        const auto now = held.constFind(value.key());
        if (now == held.cend() || (now.value() != value.value() && iniValue(now.value()) != iniValue(value.value())))
            update.set.insert(value.key(), value.value());
    }
    // A key the program set since the write was taken, the file cannot have yet: it stays, to be written next.
    for (auto now = held.cbegin(); now != held.cend(); ++now) {
        if (!merged.contains(now.key()) && !changed.contains(now.key()))
            update.removed.append(now.key());
    }
    return update;
}

QVariantMap AppSettingsFile::values(const QSettings& store)
{
    QVariantMap values;
    const QStringList keys = store.allKeys();
    for (const QString& key : keys)
        values.insert(key, store.value(key));
    return values;
}

QByteArray AppSettingsFile::iniBytes(const QVariantMap& values)
{
    // Keys without a group go in "[General]", as QSettings keeps them; any other section is named by the
    // key's first part.
    QMap<QString, QList<QPair<QString, QVariant>>> sections;
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        const QString& key = value.key();
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : key.left(slash);
        sections[section].append({slash < 0 ? key : key.mid(slash + 1), value.value()});
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (!out.isEmpty())
            out += '\n';
        QByteArray name;
        appendEscapedKey(section.key(), name);
        if (name.isEmpty())
            out += "[General]";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            out += "[%General]";
        else
            out += '[' + name + ']';
        out += '\n';
        for (const auto& [key, value] : section.value()) {
            appendEscapedKey(key, out);
            out += '=';
            appendValue(value, out);
            out += '\n';
        }
    }
    return out;
}

QByteArray AppSettingsFile::iniValue(const QVariant& value)
{
    QByteArray out;
    appendValue(value, out);
    return out;
}

} // namespace ostrevane
