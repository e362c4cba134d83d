#include "records/AttachmentLoader.h"

#include "tests/support/QStringPrinter.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrevane {
namespace {

class AttachmentLoaderTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // One page per entry; an empty entry leaves its page without text.
    QString writePdf(const QString& name, const QStringList& pages) const
    {
        QPdfWriter writer(path(name));
        writer.setPageSize(QPageSize(QPageSize::Letter));
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        for (qsizetype i = 0; i < pages.size(); ++i) {
            if (i > 0)
                writer.newPage();
            painter.drawText(QPointF(200, 400), pages[i]);
        }
        painter.end();
        return path(name);
    }

    // A package with the given parts; the main part is whatever the relationships name.
    QString writeZip(const QString& name, const QList<std::pair<QString, QByteArray>>& parts) const
    {
        QuaZip zip(path(name));
        EXPECT_TRUE(zip.open(QuaZip::mdCreate));
        for (const auto& [partName, bytes] : parts) {
            QuaZipFile file(&zip);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly, QuaZipNewInfo(partName)));
            file.write(bytes);
            file.close();
        }
        zip.close();
        return path(name);
    }

    static QByteArray relationships(const QString& target)
    {
        return QStringLiteral(
                   R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                   R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
                   R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="%1"/>)"
                   R"(</Relationships>)")
            .arg(target)
            .toUtf8();
    }

    static QByteArray wordDocument(const QByteArray& body)
    {
        return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
               R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
               R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
               R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" )"
               R"(xmlns:v="urn:schemas-microsoft-com:vml"><w:body>)" +
               body + R"(<w:sectPr><w:pgSz w:w="12240"/></w:sectPr></w:body></w:document>)";
    }
};

// Waiting needs a default-constructible value.
QCoro::Task<std::optional<Result<AttachmentContent>>> loadLater(QString path, AttachmentLimits limits)
{
    co_return co_await AttachmentLoader::load(std::move(path), limits);
}

Result<AttachmentContent> load(const QString& path, AttachmentLimits limits = {})
{
    return *test::run(loadLater(path, limits));
}

TEST_F(AttachmentLoaderTest, PlainTextIsTrimmedAndCutAtTheLimitInCharacters)
{
    Result<AttachmentContent> result = load(write(QStringLiteral("Brief.md"), "\n\n  # Agenda\n- one\n \t\n"));
    ASSERT_TRUE(result) << result.error().description.toStdString();
    EXPECT_EQ(*result, (AttachmentContent{QStringLiteral("Brief.md"), QStringLiteral("# Agenda\n- one"), 14, false}));
    for (const char* name : {"a.markdown", "a.TEXT", "a.txt"})
        EXPECT_TRUE(load(write(QString::fromLatin1(name), "x"))) << name;

    // A flag is one character though it is four UTF-16 units.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    const QString exact = QString(39999, QLatin1Char('a')) + flag;
    result = load(write(QStringLiteral("exact.txt"), exact.toUtf8()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, exact);
    EXPECT_EQ(result->characterCount, 40000);
    EXPECT_FALSE(result->truncated);

    result = load(write(QStringLiteral("long.txt"), (exact + flag).toUtf8()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, exact + QStringLiteral("\n\n[\u2026document truncated at 40000 chars; full file is 40001 chars]"));
    EXPECT_EQ(result->characterCount, 40001);
    EXPECT_TRUE(result->truncated);

    // A megabyte of text keeps its first 40,000 characters, like any other size.
    const QByteArray megabyte = QByteArray("0123456789").repeated(100000);
    result = load(write(QStringLiteral("megabyte.txt"), megabyte));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QString::fromLatin1(megabyte.left(40000)) +
                                QStringLiteral("\n\n[\u2026document truncated at 40000 chars; full file is 1000000 chars]"));
    EXPECT_TRUE(result->truncated);
}

TEST_F(AttachmentLoaderTest, OnlyRegularFilesAreReadAndAPipeHoldsNothingUp)
{
    struct Case {
        const char* name;
        bool pipe;
        const char* kind;
    };
    for (const Case c : {Case{"notes.txt", true, "a named pipe"}, Case{"report.pdf", true, "a named pipe"},
                         Case{"plan.docx", true, "a named pipe"}, Case{"memo.rtf", true, "a named pipe"},
                         Case{"folder.md", false, "a folder"}}) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        ASSERT_EQ(c.pipe ? ::mkfifo(QFile::encodeName(file).constData(), 0600)
                         : ::mkdir(QFile::encodeName(file).constData(), 0700),
                  0);
        // Should the pipe be opened after all, a writer comes along later so the test fails rather than hangs.
        std::atomic<bool> done{false};
        std::thread unblock([&] {
            for (int i = 0; i < 60 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done && c.pipe) {
                const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        QElapsedTimer loading;
        loading.start();
        const Result<AttachmentContent> result = load(file);
        done = true;
        unblock.join();
        EXPECT_LT(loading.elapsed(), 2500);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, AttachmentLoader::Unreadable);
        EXPECT_EQ(result.error().description,
                  QStringLiteral("\u201c%1\u201d is %2, not a document, and can\u2019t be attached.")
                      .arg(QString::fromLatin1(c.name), QString::fromLatin1(c.kind)));
    }
    // A link to a regular file is that file.
    const QString target = write(QStringLiteral("target.txt"), "Revenue up.");
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("link.txt"))));
    const Result<AttachmentContent> linked = load(path(QStringLiteral("link.txt")));
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->text, QStringLiteral("Revenue up."));
}

