/*
 * Maps each method name the module sends to a lambda that checks its arguments, calls into
 * AppDelegate and answers through MethodResult. Arguments wraps the call's value: anything but a
 * string-keyed map reads as empty, and each typed getter yields nothing when the key is missing or
 * holds another type, which handlers turn into INVALID_ARGS errors or defaults. The table is
 * filled once in the constructor and handle looks names up in it, answering not-implemented for
 * unknown ones. Injection methods answer from their completion callbacks, so the reply follows the
 * keystrokes or paste; the others answer at once, mostly with true.
 */
#include "host/bridge_method_handler.h"

#include "host/app_delegate.h"

namespace host {

namespace {
const QString kInvalidArgs = QStringLiteral("INVALID_ARGS");

// The pasted case breaks out to the shared return below.
QString pasteAnswer(PasteResult result) {
    switch (result) {
        case PasteResult::focusChanged:
            return QStringLiteral("focusChanged");
        case PasteResult::clipboardFailed:
            return QStringLiteral("clipboardFailed");
        case PasteResult::pasted:
            break;
    }
    return QStringLiteral("pasted");
}

// A chord name the host does not know pastes the platform's way.
PasteChord pasteChordNamed(const std::optional<QString>& name) {
    // An absent chord compares unequal to every name, so it also gets the automatic chord.
    if (name == QLatin1String("ctrl+v")) return PasteChord::controlV;
    if (name == QLatin1String("ctrl+shift+v")) return PasteChord::controlShiftV;
    if (name == QLatin1String("shift+insert")) return PasteChord::shiftInsert;
    return PasteChord::automatic;
}
}  // namespace

BridgeMethodHandler::Arguments::Arguments(const QVariant& value) {
    // Only a string-keyed map counts; a list, null or scalar leaves isMap false and the map empty,
    // so every getter then yields nothing.
    if (value.typeId() == QMetaType::QVariantMap) {
        _isMap = true;
        _map = value.toMap();
    }
}

std::optional<QString> BridgeMethodHandler::Arguments::string(const QString& key) const {
    const QVariant value = _map.value(key);
    // Strict type check: a number under the key yields nothing rather than a converted string, and
    // a missing key gives an invalid QVariant and so nothing too.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

std::optional<bool> BridgeMethodHandler::Arguments::boolean(const QString& key) const {
    const QVariant value = _map.value(key);
    if (value.typeId() != QMetaType::Bool) return std::nullopt;
    return value.toBool();
}

std::optional<double> BridgeMethodHandler::Arguments::number(const QString& key) const {
    const QVariant value = _map.value(key);
    // Integer and floating types are accepted alike, e.g. 3 stored as Int gives 3.0; a bool or a
    // string yields nothing.
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
            return value.toDouble();
        default:
            return std::nullopt;
    }
}

std::optional<QStringList> BridgeMethodHandler::Arguments::strings(const QString& key) const {
    const QVariant value = _map.value(key);
    // A decoded list arrives as QVariantList; any non-string element rejects the whole list, e.g.
    // ["ctrl", 1] yields nothing rather than ["ctrl"], while an empty list yields an empty list.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList list;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        list << item.toString();
    }
    return list;
}

