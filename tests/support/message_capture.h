#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Every message printed through Qt's message hook while an instance lives
// (one instance at a time).
struct MessageCapture {
    static inline QStringList messages;
    // The handler in place before; it still gets every message.
    static inline QtMessageHandler previous = nullptr;

    MessageCapture() {
        messages.clear();
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                messages << text;
                if (previous) previous(type, context, text);
            });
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
    static int count(const QString& text) { return int(messages.count(text)); }
    static int indexOf(const QString& text) { return int(messages.indexOf(text)); }
    static QStringList lines() { return messages; }
    static QString all() { return messages.join('\n'); }
    static void clear() { messages.clear(); }
};