TEST_F(AttachmentLoaderTest, ADocumentSwappedForAPipeAfterItsCheckHoldsNoReader)
{
    // The readers once checked the name and then handed the name on to be opened again: a pipe swapped in
    // between held the worker (and with it Quit) until the pipe got a writer.
    const QString pipe = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString pipeKind = QStringLiteral("a named pipe");
    struct Case {
        QString name;
        QString source;
        std::optional<QString> text; // what the document reads as; nothing for the Word refusal
    };
    const QList<Case> cases{
        {QStringLiteral("swapped.pdf"), writePdf(QStringLiteral("source.pdf"), {QStringLiteral("alpha")}),
         QStringLiteral("alpha")},
        {QStringLiteral("swapped.docx"),
         writeZip(QStringLiteral("source.docx"), {{"_rels/.rels", relationships(QStringLiteral("word/document.xml"))},
                                                  {"word/document.xml", wordDocument("<w:p><w:r><w:t>bravo</w:t></w:r></w:p>")}}),
         QStringLiteral("bravo")},
        // A legacy binary .doc is refused, and the refusal reads nothing by name either.
        {QStringLiteral("swapped.doc"),
         write(QStringLiteral("source.doc"), QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(512, '\0')),
         std::nullopt},
    };
    // A held reader showed within the first few loads; the bounds keep the test short on a busy machine.
    constexpr int kLoads = 300;
    constexpr qint64 kRacingMs = 8000;
    constexpr int kAtOnce = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QByteArray target = QFile::encodeName(path(c.name));
        const QByteArray spare = QFile::encodeName(path(QStringLiteral("spare")));
        const QByteArray source = QFile::encodeName(c.source);
        const QByteArray fifo = QFile::encodeName(pipe);
        ASSERT_EQ(::link(source.constData(), target.constData()), 0);

        // The racer puts the pipe and the document in turn under the name, each by one rename, as fast as
        // it can; bounded in count and time should the loads stop coming.
        std::atomic<bool> stop{false};
        std::thread racer([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            for (int swap = 0; swap < 20'000'000 && !stop && std::chrono::steady_clock::now() < until; ++swap) {
                const QByteArray& next = swap % 2 == 0 ? fifo : source;
                if (::link(next.constData(), spare.constData()) == 0)
                    ::rename(spare.constData(), target.constData());
            }
        });

        int loads = 0;
        int refusedAsPipe = 0;
        bool held = false;
        QStringList unexpected;
        QElapsedTimer racing;
        racing.start();
        while (loads < kLoads && racing.elapsed() < kRacingMs && !held) {
            int done = 0;
            std::vector<QCoro::Task<>> running;
            for (int i = 0; i < kAtOnce; ++i) {
                running.push_back([](QString file, int& finished, const Case& expected, const QString& kind,
                                     int& refused, QStringList& odd) -> QCoro::Task<> {
                    const Result<AttachmentContent> result = co_await AttachmentLoader::load(file);
                    ++finished;
                    const QString refusedText = QStringLiteral("\u201c%1\u201d is %2, not a document, and can\u2019t "
                                                               "be attached.")
                                                    .arg(expected.name, kind);
                    if (result && expected.text && result->text == *expected.text)
                        co_return;
                    if (!result && !expected.text && result.error().code == AttachmentLoader::WordUnreadable)
                        co_return;
                    if (!result && result.error().description == refusedText) {
                        ++refused;
                        co_return;
                    }
                    odd.append(result ? result->text : result.error().description);
                }(path(c.name), done, c, pipeKind, refusedAsPipe, unexpected));
            }
            // Generous: a load takes milliseconds.
            held = !test::waitUntil([&] { return done == kAtOnce; }, std::chrono::seconds(15));
            if (held) {
                // Give every held reader a writer, so the test ends and says so instead of hanging.
                stop = true;
                racer.join();
                ASSERT_TRUE(test::waitUntil([&] {
                    const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                    return done == kAtOnce;
                }, std::chrono::seconds(30)));
            }
            loads += kAtOnce;
        }
        stop = true;
        if (racer.joinable())
            racer.join();
        ::unlink(target.constData());
        EXPECT_FALSE(held) << "a load waited on the pipe after " << loads << " loads";
        EXPECT_EQ(unexpected, QStringList());
        EXPECT_GT(refusedAsPipe, 0) << "the pipe was never met";
        // Nothing is left running on the workers, so the program can quit.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10'000));
    }
}

