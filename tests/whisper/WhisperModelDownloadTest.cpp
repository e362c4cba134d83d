// The model download against a file server on 127.0.0.1 that serves the tiny random model.

#include "tests/support/FileSizeLimit.h"
#include "tests/support/ModelFileServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TranslatedQtWords.h"
#include "tests/whisper/WhisperReference.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperModelDownloader.h"
#include "whisper/WhisperRecognizerFactory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <sys/resource.h>
#include <unistd.h>

using namespace ostrevane;

namespace {

// Name under which the fixture's server offers the model and under which the downloader is told to
// save it; the defaults test expects the same name at the end of the default URL.
const QString kFileName = QStringLiteral("ggml-large-v3-turbo.bin");

// Builds the exact Error the downloader is expected to return, so a test can compare domain, code
// and description in one EXPECT_EQ.
Error downloadError(int code, const QString& description)
{
    return Error{QStringLiteral("WhisperModelDownloader"), code, description};
}

class WhisperModelDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the reference's model file is used here. It is read whole into memory as the bytes
        // the server serves and the bytes the tests compare results against.
        QFile file(test::whisperReference({QStringLiteral("--sample-len"), QStringLiteral("32")}).modelPath);
        // A fatal failure in SetUp returns before the server is made, and gtest then skips the
        // test body, so no test runs against an empty model.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        m_model = file.readAll();
        m_server = std::make_unique<test::ModelFileServer>(kFileName, m_model);
    }

    // These settings point at the local server. An empty sha1 argument is replaced by the real
    // SHA-1 of the served bytes, so verification passes; a given value is used as it is. Every
    // call names the same folder inside the temporary folder, so tests can delete that folder to
    // start over.
    WhisperModelDownloadSettings settings(QByteArray sha1 = {}) const
    {
        WhisperModelDownloadSettings s;
        s.baseUrl = m_server->baseUrl();
        s.fileName = kFileName;
        s.sha1Hex = sha1.isEmpty() ? QCryptographicHash::hash(m_model, QCryptographicHash::Sha1).toHex() : sha1;
        s.folder = m_folder.filePath(QStringLiteral("models/openai_whisper-large-v3-v20240930_turbo"));
        return s;
    }

    // Returns the file's whole contents, or an empty array if it cannot be opened, so a missing
    // file compares unequal to the model instead of failing the test here.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Members are destroyed in reverse order: the server goes first, then the bytes it was built
    // from, then the temporary folder with everything downloaded into it.
    QTemporaryDir m_folder;
    QByteArray m_model;
    std::unique_ptr<test::ModelFileServer> m_server;
};

// This test covers the full path. The model is not installed at first, then it is fetched with a
// progress callback, verified and moved to targetPath. A second ensure then uses the file without
// any request.
TEST_F(WhisperModelDownload, FetchesVerifiesAndPutsTheModelInPlaceWithProgress)
{
    WhisperModelDownloader downloader(settings());
    EXPECT_FALSE(downloader.isInstalled());
    QList<std::pair<qint64, qint64>> progress;
    // What the progress says has arrived is on disk already.
    qint64 behind = 0;
    // The callback counts each report whose received count differs from the partial file's size on
    // disk, so a report made before its bytes were written shows up as behind > 0.
    const auto result = test::run(downloader.ensure([&](qint64 received, qint64 total) {
        progress.append({received, total});
        if (QFileInfo(downloader.partialPath()).size() != received)
            ++behind;
    }));
    EXPECT_EQ(behind, 0);
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(*result, downloader.targetPath());
    EXPECT_EQ(contents(*result), m_model);
    EXPECT_FALSE(QFileInfo::exists(downloader.partialPath()));
    ASSERT_FALSE(progress.isEmpty());
    // The last report must be (size, size) and the loop below needs received to grow strictly, so
    // no report repeats or goes backwards.
    EXPECT_EQ(progress.last(), std::make_pair(qint64(m_model.size()), qint64(m_model.size())));
    for (qsizetype i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i].first, progress[i - 1].first);
    // Loading shows the bytes form a usable model, beyond merely equalling the served array.
    EXPECT_TRUE(WhisperModel::load(*result).ok()) << "the fetched file is a usable model";

    // Present now: used as it is, with no request at all.
    const int requests = m_server->requestCount();
    // A fresh downloader with the same settings finds targetPath present. The unchanged request
    // count shows it did not contact the server at all.
    const auto again = test::run(WhisperModelDownloader(settings()).ensure());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(m_server->requestCount(), requests);
}

