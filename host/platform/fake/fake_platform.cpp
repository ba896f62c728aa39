/*
 * An in-memory HostPlatform whose services are all this one object. It records in public fields
 * what the host asked for. Callers inject input with setModifiers, keyDown, keyUp, wake and
 * clickStatusItem, which reach the host only while start or show have left a handler in place.
 * Fields such as monitorCanStart, typingFails, clipboardTakeFails and loginItemFailure switch on
 * the failure paths. Keystrokes sent while a modifier is held are prefixed with "!", so the record
 * shows text that went out under a modifier.
 */
#include "host/platform/fake/fake_platform.h"

namespace host {

namespace {
// The fake is its own updater; the host owns what makeUpdater returns, so hand
// out a forwarding shell.
class ForwardingUpdater : public Updater {
public:
    // Holds a raw pointer, so the FakePlatform must outlive every updater it hands out.
    explicit ForwardingUpdater(FakePlatform* fake) : _fake(fake) {}
    void setDelegate(Delegate delegate) override { _fake->setDelegate(std::move(delegate)); }
    void checkForUpdates() override { _fake->checkForUpdates(); }

private:
    FakePlatform* _fake;
};
}  // namespace

// The lambdas read focus and focusedApplication when called, so later changes are seen. Each
// makeUpdater call adds to updatersCreated and returns a new shell over this same object.
HostPlatform FakePlatform::platform() {
    HostPlatform platform;
    platform.keyboard = this;
    platform.keys = this;
    platform.clipboard = this;
    platform.trust = this;
    platform.loginItem = this;
    platform.statusItem = this;
    platform.systemEvents = this;
    platform.sessionLimitations = sessionLimitations;
    platform.focusedWindow = [this] { return focus; };
    platform.focusedApplication = [this] { return focusedApplication; };
    platform.makeUpdater = [this]() -> std::unique_ptr<Updater> {
        ++updatersCreated;
        return std::make_unique<ForwardingUpdater>(this);
    };
    return platform;
}

// held is recorded even without a handler, so later typing, return and paste calls see the
// modifiers.
void FakePlatform::setModifiers(ModifierSet flags) {
    held = flags;
    if (_handler) _handler(KeyEvent{KeyEvent::Type::FlagsChanged, flags, std::nullopt, false});
}

void FakePlatform::keyDown(KeyCode code, ModifierSet flags, bool isRepeat) {
    held = flags;
    if (_handler) _handler(KeyEvent{KeyEvent::Type::KeyDown, flags, code, isRepeat});
}

void FakePlatform::keyUp(KeyCode code, ModifierSet flags) {
    held = flags;
    if (_handler) _handler(KeyEvent{KeyEvent::Type::KeyUp, flags, code, false});
}

void FakePlatform::wake() {
    if (_onWake) _onWake();
}

void FakePlatform::clickStatusItem(StatusItem::Click click) {
    if (_onClick) _onClick(click);
}

QString FakePlatform::typedText() const {
    return keystrokes.join(QString());
}

// When monitorCanStart is false, start fails without counting a start or replacing the handler.
bool FakePlatform::start(Handler handler) {
    if (!monitorCanStart) return false;
    ++monitorStarts;
    _handler = std::move(handler);
    return true;
}

// After stop, injected key events reach no one, and the consumed chords are forgotten.
void FakePlatform::stop() {
    _handler = nullptr;
    consumed.clear();
}

// With typingFails set, nothing is recorded and done gets false. For example, steps "hi" and a
// return with shift held record "!hi" and "!⏎".
void FakePlatform::type(const QList<TypingStep>& steps, Done done) {
    if (typingFails) {
        if (done) done(false);
        return;
    }
    typedBatches.append(steps);
    const QString shortcut = (held & modifier::mask) ? QStringLiteral("!") : QString();
    for (const TypingStep& step : steps)
        keystrokes << shortcut + (step.isReturn ? QStringLiteral("⏎") : step.text);
    if (done) done(true);
}

// Counts as sent only when the target is empty or equals focus. Otherwise nothing is recorded and
// done gets false.
void FakePlatform::pressReturn(const QString& target, Sent done) {
    const bool sent = target.isEmpty() || target == focus;
    if (sent) keystrokes << ((held & modifier::mask) ? QStringLiteral("!⏎") : QStringLiteral("⏎"));
    if (done) done(sent);
}

void FakePlatform::pressPaste(const QString& target, PasteChord chord, std::function<void()> beforeKeystroke,
                              Sent done) {
    const bool sent = target.isEmpty() || target == focus;
    if (sent) {
        if (beforeKeystroke) beforeKeystroke();
        keystrokes << ((held & modifier::mask) ? QStringLiteral("!⌘V") : QStringLiteral("⌘V"));
        pasteChords << chord;
    }
    if (done) done(sent);
}

// On failure the earlier clipboard text and restore flag stay as they were, and ready gets false.
void FakePlatform::setText(const QString& text, bool restorePrevious, Ready ready) {
    if (!clipboardTakeFails) {
        clipboardText = text;
        clipboardRestore = restorePrevious;
    }
    if (ready) ready(!clipboardTakeFails);
}

bool FakePlatform::isTrusted(bool prompt) {
    if (prompt) ++trustPrompts;
    return trusted;
}

// A set loginItemFailure is returned and loginItemEnabled is left unchanged. The same holds for
// disable.
std::optional<QString> FakePlatform::enable() {
    if (loginItemFailure) return loginItemFailure;
    loginItemEnabled = true;
    return std::nullopt;
}

std::optional<QString> FakePlatform::disable() {
    if (loginItemFailure) return loginItemFailure;
    loginItemEnabled = false;
    return std::nullopt;
}

void FakePlatform::show(ClickHandler onClick) {
    statusShown = true;
    _onClick = std::move(onClick);
}

// Hiding also clears the recording state and drops the click handler, so a later clickStatusItem
// does nothing until show is called again.
void FakePlatform::hide() {
    statusShown = false;
    statusRecording = false;
    _onClick = nullptr;
}

}  // namespace host
