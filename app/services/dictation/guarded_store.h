#pragma once

#include <QCoroTask>
#include <QString>

class SecureStore;

// Writes that must not stop a preference change: a store that refuses is
// logged, and the caller keeps its new value for this run.
QCoro::Task<> writeOrLog(SecureStore& store, QString key, QString value);
QCoro::Task<> removeOrLog(SecureStore& store, QString key);
