/*
 * Keeps each mode's hotkey override and the paste-last hotkey, stores them in the secure store,
 * and registers them with the host through TextInjector. load reads both keys. setOverride and
 * setPasteLastHotkey change memory first, store the change, then call registerWithHost.
 * registerWithHost serializes passes through m_registering and m_registerAgain. Before each await
 * a weak pointer to m_lifetime is taken, so a coroutine resumed after the bindings are destroyed
 * returns without touching members.
 */
#include "app/services/dictation/mode_hotkey_bindings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "app/platform/secure_store.h"
#include "app/services/dictation/dictation_log.h"
#include "app/services/dictation/dictation_preference_keys.h"
#include "app/services/dictation/guarded_store.h"
#include "app/services/dictation/text_injector.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_notation.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

namespace {

QString overridesJson(const QHash<QString, QString>& overrides) {
    QJsonObject object;
    // Every override is written as a string value; an empty hash gives {}.
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

ModeHotkeyBindings::ModeHotkeyBindings(std::function<SecureStore&()> store,
                                       std::function<PostProcessModesService&()> modes)
    : m_store(std::move(store)), m_modes(std::move(modes)) {}

QCoro::Task<> ModeHotkeyBindings::load() {
    std::optional<QString> failure;
    try {
        // A failure on this read leaves both values unchanged; a failure on the next read comes
        // after m_pasteLast is already set.
        const std::optional<QString> pasteLast = co_await m_store().read(dictation_keys::pasteLastHotkey);
        m_pasteLast = pasteLast.value_or(QString()).trimmed();
        const std::optional<QString> stored = co_await m_store().read(dictation_keys::modeHotkeyOverrides);
        // A missing or empty record keeps m_overrides as it is.
        if (!stored || stored->isEmpty()) co_return;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
        // Thrown so the catch below logs it; m_overrides stays untouched.
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        // Valid JSON that is not an object, such as an array, is ignored without a log.
        if (!document.isObject()) co_return;
        QHash<QString, QString> overrides;
        const QJsonObject object = document.object();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            // Numbers and booleans become their text through QVariant, e.g. 3 becomes "3".
            const QJsonValue value = it.value();
            // A null value becomes the text "null", which does not parse and so disables the hotkey.
            overrides.insert(it.key(), value.isNull()     ? u"null"_s
                                       : value.isString() ? value.toString()
                                                          : value.toVariant().toString());
        }
        // Replaces rather than merges: a mode absent from the record loses any override held in
        // memory.
        m_overrides = overrides;
        log(u"🪄 hotkey overrides loaded: %1"_s.arg(overrides.size()));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) log(u"⚠️ load mode hotkey overrides failed: %1"_s.arg(*failure));
}

std::optional<QString> ModeHotkeyBindings::overrideFor(const QString& modeId) const {
    const auto it = m_overrides.constFind(modeId);
    if (it == m_overrides.cend()) return std::nullopt;
    return it.value();
}

QString ModeHotkeyBindings::effectiveHotkeyFor(const PostProcessMode& mode) const {
    const std::optional<QString> override = overrideFor(mode.id);
    // An override that is blank after trimming falls back to the default; a non-blank one is
    // returned untrimmed, even if it will not parse.
    if (override && !override->trimmed().isEmpty()) return *override;
    return mode.defaultHotkey;
}

std::optional<QString> ModeHotkeyBindings::conflictModeName(
    const QString& combination, const std::optional<QString>& excludeModeId) const {
    // Only text is compared, ignoring case and surrounding spaces: " Ctrl+K " matches "ctrl+k",
    // but the same keys in another order do not match.
    const QString wanted = combination.trimmed().toLower();
    if (wanted.isEmpty()) return std::nullopt;
    for (const PostProcessMode& mode : m_modes().modes()) {
        // Lets a mode re-enter its own current hotkey without reporting itself as the conflict.
        if (excludeModeId && mode.id == *excludeModeId) continue;
        const QString effective = effectiveHotkeyFor(mode).trimmed().toLower();
        if (effective.isEmpty()) continue;
        // The first match in catalogue order is the one named.
        if (effective == wanted) return mode.name;
    }
    return std::nullopt;
}

QCoro::Task<> ModeHotkeyBindings::setOverride(QString modeId, std::optional<QString> combination) {
    // Stored trimmed; a blank or missing combination removes the override, so the default applies
    // again.
    if (combination && !combination->trimmed().isEmpty()) {
        m_overrides.insert(modeId, combination->trimmed());
    } else {
        m_overrides.remove(modeId);
    }
    // Taken before the await: if the bindings are destroyed while the store works, the pointer
    // expires and registration is skipped.
    const std::weak_ptr<int> alive = m_lifetime;
    co_await persist();
    if (alive.expired()) co_return;
    co_await registerWithHost();
}

QCoro::Task<> ModeHotkeyBindings::setPasteLastHotkey(QString combination) {
    m_pasteLast = combination.trimmed();
    const std::weak_ptr<int> alive = m_lifetime;
    if (m_pasteLast.isEmpty()) {
        // An empty hotkey removes the stored key instead of storing an empty string. Both wrappers
        // log store refusals rather than throw them, so registration runs even when storing fails.
        co_await removeOrLog(m_store(), dictation_keys::pasteLastHotkey);
    } else {
        co_await writeOrLog(m_store(), dictation_keys::pasteLastHotkey, m_pasteLast);
    }
    if (alive.expired()) co_return;
    co_await registerWithHost();
}

QCoro::Task<> ModeHotkeyBindings::persist() {
    // writeOrLog logs store refusals itself; any other failure that failureOf reports is logged
    // here.
    const std::optional<QString> failure = co_await failureOf(
        writeOrLog(m_store(), dictation_keys::modeHotkeyOverrides, overridesJson(m_overrides)));
    if (failure) log(u"⚠️ persist mode hotkey overrides failed: %1"_s.arg(*failure));
}

QCoro::Task<> ModeHotkeyBindings::registerWithHost() {
    // One registration at a time: two interleaved would clear each other's
    // keys half-way. A call meanwhile has the running one go round again, with
    // the catalogue and overrides as they are then.
    if (m_registering) {
        m_registerAgain = true;
        co_return;
    }
    const std::weak_ptr<int> alive = m_lifetime;
    m_registering = true;
    // Requests that arrive during one pass all set the same flag, so e.g. two calls during a
    // registerOnce cause one extra pass, not two.
    do {
        m_registerAgain = false;
        co_await registerOnce();
        // Returns at once when the bindings were destroyed during the await, so no member is
        // touched afterwards.
        if (alive.expired()) co_return;
    } while (m_registerAgain);
    m_registering = false;
}

QCoro::Task<> ModeHotkeyBindings::registerOnce() {
    const std::weak_ptr<int> alive = m_lifetime;
    std::optional<QString> failure;
    try {
        // Clears the host's mode hotkeys first, so a removed mode or a changed hotkey leaves no
        // old binding behind.
        co_await TextInjector::clearModeHotkeys();
        if (alive.expired()) co_return;
        // A copy, so changes to the modes during the awaits below do not alter this pass.
        const QList<PostProcessMode> catalogue = m_modes().modes();
        for (const PostProcessMode& mode : catalogue) {
            const QString hotkeyText = effectiveHotkeyFor(mode);
            // Empty here means the mode has no default and no override.
            if (hotkeyText.isEmpty()) {
                log(u"🪄 hotkey: skipping mode \"%1\" — no hotkey set (default=\"%2\", override=null)"_s
                        .arg(mode.name, mode.defaultHotkey));
                continue;
            }
            const std::optional<hotkey::ParsedHotkey> parsed = hotkey::parseHotkey(hotkeyText);
            // A "null" override from load ends up here, so its mode gets no hotkey.
            if (!parsed) {
                log(u"🪄 hotkey: skipping mode \"%1\" — unparseable hotkey \"%2\""_s.arg(mode.name,
                                                                                             hotkeyText));
                continue;
            }
            co_await TextInjector::registerModeHotkey(mode.id, parsed->modifiers, parsed->key);
            if (alive.expired()) co_return;
            const QString keys =
                parsed->modifiers.join(u'+') + (parsed->key ? u"+"_s + *parsed->key : QString());
            log(u"🪄 hotkey: registered \"%1\" → %2 (%3)"_s.arg(mode.name, hotkeyText, keys));
        }
        // Registered last under pasteLastId, and only when m_pasteLast parses.
        if (const std::optional<hotkey::ParsedHotkey> parsed = hotkey::parseHotkey(m_pasteLast)) {
            co_await TextInjector::registerModeHotkey(pasteLastId, parsed->modifiers, parsed->key);
            if (alive.expired()) co_return;
            log(u"📋 hotkey: \"paste last\" → %1"_s.arg(m_pasteLast));
        }
    } catch (const std::exception& e) {
        // Any std::exception ends the pass, so modes after the failing one stay unregistered until
        // the next pass.
        failure = errorText(e);
    }
    if (failure) log(u"⚠️ _syncModeHotkeys failed: %1"_s.arg(*failure));
}