TEST_F(AttachmentLoaderTest, RefusesWhatItCannotRead)
{
    struct Case {
        QString file;
        QByteArray bytes;
        int code;
        QString description;
    };
    const QString empty = QStringLiteral(
        "The attached file is empty or has no extractable text (scanned PDFs without OCR can look like this).");
    const QList<Case> cases{
        {"slides.pptx", "x", AttachmentLoader::Unsupported,
         "Attachment type .pptx isn't supported. Use PDF, Word (.docx), TXT, RTF, or Markdown."},
        {"README", "x", AttachmentLoader::Unsupported,
         "Attachment type . isn't supported. Use PDF, Word (.docx), TXT, RTF, or Markdown."},
        {"blank.txt", "  \n\n \r\n", AttachmentLoader::Empty, empty},
        {"latin1.txt", "caf\xe9", AttachmentLoader::Unreadable,
         "The file \u201clatin1.txt\u201d couldn\u2019t be opened because it isn\u2019t valid UTF-8 text."},
        {"broken.pdf", "%PDF-1.4 garbage", AttachmentLoader::PdfUnreadable,
         "Could not read the PDF. It may be encrypted, scanned, or corrupted."},
        // A legacy binary Word file starts with the compound-document signature.
        {"old.doc", QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(512, '\0'), AttachmentLoader::WordUnreadable,
         "Could not parse the Word document. Save it as .docx (Open XML) and try again."},
        {"blank.rtf", "not utf8 \xff\xfe", AttachmentLoader::Empty, empty},
        // Nesting far beyond any real document is refused rather than followed.
        {"deep.docx", QByteArray(), AttachmentLoader::WordUnreadable,
         "Could not parse the Word document. Save it as .docx (Open XML) and try again."},
    };
    writeZip(QStringLiteral("deep.docx"),
             {{"_rels/.rels", relationships(QStringLiteral("word/document.xml"))},
              {"word/document.xml", wordDocument(QByteArray("<w:p>").repeated(5000) + "<w:r><w:t>x</w:t></w:r>" +
                                                 QByteArray("</w:p>").repeated(5000))}});
    for (const Case& c : cases) {
        const QString file = c.bytes.isEmpty() ? path(c.file) : write(c.file, c.bytes);
        const Result<AttachmentContent> result = load(file);
        ASSERT_FALSE(result) << c.file.toStdString();
        EXPECT_EQ(result.error().domain, QStringLiteral("AttachmentLoader"));
        EXPECT_EQ(result.error().code, c.code) << c.file.toStdString();
        EXPECT_EQ(result.error().description, c.description) << c.file.toStdString();
    }

    // A file over the byte cap is refused before it is read whole.
    const Result<AttachmentContent> huge =
        load(write(QStringLiteral("huge.txt"), QByteArray(4096, 'a')), {.maxFileBytes = 1024, .maxInflatedBytes = 1024});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().code, AttachmentLoader::TooLarge);
    EXPECT_TRUE(huge.error().description.contains(QStringLiteral("huge.txt")));
}

