/*
 * Runs Whisper decoding for one caller. The constructor builds the lists of tokens to mask.
 * transcribe cuts the log-mel into 30 s windows, encodes each one, picks the language once, and
 * decodes each window with decodeWindow, retrying at higher temperatures when the quality
 * thresholds fail. decodeWindow and detectLanguage both reset the decoder, so each must follow an
 * encode of the window it reads. An instance holds mutable inference state, a random generator and
 * stats, and each call to transcribe overwrites them.
 */
#include "whisper/WhisperTranscriber.h"

#include "whisper/LogMel.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace ostrevane {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Symbols that are not speech: Whisper keeps them out of its text unless they are part of a
// longer token. A symbol counts when it is one token, with or without a leading blank; for the
// musical signs the first token of their encoding counts, which is the longest vocabulary
// prefix of their bytes.
std::vector<int> nonSpeechTokens(const WhisperModel& model)
{
    std::vector<std::string> symbols;
    for (char c : std::string("\"#()*+/:;<=>@[\\]^_`{|}~"))
        symbols.emplace_back(1, c);
    for (const char* s : {"「", "」", "『", "』", "<<", ">>", "<<<", ">>>", "--", "---", "-(", "-[", "('", "(\"", "((",
                          "))", "(((", ")))", "[[", "]]", "{{", "}}", "♪♪", "♪♪♪"})
        symbols.emplace_back(s);
    const std::vector<std::string> miscellaneous = {"♩", "♪", "♫", "♬", "♭", "♮", "♯"};
    auto longestPrefix = [&](const std::string& bytes) {
        for (size_t length = bytes.size(); length > 0; --length)
            if (int id = model.tokenId(bytes.substr(0, length)); id >= 0)
                return id;
        return -1;
    };
    std::vector<int> result;
    auto add = [&](int id) {
        if (id >= 0)
            result.push_back(id);
    };
    // The dash and apostrophe count only with a leading blank, found by longest prefix; the plain
    // characters are not in the symbol list, so they stay allowed.
    add(longestPrefix(" -"));
    add(longestPrefix(" '"));
    for (const auto& symbol : symbols) {
        add(model.tokenId(symbol));
        add(model.tokenId(" " + symbol));
    }
    for (const auto& symbol : miscellaneous) {
        add(longestPrefix(symbol));
        add(longestPrefix(" " + symbol));
    }
    // The list may hold one id more than once; the constructor sorts it and drops the repeats.
    return result;
}

} // namespace

double compressionRatio(const std::string& text)
{
    if (text.empty())
        return 0.0;
    // compress rewrites size to the compressed length, so the ratio grows with repetition: 100
    // bytes that compress to 40 give 2.5.
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress(buffer.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())) != Z_OK)
        return 0.0;
    return double(text.size()) / double(size);
}

WhisperTranscriber::WhisperTranscriber(std::shared_ptr<const WhisperModel> model, int threads)
    : m_model(std::move(model)), m_inference(*m_model, threads)
{
    const auto& s = m_model->special();
    m_suppressed = nonSpeechTokens(*m_model);
    // Task, start-of-transcript, previous-text, language-model and no-speech tokens are masked at
    // every step; the no-timestamps token is not in this list.
    for (int id : {s.transcribe, s.translate, s.sot, s.startOfPrev, s.startOfLm, s.noSpeech})
        m_suppressed.push_back(id);
    std::sort(m_suppressed.begin(), m_suppressed.end());
    m_suppressed.erase(std::unique(m_suppressed.begin(), m_suppressed.end()), m_suppressed.end());
    if (int blank = m_model->tokenId(" "); blank >= 0)
        m_blank.push_back(blank);
    // End-of-text joins the first-step mask, so the first sampled token is never end-of-text or a
    // lone blank.
    m_blank.push_back(s.eot);
}

