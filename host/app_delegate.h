#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <memory>
#include <optional>

#include "host/hotkey_monitor.h"
#include "host/platform/host_platform.h"
#include "host/recording_overlay.h"
#include "host/text_typing.h"
#include "host/transcript_preview_overlay.h"

class QScreen;

namespace bridge {
class BinaryMessenger;
class MethodChannel;
}  // namespace bridge

namespace host {

class BridgeMethodHandler;

// Keeps all host state and carries out every native operation the application
// module asks for over the bridge channel.
class AppDelegate : public QObject, public HotkeyActions {
    Q_OBJECT
public:
    static inline const QString channelName = QStringLiteral("com.orvanta.quillon/text_injector");

    explicit AppDelegate(HostPlatform platform, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Opens the bridge channel on the host's end of the messenger, installs the
    // method handler and starts observing system wake.
    void applicationDidFinishLaunching(bridge::BinaryMessenger* messenger);

    // The one way to call the module: scheduled on the event loop, no reply awaited.
    void sendToApp(const QString& method, const QVariant& arguments = {});
    void systemDidWake();
    Updater* updaterController();

    // Overlays.
    void showBorderOverlay(bool isConnecting);
    void hideBorderOverlay();
    // The app's hide request: it waits while the no-time notice is up, which
    // the app can show just before a finished dictation hides its overlay.
    void hideBorderOverlayForApp();
    void setIndicatorConnected();
    void updateWaveform(double amplitude);
    void updateTranscriptPreview(const QString& text);
    void setOverlayStyle(const std::optional<QString>& colorHex, const std::optional<QString>& label);
    void setRemainingTime(const std::optional<QString>& text);
    void showNoTimeOverlay();
    void setOverlayFontSize(double size);

    // Flags.
    void setHotkeyMode(bool holdMode);
    void setSuppressAutoInject(bool suppress);

    // Menu bar, login item, permissions, updates.
    void enableMenuBarMode();
    void disableMenuBarMode();
    void setMenuBarRecording(bool isRecording);
    bool isLaunchAtStartupEnabled();
    void enableLaunchAtStartup();
    void disableLaunchAtStartup();
    bool hasPermissions();
    bool requestPermissions();
    void openAccessibilityPreferences();
    void checkForUpdates();

    // HotkeyActions
    void hotkeyPressed() override;
    void hotkeyReleased() override;
    void modeHotkeyPressed(const QString& modeId) override;
    void modeHotkeyReleased(const QString& modeId) override;

    // A command from another launch (`quillon --toggle`, bound as a desktop
    // shortcut where no hotkey can be seen): "toggle", "start" or "stop", acting
    // like the main hotkey. In hold mode a toggle presses, the next one releases.
    void dictationCommand(const QString& command);

    // "windowClass" (list) and "windowTitle" of the focused window's application,
    // empty where the platform cannot tell.
    QVariantMap focusedApplicationArguments() const;

    HotkeyMonitor& hotkeys() { return _hotkeys; }
    TextInjection& injection() { return *_injection; }
    const HostPlatform& platform() const { return _platform; }

    // The main window an alternate click on the status item brings forward.
    QPointer<QWidget> mainWindow;

    std::unique_ptr<bridge::MethodChannel> bridgeChannel;
    bool suppressAutoInjectOnRelease = false;
    // Give the user's previous clipboard back after a paste (a user preference).
    bool restoreClipboard = false;
    QPointer<RecordingIndicatorView> borderView;
    QPointer<TranscriptPreviewView> previewView;
    std::optional<QColor> pendingAccentColor;
    std::optional<QString> pendingAccentLabel;
    double overlayFontSize = 15.0;

    int wakeUpdateCheckDelayMs = 1500;
    // Whether a wake looks for updates; the app says so (off until it does, so
    // nothing is fetched for a user who chose the local service only).
    bool automaticUpdateChecks = false;
    int noTimeHideDelayMs = 2500;
    bool noTimeNoticeShowing = false;

signals:
    // Emitted as each callback goes out to the module (tests and logs watch it).
    void callbackSent(const QString& method, const QVariant& arguments);

private:
    void showStep();
    void presentOverlay(QWidget* view);
    QScreen* overlayScreen() const;
    void showPreviewOverlay(QScreen* screen, int offset);
    QString currentTranscript() const;
    QString focusedWindow() const;
    void enterProcessingState();

    HostPlatform _platform;
    HotkeyMonitor _hotkeys;
    // A hold-mode dictation started by a command, waiting for the command that ends it.
    bool _commandHolding = false;
    std::unique_ptr<TextInjection> _injection;
    std::unique_ptr<Updater> _updater;
    std::unique_ptr<BridgeMethodHandler> _handler;
};

}  // namespace host
