#pragma once

#include <QList>
#include <QStringList>

#include "host/platform/host_platform.h"

namespace host {

// Desktop shortcuts as a portal or compositor hands them out: only what is bound
// is ever reported, a shortcut can be refused, and a rebind drops what is no
// longer in the set.
class FakeShortcutMonitor : public ShortcutMonitor {
public:
    // ---- test side ----
    QList<Shortcut> bound;
    // Ids the desktop refuses (already taken elsewhere).
    QStringList refused;
    QStringList problems;  // "id: why" as reported back
    bool canStart = true;

    // The user presses or lets go of a bound shortcut; unbound ones reach nobody.
    bool press(const QString& id) { return deliver(id, _handlers.pressed); }
    bool release(const QString& id) { return deliver(id, _handlers.released); }

    // ---- ShortcutMonitor ----
    bool start(Handlers handlers) override {
        if (!canStart) return false;
        _handlers = std::move(handlers);
        _running = true;
        return true;
    }
    void stop() override {
        _running = false;
        bound.clear();
    }
    bool isRunning() const override { return _running; }
    ModifierSet supportedModifiers() const override { return modifier::mask & ~modifier::function; }
    void bind(const QList<Shortcut>& shortcuts) override {
        bound.clear();
        for (const Shortcut& shortcut : shortcuts) {
            if (refused.contains(shortcut.id)) {
                problems << shortcut.id + QStringLiteral(": taken");
                if (_handlers.bindResult) _handlers.bindResult(shortcut.id, QStringLiteral("taken"));
                continue;
            }
            bound.append(shortcut);
            if (_handlers.bindResult) _handlers.bindResult(shortcut.id, QString());
        }
    }

private:
    bool deliver(const QString& id, const std::function<void(const QString&)>& handler) {
        if (!_running) return false;
        for (const Shortcut& shortcut : bound) {
            if (shortcut.id != id) continue;
            if (handler) handler(id);
            return true;
        }
        return false;
    }

    Handlers _handlers;
    bool _running = false;
};

}  // namespace host