TEST_F(AttachmentLoaderTest, ReadsPdfPagesInOrder)
{
    Result<AttachmentContent> result =
        load(writePdf(QStringLiteral("Report.PDF"), {QStringLiteral("alpha"), QStringLiteral("bravo"), QString()}));
    ASSERT_TRUE(result) << result.error().description.toStdString();
    EXPECT_EQ(result->fileName, QStringLiteral("Report.PDF"));
    EXPECT_EQ(result->text, QStringLiteral("alpha\nbravo"));

    result = load(writePdf(QStringLiteral("scan.pdf"), {QString(), QString()}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, AttachmentLoader::Empty);

    // Encrypted with a user password: poppler cannot open it without one.
    const QString plain = writePdf(QStringLiteral("plain.pdf"), {QStringLiteral("secret")});
    const QString locked = path(QStringLiteral("locked.pdf"));
    const QByteArray plainName = plain.toLocal8Bit();
    const QByteArray lockedName = locked.toLocal8Bit();
    QPDF pdf;
    pdf.processFile(plainName.constData());
    QPDFWriter writer(pdf, lockedName.constData());
    writer.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
    writer.write();
    result = load(locked);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, AttachmentLoader::PdfUnreadable);
}

TEST_F(AttachmentLoaderTest, ReadsWordBodyTextFoundThroughTheRelationships)
{
    const QByteArray body =
        R"(<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>)"
        R"(<w:r><w:t>Agenda:</w:t></w:r><w:r><w:tab/><w:t xml:space="preserve">budget &amp; </w:t></w:r>)"
        R"(<w:del><w:r><w:delText>removed</w:delText></w:r></w:del><w:r><w:t>hiring</w:t><w:br/><w:t>next</w:t></w:r></w:p>)"
        R"(<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wps:txbx><w:txbxContent>)"
        R"(<w:p><w:r><w:t>Boxed note</w:t></w:r></w:p></w:txbxContent></wps:txbx></w:drawing></mc:Choice>)"
        R"(<mc:Fallback><w:pict><v:textbox><w:txbxContent><w:p><w:r><w:t>Boxed note</w:t></w:r></w:p>)"
        R"(</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t>Last</w:t></w:r></w:p>)";
    const QString docx = writeZip(QStringLiteral("Notes.docx"),
                                  {{"[Content_Types].xml", "<Types/>"},
                                   {"_rels/.rels", relationships(QStringLiteral("/word/main.xml"))},
                                   {"word/main.xml", wordDocument(body)},
                                   {"word/document.xml", wordDocument("<w:p><w:r><w:t>decoy</w:t></w:r></w:p>")}});
    const Result<AttachmentContent> result = load(docx);
    ASSERT_TRUE(result) << result.error().description.toStdString();
    EXPECT_EQ(result->text, QStringLiteral("Agenda:\tbudget & hiring\nnext\nBoxed note\nLast"));

    // A zip without relationships, or with a broken main part, is not a Word document.
    for (const auto& parts : QList<QList<std::pair<QString, QByteArray>>>{
             {{"word/document.xml", wordDocument("<w:p/>")}},
             {{"_rels/.rels", relationships("word/document.xml")}, {"word/document.xml", "<w:document><unclosed>"}}}) {
        const Result<AttachmentContent> broken = load(writeZip(QStringLiteral("broken.docx"), parts));
        ASSERT_FALSE(broken);
        EXPECT_EQ(broken.error().code, AttachmentLoader::WordUnreadable);
    }
}