std::vector<int> WhisperTranscriber::prompt(int languageToken, DecodingOptions::Task task) const
{
    const auto& s = m_model->special();
    std::vector<int> tokens{s.sot};
    if (s.multilingual) {
        // With no language token, the model's first language fills the slot.
        tokens.push_back(languageToken >= 0 ? languageToken : s.firstLanguage);
        tokens.push_back(task == DecodingOptions::Task::Translate ? s.translate : s.transcribe);
    }
    tokens.push_back(s.noTimestamps);
    return tokens;
}

int WhisperTranscriber::detectLanguage()
{
    const auto& s = m_model->special();
    m_inference.resetDecoder();
    // Only the start token is decoded, so the logits hold a single vocabulary row; the result is
    // the highest-scoring id within the language token range.
    const std::vector<float> logits = m_inference.decode({s.sot});
    const auto first = logits.begin() + s.firstLanguage;
    return s.firstLanguage + int(std::max_element(first, first + s.languageCount) - first);
}

std::string WhisperTranscriber::text(const std::vector<int>& tokens) const
{
    std::string bytes;
    const auto& vocabulary = m_model->vocabulary();
    for (int token : tokens)
        if (token < m_model->special().eot && size_t(token) < vocabulary.size())
            bytes += vocabulary[size_t(token)];
    return bytes;
}

WhisperDecodeResult WhisperTranscriber::decodeWindow(const std::vector<int>& prompt, float temperature, int maxTokens,
                                                     int topK, bool ignoreEnd)
{
    const auto& s = m_model->special();
    const int vocab = m_model->hparams().nVocab;
    const int contextLimit = m_model->hparams().nTextCtx;
    WhisperDecodeResult result;
    result.temperature = temperature;

    m_inference.resetDecoder();
    const std::vector<float>& promptLogits = m_inference.decode(prompt);
    {
        const float* atStart = promptLogits.data(); // the start-of-transcript position
        // This is the softmax probability of the no-speech token, computed as exp(logit minus
        // logSumExp) in double precision.
        result.noSpeechProb = std::exp(double(atStart[s.noSpeech]) - double(kernels::logSumExp(atStart, vocab)));
    }
    // Sampling starts from the last prompt position, which is the final vocab-sized row of the
    // prompt logits.
    std::vector<float> current(promptLogits.end() - vocab, promptLogits.end());
    std::vector<int> order(static_cast<size_t>(vocab));
    for (int step = 0; step < maxTokens; ++step) {
        if (step == 0)
            for (int id : m_blank)
                current[size_t(id)] = kMinusInfinity;
        for (int id : m_suppressed)
            current[size_t(id)] = kMinusInfinity;
        if (ignoreEnd)
            current[size_t(s.eot)] = kMinusInfinity;
        // Only the chosen token's log-probability is needed: its logit less the log of the sum.
        const float logSum = kernels::logSumExp(current.data(), vocab);

        int token;
        if (temperature <= 0.0f) {
            token = int(kernels::argMax(current.data(), vocab));
        } else {
            const int k = std::clamp(topK, 1, vocab);
            std::iota(order.begin(), order.end(), 0);
            std::partial_sort(order.begin(), order.begin() + k, order.end(),
                              [&](int a, int b) { return current[size_t(a)] > current[size_t(b)]; });
            std::vector<double> weights(static_cast<size_t>(k));
            // Subtracting the top logit keeps every exponent at or below zero, so the largest
            // weight is 1 and none overflows; a lower temperature sharpens the weights.
            const double top = current[size_t(order[0])];
            for (int i = 0; i < k; ++i)
                weights[size_t(i)] = std::exp((current[size_t(order[size_t(i)])] - top) / temperature);
            std::discrete_distribution<int> pick(weights.begin(), weights.end());
            token = order[size_t(pick(m_random))];
        }
        // The log-probability is taken against all masked logits, not just the top k, even when
        // sampling.
        const double logProb = double(current[size_t(token)]) - double(logSum);
        result.sumLogProb += logProb;
        if (step == 0)
            result.firstTokenLogProb = logProb;
        if (token == s.eot)
            break;
        result.tokens.push_back(token);
        // Stops once the next decode would reach the text context limit.
        if (m_inference.position() + 1 >= contextLimit)
            break;
        const std::vector<float>& logits = m_inference.decode({token});
        current.assign(logits.begin(), logits.end());
    }
    // The divisor counts the end-of-text step, whose log-probability is already in the sum: three
    // tokens followed by end-of-text give four log-probabilities divided by four.
    result.avgLogProb = result.sumLogProb / double(result.tokens.size() + 1);
    result.text = text(result.tokens);
    result.compressionRatio = compressionRatio(result.text);
    return result;
}

