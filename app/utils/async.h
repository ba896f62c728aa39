#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>

class QObject;

// Starts work "without waiting": the task runs on its own, and a failure is
// caught and printed instead of vanishing with the dropped task.
void runDetached(QCoro::Task<> task, QString what);

// The message of a caught failure, as shown in logs and notices.
QString errorText(const std::exception& e);

// Awaits work whose failure must not stop the caller: the failure comes back
// as its text (none on success) so the caller can log it and carry on.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> task);

// A pause on the event loop.
QCoro::Task<> delay(int milliseconds);
// The same wait, cut short when `context` is destroyed: the waiting code then
// resumes on the next turn of the event loop and sees its object gone.
QCoro::Task<> delay(int milliseconds, const QObject* context);