// This runs once with a server that honours Range and once with one that ignores it. In both cases
// the first transfer is cut a third of the way in, and the second ensure must end with the exact
// model.
TEST_F(WhisperModelDownload, ACutTransferKeepsWhatArrivedAndResumesWithARange)
{
    struct Case {
        const char* name;
        bool serverHonoursRanges;
    };
    for (const Case c : {Case{"resumed with 206", true}, Case{"server ignores the range: starts over", false}}) {
        SCOPED_TRACE(c.name);
        // Removing the folder clears the model installed by the previous case, so each case
        // downloads from nothing.
        QDir(settings().folder).removeRecursively();
        m_server->setHonoursRanges(c.serverHonoursRanges);
        WhisperModelDownloader downloader(settings());
        // Only the first response is cut, after a third of the model's bytes; the resuming request
        // afterwards is not cut.
        m_server->cutNextResponseAfter(m_model.size() / 3);
        const auto cut = test::run(downloader.ensure());
        ASSERT_FALSE(cut.ok());
        EXPECT_EQ(cut.error().code, WhisperModelDownloader::kNetwork);
        EXPECT_FALSE(downloader.isInstalled());
        // The partial file may hold less than was sent before the cut but never more. It must hold
        // something, so the next request has a point to continue from.
        const qint64 kept = QFileInfo(downloader.partialPath()).size();
        EXPECT_GT(kept, 0);
        EXPECT_LE(kept, m_model.size() / 3);

        const auto resumed = test::run(downloader.ensure());
        ASSERT_TRUE(resumed.ok()) << resumed.error().description.toStdString();
        // The resume asks for the bytes from the kept size on; for example, 1000 kept bytes give
        // "bytes=1000-". When the server ignores the range, the downloader must start over from
        // its full reply and still end with the exact model.
        EXPECT_EQ(m_server->rangeHeaders().last(), "bytes=" + QByteArray::number(kept) + "-");
        EXPECT_EQ(contents(*resumed), m_model);
        EXPECT_FALSE(QFileInfo::exists(downloader.partialPath()));
    }
}

// A failed write is not treated like a cut transfer. The partial file is removed rather than kept
// for a resume, and the error text names the partial path and the system's reason.
TEST_F(WhisperModelDownload, AWriteThatFailsEndsTheDownloadWithItsCauseAndLeavesNoPartialFile)
{
    // The model must be larger than the 64 KiB limit, or no write would fail.
    ASSERT_GT(m_model.size(), 64 * 1024);
    WhisperModelDownloader downloader(settings());
    std::optional<Result<QString>> result;
    {
        // Past the limit a write fails with EFBIG, as on a full disk: it is no interruption to resume from.
        const test::FileSizeLimit limit(64 * 1024);
        // ensure runs while the limit object lives. The braces end the limit before the checks, so
        // the retry below can write the whole file.
        result = test::run(downloader.ensure());
    }
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().code, WhisperModelDownloader::kFile);
    EXPECT_EQ(result->error().description.toStdString(),
              QStringLiteral("The speech model cannot be saved to %1: File too large.").arg(downloader.partialPath()).toStdString());
    EXPECT_FALSE(QFileInfo::exists(downloader.partialPath()));
    EXPECT_FALSE(downloader.isInstalled());

    // With the limit gone, the same downloader object succeeds, so a failed write leaves it
    // usable.
    const auto again = test::run(downloader.ensure());
    ASSERT_TRUE(again.ok()) << again.error().description.toStdString();
    EXPECT_EQ(contents(*again), m_model);
}

