#pragma once

#include <QString>

namespace ostrevane {

// The state of the on-device speech model.
struct ModelStatus {
    enum class State { Idle, Loading, Ready, Failed };
    State state = State::Idle;
    QString message; // for Failed: the error's description

    static ModelStatus idle() { return {State::Idle, {}}; }
    static ModelStatus loading() { return {State::Loading, {}}; }
    static ModelStatus ready() { return {State::Ready, {}}; }
    static ModelStatus failed(QString message) { return {State::Failed, std::move(message)}; }

    bool isReady() const { return state == State::Ready; }
    friend bool operator==(const ModelStatus&, const ModelStatus&) = default;
};

} // namespace ostrevane
