/*
 * Loads a ggml Whisper model file into a WhisperModel and serves the lookups that read it
 * afterwards. A reader walks the file front to back: header, mel filter bank, vocabulary, then
 * tensors, checking every length against the bytes left before allocating or reading. Each tensor
 * is kept in its stored form: decoder step matrices in a huge-page arena, fp32 tensors as floats,
 * and anything else as raw bytes. Every needed weight is then bound by name and size, the encoder
 * and cross-attention matrices are packed for the product kernel, and the special token ids are
 * derived from the vocabulary size. shared() hands out one loaded model per file while anyone
 * still holds it.
 */
#include "whisper/WhisperModel.h"

#include "whisper/WhisperCompute.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace ostrevane {

namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c; // "ggml" read as a little-endian integer
constexpr int kTimestampTokens = 1501;
constexpr int kSpecialAboveTimestamps = 6; // translate … no-timestamps
// kDomainFormat marks a file that opened but was rejected (every fail() call); kDomainUnreadable
// marks a file that could not be opened at all.
constexpr int kDomainFormat = 3;
constexpr int kDomainUnreadable = 2;

// Gives a vector's storage back. Assigning {} would only empty it: the empty initializer list
// wins overload resolution over a new vector, and clearing keeps the capacity.
template <typename T>
void release(std::vector<T>& v)
{
    std::vector<T>().swap(v);
}

// The matrices a decoder step reads as stored: the decoder's, but for the cross-attention keys and
// values (applied once per window, and packed), and the token embedding (the logits).
bool isStepMatrix(const std::string& name, int32_t nDims)
{
    auto endsWith = [&](const std::string& tail) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    // For example "decoder.blocks.0.attn.query.weight" and "decoder.token_embedding.weight"
    // qualify, while "decoder.blocks.0.attn_ln.weight" (contains "ln."),
    // "decoder.positional_embedding" (no ".weight" ending) and
    // "decoder.blocks.0.cross_attn.key.weight" do not.
    return nDims == 2 && name.rfind("decoder.", 0) == 0 && endsWith(".weight") && name.find("ln.") == std::string::npos
        && name.find("cross_attn.key.") == std::string::npos && name.find("cross_attn.value.") == std::string::npos;
}

} // namespace

// Reads the file front to back; every length is checked against the bytes left before use.
class WhisperModelReader {
public:
    explicit WhisperModelReader(const QString& path) : m_path(path), m_file(path) {}

    Result<std::shared_ptr<const WhisperModel>> read();

private:
    Error fail(const QString& why) const
    {
        return Error{QStringLiteral("WhisperModel"), kDomainFormat,
                     QStringLiteral("The speech model file %1 cannot be used: %2.").arg(m_path, why)};
    }
    // Meaningful only once read() has set m_size after opening; until then it is 0 minus the
    // position.
    qint64 left() const { return m_size - m_file.pos(); }
    // A count larger than what remains is refused before any read, so a corrupt length fails
    // cleanly; a short read also counts as failure.
    bool readBytes(void* out, qint64 count) { return count <= left() && m_file.read(static_cast<char*>(out), count) == count; }
    // Copies the four bytes as they are, in host byte order.
    bool readInt(int32_t& value) { return readBytes(&value, sizeof value); }

    QString m_path;
    QFile m_file;
    qint64 m_size = 0;
};