TEST_F(AttachmentLoaderTest, AWordPartThatInflatesPastTheCapIsRefused)
{
    // 4 MB of one repeated paragraph packs into a few kilobytes.
    QByteArray body;
    const QByteArray paragraph = "<w:p><w:r><w:t>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</w:t></w:r></w:p>";
    while (body.size() < 4 * 1024 * 1024)
        body += paragraph;
    const QString bomb = writeZip(QStringLiteral("bomb.docx"), {{"_rels/.rels", relationships("word/document.xml")},
                                                                 {"word/document.xml", wordDocument(body)}});
    ASSERT_LT(QFileInfo(bomb).size(), 256 * 1024);
    const Result<AttachmentContent> result = load(bomb, {.maxFileBytes = 1024 * 1024, .maxInflatedBytes = 1024 * 1024});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, AttachmentLoader::TooLarge);
    EXPECT_EQ(result.error().description,
              QStringLiteral("The Word document \u201c%1\u201d unpacks to more than 1 MB and can\u2019t be attached.")
                  .arg(QStringLiteral("bomb.docx")));
    // Within the default cap the same document reads.
    EXPECT_TRUE(load(bomb));
}

TEST_F(AttachmentLoaderTest, ReadsRtfText)
{
    const QByteArray rtf =
        R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss Helvetica;}}{\colortbl;\red255\green0\blue0;})"
        R"({\*\generator Writer 1.0;}{\info{\title Hidden title}}{\stylesheet{\s0 Normal;}})"
        "\\f0\\fs24 Caf\\'e9 \\u8364? and \\uc2\\u8212 xx done\\par\r\n"
        R"(Braces \{ok\}\tab tabbed{\*\unknowndest ignored}\line next{\pict\pngblip 89504e47}\par )"
        R"(Smart \ldblquote quotes\rdblquote  \u-3913 ?})";
    Result<AttachmentContent> result = load(write(QStringLiteral("memo.rtf"), rtf));
    ASSERT_TRUE(result) << result.error().description.toStdString();
    EXPECT_EQ(result->text, QStringLiteral("Caf\u00e9 \u20ac and \u2014 done\nBraces {ok}\ttabbed\nnext\n"
                                           "Smart \u201cquotes\u201d \uf0b7"));

    // Nesting beyond any real document is not followed: the file counts as not RTF and gives its raw text.
    const QByteArray deep = "{\\rtf1 " + QByteArray(20000, '{') + "deep" + QByteArray(20000, '}') + "}";
    result = load(write(QStringLiteral("deep.rtf"), deep));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->text.startsWith(QStringLiteral("{\\rtf1 {{{")));

    // Word's "RTF saved as .doc" reads as RTF.
    result = load(write(QStringLiteral("saved-as.doc"), R"({\rtf1\ansi Hello from Word\par})"));
    ASSERT_TRUE(result) << result.error().description.toStdString();
    EXPECT_EQ(result->text, QStringLiteral("Hello from Word"));

    // A file that is not RTF but is UTF-8 gives its own text.
    result = load(write(QStringLiteral("plain.rtf"), "just text \xc3\xa9"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("just text \u00e9"));
}

} // namespace
} // namespace ostrevane
