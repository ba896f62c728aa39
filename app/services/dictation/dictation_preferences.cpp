// DictationService: the user's dictation preferences and their storage.

#include <QDateTime>
#include <QLocale>
#include <cmath>

#include "app/platform/secure_store.h"
#include "app/services/dictation/dictation_preference_keys.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/dictation_service_internal.h"
#include "app/services/dictation/host_event_slots.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/dictation/transcription_service.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

namespace {

namespace keys = dictation_keys;

constexpr double defaultFontSize = 15;

// Only the exact text "true" is true.
bool storedBool(const std::optional<QString>& text) {
    return text == u"true"_s;
}

// Lists are stored joined with ","; an absent or empty text is an empty list.
QStringList storedList(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return {};
    return text->split(u',');
}

// Decimal text with at least one digit after the point: 15.0, 17.5.
QString decimalText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && std::isfinite(value)) text += u".0"_s;
    return text;
}

}  // namespace

QCoro::Task<> DictationService::_loadHotkeyPreference() {
    SecureStore& store = storage();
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
    const std::optional<QString> fontText = co_await store.read(keys::overlayFontSize);

    _holdMode = storedBool(holdText);
    log(u"🎹 Hold mode: %1"_s.arg(boolText(_holdMode)));

    _enterMode = storedBool(enterText);
    log(u"↵  Auto-enter mode: %1"_s.arg(boolText(_enterMode)));

    _hideFillers = fillersText ? storedBool(fillersText) : true;
    log(u"🧹 Hide fillers: %1"_s.arg(boolText(_hideFillers)));

    _restoreClipboard = storedBool(restoreText);
    log(u"📋 Restore clipboard after paste: %1"_s.arg(boolText(_restoreClipboard)));

    if (fontText) {
        bool ok = false;
        const double size = fontText->trimmed().toDouble(&ok);
        _overlayFontSize = ok && std::isfinite(size) ? size : defaultFontSize;
    }
    log(u"🔤 Overlay font size: %1"_s.arg(decimalText(_overlayFontSize)));

    _menuBarMode = storedBool(menuBarText);
    _launchAtStartup = storedBool(launchText);
    log(u"🖥️ Menu bar mode: %1"_s.arg(boolText(_menuBarMode)));
    log(u"🚀 Launch at startup: %1"_s.arg(boolText(_launchAtStartup)));

    if (modifiersText && !modifiersText->isEmpty()) _hotkeyModifiers = modifiersText->split(u',');
    _hotkeyKey = keyText;

    _languageHints = storedList(hintsText);
    _contextTerms = storedList(termsText);

    if (updatedAtText && !updatedAtText->isEmpty()) {
        const QDateTime parsed = QDateTime::fromString(*updatedAtText, Qt::ISODateWithMs);
        _desktopPreferencesUpdatedAt =
            parsed.isValid() ? std::optional<QDateTime>(parsed.toUTC()) : std::optional<QDateTime>();
    }

    log(u"🔑 Loaded hotkey: modifiers=%1, key=%2"_s.arg(listText(_hotkeyModifiers), optionalText(_hotkeyKey)));
    log(u"🌍 Loaded languages: %1"_s.arg(listText(_languageHints)));
    log(u"📝 Loaded context: %1"_s.arg(listText(_contextTerms)));
}

// ---- guarded storage ----

QCoro::Task<> DictationService::_writeSecureValue(QString key, QString value) {
    std::optional<QString> failure;
    try {
        co_await storage().write(key, value);
    } catch (const SecureStoreError& e) {
        failure = e.message();
    }
    // The field keeps its new value for this run; the store keeps the old one.
    if (failure) _logSecureStorageWriteFailure(key, *failure);
}

QCoro::Task<> DictationService::_deleteSecureValue(QString key) {
    std::optional<QString> failure;
    try {
        co_await storage().remove(key);
    } catch (const SecureStoreError& e) {
        failure = e.message();
    }
    if (failure) _logSecureStorageWriteFailure(key, *failure);
}

