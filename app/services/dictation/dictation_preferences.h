#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/services/dictation/app_profiles.h"
#include "app/services/dictation/microphone_choice.h"

class SecureStore;

// The user's dictation preferences: their current values and their copy in
// the secure store. Setters change the value, then store it; a store that
// refuses is logged and the value is kept for this run. What a change means
// for the host or a running dictation is the caller's business.
class DictationPreferences {
public:
    // The store is looked up on each use: it may be the process-wide one.
    explicit DictationPreferences(std::function<SecureStore&()> store);

    // Reads every stored value; absent ones keep their defaults.
    QCoro::Task<> load();

    QStringList hotkeyModifiers() const { return m_hotkeyModifiers; }
    std::optional<QString> hotkeyKey() const { return m_hotkeyKey; }
    bool holdMode() const { return m_holdMode; }
    bool enterMode() const { return m_enterMode; }
    bool hideFillers() const { return m_hideFillers; }
    bool restoreClipboard() const { return m_restoreClipboard; }
    // Spoken "comma", "new line"… become marks; on by default with a local
    // speech service (it returns no punctuation), off with a deployment's.
    bool spokenPunctuation() const;
    // Players that are playing at the press pause until the dictation ends.
    bool pauseMedia() const { return m_pauseMedia; }
    double overlayFontSize() const { return m_overlayFontSize; }
    bool menuBarMode() const { return m_menuBarMode; }
    bool launchAtStartup() const { return m_launchAtStartup; }
    QStringList languageHints() const { return m_languageHints; }
    QStringList contextTerms() const { return m_contextTerms; }
    std::optional<QDateTime> updatedAt() const { return m_updatedAt; }
    std::optional<QString> activeModeId() const { return m_activeModeId; }
    // The microphones to record from, best first; empty: the system default.
    QList<MicrophoneChoice> microphones() const { return m_microphones; }
    // Per-application settings, first match wins; the defaults until the user changes them.
    QList<AppProfile> profiles() const { return m_profiles; }

    QCoro::Task<> setHotkey(std::optional<QString> key, QStringList modifiers);
    QCoro::Task<> setHoldMode(bool value);
    QCoro::Task<> setEnterMode(bool value);
    QCoro::Task<> setHideFillers(bool value);
    QCoro::Task<> setRestoreClipboard(bool value);
    QCoro::Task<> setSpokenPunctuation(bool value);
    QCoro::Task<> setPauseMedia(bool value);
    QCoro::Task<> setOverlayFontSize(double size);
    QCoro::Task<> setLaunchAtStartup(bool value);
    QCoro::Task<> setMenuBarMode(bool value);
    QCoro::Task<> setLanguageHints(QStringList hints);
    QCoro::Task<> setContextTerms(QStringList terms);
    QCoro::Task<> setMicrophones(QList<MicrophoneChoice> choices);
    QCoro::Task<> setProfiles(QList<AppProfile> profiles);
    // The time stamp of the language hints and vocabulary, kept in UTC.
    QCoro::Task<> setUpdatedAt(QDateTime stamp);
    // Hints, vocabulary and stamp together, as the backend's copy has them.
    QCoro::Task<> replaceSynced(QStringList hints, QStringList terms, std::optional<QDateTime> stamp);

    // The post-processing mode bound to dictations; loaded on its own, once
    // the modes are known. True when a stored mode was restored.
    QCoro::Task<bool> loadActiveMode();
    // Empty or none clears it; a store failure is thrown to the caller.
    QCoro::Task<> setActiveModeId(std::optional<QString> modeId);

private:
    std::function<SecureStore&()> m_store;
    QStringList m_hotkeyModifiers;
    std::optional<QString> m_hotkeyKey;
    bool m_holdMode = false;
    bool m_enterMode = false;
    bool m_hideFillers = true;
    // Off by default: the dictated text stays on the clipboard.
    bool m_restoreClipboard = false;
    std::optional<bool> m_spokenPunctuation;
    bool m_pauseMedia = true;
    double m_overlayFontSize = 15;
    bool m_menuBarMode = false;
    bool m_launchAtStartup = false;
    QStringList m_languageHints;
    QStringList m_contextTerms;
    std::optional<QDateTime> m_updatedAt;
    std::optional<QString> m_activeModeId;
    QList<MicrophoneChoice> m_microphones;
    QList<AppProfile> m_profiles = app_profiles::defaults();
};
