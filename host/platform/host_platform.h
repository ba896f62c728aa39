#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

// Everything the host needs from the operating system, behind small interfaces.
// The host logic (hotkeys, typing rules, bridge handler, overlays) stays portable;
// each platform supplies one backend.
class QWidget;

namespace host {

// Modifier flags, with the same values on every platform so the hotkey logic and
// its log lines do not depend on the backend.
using ModifierSet = quint32;
namespace modifier {
constexpr ModifierSet shift = 0x20000;
constexpr ModifierSet control = 0x40000;
constexpr ModifierSet option = 0x80000;
constexpr ModifierSet command = 0x100000;
constexpr ModifierSet function = 0x800000;
// Only these five take part in any comparison.
constexpr ModifierSet mask = 0x9E0000;
}  // namespace modifier

// A key code in the host's portable numbering (the ANSI virtual key codes of the
// hotkey key-name table). Backends translate their native keys into it.
using KeyCode = quint16;

struct KeyEvent {
    enum class Type { FlagsChanged, KeyDown, KeyUp };
    Type type = Type::FlagsChanged;
    ModifierSet modifiers = 0;
    // None for keys outside the table (they match no hotkey).
    std::optional<KeyCode> keyCode;
    bool isRepeat = false;
};

// A modifier set with one ordinary key: a hotkey the focused application must not see.
struct KeyChord {
    ModifierSet modifiers = 0;
    KeyCode keyCode = 0;
    bool operator==(const KeyChord& other) const = default;
};

// Global keyboard observation: every key of every application. Only the chords
// handed to consumeChords are kept from the focused application.
class KeyboardMonitor {
public:
    using Handler = std::function<void(const KeyEvent&)>;
    virtual ~KeyboardMonitor() = default;
    // Returns false (after logging why) when monitoring cannot start.
    virtual bool start(Handler handler) = 0;
    // Also gives every consumed chord back.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The modifiers this platform can observe at all.
    virtual ModifierSet supportedModifiers() const = 0;
    // The chords that are ours while monitoring runs (they are still reported to
    // the handler); replaces the previous set.
    virtual void consumeChords(const QList<KeyChord>& chords) = 0;
};

// One hotkey as a desktop binds it: a modifier set with an optional ordinary key.
struct Shortcut {
    QString id;
    ModifierSet modifiers = 0;
    std::optional<KeyCode> keyCode;
    bool operator==(const Shortcut& other) const = default;
};

// Global shortcuts bound through the desktop (a compositor's IPC, a portal):
// never raw keys, only press and release of what was bound. The hold/toggle rules
// stay with the caller.
class ShortcutMonitor {
public:
    struct Handlers {
        std::function<void(const QString& id)> pressed;
        std::function<void(const QString& id)> released;
        // Binding is asynchronous; a shortcut can be refused (taken, unsupported)
        // or dropped later by the desktop. `problem` is empty when it is bound.
        std::function<void(const QString& id, const QString& problem)> bindResult;
    };
    virtual ~ShortcutMonitor() = default;
    // Returns false (after logging why) when the desktop cannot be reached.
    virtual bool start(Handlers handlers) = 0;
    // Also unbinds everything.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual ModifierSet supportedModifiers() const = 0;
    // Replaces the bound set (while running; kept for the next start otherwise).
    virtual void bind(const QList<Shortcut>& shortcuts) = 0;
};

// The keys that paste. Automatic is the platform's own rule (on X11: Shift+Insert
// in a terminal, Ctrl+V elsewhere), for pastes no dictation profile chose.
enum class PasteChord { automatic, controlV, controlShiftV, shiftInsert };

// The application a window belongs to, as far as the desktop tells: X11's
// WM_CLASS (instance and class name) and the window's title.
struct FocusedApplication {
    QStringList windowClass;
    QString title;
};

// One step of a typed text: a user-perceived character, or a line break (Return).
struct TypingStep {
    bool isReturn = false;
    QString text;
    bool operator==(const TypingStep& other) const = default;
};

// Synthetic keystrokes into whatever window has focus. Each call is one job; jobs
// go out in call order, wherever the backend sends them from (X11: a worker thread
// with its own display connection, so a long text never blocks the caller), and
// `done` runs on the caller's thread once the job's keystrokes are out.
//
// Modifier keys the user holds are never lifted by us: a job waits for them (the
// caller before it starts, the backend between keys while it types).
class KeySender {
public:
    // Whether the job's keystrokes went out (false: the backend could not type,
    // e.g. the compositor refused a virtual keyboard).
    using Done = std::function<void(bool typed)>;
    // Whether the keystroke went out: false when the focus was no longer on the
    // target window.
    using Sent = std::function<void(bool sent)>;
    virtual ~KeySender() = default;
    virtual void type(const QList<TypingStep>& steps, Done done) = 0;
    // One Return, unless a non-empty target no longer has the focus just before it.
    virtual void pressReturn(const QString& target, Sent done) = 0;
    // The paste shortcut `chord` (automatic: the platform's rule for the focused
    // window), with the same focus check as pressReturn. beforeKeystroke runs (on
    // the backend's thread) right before the keys go out.
    virtual void pressPaste(const QString& target, PasteChord chord, std::function<void()> beforeKeystroke,
                            Sent done) = 0;
    // Modifier keys physically held right now; keystrokes wait for them to go up.
    // Backends that cannot see them report none.
    virtual ModifierSet heldModifiers() = 0;
};

class Clipboard {
public:
    // owned: the clipboard is ours with the text (false: it could not be taken).
    using Ready = std::function<void(bool owned)>;
    virtual ~Clipboard() = default;
    // Replaces the clipboard's contents with dictated text, marked so clipboard
    // managers keep it out of their history; we stay its owner. With
    // restorePrevious, what the clipboard held before (every format) comes back
    // once an application has fetched the text after expectPaste(), or after a
    // while if nobody does. `ready` runs on the caller's thread once the text can
    // be pasted.
    virtual void setText(const QString& text, bool restorePrevious, Ready ready) = 0;
    // The paste shortcut goes out now: the next fetch of the text is the paste.
    // Callable from any thread.
    virtual void expectPaste() = 0;
    virtual QString text() const = 0;
};

class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isTrusted(bool prompt) = 0;
    virtual void openSettings() = 0;
};

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() = 0;
    // Empty on success, else the failure's description.
    virtual std::optional<QString> enable() = 0;
    virtual std::optional<QString> disable() = 0;
};