Result<std::vector<std::string>> WhisperTranscriber::transcribe(const std::vector<float>& samples,
                                                               const DecodingOptions& options)
{
    m_stats = {};
    const auto& s = m_model->special();
    int language = -1;
    if (options.language && s.multilingual) {
        language = m_model->languageToken(*options.language);
        if (language < 0)
            return Error{QStringLiteral("WhisperRecognizer"), 5,
                         QStringLiteral("The speech model does not know the language \"%1\".").arg(*options.language)};
    }
    // maxTokens is at least 1 and at most half the text context: with a context of 448, a
    // sampleLength of 1000 gives 224.
    const int maxTokens = std::clamp(options.sampleLength, 1, m_model->hparams().nTextCtx / 2);

    const LogMel mel = LogMel::compute(samples.data(), samples.size(), LogMel::kWindowSamples,
                                       m_model->melFilters().data(), m_model->hparams().nMels);
    // Frames past nFrames minus one window are never decoded; when nothing is left, no window runs
    // and the result is empty.
    const long contentFrames = mel.nFrames - LogMel::kWindowFrames;
    std::vector<std::string> texts;
    for (long seek = 0; seek < contentFrames; seek += LogMel::kWindowFrames) {
        // The last window may be shorter: 45 s of content gives a full 30 s window and then a 15 s
        // one.
        const long frames = std::min<long>(LogMel::kWindowFrames, contentFrames - seek);
        m_inference.encode(mel.window(seek, frames));
        ++m_stats.windows;
        // Detection runs on the first window only; later windows reuse the same language.
        if (s.multilingual && language < 0)
            language = detectLanguage();
        m_stats.language = language;

        const std::vector<int> tokens = prompt(language, options.task);
        WhisperDecodeResult decoded;
        // Temperatures rise linearly with each attempt: a base of 0, an increment of 0.2 and 5
        // fallbacks try 0, 0.2 and so on up to 1.0. If the last attempt still fails, its result is
        // kept.
        for (int attempt = 0; attempt <= std::max(0, options.temperatureFallbackCount); ++attempt) {
            const float temperature = options.temperature + float(attempt) * options.temperatureIncrementOnFallback;
            decoded = decodeWindow(tokens, temperature, maxTokens, options.topK);
            ++m_stats.decodePasses;
            bool fallback = false;
            if (options.compressionRatioThreshold && decoded.compressionRatio > *options.compressionRatioThreshold)
                fallback = true;
            if (options.logProbThreshold && decoded.avgLogProb < *options.logProbThreshold)
                fallback = true;
            if (options.firstTokenLogProbThreshold && decoded.firstTokenLogProb < *options.firstTokenLogProbThreshold)
                fallback = true;
            // Silence: no retry will find words in it.
            if (options.noSpeechThreshold && options.logProbThreshold && decoded.noSpeechProb > *options.noSpeechThreshold
                && decoded.avgLogProb < *options.logProbThreshold)
                fallback = false;
            if (!fallback)
                break;
        }
        // A window is blanked only when no-speech is likely and, if a log-prob threshold is set,
        // the text is not confident: noSpeechProb 0.8 against 0.6 with avgLogProb -0.5 above -1
        // keeps the text.
        bool skip = options.noSpeechThreshold && decoded.noSpeechProb > *options.noSpeechThreshold;
        if (skip && options.logProbThreshold && decoded.avgLogProb > *options.logProbThreshold)
            skip = false;
        if (skip)
            ++m_stats.skippedWindows;
        texts.push_back(skip ? std::string() : decoded.text);
    }
    return texts;
}

} // namespace ostrevane
