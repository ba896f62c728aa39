#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "host/platform/host_platform.h"

namespace host {

// An in-memory platform for tests of the host logic. Besides the backend
// interfaces it offers the test side: press and release keys, read what was typed,
// pasted or shown, set the trust and make the login item fail.
class FakePlatform : public KeyboardMonitor,
                     public KeySender,
                     public Clipboard,
                     public AccessibilityTrust,
                     public LoginItem,
                     public StatusItem,
                     public SystemEvents,
                     public Updater {
public:
    HostPlatform platform();

    // ---- test side ----
    // Modifier keys go down or up: the event carries the whole new modifier set.
    void setModifiers(ModifierSet flags);
    void keyDown(KeyCode code, ModifierSet flags, bool isRepeat = false);
    void keyUp(KeyCode code, ModifierSet flags);
    void wake();
    void clickStatusItem(StatusItem::Click click);

    // What went out, in order: typed characters as they are, a Return as "⏎",
    // the paste shortcut as "⌘V". A keystroke sent while a modifier was held
    // (which would have been a shortcut) shows as "!" before it.
    QStringList keystrokes;
    QList<QList<TypingStep>> typedBatches;
    QString clipboardText;
    // Whether the last text asked for the previous contents to come back, and how
    // many pastes were announced.
    bool clipboardRestore = false;
    int pastesExpected = 0;
    // What the focused window's application is said to be.
    FocusedApplication focusedApplication;
    // The chord of each paste keystroke, in order.
    QList<PasteChord> pasteChords;
    bool trusted = true;
    // What the platform reports the desktop session keeps from working.
    QString sessionLimitations;
    int trustPrompts = 0;
    int settingsOpened = 0;
    bool loginItemEnabled = false;
    std::optional<QString> loginItemFailure;
    bool statusShown = false;
    bool statusRecording = false;
    int updateChecks = 0;
    ModifierSet supported = modifier::mask;
    // Modifier keys down now, as the server would report them (setModifiers keeps it).
    ModifierSet held = 0;
    // The window with the focus, as the platform reports it.
    QString focus;
    // The backend cannot type (no virtual keyboard): every typing job reports failure.
    bool typingFails = false;
    // The clipboard cannot be taken (someone else keeps it).
    bool clipboardTakeFails = false;
    // Chords the monitor keeps from the focused application now.
    QList<KeyChord> consumed;
    bool monitorCanStart = true;
    int monitorStarts = 0;
    QString typedText() const;

    // Lets a test answer an update check.
    Updater::Delegate updaterDelegate;
    int updatersCreated = 0;

    // ---- KeyboardMonitor ----
    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return static_cast<bool>(_handler); }
    ModifierSet supportedModifiers() const override { return supported; }
    void consumeChords(const QList<KeyChord>& chords) override { consumed = chords; }
    // ---- KeySender ----
    void type(const QList<TypingStep>& steps, Done done) override;
    void pressReturn(const QString& target, Sent done) override;
    void pressPaste(const QString& target, PasteChord chord, std::function<void()> beforeKeystroke,
                    Sent done) override;
    ModifierSet heldModifiers() override { return held; }
    // ---- Clipboard ----
    void setText(const QString& text, bool restorePrevious, Ready ready) override;
    void expectPaste() override { ++pastesExpected; }
    QString text() const override { return clipboardText; }
    // ---- AccessibilityTrust ----
    bool isTrusted(bool prompt) override;
    void openSettings() override { ++settingsOpened; }
    // ---- LoginItem ----
    bool isEnabled() override { return loginItemEnabled; }
    std::optional<QString> enable() override;
    std::optional<QString> disable() override;
    // ---- StatusItem ----
    void show(ClickHandler onClick) override;
    void hide() override;
    bool isShown() const override { return statusShown; }
    void setRecording(bool recording) override { statusRecording = recording; }
    // ---- SystemEvents ----
    void observeWake(std::function<void()> onWake) override { _onWake = std::move(onWake); }
    // ---- Updater ----
    void setDelegate(Delegate delegate) override { updaterDelegate = std::move(delegate); }
    void checkForUpdates() override { ++updateChecks; }

private:
    Handler _handler;
    ClickHandler _onClick;
    std::function<void()> _onWake;
};

}  // namespace host