void DictationService::_logSecureStorageWriteFailure(const QString& key, const QString& error) {
    // The keychain refuses access while the session is locked or the app is in the background.
    if (error.contains(u"User interaction is not allowed"_s)) {
        log(u"⚠️ Skipping secure storage write for %1 while macOS keychain is unavailable in the background."_s
                .arg(key));
    } else {
        log(u"⚠️ Secure storage write failed for %1: %2"_s.arg(key, error));
    }
}

// ---- setters ----

QCoro::Task<> DictationService::setHotkey(std::optional<QString> key, QStringList modifiers) {
    _hotkeyKey = key;
    _hotkeyModifiers = modifiers;
    co_await _writeSecureValue(keys::hotkeyModifiers, modifiers.join(u','));
    if (key) {
        co_await _writeSecureValue(keys::hotkeyKey, *key);
    } else {
        co_await _deleteSecureValue(keys::hotkeyKey);
    }

    co_await TextInjector::disableHotkeyMonitor();
    co_await TextInjector::setHotkey(modifiers, key);
    _hostSlots->setHotkeyPressed([this] { _onHotkeyPressedAfterChange(); });
    co_await TextInjector::enableHotkeyMonitor();

    log(u"🔑 Hotkey updated: modifiers=%1, key=%2"_s.arg(listText(modifiers), optionalText(key)));
}

QCoro::Task<> DictationService::setHoldMode(bool value) {
    _holdMode = value;
    co_await _writeSecureValue(keys::holdMode, boolText(value));
    co_await TextInjector::setHotkeyMode(value);
    log(u"🎹 Hold mode set to: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setEnterMode(bool value) {
    _enterMode = value;
    co_await _writeSecureValue(keys::enterMode, boolText(value));
    log(u"↵  Auto-enter mode set to: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setHideFillers(bool value) {
    _hideFillers = value;
    co_await _writeSecureValue(keys::hideFillers, boolText(value));
    // A running dictation cleans its next message with the new setting.
    if (_transcription) _transcription->hideFillers = value;
    log(u"🧹 Hide fillers set to: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setRestoreClipboard(bool value) {
    _restoreClipboard = value;
    co_await _writeSecureValue(keys::restoreClipboard, boolText(value));
    co_await TextInjector::setClipboardRestore(value);
    log(u"📋 Restore clipboard after paste set to: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setOverlayFontSize(double size) {
    _overlayFontSize = size;
    co_await _writeSecureValue(keys::overlayFontSize, decimalText(size));
    co_await TextInjector::setOverlayFontSize(size);
    log(u"🔤 Overlay font size set to: %1"_s.arg(decimalText(size)));
}

QCoro::Task<> DictationService::setLaunchAtStartup(bool value) {
    _launchAtStartup = value;
    co_await _writeSecureValue(keys::launchAtStartup, boolText(value));
    if (value) {
        co_await TextInjector::enableLaunchAtStartup();
    } else {
        co_await TextInjector::disableLaunchAtStartup();
    }
    log(u"🚀 Launch at startup: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setMenuBarMode(bool value) {
    _menuBarMode = value;
    co_await _writeSecureValue(keys::menuBarMode, boolText(value));
    if (value) {
        co_await TextInjector::enableMenuBarMode();
    } else {
        co_await TextInjector::disableMenuBarMode();
    }
    log(u"🖥️ Menu bar mode: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setLanguageHints(QStringList hints) {
    _languageHints = hints;
    co_await _writeSecureValue(keys::languageHints, hints.join(u','));
    co_await _markDesktopPreferencesUpdated();
    co_await _pushDesktopPreferencesIfNeeded();
    log(u"🌍 Language hints updated: %1"_s.arg(listText(hints)));
}

QCoro::Task<> DictationService::setContextTerms(QStringList terms) {
    _contextTerms = terms;
    co_await _writeSecureValue(keys::contextTerms, terms.join(u','));
    co_await _markDesktopPreferencesUpdated();
    co_await _pushDesktopPreferencesIfNeeded();
    log(u"📝 Context terms updated: %1"_s.arg(listText(terms)));
}
