#pragma once

#include "core/ApiKey.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrevane {

class ApiKeys;
class AppSettings;

// The one home of two rules about the user's keys: which keys a session uses (and what for), and every text
// that tells the user a key cannot be used. Everything that checks a key before a session, a memo or a save
// asks here, so the lists cannot drift apart and the words are the same wherever a key is refused.
class ApiKeyUse {
public:
    // What a session needs a key for. Questions use the cue model, so they need what the cues need.
    enum class Purpose { Speech, Cues, Translation, Debrief };
    struct Need {
        Purpose purpose;
        ApiKey key;
        friend bool operator==(const Need&, const Need&) = default;
    };
    // What a refused stored key stops.
    enum class Blocked { Session, Memo };

    // What a session started now would use each key for: the speech key with the cloud engine, and the key
    // of the provider of each model it asks (the cues', the translation's while translation is on, the
    // debrief's). A model the catalogue does not know needs no key: the start refuses it by name.
    static QList<Need> sessionNeeds(const AppSettings& settings);
    // The same keys, each once, in the order of kAllApiKeys.
    static QList<ApiKey> sessionKeys(const AppSettings& settings);

    // Why the stored keys keep `blocked` from going ahead with `used`: the keys the keyring could not give
    // (every one of them named), else the ones that hold a control character. A key the user has typed since
    // is theirs to use. Nothing when the stored keys are fine.
    static std::optional<QString> storedKeyProblem(const ApiKeys& keys, const QList<ApiKey>& used, Blocked blocked);
    // Why a session in the cloud engine cannot start: no speech key of the user's and no relay to go through,
    // so nothing would be transcribed. Nothing when one of them is there.
    static std::optional<QString> nothingToTranscribe(const AppSettings& settings, const ApiKeys& keys,
                                                      bool relayConfigured);
    // What of a session cannot run, said once at its start: the cues, the translation or the debrief whose
    // provider has no key of the user's while there is no relay. Nothing when every model can be reached.
    static std::optional<QString> unreachableModels(const AppSettings& settings, const ApiKeys& keys,
                                                    bool relayConfigured);

    // The texts, for the places that need one directly.
    // An entered key holding a line break or another control character.
    static QString enteredKeyUnusable(ApiKey key);
    // A stored key holding one, as its field says it.
    static QString storedKeyUnusable(ApiKey key);
    // Where the keys are entered, and how to show that section, hidden until asked for.
    static QString whereKeysAreEntered();
};

} // namespace ostrevane
