#pragma once

#include "platform/SpeechRecognizer.h"
#include "whisper/WhisperModelDownloader.h"

#include <memory>
#include <optional>

namespace ostrevane {

// Finds the model file (see WhisperModelLocation) and loads it once per process, off the
// calling thread. config.tokenizerFolder is not needed: the model file carries its vocabulary.
// With download settings, a model found nowhere is fetched first (WhisperModelDownloader),
// reporting its progress; a model found anywhere is used without network access.
class WhisperRecognizerFactory : public SpeechRecognizerFactory {
public:
    // 0 threads per call: half the cores, at most 4, so two speakers can run side by side.
    explicit WhisperRecognizerFactory(int threadsPerCall = 0, std::optional<WhisperModelDownloadSettings> download = {},
                                      WhisperModelDownloader::Progress onDownloadProgress = {});
    ~WhisperRecognizerFactory() override;
    QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> create(SpeechRecognizerConfig config) override;

private:
    int m_threadsPerCall;
    std::unique_ptr<WhisperModelDownloader> m_downloader;
    WhisperModelDownloader::Progress m_onDownloadProgress;
};

} // namespace ostrevane
