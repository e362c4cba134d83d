#include "core/AppSettingsFile.h"

#include "platform/Logging.h"
#include "platform/PrivateFiles.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrevane {

namespace {

// The settings file a store stands for, kept on the store itself so that every holder of the store finds it.
constexpr char kFileProperty[] = "ostrevaneSettingsFile";

// Keeps the stand-in store's folder for as long as the store lives: a child of the store goes after the
// store has written its last changes there.
class TemporaryFolder final : public QObject {
public:
    explicit TemporaryFolder(QObject* parent) : QObject(parent) {}
    QTemporaryDir folder;
};

std::unique_ptr<QSettings> standInStore()
{
    auto holder = std::make_unique<TemporaryFolder>(nullptr);
    const QString standIn = holder->folder.isValid() ? holder->folder.filePath(QStringLiteral("Ostrevane.conf"))
                                                     : QString();
    auto store = std::make_unique<QSettings>(standIn, QSettings::IniFormat);
    holder.release()->setParent(store.get());
    return store;
}

// What the INI text `bytes` holds, read by QSettings from a private copy rather than from the settings
// file itself: a store of Qt's over the real file would write it through QSaveFile when it goes, and a
// pipe put in the file's place since it was opened must not hold the reader.
QVariantMap parsed(const QByteArray& bytes, const QString& path)
{
    QVariantMap values;
    if (bytes.isEmpty())
        return values;
    QTemporaryDir folder;
    const QString copy = folder.isValid() ? folder.filePath(QStringLiteral("read.conf")) : QString();
    QString source = path;
    if (!copy.isEmpty() && !PrivateFiles::writeChecked(copy, bytes))
        source = copy;
    const QSettings reader(source, QSettings::IniFormat);
    const QStringList keys = reader.allKeys();
    for (const QString& key : keys)
        values.insert(key, reader.value(key));
    return values;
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

} // namespace

void AppSettingsFile::makePrivate(const QString& path)
{
    // The settings hold the brief: its folder and file are the user's alone. A file left open to others by
    // an earlier version is closed now (the file a link points to as well); the writer writes every later
    // version 0600. O_EXCL makes nothing through a link.
    const QFileInfo info(path);
    if (const std::optional<QString> problem = PrivateFiles::ensureFolder(info.absolutePath()))
        consoleLine(QStringLiteral("AppState"), QStringLiteral("settings folder: ") + *problem);
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (const std::optional<QString> target = PrivateFiles::resolveLinks(path))
        PrivateFiles::tightenFile(*target);
}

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

std::optional<QString> AppSettingsFile::ownershipProblem(const QString& path)
{
    // The file, its folder, and the folder that holds that one: whoever owns it could swap the settings
    // folder for one of their own. For a link (a dotfiles set-up), also the file it points to, its folder
    // and the folder above: the settings are read and written there.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::optional<QString> target = PrivateFiles::resolveLinks(absolute);
    if (target && *target != absolute) {
        if (std::optional<QString> problem = PrivateFiles::ownedByAnotherUser(*target, 2))
            return problem;
    }
    return PrivateFiles::ownedByAnotherUser(absolute, 2);
}

AppSettingsFile::Opened AppSettingsFile::open(const QString& path)
{
    Opened opened;
    opened.store = standInStore();
    if (const std::optional<QString> kind = notAFile(path)) {
        opened.problem = QStringLiteral("%1 is %2, not a settings file").arg(QDir::toNativeSeparators(path), *kind);
        return opened;
    }
    // Neither read nor written: what another user put there could send the requests elsewhere, and what
    // is written there they could read.
    if (std::optional<QString> foreign = ownershipProblem(path)) {
        opened.problem = std::move(foreign);
        return opened;
    }
    makePrivate(path);
    opened.store->setProperty(kFileProperty, QFileInfo(path).absoluteFilePath());
    const Contents contents = read(path);
    for (auto value = contents.values.cbegin(); value != contents.values.cend(); ++value)
        opened.store->setValue(value.key(), value.value());
    return opened;
}

AppSettingsFile::Opened AppSettingsFile::adopt(std::unique_ptr<QSettings> store)
{
    if (!store || store->property(kFileProperty).isValid())
        return Opened{std::move(store), std::nullopt};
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

AppSettingsFile::Target AppSettingsFile::writeTarget(const QString& path)
{
    Target target;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::optional<QString> resolved = PrivateFiles::resolveLinks(absolute);
    if (!resolved) {
        target.path = absolute;
        target.problem = QString::fromLocal8Bit(std::strerror(ELOOP));
        return target;
    }
    target.path = *resolved;
    target.linked = *resolved != absolute;
    // The link may have been pointed elsewhere since the settings were opened.
    if (target.linked)
        target.problem = PrivateFiles::ownedByAnotherUser(target.path, 2);
    return target;
}

AppSettingsFile::Contents AppSettingsFile::read(const QString& path)
{
    Contents contents;
    // The file was a regular file a moment ago, but a pipe put in its place must not hold us.
    QFile file;
    if (const std::optional<QString> kind = PrivateFiles::openRegularFile(file, path)) {
        contents.problem = QStringLiteral("%1 is %2").arg(QDir::toNativeSeparators(path), *kind);
        return contents;
    }
    if (!file.isOpen()) {
        // Nothing there holds no settings; anything else that cannot be read is not taken for empty.
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT)
            contents.problem = file.errorString();
        return contents;
    }
    contents.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        contents.problem = file.errorString();
        return contents;
    }
    file.close();
    contents.values = parsed(contents.bytes, path);
    return contents;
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