// Each block checks one failure for its error code and for leaving nothing installed.
TEST_F(WhisperModelDownload, FailuresAreClearAndLeaveNoModelInPlace)
{
    {
        SCOPED_TRACE("checksum mismatch: the partial file is removed");
        // After a checksum failure, the partial file is deleted rather than kept for a resume, and
        // nothing is put at targetPath.
        WhisperModelDownloader downloader(settings("0000000000000000000000000000000000000000"));
        const auto result = test::run(downloader.ensure());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, WhisperModelDownloader::kChecksum);
        EXPECT_TRUE(result.error().description.contains(QStringLiteral("checksum")));
        EXPECT_FALSE(downloader.isInstalled());
        EXPECT_FALSE(QFileInfo::exists(downloader.partialPath()));
    }
    {
        SCOPED_TRACE("no such file on the server");
        WhisperModelDownloadSettings s = settings();
        // The server does not serve this name. The HTTP failure surfaces as kNetwork, not as a
        // file error.
        s.fileName = QStringLiteral("ggml-missing.bin");
        WhisperModelDownloader downloader(s);
        const auto result = test::run(downloader.ensure());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, WhisperModelDownloader::kNetwork);
        EXPECT_FALSE(downloader.isInstalled());
    }
    {
        SCOPED_TRACE("a compressed body that cannot be expanded");
        // Known by the error's code, whatever language Qt's words for it are in.
        const test::TranslatedQtWords german;
        // The server labels its body deflate, and the downloader must report that expansion failed
        // with its own English sentence.
        m_server->setContentEncoding("deflate");
        WhisperModelDownloader downloader(settings());
        const auto result = test::run(downloader.ensure());
        // The encoding is reset right after the call, before any ASSERT can return early and leave
        // the fixture's server sending it.
        m_server->setContentEncoding({});
        ASSERT_FALSE(result.ok());
        // The description names only the host and is compared word for word, so any change to the
        // downloader's wording must be made here too.
        EXPECT_EQ(result.error(), downloadError(WhisperModelDownloader::kNetwork,
                                                QStringLiteral("The speech model could not be downloaded from 127.0.0.1: "
                                                               "the server sent the file compressed, and it could not "
                                                               "be expanded.")));
        EXPECT_FALSE(QFileInfo::exists(downloader.partialPath()));
    }
    {
        SCOPED_TRACE("nobody listening");
        WhisperModelDownloadSettings s = settings();
        s.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/models/"));
        const auto result = test::run(WhisperModelDownloader(s).ensure());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, WhisperModelDownloader::kNetwork);
    }
}

// A link planted where the partial file goes must never be written through or resumed from. The
// outside file keeps its text, no Range is sent, and a real file takes the link's place.
TEST_F(WhisperModelDownload, APartialFileThatIsALinkIsReplacedNeverFollowed)
{
    struct Case {
        const char* name;
        bool checksumFails;
        bool hardLink; // another name of the same file, which no open can tell from the file itself
    };
    for (const Case c : {Case{"whole and verified", false, false}, Case{"checksum mismatch", true, false},
                         Case{"hard link, whole and verified", false, true}, Case{"hard link, checksum mismatch", true, true}}) {
        SCOPED_TRACE(c.name);
        QDir(settings().folder).removeRecursively();
        // A file outside the models folder, and a link to it where the partial file goes.
        const QString outside = m_folder.filePath(QStringLiteral("outside.txt"));
        {
            QFile file(outside);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("the user's own file");
        }
        // Cases marked checksumFails pass forty '0' characters as the expected SHA-1 and expect
        // failure. The others pass an empty array, which settings() replaces with the model's own
        // hash.
        WhisperModelDownloader downloader(settings(c.checksumFails ? QByteArray(40, '0') : QByteArray()));
        // The folder must exist before a link can be made in it. The downloader is built first so
        // that partialPath() can name the spot.
        ASSERT_TRUE(QDir().mkpath(settings().folder));
        // A hard link is made with link(2), which returns 0 on success, and a symbolic link with
        // QFile::link. Either way the partial path starts out holding the outside file's bytes,
        // which a plain size check would take as a download to resume.
        if (c.hardLink)
            ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(downloader.partialPath()).constData()), 0);
        else
            ASSERT_TRUE(QFile::link(outside, downloader.partialPath()));
        const auto result = test::run(downloader.ensure());
        EXPECT_EQ(result.ok(), !c.checksumFails);
        // The outside file keeps its text in every case, including when verification failed and
        // the partial file was removed, so neither kind of link was written through.
        EXPECT_EQ(contents(outside), QByteArray("the user's own file"));
        // rangeHeaders().last() is the header of the newest request; an empty value means it asked
        // for the whole file.
        EXPECT_EQ(m_server->rangeHeaders().last(), QByteArray()) << "the linked file's bytes are no start to resume from";
        EXPECT_FALSE(QFileInfo(downloader.partialPath()).isSymLink());
        if (!c.checksumFails)
            EXPECT_EQ(contents(downloader.targetPath()), m_model);
        else
            EXPECT_FALSE(QFileInfo::exists(downloader.partialPath()));
    }
}

