/*
 * Implements the host side of the bridge: AppDelegate owns the platform services, the hotkey
 * monitor, text injection, a lazily built updater and the method handler, and turns module
 * requests into overlay, status-item, login-item and permission changes. Every callback to the
 * module except the status-item click goes through sendToApp, which queues it on the event loop
 * and drops it if applicationDidFinishLaunching has not yet created the channel. Overlay state is
 * two guarded pointers, the recording capsule and the transcript preview; showStep builds them and
 * hideBorderOverlay tears both down. Hotkey presses and releases, whether from the monitor or from
 * dictationCommand, collect the focused window and transcript and report them, pasting on release
 * unless auto-inject is suppressed.
 */
#include "host/app_delegate.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "bridge/method_channel.h"
#include "host/bridge_method_handler.h"

namespace host {

namespace {
// The capsule sits this far above the bottom of the screen; the preview 12 above it.
constexpr int kPreviewOffset = RecordingIndicatorView::bottomMargin + RecordingIndicatorView::capsuleHeight;
// Vertical space between the capsule's top edge and the preview panel's bottom edge, subtracted in
// showPreviewOverlay.
constexpr int kPreviewGap = 12;

// Replies and failures from the module are discarded, so outgoing callbacks never wait on or
// report their outcome.
void noReply(const QVariant&) {}
void noFailure(const std::exception_ptr&) {}
}  // namespace

// Initialisation depends on _platform being declared before _hotkeys and _injection, because both
// are built from its keyboard, shortcuts, keys, clipboard and trust members after the move.
AppDelegate::AppDelegate(HostPlatform platform, QObject* parent)
    : QObject(parent),
      _platform(std::move(platform)),
      _hotkeys(_platform.keyboard, _platform.shortcuts, this),
      _injection(
          std::make_unique<TextInjection>(_platform.keys, _platform.clipboard, _platform.trust, this)) {
    // The injector asks for the focused window each time it needs it, so it gets the platform's
    // current answer rather than one captured at construction.
    _injection->focusedWindow = [this] { return focusedWindow(); };
}

// The overlay views are created without a parent, so they are deleted here; data() is null for a
// view already gone, and deleting null does nothing. Clearing the handler stops the channel from
// calling a lambda that captures this.
AppDelegate::~AppDelegate() {
    delete borderView.data();
    delete previewView.data();
    if (bridgeChannel) bridgeChannel->setMethodCallHandler(nullptr);
}

void AppDelegate::applicationDidFinishLaunching(bridge::BinaryMessenger* messenger) {
    // The channel must exist before any callback can go out: until then, sendToApp's queued
    // lambdas find it null and drop the call.
    bridgeChannel = std::make_unique<bridge::MethodChannel>(channelName, messenger);
    _handler = std::make_unique<BridgeMethodHandler>(*this);
    bridgeChannel->setMethodCallHandler(
        [this](const bridge::codec::MethodCall& call, const bridge::MethodResult& result) {
            // The handler is owned by this delegate, and the lambda reaches it through this.
            _handler->handle(call, result);
        });
    // Only now: every wake must find the channel in place.
    if (_platform.systemEvents) {
        // The guarded pointer turns a wake that arrives after the delegate is destroyed into a
        // no-op.
        QPointer<AppDelegate> self(this);
        _platform.systemEvents->observeWake([self] {
            if (self) self->systemDidWake();
        });
    }
}

void AppDelegate::sendToApp(const QString& method, const QVariant& arguments) {
    // Method and arguments are captured by value because the lambda runs later from the event
    // loop. The channel is checked when it runs, so a call made before launch finished is dropped,
    // not delayed, and callbackSent fires only for calls actually sent.
    QMetaObject::invokeMethod(
        this,
        [this, method, arguments] {
            if (!bridgeChannel) return;
            emit callbackSent(method, arguments);
            bridgeChannel->invokeMethod(method, arguments, noReply, noFailure);
        },
        Qt::QueuedConnection);
}

void AppDelegate::systemDidWake() {
    qDebug().noquote() << "☀️ NSWorkspace.didWakeNotification - the system woke, forwarding to the app";
    // The module hears of the wake first; the update check, if any, follows wakeUpdateCheckDelayMs
    // later (1500 ms by default).
    sendToApp(QStringLiteral("onSystemDidWake"));
    if (!automaticUpdateChecks) return;
    QTimer::singleShot(wakeUpdateCheckDelayMs, this, [this] {
        // Checked again when the timer fires, so turning automatic checks off during the delay
        // cancels this check.
        if (!automaticUpdateChecks) return;
        if (Updater* updater = updaterController()) updater->checkForUpdates();
    });
}

Updater* AppDelegate::updaterController() {
    // The updater is made on first use and only when the platform supplies a factory; a factory
    // that returns null leaves _updater empty, so the next call tries again. Callers get null when
    // there is no updater.
    if (!_updater && _platform.makeUpdater) {
        _updater = _platform.makeUpdater();
        if (_updater) {
            QPointer<AppDelegate> self(this);
            Updater::Delegate delegate;
            // The delegate callbacks hold a guarded pointer, so an updater answering after the
            // delegate is gone sends nothing.
            delegate.didFindValidUpdate = [self](QString version) {
                if (!self) return;
                QVariantMap arguments;
                arguments.insert(QStringLiteral("version"), version);
                self->sendToApp(QStringLiteral("onUpdateAvailable"), arguments);
            };
            delegate.didNotFindUpdate = [self] {
                if (self) self->sendToApp(QStringLiteral("onNoUpdateAvailable"));
            };
            _updater->setDelegate(std::move(delegate));
        }
    }
    return _updater.get();
}

// ---- overlays ----

QScreen* AppDelegate::overlayScreen() const {
    // The screen the user is working on: the one holding the focused window.
    if (_platform.focusedWindowCenter) {
        // The platform may return no point, and a point on no screen also falls through to the
        // primary screen.
        if (auto center = _platform.focusedWindowCenter()) {
            if (QScreen* screen = QGuiApplication::screenAt(*center)) return screen;
        }
    }
    // May be null when no screen exists; showStep then shows nothing.
    return QGuiApplication::primaryScreen();
}

void AppDelegate::presentOverlay(QWidget* view) {
    // A platform presenter replaces plain show and raise entirely, and receives the geometry set
    // before this call.
    if (_platform.presentOverlay) return _platform.presentOverlay(view, view->geometry());
    view->show();
    view->raise();
}

void AppDelegate::showStep() {
    // While a capsule exists a second show changes nothing here, including the preview, so callers
    // then update the existing views.
    if (borderView) return;
    QScreen* screen = overlayScreen();
    if (!screen) return;
    const QRect frame = screen->geometry();
    auto* view = new RecordingIndicatorView();
    view->setWindowFlags(view->windowFlags() | _platform.overlayWindowFlags);
    view->setScreen(screen);
    // Centred horizontally and lifted by bottomMargin from the screen's bottom edge, e.g. a screen
    // at x 0 that is 1920 wide with a 300-wide capsule puts its left edge at 810.
    view->setGeometry(frame.x() + (frame.width() - RecordingIndicatorView::baseWidth) / 2,
                      frame.y() + frame.height() - RecordingIndicatorView::bottomMargin -
                          RecordingIndicatorView::capsuleHeight,
                      RecordingIndicatorView::baseWidth, RecordingIndicatorView::capsuleHeight);
    // The pending style is applied so a capsule created after setOverlayStyle still shows it.
    view->setAccent(pendingAccentColor, pendingAccentLabel);
    presentOverlay(view);
    // The pointer is set before the animation starts and before the preview is built, which
    // hideBorderOverlay and updateTranscriptPreview rely on.
    borderView = view;
    view->startAnimation();
    // Hold mode shows the preview together with the capsule; toggle mode waits until
    // updateTranscriptPreview has text.
    if (_hotkeys.isHoldMode) showPreviewOverlay(screen, kPreviewOffset);
}

void AppDelegate::showPreviewOverlay(QScreen* screen, int offset) {
    const QRect frame = screen->geometry();
    auto* view = new TranscriptPreviewView();
    view->setWindowFlags(view->windowFlags() | _platform.overlayWindowFlags);
    view->setScreen(screen);
    // The panel's bottom sits kPreviewOffset plus kPreviewGap above the screen's bottom, i.e. 12
    // above the capsule's top, with its own height stacked above that.
    view->setGeometry(frame.x() + (frame.width() - TranscriptPreviewView::panelWidth) / 2,
                      frame.y() + frame.height() - offset - kPreviewGap - TranscriptPreviewView::panelHeight,
                      TranscriptPreviewView::panelWidth, TranscriptPreviewView::panelHeight);
    view->setFontSize(overlayFontSize);
    view->setAccent(pendingAccentColor);
    presentOverlay(view);
    // A preview left over from an earlier show goes first.
    delete previewView.data();
    previewView = view;
}

void AppDelegate::showBorderOverlay(bool isConnecting) {
    showStep();
    // A new dictation's overlay is the app's to hide again.
    noTimeNoticeShowing = false;
    // An overlay still showing the previous dictation's processing state now belongs to a new one.
    if (borderView && borderView->isProcessing) borderView->setProcessing(false, std::nullopt);
    if (previewView && previewView->isProcessing) previewView->setProcessing(false, std::nullopt);
    if (borderView) borderView->setConnecting(isConnecting);
    if (previewView) previewView->setConnecting(isConnecting);
}

void AppDelegate::hideBorderOverlayForApp() {
    if (noTimeNoticeShowing) return;
    hideBorderOverlay();
}

void AppDelegate::hideBorderOverlay() {
    // Views are hidden at once and deleted later on the event loop; nulling the pointers lets
    // showStep build fresh views right away.
    if (borderView) {
        borderView->stopAnimation();
        borderView->hide();
        borderView->deleteLater();
        borderView = nullptr;
    }
    if (previewView) {
        previewView->hide();
        previewView->deleteLater();
        previewView = nullptr;
    }
}

void AppDelegate::setIndicatorConnected() {
    if (borderView) borderView->setConnecting(false);
    if (previewView) previewView->setConnecting(false);
}

void AppDelegate::updateWaveform(double amplitude) {
    if (borderView) borderView->updateAmplitude(amplitude);
}

void AppDelegate::updateTranscriptPreview(const QString& text) {
    // Toggle mode types only final words; their interim tail shows above the
    // capsule while there is one.
    if (!_hotkeys.isHoldMode && borderView) {
        // In toggle mode, empty text removes the preview so no blank panel sits above the capsule;
        // hold mode keeps its preview and just gets the empty text.
        if (text.isEmpty()) {
            if (previewView) {
                previewView->hide();
                previewView->deleteLater();
                previewView = nullptr;
            }
            return;
        }
        if (!previewView) {
            // The preview follows the capsule's screen so both stay together, falling back to
            // overlayScreen when the capsule reports none, and copies the capsule's connecting
            // state.
            QScreen* screen = borderView->screen();
            if (!screen) screen = overlayScreen();
            if (screen) {
                showPreviewOverlay(screen, kPreviewOffset);
                previewView->setConnecting(borderView->isConnecting);
            }
        }
    }
    // Reached in both modes; with no preview the text is dropped.
    if (previewView) previewView->setText(text);
}

void AppDelegate::setOverlayStyle(const std::optional<QString>& colorHex,
                                  const std::optional<QString>& label) {
    // Kept as pending so overlays built later get the same style. An empty label is stored as
    // none, which makes enterProcessingState use its default label.
    pendingAccentColor = colorFromHex(colorHex);
    pendingAccentLabel = (label && !label->isEmpty()) ? label : std::nullopt;
    if (borderView) borderView->setAccent(pendingAccentColor, pendingAccentLabel);
    if (previewView) previewView->setAccent(pendingAccentColor);
    qDebug().noquote() << QStringLiteral("🎨 Overlay style set: color=%1, label=%2")
                              .arg(colorHex.value_or(QStringLiteral("nil")),
                                   label.value_or(QStringLiteral("nil")));
}

void AppDelegate::setRemainingTime(const std::optional<QString>& text) {
    // Only the capsule shows remaining time, and with no capsule the value is not kept.
    if (borderView) borderView->setRemainingTime(text);
}

void AppDelegate::showNoTimeOverlay() {
    showStep();
    if (borderView) borderView->showNoTime();
    // While set, hideBorderOverlayForApp ignores the app's hide requests until the timer below
    // clears it.
    noTimeNoticeShowing = true;
    // Never cancelled: it hides whatever overlay is up by then.
    QTimer::singleShot(noTimeHideDelayMs, this, [this] {
        noTimeNoticeShowing = false;
        hideBorderOverlay();
    });
}

void AppDelegate::setOverlayFontSize(double size) {
    // Stored for previews created later, as well as applied to the current one.
    overlayFontSize = size;
    if (previewView) previewView->setFontSize(size);
}

void AppDelegate::setHotkeyMode(bool holdMode) {
    // Read by showStep, updateTranscriptPreview and dictationCommand; an overlay already up is not
    // rebuilt.
    _hotkeys.isHoldMode = holdMode;
    qDebug().noquote() << QStringLiteral("🎹 Hotkey mode set to: %1")
                              .arg(holdMode ? QStringLiteral("Hold") : QStringLiteral("Toggle"));
}

void AppDelegate::setSuppressAutoInject(bool suppress) {
    suppressAutoInjectOnRelease = suppress;
    qDebug().noquote() << QStringLiteral("🎹 Auto-inject suppression: %1")
                              .arg(suppress ? QStringLiteral("true") : QStringLiteral("false"));
}

// ---- menu bar, login item, permissions, updates ----

void AppDelegate::enableMenuBarMode() {
    StatusItem* item = _platform.statusItem;
    // Does nothing without a status item or while it is shown, so the click and menu handlers are
    // installed once per show.
    if (!item || item->isShown()) return;
    QPointer<AppDelegate> self(this);
    item->show([self](StatusItem::Click click) {
        if (!self) return;
        // Sent at once, from inside the click.
        if (self->bridgeChannel) {
            emit self->callbackSent(QStringLiteral("onMenuBarClicked"), {});
            self->bridgeChannel->invokeMethod(QStringLiteral("onMenuBarClicked"), {}, noReply, noFailure);
        }
        // An alternate click brings the main window forward in addition to notifying the module.
        if (click == StatusItem::Click::Alternate && self->mainWindow) {
            self->mainWindow->show();
            self->mainWindow->raise();
            self->mainWindow->activateWindow();
        }
    });
    item->setMenuHandler([self](StatusItem::MenuEntry entry) {
        if (!self) return;
        switch (entry) {
            case StatusItem::MenuEntry::Open:
            case StatusItem::MenuEntry::History:
                if (self->mainWindow) {
                    self->mainWindow->show();
                    self->mainWindow->raise();
                    self->mainWindow->activateWindow();
                }
                // History also asks the module to show it, after the window is brought forward.
                if (entry == StatusItem::MenuEntry::History)
                    self->sendToApp(QStringLiteral("onHistoryRequested"));
                break;
            case StatusItem::MenuEntry::PasteLast:
                // Into whatever has the focus once the menu is gone.
                self->sendToApp(QStringLiteral("onPasteLastRequested"));
                break;
            case StatusItem::MenuEntry::Quit:
                QCoreApplication::quit();
                break;
        }
    });
    qDebug().noquote() << "✅ Menu bar mode enabled";
}

void AppDelegate::disableMenuBarMode() {
    if (_platform.statusItem && _platform.statusItem->isShown()) _platform.statusItem->hide();
    qDebug().noquote() << "✅ Menu bar mode disabled";
}

void AppDelegate::setMenuBarRecording(bool isRecording) {
    if (_platform.statusItem && _platform.statusItem->isShown())
        _platform.statusItem->setRecording(isRecording);
}

bool AppDelegate::isLaunchAtStartupEnabled() {
    // False when the platform has no login-item service.
    return _platform.loginItem && _platform.loginItem->isEnabled();
}

void AppDelegate::enableLaunchAtStartup() {
    if (!_platform.loginItem) return;
    // enable returns an error message on failure and nothing on success, so only failures are
    // logged as warnings.
    if (auto error = _platform.loginItem->enable()) {
        qWarning().noquote() << QStringLiteral("❌ Failed to add to login items: %1").arg(*error);
    } else {
        qDebug().noquote() << "✅ Added to login items";
    }
}

void AppDelegate::disableLaunchAtStartup() {
    if (!_platform.loginItem) return;
    if (auto error = _platform.loginItem->disable()) {
        qWarning().noquote() << QStringLiteral("❌ Failed to remove from login items: %1").arg(*error);
    } else {
        qDebug().noquote() << "✅ Removed from login items";
    }
}

bool AppDelegate::hasPermissions() {
    // Without a trust service, permissions count as missing.
    return _platform.trust && _platform.trust->isTrusted(false);
}

bool AppDelegate::requestPermissions() {
    if (!_platform.trust) return false;
    bool trusted = _platform.trust->isTrusted(true);
    // Settings open only when the check still reports untrusted; the result returned is that
    // check's answer.
    if (!trusted) _platform.trust->openSettings();
    return trusted;
}

void AppDelegate::openAccessibilityPreferences() {
    if (_platform.trust) _platform.trust->openSettings();
}

void AppDelegate::checkForUpdates() {
    if (Updater* updater = updaterController()) {
        updater->checkForUpdates();
    } else {
        qWarning().noquote() << "⚠️ Update check: no updater on this platform";
    }
}

// ---- hotkey actions ----

QString AppDelegate::currentTranscript() const {
    // The transcript is whatever the preview holds; with no preview it is empty, so a release then
    // pastes nothing.
    return previewView ? previewView->text : QString();
}

void AppDelegate::enterProcessingState() {
    // A label from setOverlayStyle replaces the default "Processing".
    const QString label = pendingAccentLabel.value_or(QStringLiteral("Processing"));
    if (borderView) borderView->setProcessing(true, label);
    if (previewView) previewView->setProcessing(true, label);
}

QString AppDelegate::focusedWindow() const {
    return _platform.focusedWindow ? _platform.focusedWindow() : QString();
}

QVariantMap AppDelegate::focusedApplicationArguments() const {
    FocusedApplication application;
    // Without the platform hook the struct stays default-constructed, so both keys are still
    // present, just empty.
    if (_platform.focusedApplication) application = _platform.focusedApplication();
    QVariantMap arguments;
    arguments.insert(QStringLiteral("windowClass"), application.windowClass);
    arguments.insert(QStringLiteral("windowTitle"), application.title);
    return arguments;
}

void AppDelegate::dictationCommand(const QString& command) {
    // The capsule is up from the start of a dictation to its end.
    const bool dictating = borderView || _commandHolding;
    const bool start =
        command == QStringLiteral("start") || (command == QStringLiteral("toggle") && !dictating);
    const bool stop = command == QStringLiteral("stop") || (command == QStringLiteral("toggle") && dictating);
    // Worked case in hold mode: a first "toggle" with nothing up starts, marks _commandHolding and
    // presses; the next "toggle" finds it set and releases. A "start" while dictating falls
    // through and returns below.
    if (start && !dictating) {
        if (_hotkeys.isHoldMode) _commandHolding = true;
        return hotkeyPressed();
    }
    if (!stop || !dictating) return;
    if (_hotkeys.isHoldMode) {
        if (!_commandHolding) return;  // held by the user's own hotkey: theirs to release
        _commandHolding = false;
        return hotkeyReleased();
    }
    // In toggle mode a second press ends the dictation, as the hotkey does.
    hotkeyPressed();
}

void AppDelegate::hotkeyPressed() {
    // The application at the press decides the dictation's profile.
    QVariantMap arguments = focusedApplicationArguments();
    arguments.insert(QStringLiteral("target"), focusedWindow());
    sendToApp(QStringLiteral("onHotkeyPressed"), arguments);
}

void AppDelegate::hotkeyReleased() {
    // On both release paths the injector hears of the release before the transcript and focus are
    // read.
    _injection->noteHotkeyReleased();
    const QString transcript = currentTranscript();
    // Where the text was meant to go: a paste after the focus moved does not land elsewhere.
    const QString target = focusedWindow();
    if (!suppressAutoInjectOnRelease) {
        // The overlay is hidden before the paste is started.
        hideBorderOverlay();
        if (!transcript.isEmpty()) _injection->pasteText(transcript, restoreClipboard, target);
    } else {
        qDebug().noquote() << "🎹 Release: suppressing auto-inject + keeping overlay (mode-bound dictation)";
        // With suppression the overlay stays and shows the processing state instead of pasting.
        enterProcessingState();
    }
    QVariantMap arguments;
    arguments.insert(QStringLiteral("transcript"), transcript);
    arguments.insert(QStringLiteral("target"), target);
    // The module is told on every release, with the transcript and target, whether or not a paste
    // was started.
    sendToApp(QStringLiteral("onHotkeyReleased"), arguments);
}

void AppDelegate::modeHotkeyPressed(const QString& modeId) {
    QVariantMap arguments = focusedApplicationArguments();
    arguments.insert(QStringLiteral("modeId"), modeId);
    arguments.insert(QStringLiteral("target"), focusedWindow());
    sendToApp(QStringLiteral("onModeHotkeyPressed"), arguments);
}

void AppDelegate::modeHotkeyReleased(const QString& modeId) {
    _injection->noteHotkeyReleased();
    const QString transcript = currentTranscript();
    const QString target = focusedWindow();
    // A mode release never pastes or hides the overlay; with suppression off the overlay is left
    // as it is.
    if (suppressAutoInjectOnRelease) {
        qDebug().noquote()
            << QStringLiteral("🎹 Mode release: keeping overlay + processing state (mode=%1)").arg(modeId);
        enterProcessingState();
    }
    QVariantMap arguments;
    arguments.insert(QStringLiteral("modeId"), modeId);
    arguments.insert(QStringLiteral("transcript"), transcript);
    arguments.insert(QStringLiteral("target"), target);
    sendToApp(QStringLiteral("onModeHotkeyReleased"), arguments);
}

}  // namespace host