BridgeMethodHandler::BridgeMethodHandler(AppDelegate& delegate) : _delegate(delegate) {
    using bridge::MethodResult;
    // The lambdas hold a raw pointer to the delegate, which owns this handler and so outlives
    // every lambda in the table.
    AppDelegate* d = &_delegate;
    // Shared answer for methods whose only reply is true once the delegate call returns.
    auto done = [](const MethodResult& result) { result.success(true); };

    _methods.insert("hasPermissions",
                    [d](const Arguments&, const MethodResult& r) { r.success(d->hasPermissions()); });
    _methods.insert("requestPermissions",
                    [d](const Arguments&, const MethodResult& r) { r.success(d->requestPermissions()); });
    _methods.insert("openAccessibilityPreferences", [d, done](const Arguments&, const MethodResult& r) {
        d->openAccessibilityPreferences();
        done(r);
    });
    _methods.insert("injectText", [d](const Arguments& a, const MethodResult& r) {
        auto text = a.string("text");
        if (!text) return r.error(kInvalidArgs, "Missing text");
        // Answered once the keystrokes are out. With a target: "typed", or "focusChanged"
        // when that window lost the focus (the text is then on the clipboard).
        const std::optional<QString> target = a.string("target");
        // Without a target the reply is plain true once typing finishes.
        if (!target) return d->injection().typeText(*text, [r] { r.success(true); });
        d->injection().typeTextInto(*text, *target, [r](bool typed) {
            r.success(typed ? QStringLiteral("typed") : QStringLiteral("focusChanged"));
        });
    });
    _methods.insert("injectIncremental", [d](const Arguments& a, const MethodResult& r) {
        auto oldText = a.string("oldText");
        auto newText = a.string("newText");
        if (!oldText || !newText) return r.error(kInvalidArgs, "Missing oldText/newText");
        d->injection().injectIncremental(*oldText, *newText, [r] { r.success(true); });
    });
    _methods.insert("pasteText", [d](const Arguments& a, const MethodResult& r) {
        auto text = a.string("text");
        if (!text) return r.error(kInvalidArgs, "Missing text");
        // Optional: give the user's previous clipboard back once the text is fetched.
        const bool restore = a.boolean("restoreClipboard").value_or(d->restoreClipboard);
        // Answered once the paste shortcut is out (or skipped), so a Return sent next
        // lands after the text.
        d->injection().pasteText(
            *text, restore, a.string("target").value_or(QString()),
            [r](PasteResult result) { r.success(pasteAnswer(result)); }, pasteChordNamed(a.string("chord")));
    });
    _methods.insert("copyText", [d](const Arguments& a, const MethodResult& r) {
        auto text = a.string("text");
        if (!text) return r.error(kInvalidArgs, "Missing text");
        // The reply is the bool the injector reports, passed through unchanged.
        d->injection().copyText(*text, [r](bool owned) { r.success(owned); });
    });
    _methods.insert("injectEnter", [d](const Arguments& a, const MethodResult& r) {
        // A missing target is passed as an empty string, and the reply is "pressed" or
        // "focusChanged" from the injector's result.
        d->injection().injectEnter(a.string("target").value_or(QString()), [r](bool pressed) {
            r.success(pressed ? QStringLiteral("pressed") : QStringLiteral("focusChanged"));
        });
    });
    _methods.insert("setHotkey", [d, done](const Arguments& a, const MethodResult& r) {
        // Only the map itself is required: missing modifiers become an empty list and the key is
        // passed on as optional.
        if (!a.isMap()) return r.error(kInvalidArgs, "Missing args");
        d->hotkeys().setHotkey(a.strings("modifiers").value_or(QStringList()), a.string("key"));
        done(r);
    });
    _methods.insert("setClipboardRestore", [d, done](const Arguments& a, const MethodResult& r) {
        auto enabled = a.boolean("enabled");
        if (!enabled) return r.error(kInvalidArgs, "Missing enabled");
        d->restoreClipboard = *enabled;
        done(r);
    });
    // What this desktop session keeps from working (e.g. under Wayland); empty when nothing.
    // The focused window's application: {"windowClass": [...], "title": "..."}.
    _methods.insert("focusedApplication", [d](const Arguments&, const MethodResult& r) {
        // Empty values are still sent when the platform cannot tell.
        r.success(d->focusedApplicationArguments());
    });
    _methods.insert("sessionLimitations", [d](const Arguments&, const MethodResult& r) {
        const HostPlatform& platform = d->platform();
        QStringList parts{platform.sessionLimitations};
        if (platform.runningLimitations) parts << platform.runningLimitations();
        // Empty parts are dropped before joining, e.g. an empty fixed part and a runtime part "A
        // B" give "A B"; both empty give an empty answer.
        parts.removeAll(QString());
        r.success(parts.join(QStringLiteral(" ")));
    });
    // Setup's one-click offer of the desktop add-on the hotkeys need (GNOME's shell extension).
    _methods.insert("desktopExtensionNeeded", [d](const Arguments&, const MethodResult& r) {
        const auto& needed = d->platform().desktopExtensionNeeded;
        // True only when both hooks exist and the check says so, so setup is never offered an
        // add-on this host cannot enable.
        r.success(bool(needed && d->platform().enableDesktopExtension && needed()));
    });
    _methods.insert("enableDesktopExtension", [d](const Arguments&, const MethodResult& r) {
        const auto& enable = d->platform().enableDesktopExtension;
        // A platform without the hook answers with an error instead of a bool.
        if (!enable) return r.error(kInvalidArgs, "This desktop needs no extension");
        r.success(enable());
    });
    _methods.insert("setHotkeyMode", [d, done](const Arguments& a, const MethodResult& r) {
        auto holdMode = a.boolean("holdMode");
        if (!holdMode) return r.error(kInvalidArgs, "Missing holdMode");
        d->setHotkeyMode(*holdMode);
        done(r);
    });
    _methods.insert("setSuppressAutoInject", [d, done](const Arguments& a, const MethodResult& r) {
        auto suppress = a.boolean("suppress");
        if (!suppress) return r.error(kInvalidArgs, "Missing suppress");
        d->setSuppressAutoInject(*suppress);
        done(r);
    });
    _methods.insert("registerModeHotkey", [d, done](const Arguments& a, const MethodResult& r) {
        auto modeId = a.string("modeId");
        // Only modeId is required; missing modifiers become an empty list and the key stays
        // optional.
        if (!modeId) return r.error(kInvalidArgs, "Missing modeId/modifiers");
        d->hotkeys().registerModeHotkey(*modeId, a.strings("modifiers").value_or(QStringList()),
                                        a.string("key"));
        done(r);
    });
    _methods.insert("clearModeHotkeys", [d, done](const Arguments&, const MethodResult& r) {
        d->hotkeys().clearModeHotkeys();
        done(r);
    });
    _methods.insert("enableHotkeyMonitor", [d, done](const Arguments&, const MethodResult& r) {
        d->hotkeys().enableHotkeyMonitor();
        done(r);
    });
    _methods.insert("disableHotkeyMonitor", [d, done](const Arguments&, const MethodResult& r) {
        d->hotkeys().disableHotkeyMonitor();
        done(r);
    });
    _methods.insert("showBorderOverlay", [d, done](const Arguments& a, const MethodResult& r) {
        // A missing or non-bool isConnecting shows the connecting state.
        d->showBorderOverlay(a.boolean("isConnecting").value_or(true));
        done(r);
    });
    _methods.insert("hideBorderOverlay", [d, done](const Arguments&, const MethodResult& r) {
        // Goes through the app's variant, so a showing no-time notice makes this request do
        // nothing while the reply is still true.
        d->hideBorderOverlayForApp();
        done(r);
    });
    _methods.insert("setIndicatorConnected", [d, done](const Arguments&, const MethodResult& r) {
        d->setIndicatorConnected();
        done(r);
    });
    _methods.insert("updateWaveform", [d, done](const Arguments& a, const MethodResult& r) {
        auto amplitude = a.number("amplitude");
        if (!amplitude) return r.error(kInvalidArgs, "Missing amplitude");
        d->updateWaveform(*amplitude);
        done(r);
    });
    _methods.insert("updateTranscriptPreview", [d, done](const Arguments& a, const MethodResult& r) {
        auto text = a.string("text");
        if (!text) return r.error(kInvalidArgs, "Missing text");
        d->updateTranscriptPreview(*text);
        done(r);
    });
    _methods.insert("setOverlayStyle", [d, done](const Arguments& a, const MethodResult& r) {
        // Both values are optional; a missing or non-string one is passed as none and clears that
        // part of the style.
        d->setOverlayStyle(a.string("colorHex"), a.string("label"));
        done(r);
    });
    _methods.insert("setRemainingTime", [d, done](const Arguments& a, const MethodResult& r) {
        if (!a.isMap()) return r.error(kInvalidArgs, "Missing args");
        // A missing or non-string text is passed as none, and the capsule's remaining-time text is
        // cleared.
        d->setRemainingTime(a.string("text"));
        done(r);
    });
    _methods.insert("showNoTimeOverlay", [d, done](const Arguments&, const MethodResult& r) {
        d->showNoTimeOverlay();
        done(r);
    });
    _methods.insert("setOverlayFontSize", [d, done](const Arguments& a, const MethodResult& r) {
        auto size = a.number("size");
        if (!size) return r.error(kInvalidArgs, "Missing size");
        d->setOverlayFontSize(*size);
        done(r);
    });
    _methods.insert("enableMenuBarMode", [d, done](const Arguments&, const MethodResult& r) {
        d->enableMenuBarMode();
        done(r);
    });
    _methods.insert("disableMenuBarMode", [d, done](const Arguments&, const MethodResult& r) {
        d->disableMenuBarMode();
        done(r);
    });
    _methods.insert("setMenuBarRecording", [d, done](const Arguments& a, const MethodResult& r) {
        auto isRecording = a.boolean("isRecording");
        if (!isRecording) return r.error(kInvalidArgs, "Missing isRecording");
        d->setMenuBarRecording(*isRecording);
        done(r);
    });
    _methods.insert("isLaunchAtStartupEnabled", [d](const Arguments&, const MethodResult& r) {
        r.success(d->isLaunchAtStartupEnabled());
    });
    _methods.insert("enableLaunchAtStartup", [d, done](const Arguments&, const MethodResult& r) {
        d->enableLaunchAtStartup();
        done(r);
    });
    _methods.insert("disableLaunchAtStartup", [d, done](const Arguments&, const MethodResult& r) {
        d->disableLaunchAtStartup();
        done(r);
    });
    _methods.insert("setAutomaticUpdateChecks", [d, done](const Arguments& a, const MethodResult& r) {
        auto enabled = a.boolean("enabled");
        if (!enabled) return r.error(kInvalidArgs, "Missing enabled");
        // Stored only; systemDidWake reads it on each wake and again when its delayed check fires.
        d->automaticUpdateChecks = *enabled;
        done(r);
    });
    _methods.insert("checkForUpdates", [d, done](const Arguments&, const MethodResult& r) {
        d->checkForUpdates();
        done(r);
    });
}

// A fresh Arguments wrapper is built for every call, and an unknown name gets the not-implemented
// answer without any handler running.
void BridgeMethodHandler::handle(const bridge::codec::MethodCall& call, const bridge::MethodResult& result) {
    auto it = _methods.constFind(call.method);
    if (it == _methods.cend()) {
        result.notImplemented();
        return;
    }
    (*it)(Arguments(call.arguments), result);
}

}  // namespace host