class StatusItem {
public:
    enum class Click { Plain, Alternate };
    using ClickHandler = std::function<void(Click)>;
    virtual ~StatusItem() = default;
    virtual void show(ClickHandler onClick) = 0;
    virtual void hide() = 0;
    virtual bool isShown() const = 0;
    virtual void setRecording(bool recording) = 0;

    // The item's menu, where the desktop shows one; what each entry does is the handler's.
    enum class MenuEntry { Open, History, PasteLast, Quit };
    using MenuHandler = std::function<void(MenuEntry)>;
    virtual void setMenuHandler(MenuHandler onEntry) { Q_UNUSED(onEntry); }
};

class SystemEvents {
public:
    virtual ~SystemEvents() = default;
    virtual void observeWake(std::function<void()> onWake) = 0;
};

class Updater {
public:
    struct Delegate {
        std::function<void(QString version)> didFindValidUpdate;
        std::function<void()> didNotFindUpdate;
    };
    virtual ~Updater() = default;
    virtual void setDelegate(Delegate delegate) = 0;
    virtual void checkForUpdates() = 0;
};

// The set of backends one host runs with. Not owned.
struct HostPlatform {
    // Hotkeys come either from raw key observation or from shortcuts the desktop
    // binds; the raw monitor wins when both are set.
    KeyboardMonitor* keyboard = nullptr;
    ShortcutMonitor* shortcuts = nullptr;
    KeySender* keys = nullptr;
    Clipboard* clipboard = nullptr;
    AccessibilityTrust* trust = nullptr;
    LoginItem* loginItem = nullptr;
    StatusItem* statusItem = nullptr;
    SystemEvents* systemEvents = nullptr;
    // Called on first use; the host keeps the updater for the rest of the run.
    std::function<std::unique_ptr<Updater>()> makeUpdater;
    // Where the focused window is (its centre, in desktop coordinates): overlays
    // go on that screen. None (or unset, as on Wayland, where clients cannot know
    // it): the primary screen.
    std::function<std::optional<QPoint>()> focusedWindowCenter;
    // The window the keyboard focus is in (X11: its top-level window's id in
    // decimal); empty when unknown. Pastes and Returns go only there.
    std::function<QString()> focusedWindow;
    // The application of the focused window. Unset where clients cannot know it
    // (Wayland: the compositor does not tell other clients which app has the focus).
    std::function<FocusedApplication()> focusedApplication;
    // Window flags the platform's window manager needs for overlays that neither
    // take the focus nor catch clicks.
    Qt::WindowFlags overlayWindowFlags;
    // Where the compositor would give an ordinary window the focus, the backend
    // shows the overlay itself (painted into a surface of its own) and keeps it
    // in step with the widget until the widget is gone. Unset: the widget is
    // shown as a window with overlayWindowFlags.
    std::function<void(QWidget* view, QRect geometry)> presentOverlay;
    // What does not work in this desktop session (e.g. under Wayland), for the
    // log and the home screen's status; empty when everything does.
    QString sessionLimitations;
    // An add-on of ours the desktop needs for the hotkeys, which setup offers to
    // switch on with one click (GNOME: the shell extension). Unset where there is
    // none. needed: it is not running; enable: installs and turns it on, and
    // returns what happened and what is left for the user.
    std::function<bool()> desktopExtensionNeeded;
    std::function<QString()> enableDesktopExtension;
    // What stopped working once running (e.g. the desktop refused the hotkeys),
    // added to sessionLimitations when it is asked for; unset: nothing can.
    std::function<QString()> runningLimitations;
};

}  // namespace host