// A name with a folder part of either slash, a name of "..", or an empty name is refused before
// any request is made or any file is created.
TEST_F(WhisperModelDownload, OnlyAPlainFileNameIsTaken)
{
    for (const QString& name : {QStringLiteral("../../../../../x.bin"), QStringLiteral("sub/x.bin"),
                                QStringLiteral("..\\x.bin"), QStringLiteral(".."), QString()}) {
        SCOPED_TRACE(name.toStdString());
        WhisperModelDownloadSettings s = settings();
        s.fileName = name;
        WhisperModelDownloader downloader(s);
        const auto result = test::run(downloader.ensure());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, WhisperModelDownloader::kFileName);
        EXPECT_EQ(result.error().description,
                  QStringLiteral("The speech model's file name setting (modelDownloadFileName) must be a plain file "
                                 "name, without a folder or \"..\"; \"%1\" was refused and nothing was downloaded.")
                      .arg(name));
        EXPECT_FALSE(downloader.isInstalled());
    }
    // No request was made for any of the five names. Only the top level of the temporary folder is
    // listed, and the pattern also matches names that continue past .bin.
    EXPECT_EQ(m_server->requestCount(), 0);
    EXPECT_TRUE(QDir(m_folder.path()).entryList({QStringLiteral("*.bin*")}, QDir::Files).isEmpty());
}

// Without a stated length, the downloader accepts at most maxUnstatedBytes. Under the default
// bound the body arrives whole, plain or chunked; with the bound set to half the model, the
// transfer stops.
TEST_F(WhisperModelDownload, ABodyWithoutALengthStopsAtItsBound)
{
    // The server omits the length for every request in this test.
    m_server->setStatesLength(false);
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked, within the cap: fetched as usual" : "within the cap: fetched as usual");
        m_server->setChunked(chunked);
        const auto result = test::run(WhisperModelDownloader(settings()).ensure());
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        EXPECT_EQ(contents(*result), m_model);
        // The file is removed so the next pass downloads again rather than finding the model in
        // place.
        QFile::remove(*result);
    }
    m_server->setChunked(false);
    WhisperModelDownloadSettings s = settings();
    // Half the model, so the body passes the bound partway through.
    s.maxUnstatedBytes = m_model.size() / 2;
    WhisperModelDownloader downloader(s);
    const auto result = test::run(downloader.ensure());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, WhisperModelDownloader::kTooLarge);
    // The bound is shown in whole megabytes by integer division; for example, 2,500,000 bytes
    // shows as 2. The test builds the same number.
    EXPECT_EQ(result.error().description,
              QStringLiteral("The speech model server sent more than %1 MB without stating the size; the download was "
                             "stopped and the partial file removed.")
                  .arg(s.maxUnstatedBytes / 1'000'000));
    EXPECT_FALSE(QFileInfo::exists(downloader.partialPath()));
    EXPECT_FALSE(downloader.isInstalled());
}

