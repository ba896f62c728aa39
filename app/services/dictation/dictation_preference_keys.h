#pragma once

#include <QString>

// Where each dictation preference lives in the secure store. Stored files of
// existing installs use these names: never rename one.
namespace dictation_keys {

inline const QString hotkeyModifiers = QStringLiteral("hotkey_modifiers");
inline const QString hotkeyKey = QStringLiteral("hotkey_key");
inline const QString holdMode = QStringLiteral("hotkey_hold_mode");
inline const QString enterMode = QStringLiteral("hotkey_enter_mode");
inline const QString hideFillers = QStringLiteral("hide_fillers");
inline const QString spokenPunctuation = QStringLiteral("spoken_punctuation");
inline const QString pauseMedia = QStringLiteral("pause_media_while_dictating");
inline const QString restoreClipboard = QStringLiteral("restore_clipboard_after_paste");
inline const QString overlayFontSize = QStringLiteral("overlay_font_size");
inline const QString menuBarMode = QStringLiteral("menu_bar_mode");
inline const QString launchAtStartup = QStringLiteral("launch_at_startup");
inline const QString languageHints = QStringLiteral("language_hints");
inline const QString contextTerms = QStringLiteral("context_terms");
inline const QString updatedAt = QStringLiteral("desktop_preferences_updated_at");
inline const QString activeMode = QStringLiteral("post_process_active_mode_id");
inline const QString modeHotkeyOverrides = QStringLiteral("post_process_mode_hotkey_overrides_v1");
// JSON array of the per-application profiles, in matching order.
inline const QString appProfiles = QStringLiteral("app_profiles_v1");
inline const QString pasteLastHotkey = QStringLiteral("paste_last_hotkey");
inline const QString microphones = QStringLiteral("microphone_priority");

}  // namespace dictation_keys
