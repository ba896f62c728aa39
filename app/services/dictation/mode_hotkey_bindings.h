#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/modes/post_process_modes_service.h"

class SecureStore;

// Which hotkey starts a dictation bound to each post-processing mode: the
// mode's own default unless the user chose another, and their registration
// with the host. The "paste last" hotkey rides along as one more binding.
class ModeHotkeyBindings {
public:
    // The id the host reports for the "paste last" hotkey; never a mode's.
    static inline const QString pasteLastId = QStringLiteral("quillon.paste-last");

    ModeHotkeyBindings(std::function<SecureStore&()> store, std::function<PostProcessModesService&()> modes);

    // Reads the user's choices; a damaged record is logged and leaves the defaults.
    QCoro::Task<> load();

    std::optional<QString> overrideFor(const QString& modeId) const;
    QString effectiveHotkeyFor(const PostProcessMode& mode) const;
    // The name of another mode that already answers to this combination.
    std::optional<QString> conflictModeName(const QString& combination,
                                            const std::optional<QString>& excludeModeId) const;

    // Empty or none goes back to the mode's default. Stores the choice and
    // registers the hotkeys again.
    QCoro::Task<> setOverride(QString modeId, std::optional<QString> combination);
    // Empty when none (the default).
    QString pasteLastHotkey() const { return m_pasteLast; }
    QCoro::Task<> setPasteLastHotkey(QString combination);

    // Replaces the host's mode hotkeys with the current catalogue's (and "paste last").
    QCoro::Task<> registerWithHost();

private:
    QCoro::Task<> registerOnce();
    QCoro::Task<> persist();

    std::function<SecureStore&()> m_store;
    std::function<PostProcessModesService&()> m_modes;
    QHash<QString, QString> m_overrides;
    QString m_pasteLast;
    // A registration still waiting on the host when these bindings go away stops there.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    bool m_registering = false;
    bool m_registerAgain = false;
};
