#pragma once

#include <QCoroTask>

#include <functional>
#include <utility>

namespace ostrevane {

// Starts `function(args...)`, a coroutine, and lets it run to its end on its own; nothing waits for it and
// its result is dropped. The callable (a lambda with its captures) and the arguments are kept in a frame of
// their own until the coroutine ends, so a capturing lambda is safe to hand in: a lambda coroutine called in
// place would outlive its captures at its first suspension. What the coroutine reaches beyond them it owns
// (shared_ptr) or reaches through a QPointer, as everywhere.
template <typename Function, typename... Args>
void startDetached(Function function, Args... args)
{
    [](Function held, Args... heldArgs) -> QCoro::Task<> {
        co_await std::invoke(std::move(held), std::move(heldArgs)...);
    }(std::move(function), std::move(args)...);
}

} // namespace ostrevane
