/*
 * Explains to the user why stored or missing API keys stop a session or a memo. sessionNeeds lists
 * each purpose a session's settings call for with the key it needs: Deepgram for speech in
 * Deepgram mode, and Anthropic or OpenRouter for each known model, by its provider. sessionKeys
 * and the checks all start from that list. storedKeyProblem reports keys the store could not read
 * or that hold control characters. nothingToTranscribe and unreachableModels report empty keys
 * when no relay is configured. Each check returns nullopt when it has nothing to report.
 */
#include "core/ApiKeyUse.h"

#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "engine/llm/LLMModel.h"

#include <algorithm>

namespace ostrevane {

namespace {

// "A", "A and B", "A, B and C".
QString joinedNames(QStringList names)
{
    // With no names, value(0) gives the empty string; with one name, it gives that name. For {"A",
    // "B", "C"}, takeLast removes "C", the join gives "A, B", and the result is "A, B and C".
    if (names.size() < 2)
        return names.value(0);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QStringList serviceNames(const QList<ApiKey>& keys)
{
    QStringList names;
    for (ApiKey key : keys)
        names.append(serviceName(key));
    return names;
}

QString blockedText(ApiKeyUse::Blocked blocked)
{
    return blocked == ApiKeyUse::Blocked::Session ? QStringLiteral("no session can start")
                                                  : QStringLiteral("the memo was not sent");
}

QString purposeText(ApiKeyUse::Purpose purpose)
{
    switch (purpose) {
    case ApiKeyUse::Purpose::Speech:
        return QStringLiteral("transcription");
    case ApiKeyUse::Purpose::Cues:
        return QStringLiteral("live cues");
    case ApiKeyUse::Purpose::Translation:
        return QStringLiteral("translation");
    case ApiKeyUse::Purpose::Debrief:
        break;
    }
    return QStringLiteral("the debrief");
}

// The relay is a setting of the program, not of the views: it is named as it is set.
const QString kRelaySettings = QStringLiteral(
    "set the relay's address and signing key (relayURL and relaySigningKey in the settings file, or "
    "OSTREVANE_RELAY_URL and OSTREVANE_RELAY_KEY)");

// The keys of `needs` that the user has not set, each once, in the order of kAllApiKeys.
QList<ApiKey> missingKeys(const QList<ApiKeyUse::Need>& needs, const ApiKeys& keys)
{
    // The outer loop runs over kAllApiKeys, so the order is fixed. The break stops a key being
    // added twice when several needs share it, such as cues and debrief both on Anthropic.
    QList<ApiKey> missing;
    for (ApiKey key : kAllApiKeys) {
        for (const ApiKeyUse::Need& need : needs) {
            if (need.key == key && keys.apiKey(key).isEmpty()) {
                missing.append(key);
                break;
            }
        }
    }
    return missing;
}

} // namespace

QList<ApiKeyUse::Need> ApiKeyUse::sessionNeeds(const AppSettings& settings)
{
    QList<Need> needs;
    if (settings.transcriptionMode() == TranscriptionMode::Deepgram)
        needs.append({Purpose::Speech, ApiKey::Deepgram});
    // A model ID that findLLMModel does not know adds no need, so that purpose is never checked
    // for a key.
    const auto model = [&needs](Purpose purpose, const QString& modelID) {
        if (const std::optional<LLMModel> found = findLLMModel(modelID))
            needs.append({purpose, found->provider == LLMProvider::Anthropic ? ApiKey::Anthropic : ApiKey::OpenRouter});
    };
    model(Purpose::Cues, settings.suggestionModelID());
    if (settings.translationEnabled())
        model(Purpose::Translation, settings.translationModelID());
    model(Purpose::Debrief, settings.summaryModelID());
    return needs;
}

QList<ApiKey> ApiKeyUse::sessionKeys(const AppSettings& settings)
{
    const QList<Need> needs = sessionNeeds(settings);
    QList<ApiKey> keys;
    // Several purposes can need the same key; testing each of kAllApiKeys with any_of lists it
    // once, in a fixed order.
    for (ApiKey key : kAllApiKeys) {
        if (std::any_of(needs.cbegin(), needs.cend(), [key](const Need& need) { return need.key == key; }))
            keys.append(key);
    }
    return keys;
}

std::optional<QString> ApiKeyUse::storedKeyProblem(const ApiKeys& keys, const QList<ApiKey>& used, Blocked blocked)
{
    QList<ApiKey> unreadable;
    QStringList reasons;
    QList<ApiKey> unusable;
    for (ApiKey key : kAllApiKeys) {
        const ApiKeyState& state = keys.apiKeyState(key);
        // A key the user has assigned since start is skipped, because its read state from start no
        // longer describes the text in use.
        if (!used.contains(key) || state.changed)
            continue;
        // Only Failed and Unusable are reported; Found, Absent and Pending pass silently here.
        if (state.read == ApiKeyState::Read::Failed) {
            unreadable.append(key);
            // A locked keyring fails every read alike: its reason is said once.
            if (!reasons.contains(state.readError))
                reasons.append(state.readError);
        } else if (state.read == ApiKeyState::Read::Unusable) {
            unusable.append(key);
        }
    }
    // Read failures take precedence: when some keys are unreadable and others unusable, only the
    // unreadable ones are named.
    if (unreadable.size() == 1) {
        return QStringLiteral("Couldn't read your %1 API key from the keyring (%2), so %3. Unlock the keyring and "
                              "restart Ostrevane, or enter the key again in %4.")
            .arg(serviceName(unreadable.first()), reasons.join(QStringLiteral("; ")), blockedText(blocked),
                 whereKeysAreEntered());
    }
    if (!unreadable.isEmpty()) {
        return QStringLiteral("Couldn't read your %1 API keys from the keyring (%2), so %3. Unlock the keyring and "
                              "restart Ostrevane, or enter the keys again in %4.")
            .arg(joinedNames(serviceNames(unreadable)), reasons.join(QStringLiteral("; ")), blockedText(blocked),
                 whereKeysAreEntered());
    }
    // Reached only when nothing was unreadable.
    if (unusable.size() == 1) {
        return QStringLiteral("Your %1 API key in the keyring has a line break or another control character inside, "
                              "so %2. Enter the key again in %3.")
            .arg(serviceName(unusable.first()), blockedText(blocked), whereKeysAreEntered());
    }
    if (!unusable.isEmpty()) {
        return QStringLiteral("Your %1 API keys in the keyring have a line break or another control character "
                              "inside, so %2. Enter them again in %3.")
            .arg(joinedNames(serviceNames(unusable)), blockedText(blocked), whereKeysAreEntered());
    }
    return std::nullopt;
}

std::optional<QString> ApiKeyUse::nothingToTranscribe(const AppSettings& settings, const ApiKeys& keys,
                                                      bool relayConfigured)
{
    // Speaks only when there is no relay, the mode is Deepgram and the Deepgram key is empty. In
    // that case the Speech need holds an empty key, so missing holds at least Deepgram and is
    // never empty.
    if (relayConfigured || settings.transcriptionMode() != TranscriptionMode::Deepgram
        || !keys.deepgramKey().isEmpty())
        return std::nullopt;
    // Every key the session lacks is named: without a relay, the models need the user's keys too.
    const QList<ApiKey> missing = missingKeys(sessionNeeds(settings), keys);
    // "key" or "keys" follows the count, e.g. missing {Anthropic, Deepgram} gives "your own
    // Anthropic and Deepgram keys".
    return QStringLiteral("Nothing would be transcribed: there is no Deepgram API key and no relay, so no session "
                          "can start. Enter your own %1 %2 in %3, or %4.")
        .arg(joinedNames(serviceNames(missing)), missing.size() == 1 ? QStringLiteral("key") : QStringLiteral("keys"),
             whereKeysAreEntered(), kRelaySettings);
}

std::optional<QString> ApiKeyUse::unreachableModels(const AppSettings& settings, const ApiKeys& keys,
                                                    bool relayConfigured)
{
    if (relayConfigured)
        return std::nullopt;
    QList<Need> unreachable;
    QStringList purposes;
    for (const Need& need : sessionNeeds(settings)) {
        // Speech is left to nothingToTranscribe. A need whose key is set is reachable and is
        // skipped.
        if (need.purpose == Purpose::Speech || !keys.apiKey(need.key).isEmpty())
            continue;
        unreachable.append(need);
        purposes.append(purposeText(need.purpose));
    }
    if (unreachable.isEmpty())
        return std::nullopt;
    // unreachable is non-empty here and no purpose text is empty, so what[0] exists. For example,
    // Cues and Debrief lacking a key give "Live cues and the debrief".
    QString what = joinedNames(purposes);
    what[0] = what[0].toUpper();
    // Passing only the unreachable needs names just their keys, each once. Cues and Debrief both
    // on OpenRouter yield one key, so the text says "key".
    const QList<ApiKey> missing = missingKeys(unreachable, keys);
    return QStringLiteral("%1 can't run this session: there is no %2 API key and no relay. Enter your own %3 in %4, "
                          "or %5.")
        .arg(what, joinedNames(serviceNames(missing)),
             missing.size() == 1 ? QStringLiteral("key") : QStringLiteral("keys"), whereKeysAreEntered(),
             kRelaySettings);
}

QString ApiKeyUse::enteredKeyUnusable(ApiKey key)
{
    return QStringLiteral("The %1 key has a line break or another control character inside, so it is neither used "
                          "nor saved. Paste the key again without it.")
        .arg(serviceName(key));
}

QString ApiKeyUse::storedKeyUnusable(ApiKey key)
{
    return QStringLiteral("The %1 key in the keyring has a line break or another control character inside, so it is "
                          "not used. Enter the key again.")
        .arg(serviceName(key));
}

QString ApiKeyUse::whereKeysAreEntered()
{
    // The section is hidden until asked for; the key is the shortcut the settings list as "Show / hide advanced
    // settings" (ShortcutKeys::toggleAdvanced), which this layer cannot reach.
    return QStringLiteral("Settings \u2192 Advanced (Ctrl+Shift+D or the tray menu's \u201CShow Debug Menu\u201D "
                          "shows it)");
}

} // namespace ostrevane
