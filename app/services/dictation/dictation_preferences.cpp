/*
 * Holds the user's dictation settings in memory and mirrors each one into the secure store as
 * text. load awaits every read before it assigns any member, then parses each value by its own
 * rule. Booleans count only "true", some settings default on when absent, lists are joined with
 * commas, a bad font size falls back to 15 and unreadable profiles fall back to the defaults. Each
 * setter assigns its member before the awaited write, so the in-memory value is already the new
 * one whatever the write does. The active post-processing mode is not part of load; loadActiveMode
 * reads it on its own.
 */
#include "app/services/dictation/dictation_preferences.h"

#include <cmath>

#include "app/global/app_config.h"
#include "app/platform/secure_store.h"
#include "app/services/dictation/dictation_log.h"
#include "app/services/dictation/dictation_preference_keys.h"
#include "app/services/dictation/guarded_store.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

namespace {

namespace keys = dictation_keys;

// Same value as the header's member default; load uses it when stored font text does not parse to
// a finite number.
constexpr double defaultFontSize = 15;

// Only the exact text "true" is true.
bool storedBool(const std::optional<QString>& text) {
    // An absent optional compares unequal, so a missing key gives false, and so do "True", "1" or
    // "yes".
    return text == u"true"_s;
}

// Lists are stored joined with ","; an absent or empty text is an empty list.
QStringList storedList(const std::optional<QString>& text) {
    // split keeps empty parts, so "en,,de" gives three entries, one empty, and a single "en" gives
    // one entry.
    if (!text || text->isEmpty()) return {};
    return text->split(u',');
}

// Converts to UTC before formatting with milliseconds, so a local 12:00 at +02:00 is stored as the
// 10:00 UTC instant.
QString isoUtc(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

}  // namespace

// Hotkey modifiers start as control and option; only a non-empty stored list replaces them in
// load.
DictationPreferences::DictationPreferences(std::function<SecureStore&()> store)
    : m_store(std::move(store)), m_hotkeyModifiers({u"control"_s, u"option"_s}) {}

QCoro::Task<> DictationPreferences::load() {
    SecureStore& store = m_store();
    // Every read is awaited before any member changes, so a read that ends the task early leaves
    // all fields as they were.
    const std::optional<QString> modifiersText = co_await store.read(keys::hotkeyModifiers);
    const std::optional<QString> keyText = co_await store.read(keys::hotkeyKey);
    const std::optional<QString> hintsText = co_await store.read(keys::languageHints);
    const std::optional<QString> termsText = co_await store.read(keys::contextTerms);
    const std::optional<QString> updatedAtText = co_await store.read(keys::updatedAt);
    const std::optional<QString> menuBarText = co_await store.read(keys::menuBarMode);
    const std::optional<QString> launchText = co_await store.read(keys::launchAtStartup);
    const std::optional<QString> holdText = co_await store.read(keys::holdMode);
    const std::optional<QString> enterText = co_await store.read(keys::enterMode);
    const std::optional<QString> fillersText = co_await store.read(keys::hideFillers);
    const std::optional<QString> restoreText = co_await store.read(keys::restoreClipboard);
    const std::optional<QString> spokenText = co_await store.read(keys::spokenPunctuation);
    const std::optional<QString> pauseMediaText = co_await store.read(keys::pauseMedia);
    const std::optional<QString> fontText = co_await store.read(keys::overlayFontSize);
    const std::optional<QString> microphonesText = co_await store.read(keys::microphones);
    const std::optional<QString> profilesText = co_await store.read(keys::appProfiles);

    m_holdMode = storedBool(holdText);
    log(u"🎹 Hold mode: %1"_s.arg(boolText(m_holdMode)));

    m_enterMode = storedBool(enterText);
    log(u"↵  Auto-enter mode: %1"_s.arg(boolText(m_enterMode)));

    // Absent means on; present means on only for exactly "true", so a stored "false" or "no" turns
    // it off.
    m_hideFillers = fillersText ? storedBool(fillersText) : true;
    log(u"🧹 Hide fillers: %1"_s.arg(boolText(m_hideFillers)));

    m_restoreClipboard = storedBool(restoreText);
    log(u"📋 Restore clipboard after paste: %1"_s.arg(boolText(m_restoreClipboard)));

    // An absent key leaves no stored choice, so the getter keeps following the speech service
    // setting; a stored key pins the value.
    m_spokenPunctuation = spokenText ? std::optional<bool>(storedBool(spokenText)) : std::nullopt;
    log(u"🗣️ Spoken punctuation: %1"_s.arg(boolText(spokenPunctuation())));

    m_pauseMedia = pauseMediaText ? storedBool(pauseMediaText) : true;
    log(u"⏸️ Pause media while dictating: %1"_s.arg(boolText(m_pauseMedia)));

    // An absent key keeps the current size. Text that fails to parse, or parses to a non-finite
    // value, gives 15; " 18.5 " gives 18.5 after trimming.
    if (fontText) {
        bool ok = false;
        const double size = fontText->trimmed().toDouble(&ok);
        m_overlayFontSize = ok && std::isfinite(size) ? size : defaultFontSize;
    }
    log(u"🔤 Overlay font size: %1"_s.arg(decimalText(m_overlayFontSize)));

    m_microphones =
        microphonesText ? microphone_choice::fromStored(*microphonesText) : QList<MicrophoneChoice>();
    log(u"🎙️ Microphones: %1"_s.arg(
        m_microphones.isEmpty() ? u"system default"_s : listText(microphone_choice::ids(m_microphones))));

    m_menuBarMode = storedBool(menuBarText);
    m_launchAtStartup = storedBool(launchText);
    log(u"🖥️ Menu bar mode: %1"_s.arg(boolText(m_menuBarMode)));
    log(u"🚀 Launch at startup: %1"_s.arg(boolText(m_launchAtStartup)));

    // An empty stored list keeps the control and option default. So setHotkey(key, {}) writes "",
    // and the next load brings control and option back.
    if (modifiersText && !modifiersText->isEmpty()) m_hotkeyModifiers = modifiersText->split(u',');
    // Assigned even when absent, so a key removed from the store clears any earlier value.
    m_hotkeyKey = keyText;

    m_languageHints = storedList(hintsText);
    m_contextTerms = storedList(termsText);

    // An absent key leaves m_profiles unchanged, which on a new object is
    // app_profiles::defaults().
    if (profilesText) {
        // A value this version cannot read leaves the defaults; the other settings stand.
        const std::optional<QList<AppProfile>> stored = app_profiles::fromJson(*profilesText);
        m_profiles = stored ? *stored : app_profiles::defaults();
        if (!stored) log(u"⚠️ Application profiles unreadable — using the defaults"_s);
    }
    log(u"🪟 Application profiles: %1"_s.arg(m_profiles.size()));

    // Absent or empty text keeps the previous stamp; text that does not parse as an ISO date with
    // milliseconds clears it.
    if (updatedAtText && !updatedAtText->isEmpty()) {
        const QDateTime parsed = QDateTime::fromString(*updatedAtText, Qt::ISODateWithMs);
        m_updatedAt =
            parsed.isValid() ? std::optional<QDateTime>(parsed.toUTC()) : std::optional<QDateTime>();
    }

    log(u"🔑 Loaded hotkey: modifiers=%1, key=%2"_s.arg(listText(m_hotkeyModifiers),
                                                       optionalText(m_hotkeyKey)));
    log(u"🌍 Loaded languages: %1"_s.arg(listText(m_languageHints)));
    log(u"📝 Loaded context: %1"_s.arg(listText(m_contextTerms)));
}

// Modifiers are always written. The key is written or removed, so a cleared key does not come back
// on the next load.
QCoro::Task<> DictationPreferences::setHotkey(std::optional<QString> key, QStringList modifiers) {
    m_hotkeyKey = key;
    m_hotkeyModifiers = modifiers;
    co_await writeOrLog(m_store(), keys::hotkeyModifiers, modifiers.join(u','));
    if (key) {
        co_await writeOrLog(m_store(), keys::hotkeyKey, *key);
    } else {
        co_await removeOrLog(m_store(), keys::hotkeyKey);
    }
}

QCoro::Task<> DictationPreferences::setHoldMode(bool value) {
    m_holdMode = value;
    co_await writeOrLog(m_store(), keys::holdMode, boolText(value));
}

QCoro::Task<> DictationPreferences::setEnterMode(bool value) {
    m_enterMode = value;
    co_await writeOrLog(m_store(), keys::enterMode, boolText(value));
}

QCoro::Task<> DictationPreferences::setHideFillers(bool value) {
    m_hideFillers = value;
    co_await writeOrLog(m_store(), keys::hideFillers, boolText(value));
}

QCoro::Task<> DictationPreferences::setPauseMedia(bool value) {
    m_pauseMedia = value;
    co_await writeOrLog(m_store(), keys::pauseMedia, boolText(value));
}

// value_or is evaluated on each call, so with no stored choice the result follows AppConfig at the
// moment of the call.
bool DictationPreferences::spokenPunctuation() const {
    return m_spokenPunctuation.value_or(AppConfig::speechServiceIsLocal());
}

QCoro::Task<> DictationPreferences::setSpokenPunctuation(bool value) {
    m_spokenPunctuation = value;
    co_await writeOrLog(m_store(), keys::spokenPunctuation, boolText(value));
}

QCoro::Task<> DictationPreferences::setMicrophones(QList<MicrophoneChoice> choices) {
    m_microphones = choices;
    co_await writeOrLog(m_store(), keys::microphones, microphone_choice::toStored(choices));
}

QCoro::Task<> DictationPreferences::setRestoreClipboard(bool value) {
    m_restoreClipboard = value;
    co_await writeOrLog(m_store(), keys::restoreClipboard, boolText(value));
}

QCoro::Task<> DictationPreferences::setOverlayFontSize(double size) {
    m_overlayFontSize = size;
    co_await writeOrLog(m_store(), keys::overlayFontSize, decimalText(size));
}

QCoro::Task<> DictationPreferences::setLaunchAtStartup(bool value) {
    m_launchAtStartup = value;
    co_await writeOrLog(m_store(), keys::launchAtStartup, boolText(value));
}

QCoro::Task<> DictationPreferences::setMenuBarMode(bool value) {
    m_menuBarMode = value;
    co_await writeOrLog(m_store(), keys::menuBarMode, boolText(value));
}

QCoro::Task<> DictationPreferences::setLanguageHints(QStringList hints) {
    m_languageHints = hints;
    co_await writeOrLog(m_store(), keys::languageHints, hints.join(u','));
}

QCoro::Task<> DictationPreferences::setContextTerms(QStringList terms) {
    m_contextTerms = terms;
    co_await writeOrLog(m_store(), keys::contextTerms, terms.join(u','));
}

QCoro::Task<> DictationPreferences::setProfiles(QList<AppProfile> profiles) {
    m_profiles = profiles;
    co_await writeOrLog(m_store(), keys::appProfiles, app_profiles::toJson(profiles));
}

// Both the member and the stored text are in UTC, matching what load and replaceSynced produce.
QCoro::Task<> DictationPreferences::setUpdatedAt(QDateTime stamp) {
    m_updatedAt = stamp.toUTC();
    co_await writeOrLog(m_store(), keys::updatedAt, isoUtc(stamp));
}

// All three members are assigned before any write. The stamp key is written only when a stamp is
// given, so a null stamp leaves the old stored text, and the next load restores that older stamp.
QCoro::Task<> DictationPreferences::replaceSynced(QStringList hints, QStringList terms,
                                                  std::optional<QDateTime> stamp) {
    m_languageHints = hints;
    m_contextTerms = terms;
    m_updatedAt = stamp ? std::optional<QDateTime>(stamp->toUTC()) : std::nullopt;
    co_await writeOrLog(m_store(), keys::languageHints, m_languageHints.join(u','));
    co_await writeOrLog(m_store(), keys::contextTerms, m_contextTerms.join(u','));
    if (m_updatedAt) co_await writeOrLog(m_store(), keys::updatedAt, isoUtc(*m_updatedAt));
}

// An empty stored text counts as none. A read that throws is caught, its text is logged after the
// handler, and false is returned. On every false path m_activeModeId keeps its previous value.
QCoro::Task<bool> DictationPreferences::loadActiveMode() {
    std::optional<QString> failure;
    try {
        const std::optional<QString> stored = co_await m_store().read(keys::activeMode);
        if (!stored || stored->isEmpty()) {
            log(u"🪄 post-process: no active mode saved"_s);
            co_return false;
        }
        m_activeModeId = stored;
        log(u"🪄 post-process: restored active mode %1"_s.arg(*stored));
        co_return true;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    log(u"⚠️ post-process: load active mode failed: %1"_s.arg(*failure));
    co_return false;
}

QCoro::Task<> DictationPreferences::setActiveModeId(std::optional<QString> modeId) {
    // An empty id is turned into none, so the key is removed rather than stored as an empty
    // string.
    if (modeId && modeId->isEmpty()) modeId.reset();
    m_activeModeId = modeId;
    // Not one await over a conditional of two tasks: with g++ 12 that crashed in the task's destructor.
    if (modeId) {
        co_await writeOrLog(m_store(), keys::activeMode, *modeId);
    } else {
        co_await removeOrLog(m_store(), keys::activeMode);
    }
}