// Any failure returns an Error and drops the partly built model with it; only a fully bound model
// is returned.
Result<std::shared_ptr<const WhisperModel>> WhisperModelReader::read()
{
    if (!m_file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("WhisperModel"), kDomainUnreadable,
                     QStringLiteral("The speech model file %1 cannot be read: %2.").arg(m_path, m_file.errorString())};
    m_size = m_file.size();
    auto model = std::shared_ptr<WhisperModel>(new WhisperModel);

    uint32_t magic = 0;
    if (!readBytes(&magic, sizeof magic) || magic != kGgmlMagic)
        return fail(QStringLiteral("it is not a ggml Whisper model (unknown file signature)"));

    WhisperHParams& hp = model->m_hparams;
    // The header is these eleven int32 values, in exactly this order.
    int32_t* fields[] = {&hp.nVocab, &hp.nAudioCtx, &hp.nAudioState, &hp.nAudioHead, &hp.nAudioLayer, &hp.nTextCtx,
                         &hp.nTextState, &hp.nTextHead, &hp.nTextLayer, &hp.nMels, &hp.ftype};
    for (int32_t* field : fields)
        if (!readInt(*field))
            return fail(QStringLiteral("the file is truncated inside its header"));
    auto inRange = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    // The vocabulary's lower bound of 1510 leaves room for the timestamps and the special tokens
    // counted down from the top. The audio context must be exactly 1500, and both state sizes must
    // be equal and split evenly into heads: a state of 384 passes with 6 heads (64 each) but fails
    // with 5.
    const bool sane = inRange(hp.nVocab, kTimestampTokens + kSpecialAboveTimestamps + 3, 1'000'000)
        && hp.nAudioCtx == 1500 && inRange(hp.nAudioState, 1, 16384) && inRange(hp.nAudioHead, 1, 256)
        && inRange(hp.nAudioLayer, 1, 256) && inRange(hp.nTextCtx, 8, 100'000) && inRange(hp.nTextState, 1, 16384)
        && inRange(hp.nTextHead, 1, 256) && inRange(hp.nTextLayer, 1, 256) && inRange(hp.nMels, 1, 1024)
        && hp.nAudioState == hp.nTextState && hp.nAudioState % hp.nAudioHead == 0 && hp.nTextState % hp.nTextHead == 0;
    if (!sane)
        return fail(QStringLiteral("its hyper-parameters are out of range"));
    // The thousands hold a quantisation version; the rest names the main weight type.
    const int32_t fileType = hp.ftype % 1000;
    constexpr int32_t kAllF32 = 0, kMostlyF16 = 1, kMostlyQ8_0 = 7, kMostlyQ5_0 = 8;
    if (fileType != kAllF32 && fileType != kMostlyF16 && fileType != kMostlyQ8_0 && fileType != kMostlyQ5_0)
        return fail(QStringLiteral("its weights are quantised as type %1, which is not supported (fp32, fp16, q8_0 and "
                                   "q5_0 are)")
                        .arg(hp.ftype));

    int32_t filterMels = 0;
    int32_t filterBins = 0;
    if (!readInt(filterMels) || !readInt(filterBins))
        return fail(QStringLiteral("the file is truncated inside the mel filter bank"));
    // The bank must be nMels × kFftBins; anything else is rejected before its size is used.
    if (filterMels != hp.nMels || filterBins != WhisperModel::kFftBins)
        return fail(QStringLiteral("its mel filter bank has an unexpected size (%1 × %2)").arg(filterMels).arg(filterBins));
    const qint64 filterCount = qint64(filterMels) * filterBins;
    // Checked before the resize, so a header that lies cannot cause a large allocation; the
    // product is formed in 64 bits.
    if (filterCount * 4 > left())
        return fail(QStringLiteral("the file is truncated inside the mel filter bank"));
    model->m_melFilters.resize(size_t(filterCount));
    if (!readBytes(model->m_melFilters.data(), filterCount * 4))
        return fail(QStringLiteral("the file is truncated inside the mel filter bank"));

    int32_t vocabCount = 0;
    if (!readInt(vocabCount))
        return fail(QStringLiteral("the file is truncated before its vocabulary"));
    // Each token takes at least its 4-byte length, so a count needing more than the bytes left is
    // rejected before the reserve.
    if (vocabCount < 0 || vocabCount > hp.nVocab || qint64(vocabCount) * 4 > left())
        return fail(QStringLiteral("its vocabulary size %1 does not fit the model").arg(vocabCount));
    model->m_vocabulary.reserve(size_t(vocabCount));
    for (int32_t i = 0; i < vocabCount; ++i) {
        int32_t length = 0;
        // The length is checked against the bytes left before the string is allocated.
        if (!readInt(length) || length < 0 || length > left())
            return fail(QStringLiteral("the file is truncated inside its vocabulary"));
        std::string token(static_cast<size_t>(length), '\0');
        if (!readBytes(token.data(), length))
            return fail(QStringLiteral("the file is truncated inside its vocabulary"));
        // A token's id is its position in the stored vocabulary.
        model->m_tokenIds.emplace(token, i);
        model->m_vocabulary.push_back(std::move(token));
    }

    // Tensors until the end of the file. Dimensions are stored innermost first. The step's matrices
    // go to the huge-page arena, which can take at most what is left of the file (and whose pages
    // are only backed as they are written).
    model->m_stepWeights = HugePageArena(size_t(left()) + (size_t(1) << 20));
    while (left() > 0) {
        int32_t nDims = 0;
        int32_t nameLength = 0;
        int32_t type = 0;
        if (!readInt(nDims) || !readInt(nameLength) || !readInt(type))
            return fail(QStringLiteral("the file is truncated inside a tensor header"));
        // Bounds the header values that size the reads below: the dimension count and the name
        // length.
        if (nDims < 1 || nDims > 4 || nameLength < 1 || nameLength > 256)
            return fail(QStringLiteral("a tensor header is malformed"));
        if (!isKnownWeightType(type))
            return fail(QStringLiteral("a tensor has the unsupported type %1; fp32, fp16, q8_0 and q5_0 are supported")
                            .arg(type));
        qint64 elements = 1;
        qint64 innermost = 0;
        for (int32_t d = 0; d < nDims; ++d) {
            int32_t extent = 0;
            if (!readInt(extent))
                return fail(QStringLiteral("the file is truncated inside a tensor header"));
            // No stored type takes less than half a byte per value.
            if (extent < 1 || extent > (2 * left() + kWhisperQuantBlock) / elements)
                return fail(QStringLiteral("a tensor is larger than the file"));
            // Dimensions are innermost first, so the first extent is the row length.
            if (d == 0)
                innermost = extent;
            elements *= extent;
        }
        std::string name(static_cast<size_t>(nameLength), '\0');
        if (!readBytes(name.data(), nameLength))
            return fail(QStringLiteral("the file is truncated inside a tensor header"));
        const auto weightType = WhisperWeightType(type);
        // 0 means a quantised row that is not whole blocks of 32.
        const size_t rowBytes = weightRowBytes(weightType, long(innermost));
        if (rowBytes == 0)
            return fail(QStringLiteral("the quantised tensor '%1' has rows of %2 values, not whole blocks of 32")
                            .arg(QString::fromStdString(name))
                            .arg(innermost));
        // Rows times bytes per row. For example, a q8_0 tensor of 384 × 384 has 12 blocks of 34
        // bytes per row (408), so it needs 408 × 384 = 156,672 bytes.
        const qint64 bytes = elements / innermost * qint64(rowBytes);
        if (bytes > left())
            return fail(QStringLiteral("the file is truncated inside the tensor '%1'").arg(QString::fromStdString(name)));
        // Duplicate names are rejected, so each name binds to exactly one tensor.
        if (model->m_tensors.count(name))
            return fail(QStringLiteral("the tensor '%1' appears twice").arg(QString::fromStdString(name)));
        WhisperModel::Stored stored;
        stored.type = weightType;
        stored.elements = elements;
        stored.innermost = innermost;
        bool complete;
        // When the arena cannot take the tensor, inArena is null and the tensor is stored like any
        // other matrix below.
        void* inArena = isStepMatrix(name, nDims) ? model->m_stepWeights.take(size_t(bytes)) : nullptr;
        if (inArena) {
            stored.stepData = inArena;
            complete = readBytes(inArena, bytes);
        } else if (weightType == WhisperWeightType::F32) {
            stored.f32.resize(static_cast<size_t>(elements));
            complete = readBytes(stored.f32.data(), bytes);
        } else {
            stored.bytes.resize(static_cast<size_t>(bytes));
            complete = readBytes(stored.bytes.data(), bytes);
        }
        if (!complete)
            return fail(QStringLiteral("the file is truncated inside the tensor '%1'").arg(QString::fromStdString(name)));
        model->m_tensors.emplace(std::move(name), std::move(stored));
    }
    model->m_stepWeights.trim();

    // Bind every weight the computation needs, checking its size.
    QString missing;
    // Only the first missing name is kept; binding carries on so that one check after all bindings
    // reports that name.
    auto noteMissing = [&](const std::string& name) {
        if (missing.isEmpty())
            missing = QString::fromStdString(name);
    };
    // Vectors are small and read element by element: always fp32, widened here if stored otherwise.
    auto tensor = [&](const std::string& name, qint64 expected) -> const float* {
        auto it = model->m_tensors.find(name);
        if (it == model->m_tensors.end() || it->second.elements != expected) {
            noteMissing(name);
            return nullptr;
        }
        WhisperModel::Stored& stored = it->second;
        if (stored.f32.empty()) {
            const void* data = stored.stepData ? stored.stepData : stored.bytes.data();
            const WhisperWeight asRows{stored.type, data, long(stored.elements / stored.innermost),
                                       long(stored.innermost)};
            stored.f32.resize(size_t(stored.elements));
            kernels::widenRows(asRows, 0, asRows.rows, stored.f32.data());
            release(stored.bytes);
        }
        return stored.f32.data();
    };
    // Matrices stay as stored. Quantised blocks run along the rows, so a quantised matrix's
    // innermost extent must be its row length.
    auto weight = [&](const std::string& name, qint64 rows, qint64 cols) -> WhisperWeight {
        auto it = model->m_tensors.find(name);
        if (it == model->m_tensors.end() || it->second.elements != rows * cols) {
            noteMissing(name);
            return {};
        }
        const WhisperModel::Stored& stored = it->second;
        const bool quantised = stored.type == WhisperWeightType::Q8_0 || stored.type == WhisperWeightType::Q5_0;
        if (quantised && stored.innermost != cols) {
            noteMissing(name);
            return {};
        }
        // Points into the model's own storage, so the WhisperWeight is only valid while the model
        // lives.
        const void* data = stored.stepData                         ? stored.stepData
            : stored.type == WhisperWeightType::F32 ? static_cast<const void*>(stored.f32.data())
                                                    : static_cast<const void*>(stored.bytes.data());
        return WhisperWeight{stored.type, data, long(rows), long(cols)};
    };
    const qint64 da = hp.nAudioState;
    const qint64 dt = hp.nTextState;
    // Each convolution is treated as a matrix with one row per output channel and input channels ×
    // kernel width 3 as columns.
    model->conv1Weight = weight("encoder.conv1.weight", da, qint64(hp.nMels) * 3);
    model->conv1Bias = tensor("encoder.conv1.bias", da);
    model->conv2Weight = weight("encoder.conv2.weight", da, da * 3);
    model->conv2Bias = tensor("encoder.conv2.bias", da);
    model->encoderPositional = tensor("encoder.positional_embedding", qint64(hp.nAudioCtx) * da);
    // Binds a weight for the key projection but no bias for it; query, value and out each get
    // both.
    auto bindAttention = [&](const std::string& prefix, qint64 d) {
        WhisperAttention a;
        a.queryWeight = weight(prefix + ".query.weight", d, d);
        a.queryBias = tensor(prefix + ".query.bias", d);
        a.keyWeight = weight(prefix + ".key.weight", d, d);
        a.valueWeight = weight(prefix + ".value.weight", d, d);
        a.valueBias = tensor(prefix + ".value.bias", d);
        a.outWeight = weight(prefix + ".out.weight", d, d);
        a.outBias = tensor(prefix + ".out.bias", d);
        return a;
    };
    auto bindNorm = [&](const std::string& prefix, qint64 d) {
        return WhisperLayerNorm{tensor(prefix + ".weight", d), tensor(prefix + ".bias", d)};
    };
    // Only the decoder blocks (cross = true) bind cross-attention.
    auto bindBlock = [&](const std::string& prefix, qint64 d, bool cross) {
        WhisperBlock b;
        b.attnLn = bindNorm(prefix + ".attn_ln", d);
        b.attn = bindAttention(prefix + ".attn", d);
        if (cross) {
            b.crossAttnLn = bindNorm(prefix + ".cross_attn_ln", d);
            b.crossAttn = bindAttention(prefix + ".cross_attn", d);
        }
        b.mlpLn = bindNorm(prefix + ".mlp_ln", d);
        b.fc1Weight = weight(prefix + ".mlp.0.weight", 4 * d, d);
        b.fc1Bias = tensor(prefix + ".mlp.0.bias", 4 * d);
        b.fc2Weight = weight(prefix + ".mlp.2.weight", d, 4 * d);
        b.fc2Bias = tensor(prefix + ".mlp.2.bias", d);
        return b;
    };
    for (int i = 0; i < hp.nAudioLayer; ++i)
        model->encoderBlocks.push_back(bindBlock("encoder.blocks." + std::to_string(i), da, false));
    model->encoderLnPost = bindNorm("encoder.ln_post", da);
    // The token embedding stays as stored: it is a step matrix, reread for the logits.
    model->tokenEmbedding = weight("decoder.token_embedding.weight", hp.nVocab, dt);
    model->decoderPositional = tensor("decoder.positional_embedding", qint64(hp.nTextCtx) * dt);
    for (int i = 0; i < hp.nTextLayer; ++i)
        model->decoderBlocks.push_back(bindBlock("decoder.blocks." + std::to_string(i), dt, true));
    model->decoderLn = bindNorm("decoder.ln", dt);
    // One check after all bindings; every lambda returns an empty weight or null for what it could
    // not bind.
    if (!missing.isEmpty())
        return fail(QStringLiteral("the tensor '%1' is missing or has the wrong size").arg(missing));

    // Pack what only meets many rows at once, one matrix at a time, dropping its stored form as
    // soon as it is packed: loading never holds much more than the file.
    const WhisperCompute& compute = WhisperCompute::current();
    constexpr long kTiledPanel = 32; // the bf16 kernels' panel of outputs
    // With no product kernel nothing is packed. When packing fails, a quantised matrix is marked
    // tiledBf16 only if bf16 products are on and its rows divide into panels of 32, so 384 rows
    // qualify and 1000 do not; otherwise it stays as stored. On success the model owns the packed
    // form and the stored bytes or floats are released. None of these matrices are step matrices,
    // so none of them sit in the arena. The name must match the binding's name, since at() throws
    // on an unknown one.
    auto pack = [&](WhisperWeight& w, const std::string& name) {
        if (!compute.productKernel())
            return;
        std::unique_ptr<WhisperPackedWeight> packed = WhisperPackedWeight::pack(w, *compute.productKernel());
        if (!packed) {
            const bool quantised = w.type == WhisperWeightType::Q8_0 || w.type == WhisperWeightType::Q5_0;
            w.tiledBf16 = quantised && compute.bf16Products() && w.rows % kTiledPanel == 0;
            return;
        }
        w.packed = packed.get();
        w.data = nullptr;
        model->m_packed.push_back(std::move(packed));
        WhisperModel::Stored& stored = model->m_tensors.at(name);
        release(stored.f32);
        release(stored.bytes);
    };
    pack(model->conv1Weight, "encoder.conv1.weight");
    pack(model->conv2Weight, "encoder.conv2.weight");
    for (int i = 0; i < hp.nAudioLayer; ++i) {
        const std::string prefix = "encoder.blocks." + std::to_string(i);
        WhisperBlock& b = model->encoderBlocks[size_t(i)];
        pack(b.attn.queryWeight, prefix + ".attn.query.weight");
        pack(b.attn.keyWeight, prefix + ".attn.key.weight");
        pack(b.attn.valueWeight, prefix + ".attn.value.weight");
        pack(b.attn.outWeight, prefix + ".attn.out.weight");
        pack(b.fc1Weight, prefix + ".mlp.0.weight");
        pack(b.fc2Weight, prefix + ".mlp.2.weight");
    }
    for (int i = 0; i < hp.nTextLayer; ++i) {
        const std::string prefix = "decoder.blocks." + std::to_string(i) + ".cross_attn";
        WhisperAttention& a = model->decoderBlocks[size_t(i)].crossAttn;
        pack(a.keyWeight, prefix + ".key.weight");
        pack(a.valueWeight, prefix + ".value.weight");
    }

    // Special tokens count down from the top; the real vocabularies put end-of-text right after
    // the byte-level tokens (50256 for the English-only models, 50257 for the multilingual ones).
    WhisperSpecialTokens& s = model->m_special;
    // For example, nVocab 51865 gives timestampBegin 50364 down to translate 50358, eot 50257, sot
    // 50258, firstLanguage 50259 and languageCount 50358 − 50259 = 99.
    s.timestampBegin = hp.nVocab - kTimestampTokens;
    s.noTimestamps = s.timestampBegin - 1;
    s.noSpeech = s.timestampBegin - 2;
    s.startOfPrev = s.timestampBegin - 3;
    s.startOfLm = s.timestampBegin - 4;
    s.transcribe = s.timestampBegin - 5;
    s.translate = s.timestampBegin - 6;
    if (hp.nVocab == 51864)
        s.eot = 50256;
    else if (hp.nVocab >= 51865 && hp.nVocab <= 51866)
        s.eot = 50257;
    else
        s.eot = vocabCount;
    s.multilingual = hp.nVocab != 51864;
    s.sot = s.eot + 1;
    s.firstLanguage = s.sot + 1;
    s.languageCount = s.translate - s.firstLanguage;
    // Rejects vocabularies too small for the derived ids, which would put the languages past
    // translate.
    if (s.languageCount < 0 || s.eot < 1)
        return fail(QStringLiteral("its vocabulary does not leave room for the special tokens"));
    // Clamped to the table's size, so languageToken and languageCode never index past it.
    s.languageCount = std::min<int>(s.languageCount, int(whisperLanguageCodes().size()));
    return std::shared_ptr<const WhisperModel>(std::move(model));
}

Result<std::shared_ptr<const WhisperModel>> WhisperModel::load(const QString& path)
{
    return WhisperModelReader(path).read();
}

// Entries hold weak pointers, so a model is freed once its last user drops it, and the next call
// loads it again. A failed load is not stored, so the next caller retries.
Result<std::shared_ptr<const WhisperModel>> WhisperModel::shared(const QString& path)
{
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<const WhisperModel>> cache;
    // Falls back to the path as given when canonicalFilePath is empty (as for a file that does not
    // exist), so the load still reports that path's error.
    const QString key = QFileInfo(path).canonicalFilePath().isEmpty() ? path : QFileInfo(path).canonicalFilePath();
    // Held while loading so that callers asking at once share one load.
    std::lock_guard lock(mutex);
    if (auto existing = cache[key].lock())
        return existing;
    // Loads from the canonical path, so two spellings of one file share a model.
    auto loaded = load(key);
    if (loaded)
        cache[key] = *loaded;
    return loaded;
}

// Counts vector capacities rather than sizes, plus the arena's used bytes and every packed matrix;
// vocabulary and mel filters are left out.
size_t WhisperModel::heldBytes() const
{
    size_t bytes = 0;
    for (const auto& [name, stored] : m_tensors)
        bytes += stored.f32.capacity() * sizeof(float) + stored.bytes.capacity();
    bytes += m_stepWeights.usedBytes();
    for (const auto& packed : m_packed)
        bytes += packed->bytes();
    return bytes;
}

// -1 for bytes that are no token.
int WhisperModel::tokenId(const std::string& bytes) const
{
    auto it = m_tokenIds.find(bytes);
    return it == m_tokenIds.end() ? -1 : it->second;
}

// A case-insensitive linear scan over the first languageCount codes only; -1 for anything else.
int WhisperModel::languageToken(const QString& code) const
{
    const auto& codes = whisperLanguageCodes();
    for (int i = 0; i < m_special.languageCount; ++i)
        if (code.compare(QLatin1String(codes[size_t(i)]), Qt::CaseInsensitive) == 0)
            return m_special.firstLanguage + i;
    return -1;
}

// Returns an empty string for a token outside the language range.
QString WhisperModel::languageCode(int token) const
{
    const int index = token - m_special.firstLanguage;
    if (index < 0 || index >= m_special.languageCount)
        return {};
    return QString::fromLatin1(whisperLanguageCodes()[size_t(index)]);
}

// Index i of this table is the code of token firstLanguage + i, so the order must follow the
// model's language tokens.
const std::vector<const char*>& whisperLanguageCodes()
{
    static const std::vector<const char*> codes = {
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
    return codes;
}

} // namespace ostrevane
