#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

namespace bridge {
class BinaryMessenger;
class MethodChannel;
}  // namespace bridge

// What became of a paste.
enum class PasteOutcome {
    // The paste keystroke went out.
    pasted,
    // The window the text was meant for lost the focus: the text waits on the clipboard.
    focusChanged,
    // The clipboard could not be taken: nothing was pasted.
    clipboardFailed,
};

// The application module's side of the bridge channel: static operations that
// each send one call to the host, and static slots for the host's events.
// Nothing here throws to its caller; failures are printed on the console.
class TextInjector {
public:
    static inline const QString channelName = QStringLiteral("com.orvanta.quillon/text_injector");

    using Callback = std::function<void()>;
    using VersionCallback = std::function<void(std::optional<QString> version)>;
    using ModeCallback = std::function<void(QString modeId)>;

    // Chooses the messenger the channel runs over (the entry point passes the host's).
    static void attachMessenger(bridge::BinaryMessenger* messenger);
    static void init();
    static void setHotkeyCallback(Callback callback);

    // Outgoing calls; each completes when the host has answered.
    static QCoro::Task<> injectText(QString text);
    // Typed only while `target` (a window named by a hotkey event) still has the focus;
    // false when it lost it: the host then leaves the text on the clipboard.
    static QCoro::Task<bool> injectTextInto(QString text, QString target);
    static QCoro::Task<> injectIncremental(QString oldText, QString newText);
    // Return, once; with a target, only while that window still has the focus.
    // True when it was pressed.
    static QCoro::Task<bool> injectEnter(QString target = {});
    // Through the clipboard, as a whole; answered once the paste shortcut is out. With
    // restoreClipboard the host gives the previous clipboard back once the text is fetched.
    // With a target (the window focused at the release) the host pastes only while that
    // window still has the focus. An answer the module does not know counts as pasted.
    // `chord` names the paste shortcut ("ctrl+v", "ctrl+shift+v", "shift+insert");
    // empty: the host's own rule for the focused window.
    static QCoro::Task<PasteOutcome> pasteText(QString text, bool restoreClipboard = false,
                                               QString target = {}, QString chord = {});
    // The application of the window that has the focus now (empty where the host cannot tell).
    struct FocusedApplication {
        QStringList windowClass;
        QString title;
    };
    static QCoro::Task<FocusedApplication> focusedApplication();
    // On the clipboard only, no keystroke; false when the clipboard could not be taken.
    static QCoro::Task<bool> copyText(QString text);
    // The same choice for pastes the host starts itself.
    static QCoro::Task<> setClipboardRestore(bool enabled);
    static QCoro::Task<> updateTranscriptPreview(QString text);
    static QCoro::Task<> setHotkey(QStringList modifiers, std::optional<QString> key);
    static QCoro::Task<> setHotkeyMode(bool holdMode);
    static QCoro::Task<> enableHotkeyMonitor();
    static QCoro::Task<> disableHotkeyMonitor();
    static QCoro::Task<> registerModeHotkey(QString modeId, QStringList modifiers,
                                            std::optional<QString> key);
    static QCoro::Task<> clearModeHotkeys();
    static QCoro::Task<> setSuppressAutoInject(bool suppress);
    static QCoro::Task<> setOverlayStyle(std::optional<QString> colorHex, std::optional<QString> label);
    static QCoro::Task<> showBorderOverlay(bool isConnecting);
    static QCoro::Task<> hideBorderOverlay();
    static QCoro::Task<> setIndicatorConnected();
    static QCoro::Task<> updateWaveform(double amplitude);
    static QCoro::Task<> setRemainingTime(std::optional<QString> text);
    static QCoro::Task<> showNoTimeOverlay();
    static QCoro::Task<> setMenuBarRecording(bool isRecording);
    static QCoro::Task<> enableMenuBarMode();
    static QCoro::Task<> disableMenuBarMode();
    static QCoro::Task<> enableLaunchAtStartup();
    static QCoro::Task<> disableLaunchAtStartup();
    static QCoro::Task<> setOverlayFontSize(double size);
    static QCoro::Task<bool> hasPermissions();
    // What the desktop session keeps from working (e.g. a Wayland session), as a
    // sentence for the user; empty when nothing is limited or the host cannot say.
    static QCoro::Task<QString> sessionLimitations();
    // The desktop add-on the hotkeys need and setup offers (GNOME's shell extension):
    // whether it is missing, and switching it on (what happened, for the user).
    static QCoro::Task<bool> desktopExtensionNeeded();
    static QCoro::Task<QString> enableDesktopExtension();
    static QCoro::Task<bool> requestPermissions();
    static QCoro::Task<> openAccessibilityPreferences();
    static QCoro::Task<> checkForUpdates();
    // Whether the host looks for updates by itself (after a wake).
    static QCoro::Task<> setAutomaticUpdateChecks(bool enabled);

    // Red overlay with a message for 2.5 s, then the default style again, unless
    // the overlay was shown again meanwhile (a newer dictation owns it then).
    static QCoro::Task<> showTransientErrorOverlay(QString message);

    // The window that had the focus at the host event being handled ("target"
    // of a hotkey press or release); empty when the host did not say.
    static QString eventTarget() { return _eventTarget; }
    // The application of that window (WM_CLASS parts and title), where the host tells.
    static FocusedApplication eventApplication() { return _eventApplication; }

    // Slots for the host's events (the hotkey-pressed one is set through setHotkeyCallback).
    static inline Callback _hotkeyReleasedCallback;
    static inline Callback _menuBarClickedCallback;
    static inline VersionCallback _updateAvailableCallback;
    static inline Callback _noUpdateAvailableCallback;
    static inline ModeCallback _modeHotkeyPressedCallback;
    static inline ModeCallback _modeHotkeyReleasedCallback;
    static inline Callback _systemWakeCallback;
    // From the tray menu: the history screen, and the last dictation pasted again.
    static inline Callback _historyRequestedCallback;
    static inline Callback _pasteLastRequestedCallback;

    // Clock used by the level-meter throttle; tests replace it.
    static inline std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // How long the transient error overlay stays up.
    static inline int transientErrorOverlayMs = 2500;

    // Forgets every slot, the channel and the throttle state.
    static void resetForTesting();

private:
    static QCoro::Task<QVariant> call(QString operation, QString method, QVariant arguments);
    static void installHandler();
    // True when the method is one of the host's events (answered with true).
    static bool handleIncoming(const QString& method, const QVariant& arguments);

    static inline bool _initialized = false;
    static inline QString _eventTarget;
    static inline FocusedApplication _eventApplication;
    // Overlay shows sent so far: a delayed hide checks nobody showed it since.
    static inline quint64 _overlayShows = 0;
    static inline QDateTime _lastWaveformSentAt = QDateTime::fromMSecsSinceEpoch(0);
    static inline Callback _hotkeyPressedCallback;
};
