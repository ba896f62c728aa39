#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>

// QCoro 0.8's waitFor() never returns when the task throws. These helpers
// catch inside a coroutine so a test sees the failure instead of hanging.
namespace testing {

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;
    QString failureText;
};

template <typename T>
QCoro::Task<Outcome<T>> captured(QCoro::Task<T> task) {
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (const std::exception& e) {
        outcome.failure = std::current_exception();
        outcome.failureText = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

inline QCoro::Task<Outcome<bool>> capturedVoid(QCoro::Task<> task) {
    Outcome<bool> outcome;
    try {
        co_await std::move(task);
        outcome.value = true;
    } catch (const std::exception& e) {
        outcome.failure = std::current_exception();
        outcome.failureText = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// Runs the task to completion on a nested event loop; never hangs on a throw.
template <typename T>
Outcome<T> run(QCoro::Task<T> task) {
    return QCoro::waitFor(captured<T>(std::move(task)));
}

inline Outcome<bool> run(QCoro::Task<> task) {
    return QCoro::waitFor(capturedVoid(std::move(task)));
}

}  // namespace testing