// A stall fails as a network error, like a cut. The partial file keeps what was sent before the
// server went quiet, and the message promises a resume.
TEST_F(WhisperModelDownload, AStalledTransferTimesOutAndWhatArrivedIsKept)
{
    WhisperModelDownloadSettings s = settings();
    // 300 ms appears as "0.3 seconds" in the message.
    s.stallTimeout = std::chrono::milliseconds(300);
    // The next response sends a quarter of the model's bytes and then nothing more.
    m_server->stallNextResponseAfter(m_model.size() / 4);
    WhisperModelDownloader downloader(s);
    const auto result = test::run(downloader.ensure());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, WhisperModelDownloader::kNetwork);
    EXPECT_EQ(result.error().description,
              QStringLiteral("The speech model download from 127.0.0.1 timed out: nothing arrived for 0.3 seconds. What "
                             "arrived is kept, and the download continues from there next time."));
    // Testing equality, not just "at most", shows that every byte that arrived before the stall
    // was written out.
    EXPECT_EQ(QFileInfo(downloader.partialPath()).size(), m_model.size() / 4);
}

// The free-space check uses the size stated in the headers and refuses before the partial file is
// created.
TEST_F(WhisperModelDownload, AStatedSizeThatDoesNotFitIsRefusedBeforeAnythingIsWritten)
{
    ASSERT_TRUE(QDir().mkpath(settings().folder));
    // This is the free space on the volume holding the models folder, which is why the folder is
    // made first.
    const qint64 available = QStorageInfo(settings().folder).bytesAvailable();
    ASSERT_GT(available, 0);
    struct Case {
        const char* name;
        qint64 stated;
    };
    // The server states its size and then sends nothing: the answer comes from the headers alone.
    for (const Case c : {Case{"larger than the disk", available + (qint64(1) << 40)},
                         Case{"fits only without room to spare", available - 50'000'000}}) {
        SCOPED_TRACE(c.name);
        // The cases state a size far beyond the free space, and one 50,000,000 bytes under it that
        // must still be refused for want of room to spare.
        m_server->setStatedSize(c.stated);
        // The server sends headers and no body. The 5 s stall timeout then keeps a timeout from
        // ending the transfer before the refusal does, so kNoSpace must come from the headers.
        m_server->stallNextResponseAfter(0);
        WhisperModelDownloadSettings s = settings();
        s.stallTimeout = std::chrono::seconds(5);
        WhisperModelDownloader downloader(s);
        const auto result = test::run(downloader.ensure());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, WhisperModelDownloader::kNoSpace);
        // Only the start of the message is compared, since the rest states the needed size, which
        // differs per case.
        EXPECT_TRUE(result.error().description.startsWith(
            QStringLiteral("There is not enough free space in %1 for the speech model: it needs ").arg(settings().folder)))
            << result.error().description.toStdString();
        EXPECT_FALSE(QFileInfo::exists(downloader.partialPath()));
    }
}

TEST_F(WhisperModelDownload, AWholeDownloadThatCannotBeReadForItsCheckIsKept)
{
    // Once the last byte is in, no new file descriptor may be made (every one open stays open), so
    // the check cannot open the file. A whole download first starts the check's worker thread (a new
    // one would need a descriptor of its own) and lets the sanitizers see every type involved once
    // (their first look at a type needs a descriptor too).
    const auto first = test::run(WhisperModelDownloader(settings()).ensure());
    // The first download is removed so the next one has to fetch the model again.
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(QFile::remove(*first));
    // The current limits are saved so the soft limit can be restored afterwards.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    bool limited = false;
    WhisperModelDownloader downloader(settings());
    const auto result = test::run(downloader.ensure([&](qint64 received, qint64 total) {
        // Acts only on the first report whose received count equals the total. It lowers the soft
        // limit on open descriptors to 3, so while 0 to 2 are in use no new descriptor can be
        // opened.
        if (received != total || limited)
            return;
        struct rlimit none = saved;
        none.rlim_cur = 3;
        limited = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    }));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(limited);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), downloadError(WhisperModelDownloader::kFile,
                                            QStringLiteral("The downloaded speech model cannot be read to check it: Too "
                                                           "many open files. It is kept and checked again next time.")));
    // The whole file stays as the partial file, rather than being removed as after a checksum
    // mismatch.
    EXPECT_EQ(QFileInfo(downloader.partialPath()).size(), m_model.size());

    // Next time the whole file is checked and put in place without fetching it again.
    const auto again = test::run(downloader.ensure());
    ASSERT_TRUE(again.ok()) << again.error().description.toStdString();
    EXPECT_EQ(contents(*again), m_model);
    // The resume asks for bytes from the full size on, so the server has nothing left to send; the
    // kept file is then checked and put in place.
    EXPECT_EQ(m_server->rangeHeaders().last(), "bytes=" + QByteArray::number(m_model.size()) + "-");
}

