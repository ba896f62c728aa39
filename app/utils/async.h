#pragma once

#include <QCoroTask>
#include <QString>

// Starts work "without waiting": the task runs on its own, and a failure is
// caught and printed instead of vanishing with the dropped task.
void runDetached(QCoro::Task<> task, QString what);

// A pause on the event loop.
QCoro::Task<> delay(int milliseconds);
