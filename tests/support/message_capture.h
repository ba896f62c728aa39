#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Every message printed through Qt's message hook while an instance lives.
struct MessageCapture {
    static inline QStringList messages;
    QtMessageHandler previous;

    MessageCapture() {
        messages.clear();
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    static bool has(const QString& text) { return messages.contains(text); }
    static bool hasPrefix(const QString& prefix) {
        for (const QString& m : std::as_const(messages))
            if (m.startsWith(prefix)) return true;
        return false;
    }
    static QString all() { return messages.join('\n'); }
};