// A folder at targetPath is found before any request. The message names the folder and tells the
// user to remove it.
TEST_F(WhisperModelDownload, AFolderWhereTheModelGoesIsNamedBeforeAnythingIsFetched)
{
    WhisperModelDownloader downloader(settings());
    ASSERT_TRUE(QDir().mkpath(downloader.targetPath()));
    const auto result = test::run(downloader.ensure());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, WhisperModelDownloader::kFile);
    EXPECT_EQ(result.error().description,
              QStringLiteral("The speech model cannot be put in place: a folder named %1 is in the way. Remove it, "
                             "then restart Ostrevane.")
                  .arg(downloader.targetPath()));
    EXPECT_EQ(m_server->requestCount(), 0);
}

// This goes through the factory. With an empty folder setting, the downloader uses the default
// under XDG_DATA_HOME, pointed here into the temporary folder, which is also where the factory
// looks for the model.
TEST_F(WhisperModelDownload, TheRecognizerFactoryFetchesAMissingModelOnceIntoTheDataFolder)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_folder.filePath(QStringLiteral("data")).toUtf8());
    WhisperModelDownloadSettings s = settings();
    s.folder.clear(); // the default under the data folder, where the model is looked for
    qint64 lastReceived = 0;
    // The callback keeps only the latest received count.
    WhisperRecognizerFactory downloading(1, s, [&](qint64 received, qint64) { lastReceived = received; });
    const SpeechRecognizerConfig config{QStringLiteral("openai_whisper-large-v3-v20240930_turbo"), {}, {}};
    const auto created = test::run(downloading.create(config));
    EXPECT_TRUE(created.ok()) << created.error().description.toStdString();
    // The last progress equals the model size, so the callback saw the whole transfer.
    EXPECT_EQ(lastReceived, m_model.size());
    EXPECT_EQ(m_server->requestCount(), 1);

    // Found in place from now on, with or without download settings.
    EXPECT_TRUE(test::run(WhisperRecognizerFactory(1).create(config)).ok());
    EXPECT_TRUE(test::run(downloading.create(config)).ok());
    EXPECT_EQ(m_server->requestCount(), 1);
    // Only EXPECTs come before this line, so the test always reaches it and restores the variable.
    qputenv("XDG_DATA_HOME", savedDataHome);
}

// QUrl::resolved replaces the last path part of baseUrl, so baseUrl must end in a slash for the
// file name to be appended to it.
TEST(WhisperModelDownloadSettings, DefaultsNameTheTurboModelAndTheUsersDataFolder)
{
    const WhisperModelDownloadSettings s;
    EXPECT_EQ(s.baseUrl.resolved(QUrl(s.fileName)).toString(),
              QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin"));
    EXPECT_EQ(s.sha1Hex, "4af2b29d7ec73d781377bfd1758ca957a807e941");
    EXPECT_TRUE(WhisperModelDownloadSettings::defaultFolder().endsWith(
        QStringLiteral("/Ostrevane/models/openai_whisper-large-v3-v20240930_turbo")));
}

} // namespace
