// Damaged and foreign model files give a clear error, never a crash or a huge allocation.

#include "whisper/WhisperModel.h"
#include "tests/whisper/WhisperReference.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace ostrevane;

namespace {

// This uses EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
// value. An unreadable file gives an empty array, which the test then refuses.
QByteArray validModel()
{
    QFile file(test::whisperReference({QStringLiteral("--sample-len"), QStringLiteral("32")}).modelPath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Reads a native-endian 32-bit int at a byte offset through memcpy, which has no alignment demand.
// The caller must keep offset + 4 within the array.
int32_t intAt(const QByteArray& bytes, qsizetype offset)
{
    int32_t value = 0;
    std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

// Overwrites four bytes at offset in place, the write counterpart of intAt.
void setInt(QByteArray& bytes, qsizetype offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Offsets of the parts of a file, found by walking it.
struct Layout {
    // The offset of the token count that starts the vocabulary.
    qsizetype vocabulary = 0;
    std::vector<qsizetype> tensors; // where each tensor header starts
};

// Walks a well-formed file without bounds checks. It skips a 4-byte field and eleven 4-byte ints,
// then two ints whose product gives the filter values at 4 bytes each, then each token as a 4-byte
// length plus that many bytes.
Layout layoutOf(const QByteArray& bytes)
{
    Layout layout;
    const qsizetype filters = 4 + 11 * 4;
    layout.vocabulary = filters + 8 + qsizetype(intAt(bytes, filters)) * intAt(bytes, filters + 4) * 4;
    qsizetype at = layout.vocabulary + 4;
    for (int i = 0, n = intAt(bytes, layout.vocabulary); i < n; ++i)
        at += 4 + intAt(bytes, at);
    while (at < bytes.size()) {
        layout.tensors.push_back(at);
        const int dims = intAt(bytes, at);
        const int nameLength = intAt(bytes, at + 4);
        const int type = intAt(bytes, at + 8);
        qsizetype elements = 1;
        for (int d = 0; d < dims; ++d)
            elements *= intAt(bytes, at + 12 + 4 * d);
        // Each tensor takes dims, name length and type, one extent per dimension, the name, then
        // data at 4 bytes per element for type 0 and 2 otherwise. For example, 2 dims of 4 and 3,
        // a 10-byte name and type 1 take 12 + 8 + 10 + 24 = 54 bytes.
        at += 12 + 4 * dims + nameLength + elements * (type == 0 ? 4 : 2);
    }
    return layout;
}

// One way to spoil the file, paired with a phrase its load error must contain.
struct Damage {
    const char* name;
    std::function<void(QByteArray&, const Layout&)> apply;
    const char* expected;
};

TEST(WhisperModelFile, DamagedOrForeignFilesGiveTheirOwnClearError)
{
    const QByteArray valid = validModel();
    ASSERT_FALSE(valid.isEmpty());
    const Layout layout = layoutOf(valid);
    // More than ten tensors are needed because cases edit tensors[3].
    ASSERT_GT(layout.tensors.size(), 10u);

    // Each edit works on a fresh copy of the valid bytes with the valid file's layout, so offsets
    // stay right. "a tensor twice" appends the last tensor's bytes again.
    const std::vector<Damage> cases = {
        {"empty file", [](QByteArray& b, const Layout&) { b.clear(); }, "unknown file signature"},
        {"GGUF file", [](QByteArray& b, const Layout&) { b.replace(0, 4, "GGUF"); }, "unknown file signature"},
        {"cut in the header", [](QByteArray& b, const Layout&) { b.truncate(20); }, "truncated inside its header"},
        {"absurd vocabulary size", [](QByteArray& b, const Layout&) { setInt(b, 4, 0x7fffffff); },
         "hyper-parameters are out of range"},
        {"absurd head count", [](QByteArray& b, const Layout&) { setInt(b, 16, 7); }, "hyper-parameters are out of range"},
        {"quantised weights", [](QByteArray& b, const Layout&) { setInt(b, 44, 2); }, "quantised"},
        {"cut in the mel filters", [](QByteArray& b, const Layout&) { b.truncate(1000); }, "mel filter bank"},
        {"wrong filter bank size", [](QByteArray& b, const Layout&) { setInt(b, 52, 257); }, "mel filter bank"},
        {"absurd token count", [](QByteArray& b, const Layout& l) { setInt(b, l.vocabulary, 0x7fffffff); },
         "vocabulary size"},
        {"absurd token length", [](QByteArray& b, const Layout& l) { setInt(b, l.vocabulary + 4, 0x7fffffff); },
         "truncated inside its vocabulary"},
        {"absurd tensor extent", [](QByteArray& b, const Layout& l) { setInt(b, l.tensors[3] + 12, 0x7fffffff); },
         "larger than the file"},
        {"absurd tensor name", [](QByteArray& b, const Layout& l) { setInt(b, l.tensors[3] + 4, 0x7fffffff); },
         "tensor header is malformed"},
        {"q4_0 tensor", [](QByteArray& b, const Layout& l) { setInt(b, l.tensors[3] + 8, 2); }, "unsupported type 2"},
        {"q8_0 rows that are no whole blocks", [](QByteArray& b, const Layout& l) { setInt(b, l.tensors[3] + 8, 8); },
         "not whole blocks of 32"},
        {"cut in the last tensor", [](QByteArray& b, const Layout&) { b.chop(100); }, "truncated inside the tensor"},
        {"last tensor missing", [](QByteArray& b, const Layout& l) { b.truncate(l.tensors.back()); },
         "the tensor 'decoder.ln.bias' is missing"},
        {"a tensor twice", [&](QByteArray& b, const Layout& l) { b.append(valid.mid(l.tensors.back())); },
         "appears twice"},
    };

    QTemporaryDir dir;
    for (const Damage& damage : cases) {
        QByteArray bytes = valid;
        damage.apply(bytes, layout);
        // The same path is rewritten with Truncate for each case, so no longer earlier file
        // remains. The error must also name this path.
        const QString path = dir.filePath(QStringLiteral("damaged.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        const auto loaded = WhisperModel::load(path);
        ASSERT_FALSE(loaded.ok()) << damage.name;
        EXPECT_TRUE(loaded.error().description.contains(QLatin1String(damage.expected)))
            << damage.name << ": " << loaded.error().description.toStdString();
        EXPECT_TRUE(loaded.error().description.contains(path)) << damage.name;
    }

    // A file that does not exist gets its own message.
    const auto missing = WhisperModel::load(dir.filePath(QStringLiteral("absent.bin")));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().description.contains(QLatin1String("cannot be read")));
}

// Two shared calls with one path give the same loaded object, while load makes a separate one.
TEST(WhisperModelFile, OneLoadIsSharedPerPath)
{
    const QString path = test::whisperReference({QStringLiteral("--sample-len"), QStringLiteral("32")}).modelPath;
    auto first = WhisperModel::shared(path);
    auto second = WhisperModel::shared(path);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->get(), second->get());
    auto separate = WhisperModel::load(path);
    ASSERT_TRUE(separate.ok());
    EXPECT_NE(first->get(), separate->get());
}

// Packing a matrix replaces its stored form: a loaded model holds about its file's size, not the
// file plus every packed matrix again.
TEST(WhisperModelFile, APackedMatrixNoLongerHoldsItsStoredForm)
{
    const QString path = test::whisperReference({QStringLiteral("--sample-len"), QStringLiteral("32")}).modelPath;
    auto model = WhisperModel::load(path);
    ASSERT_TRUE(model.ok());
    const WhisperModel& m = **model;
    // The test is skipped when the first encoder block's fc1 weight was not packed, since then
    // there is no packed form to compare.
    if (!m.encoderBlocks.front().fc1Weight.packed)
        GTEST_SKIP() << "no packed products on this processor";
    // heldBytes must stay under 1.08 times the file size.
    const double fileBytes = double(QFileInfo(path).size());
    // Vectors stored in fp16 are widened to fp32, a few per cent of the file at most.
    EXPECT_LT(double(m.heldBytes()), 1.08 * fileBytes) << m.heldBytes() << " bytes held for a file of " << fileBytes;
}

} // namespace
