/*
 * Carries every call to and from the host bridge over one static method channel. Outgoing requests
 * go through call(), which logs a failure and returns an invalid QVariant instead of throwing.
 * Each public method turns that answer into its own result: typing and pasting read a missing
 * answer as success, while queries read it as false or empty. Incoming calls reach
 * handleIncoming(), which records the event's target window and application and then runs the
 * matching stored callback. attachMessenger() and init() may come in either order, since the
 * handler is installed once both have run.
 */
#include "app/services/dictation/text_injector.h"

#include <memory>

#include "app/utils/async.h"
#include "app/utils/console_print.h"
#include "bridge/method_channel.h"

using namespace Qt::StringLiterals;

namespace {

// This is null until attachMessenger() gets a messenger.
std::unique_ptr<bridge::MethodChannel>& channel() {
    static std::unique_ptr<bridge::MethodChannel> instance;
    return instance;
}

// An unset value goes as an invalid QVariant.
QVariant optionalText(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant();
}

class ChannelNotSetUp : public std::runtime_error {
public:
    ChannelNotSetUp() : std::runtime_error("the bridge channel is not set up") {}
};

QCoro::Task<QVariant> send(QString method, QVariant arguments) {
    // The channel is checked on each request, so one made before attachMessenger() fails with this
    // error instead of reaching a null channel.
    if (!channel()) throw ChannelNotSetUp();
    co_return co_await channel()->invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<> ignoreResult(QCoro::Task<QVariant> task) {
    // This only waits; the value is dropped, and call() has already caught any error.
    co_await std::move(task);
}

}  // namespace

void TextInjector::installHandler() {
    // Without a channel there is nothing to listen on; attachMessenger() calls this again once
    // init() has run.
    if (!channel()) return;
    channel()->setMethodCallHandler(
        [](const bridge::codec::MethodCall& call, const bridge::MethodResult& result) {
            // Known methods are answered with true, unknown ones with an invalid QVariant.
            result.success(handleIncoming(call.method, call.arguments) ? QVariant(true) : QVariant());
        });
}

void TextInjector::attachMessenger(bridge::BinaryMessenger* messenger) {
    // A null messenger drops the channel, so later requests fail and are logged.
    channel() = messenger ? std::make_unique<bridge::MethodChannel>(channelName, messenger) : nullptr;
    // A new channel needs the handler again; before init() it is left without one.
    if (_initialized) installHandler();
}

void TextInjector::init() {
    // Repeated calls do nothing.
    if (_initialized) return;
    _initialized = true;
    installHandler();
    consolePrint(u"✅ TextInjector initialized"_s);
}

void TextInjector::setHotkeyCallback(Callback callback) {
    consolePrint(u"🎹 Setting hotkey callback: %1"_s.arg(callback ? "true" : "false"));
    // This replaces any earlier callback; with an empty one, presses are only logged.
    _hotkeyPressedCallback = std::move(callback);
}

bool TextInjector::handleIncoming(const QString& method, const QVariant& arguments) {
    consolePrint(u"🎹 Received method call: %1"_s.arg(method));
    // Arguments that are not a map are read as an empty one.
    const QVariantMap map = arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap();
    const QVariant target = map.value(u"target"_s);
    // The target is kept for every incoming call, unknown ones too, before dispatch; a missing or
    // null target becomes empty.
    _eventTarget = target.isValid() && !target.isNull() ? target.toString() : QString();
    // The window class list and title are empty when the host sent none.
    _eventApplication = {map.value(u"windowClass"_s).toStringList(), map.value(u"windowTitle"_s).toString()};
    auto modeIdOf = [&]() -> QString {
        const QVariant value = map.value(u"modeId"_s);
        return value.isValid() && !value.isNull() ? value.toString() : QString();
    };

    // Each event's callback may be unset; the event is then only logged.
    if (method == QLatin1String("onHotkeyPressed")) {
        consolePrint(u"🎹 Invoking hotkey pressed callback..."_s);
        if (_hotkeyPressedCallback) _hotkeyPressedCallback();
    } else if (method == QLatin1String("onHotkeyReleased")) {
        consolePrint(u"🎹 Invoking hotkey released callback..."_s);
        if (_hotkeyReleasedCallback) _hotkeyReleasedCallback();
    } else if (method == QLatin1String("onMenuBarClicked")) {
        consolePrint(u"🖱️ Menu bar clicked"_s);
        if (_menuBarClickedCallback) _menuBarClickedCallback();
    } else if (method == QLatin1String("onUpdateAvailable")) {
        std::optional<QString> version;
        const QVariant value = map.value(u"version"_s);
        // A missing or null version is passed on as nullopt.
        if (value.isValid() && !value.isNull()) version = value.toString();
        consolePrint(u"⬇️ Update available: %1"_s.arg(version.value_or(u"null"_s)));
        if (_updateAvailableCallback) _updateAvailableCallback(version);
    } else if (method == QLatin1String("onNoUpdateAvailable")) {
        consolePrint(u"✅ No update available"_s);
        if (_noUpdateAvailableCallback) _noUpdateAvailableCallback();
    } else if (method == QLatin1String("onModeHotkeyPressed")) {
        const QString modeId = modeIdOf();
        // A mode event without a modeId runs no callback but is still answered as handled.
        if (!modeId.isEmpty()) {
            consolePrint(u"🪄 Mode hotkey PRESSED: %1"_s.arg(modeId));
            if (_modeHotkeyPressedCallback) _modeHotkeyPressedCallback(modeId);
        }
    } else if (method == QLatin1String("onModeHotkeyReleased")) {
        const QString modeId = modeIdOf();
        if (!modeId.isEmpty()) {
            consolePrint(u"🪄 Mode hotkey RELEASED: %1"_s.arg(modeId));
            if (_modeHotkeyReleasedCallback) _modeHotkeyReleasedCallback(modeId);
        }
    } else if (method == QLatin1String("onHistoryRequested")) {
        consolePrint(u"🗂️ History requested"_s);
        if (_historyRequestedCallback) _historyRequestedCallback();
    } else if (method == QLatin1String("onPasteLastRequested")) {
        consolePrint(u"📋 Paste last requested"_s);
        if (_pasteLastRequestedCallback) _pasteLastRequestedCallback();
    } else if (method == QLatin1String("onSystemDidWake")) {
        consolePrint(u"☀️ System wake detected"_s);
        if (_systemWakeCallback) _systemWakeCallback();
    } else {
        // For an unknown method, the handler answers with no value.
        return false;
    }
    return true;
}

// operation names the call in the log; method is what the host receives. Every call in this file
// passes the same name for both.
QCoro::Task<QVariant> TextInjector::call(QString operation, QString method, QVariant arguments) {
    try {
        co_return co_await send(std::move(method), std::move(arguments));
    } catch (const std::exception& e) {
        consolePrint(u"❌ TextInjector.%1 error: %2"_s.arg(operation, errorText(e)));
    }
    // This is reached only after a failure, and callers read the invalid value as no answer.
    co_return QVariant();
}

QCoro::Task<> TextInjector::injectText(QString text) {
    // The text goes without a target, and the host's reply is dropped.
    return ignoreResult(call(u"injectText"_s, u"injectText"_s, QVariantMap{{u"text"_s, text}}));
}

QCoro::Task<bool> TextInjector::injectTextInto(QString text, QString target) {
    QVariantMap arguments{{u"text"_s, text}};
    // The target is sent only when one is known.
    if (!target.isEmpty()) arguments.insert(u"target"_s, target);
    const QVariant answer = co_await call(u"injectText"_s, u"injectText"_s, arguments);
    // Only the answer "focusChanged" counts as not typed; an empty answer after an error counts as
    // typed.
    co_return !(answer.typeId() == QMetaType::QString && answer.toString() == QLatin1String("focusChanged"));
}

QCoro::Task<> TextInjector::injectIncremental(QString oldText, QString newText) {
    return ignoreResult(call(u"injectIncremental"_s, u"injectIncremental"_s,
                             QVariantMap{{u"oldText"_s, oldText}, {u"newText"_s, newText}}));
}

QCoro::Task<PasteOutcome> TextInjector::pasteText(QString text, bool restoreClipboard, QString target,
                                                  QString chord) {
    QVariantMap arguments{{u"text"_s, text}, {u"restoreClipboard"_s, restoreClipboard}};
    if (!target.isEmpty()) arguments.insert(u"target"_s, target);
    if (!chord.isEmpty()) arguments.insert(u"chord"_s, chord);
    const QVariant answer = co_await call(u"pasteText"_s, u"pasteText"_s, arguments);
    // An answer that is not a string reads as empty and so counts as pasted, as does an error.
    const QString outcome = answer.typeId() == QMetaType::QString ? answer.toString() : QString();
    if (outcome == QLatin1String("focusChanged")) co_return PasteOutcome::focusChanged;
    if (outcome == QLatin1String("clipboardFailed")) co_return PasteOutcome::clipboardFailed;
    co_return PasteOutcome::pasted;
}

QCoro::Task<TextInjector::FocusedApplication> TextInjector::focusedApplication() {
    const QVariant answer = co_await call(u"focusedApplication"_s, u"focusedApplication"_s, QVariant());
    // A missing or non-map answer gives an empty class list and title.
    const QVariantMap map = answer.toMap();
    co_return FocusedApplication{map.value(u"windowClass"_s).toStringList(),
                                 map.value(u"windowTitle"_s).toString()};
}

QCoro::Task<bool> TextInjector::copyText(QString text) {
    QVariantMap arguments{{u"text"_s, text}};
    const QVariant answer = co_await call(u"copyText"_s, u"copyText"_s, arguments);
    // Only an explicit false is a failure; no answer counts as copied.
    co_return !(answer.typeId() == QMetaType::Bool && !answer.toBool());
}

QCoro::Task<> TextInjector::setClipboardRestore(bool enabled) {
    return ignoreResult(
        call(u"setClipboardRestore"_s, u"setClipboardRestore"_s, QVariantMap{{u"enabled"_s, enabled}}));
}

QCoro::Task<bool> TextInjector::injectEnter(QString target) {
    // A named value: g++ 12 destroys a conditional temporary twice around a co_await.
    QVariant arguments;
    // Without a target no arguments are sent at all, not even an empty map.
    if (!target.isEmpty()) arguments = QVariantMap{{u"target"_s, target}};
    const QVariant answer = co_await call(u"injectEnter"_s, u"injectEnter"_s, arguments);
    co_return !(answer.typeId() == QMetaType::QString && answer.toString() == QLatin1String("focusChanged"));
}

QCoro::Task<> TextInjector::updateTranscriptPreview(QString text) {
    return ignoreResult(
        call(u"updateTranscriptPreview"_s, u"updateTranscriptPreview"_s, QVariantMap{{u"text"_s, text}}));
}

QCoro::Task<> TextInjector::setHotkey(QStringList modifiers, std::optional<QString> key) {
    return ignoreResult(call(u"setHotkey"_s, u"setHotkey"_s,
                             QVariantMap{{u"modifiers"_s, modifiers}, {u"key"_s, optionalText(key)}}));
}

QCoro::Task<> TextInjector::setHotkeyMode(bool holdMode) {
    return ignoreResult(call(u"setHotkeyMode"_s, u"setHotkeyMode"_s, QVariantMap{{u"holdMode"_s, holdMode}}));
}

QCoro::Task<> TextInjector::enableHotkeyMonitor() {
    return ignoreResult(call(u"enableHotkeyMonitor"_s, u"enableHotkeyMonitor"_s, {}));
}

QCoro::Task<> TextInjector::disableHotkeyMonitor() {
    return ignoreResult(call(u"disableHotkeyMonitor"_s, u"disableHotkeyMonitor"_s, {}));
}

QCoro::Task<> TextInjector::registerModeHotkey(QString modeId, QStringList modifiers,
                                               std::optional<QString> key) {
    return ignoreResult(
        call(u"registerModeHotkey"_s, u"registerModeHotkey"_s,
             QVariantMap{{u"modeId"_s, modeId}, {u"modifiers"_s, modifiers}, {u"key"_s, optionalText(key)}}));
}

QCoro::Task<> TextInjector::clearModeHotkeys() {
    return ignoreResult(call(u"clearModeHotkeys"_s, u"clearModeHotkeys"_s, {}));
}

QCoro::Task<> TextInjector::setSuppressAutoInject(bool suppress) {
    return ignoreResult(
        call(u"setSuppressAutoInject"_s, u"setSuppressAutoInject"_s, QVariantMap{{u"suppress"_s, suppress}}));
}

QCoro::Task<> TextInjector::setOverlayStyle(std::optional<QString> colorHex, std::optional<QString> label) {
    return ignoreResult(
        call(u"setOverlayStyle"_s, u"setOverlayStyle"_s,
             QVariantMap{{u"colorHex"_s, optionalText(colorHex)}, {u"label"_s, optionalText(label)}}));
}

QCoro::Task<> TextInjector::showBorderOverlay(bool isConnecting) {
    // The show is counted before the request, so showTransientErrorOverlay() can tell whether
    // another show came after its own.
    ++_overlayShows;
    return ignoreResult(
        call(u"showBorderOverlay"_s, u"showBorderOverlay"_s, QVariantMap{{u"isConnecting"_s, isConnecting}}));
}

QCoro::Task<> TextInjector::hideBorderOverlay() {
    return ignoreResult(call(u"hideBorderOverlay"_s, u"hideBorderOverlay"_s, {}));
}

QCoro::Task<> TextInjector::setIndicatorConnected() {
    return ignoreResult(call(u"setIndicatorConnected"_s, u"setIndicatorConnected"_s, {}));
}

QCoro::Task<> TextInjector::updateWaveform(double amplitude) {
    const QDateTime now = clock();
    // With calls at 0, 20 and 40 ms, only those at 0 and 40 are sent.
    if (_lastWaveformSentAt.msecsTo(now) < 33) co_return;  // dropped, not kept for later
    _lastWaveformSentAt = now;
    QVariantMap arguments;
    arguments.insert(u"amplitude"_s, amplitude);
    try {
        // This uses send() instead of call(), so a failure here is neither logged nor passed on.
        co_await send(u"updateWaveform"_s, arguments);
    } catch (...) {
        // The level meter is best effort.
    }
}

QCoro::Task<> TextInjector::setRemainingTime(std::optional<QString> text) {
    return ignoreResult(
        call(u"setRemainingTime"_s, u"setRemainingTime"_s, QVariantMap{{u"text"_s, optionalText(text)}}));
}

QCoro::Task<> TextInjector::showNoTimeOverlay() {
    return ignoreResult(call(u"showNoTimeOverlay"_s, u"showNoTimeOverlay"_s, {}));
}

QCoro::Task<> TextInjector::setMenuBarRecording(bool isRecording) {
    return ignoreResult(call(u"setMenuBarRecording"_s, u"setMenuBarRecording"_s,
                             QVariantMap{{u"isRecording"_s, isRecording}}));
}

QCoro::Task<> TextInjector::enableMenuBarMode() {
    return ignoreResult(call(u"enableMenuBarMode"_s, u"enableMenuBarMode"_s, {}));
}

QCoro::Task<> TextInjector::disableMenuBarMode() {
    return ignoreResult(call(u"disableMenuBarMode"_s, u"disableMenuBarMode"_s, {}));
}

QCoro::Task<> TextInjector::enableLaunchAtStartup() {
    return ignoreResult(call(u"enableLaunchAtStartup"_s, u"enableLaunchAtStartup"_s, {}));
}

QCoro::Task<> TextInjector::disableLaunchAtStartup() {
    return ignoreResult(call(u"disableLaunchAtStartup"_s, u"disableLaunchAtStartup"_s, {}));
}

QCoro::Task<> TextInjector::setOverlayFontSize(double size) {
    return ignoreResult(
        call(u"setOverlayFontSize"_s, u"setOverlayFontSize"_s, QVariantMap{{u"size"_s, size}}));
}

QCoro::Task<bool> TextInjector::hasPermissions() {
    const QVariant result = co_await call(u"hasPermissions"_s, u"hasPermissions"_s, {});
    // True only for a boolean true answer; no answer means false.
    co_return result.typeId() == QMetaType::Bool&& result.toBool();
}

QCoro::Task<QString> TextInjector::sessionLimitations() {
    const QVariant result = co_await call(u"sessionLimitations"_s, u"sessionLimitations"_s, {});
    // Empty unless the host answered with a string.
    co_return result.typeId() == QMetaType::QString ? result.toString() : QString();
}

QCoro::Task<bool> TextInjector::desktopExtensionNeeded() {
    const QVariant result = co_await call(u"desktopExtensionNeeded"_s, u"desktopExtensionNeeded"_s, {});
    co_return result.typeId() == QMetaType::Bool&& result.toBool();
}

QCoro::Task<QString> TextInjector::enableDesktopExtension() {
    const QVariant result = co_await call(u"enableDesktopExtension"_s, u"enableDesktopExtension"_s, {});
    co_return result.typeId() == QMetaType::QString ? result.toString() : QString();
}

QCoro::Task<bool> TextInjector::requestPermissions() {
    const QVariant result = co_await call(u"requestPermissions"_s, u"requestPermissions"_s, {});
    co_return result.typeId() == QMetaType::Bool&& result.toBool();
}

QCoro::Task<> TextInjector::openAccessibilityPreferences() {
    return ignoreResult(call(u"openAccessibilityPreferences"_s, u"openAccessibilityPreferences"_s, {}));
}

QCoro::Task<> TextInjector::checkForUpdates() {
    return ignoreResult(call(u"checkForUpdates"_s, u"checkForUpdates"_s, {}));
}

QCoro::Task<> TextInjector::setAutomaticUpdateChecks(bool enabled) {
    return ignoreResult(call(u"setAutomaticUpdateChecks"_s, u"setAutomaticUpdateChecks"_s,
                             QVariantMap{{u"enabled"_s, enabled}}));
}

QCoro::Task<> TextInjector::showTransientErrorOverlay(QString message) {
    try {
        // The error style uses the message as the overlay's label.
        co_await setOverlayStyle(u"#FF3B30"_s, message);
        QCoro::Task<> shown = showBorderOverlay(false);
        // This is read after showBorderOverlay() has counted this show, so ownShow is this show's
        // own number.
        const quint64 ownShow = _overlayShows;
        co_await std::move(shown);
        // The wait is transientErrorOverlayMs, which resetForTesting() sets to 2500.
        co_await delay(transientErrorOverlayMs);
        // A dictation started meanwhile has the overlay now: its capsule stays.
        if (_overlayShows != ownShow) co_return;
        co_await hideBorderOverlay();
        // Checked again, since a show may have come during the hide.
        if (_overlayShows != ownShow) co_return;
        // The default style comes back only if no other show began meanwhile.
        co_await setOverlayStyle(std::nullopt, std::nullopt);
    } catch (const std::exception& e) {
        // Failures of the error overlay itself are only logged.
        consolePrint(u"❌ TextInjector.showTransientErrorOverlay error: %1"_s.arg(errorText(e)));
    }
}

void TextInjector::resetForTesting() {
    // Dropping the channel also drops its handler, so init() must run again to install one.
    channel().reset();
    _initialized = false;
    // Epoch zero, so the first waveform after a reset passes the throttle.
    _lastWaveformSentAt = QDateTime::fromMSecsSinceEpoch(0);
    _eventTarget.clear();
    _eventApplication = {};
    _hotkeyPressedCallback = nullptr;
    _hotkeyReleasedCallback = nullptr;
    _menuBarClickedCallback = nullptr;
    _updateAvailableCallback = nullptr;
    _noUpdateAvailableCallback = nullptr;
    _modeHotkeyPressedCallback = nullptr;
    _modeHotkeyReleasedCallback = nullptr;
    _systemWakeCallback = nullptr;
    _historyRequestedCallback = nullptr;
    _pasteLastRequestedCallback = nullptr;
    // Tests may replace the clock to drive the waveform throttle; this restores the real one.
    clock = [] { return QDateTime::currentDateTime(); };
    transientErrorOverlayMs = 2500;
}
