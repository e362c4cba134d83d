#pragma once

#include <QString>

namespace ostrevane {

// The state of the on-device speech model.
struct ModelStatus {
    enum class State { Idle, Loading, Ready, Failed };
    State state = State::Idle;
    // Failed: the error's description; Loading: how far a download has come; Ready: a note on speed,
    // when the device cannot transcribe a live session as fast as it is spoken.
    QString message;

    static ModelStatus idle() { return {State::Idle, {}}; }
    static ModelStatus loading() { return {State::Loading, {}}; }
    static ModelStatus ready(QString note = {}) { return {State::Ready, std::move(note)}; }
    static ModelStatus failed(QString message) { return {State::Failed, std::move(message)}; }

    bool isReady() const { return state == State::Ready; }
    friend bool operator==(const ModelStatus&, const ModelStatus&) = default;
};

} // namespace ostrevane
