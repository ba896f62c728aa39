#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

// A store's reads started before they are asked for, by key: the next read of
// the key takes the started one; a write or remove of the key drops it, since a
// read begun before a write must not answer a read made after it.
class ReadsAhead {
public:
    using Read = QCoro::Task<std::optional<QString>>;

    // Starts start(key) for each key that has no read under way yet.
    template <typename Start>
    void begin(const QStringList& keys, Start start) {
        for (const QString& key : keys) {
            if (!m_started.contains(key)) m_started.emplace(key, start(key));
        }
    }

    // The read started for `key`, taken out; none when nothing was started.
    std::optional<Read> take(const QString& key) {
        const auto found = m_started.find(key);
        if (found == m_started.end()) return std::nullopt;
        std::optional<Read> read(std::move(found->second));
        m_started.erase(found);
        return read;
    }

    void drop(const QString& key) { m_started.erase(key); }

private:
    std::map<QString, Read> m_started;
};
