#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
// clang-format on

namespace x11test {

inline QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

inline QString xdotool(const QStringList& arguments) {
    return run(QStringLiteral("xdotool"), arguments);
}

inline QString focusedWindow() {
    return xdotool({"getwindowfocus"});
}

// A window of another process that takes the focus and keeps what it received in
// a file.
class Receiver {
public:
    virtual ~Receiver() {
        _process.closeWriteChannel();
        _process.terminate();
        if (!_process.waitForFinished(3000)) _process.kill();
        _process.waitForFinished(1000);
    }
    QString text() const {
        QFile file(_file);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll());
    }
    void focus() const { xdotool({"windowfocus", "--sync", windowId}); }
    // The paste shortcuts the window got, one line each (Qt receivers only).
    QStringList chords() const {
        QFile file(_file + QStringLiteral(".chords"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString windowId;

protected:
    QTemporaryDir _dir;
    QString _file;
    QProcess _process;
};

// A Qt text window (tests/host/x11_text_receiver); slowMs makes every key press
// cost the receiver that long, pasteDelayMs makes it read a paste that late.
class QtReceiver : public Receiver {
public:
    // WM_CLASS instance and class name of the window; empty: Qt's own.
    QString resourceName;
    QString resourceClass;

    bool start(int slowMs = 0, int pasteDelayMs = -1) {
        _file = _dir.filePath(QStringLiteral("typed.txt"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!resourceName.isEmpty()) environment.insert(QStringLiteral("RESOURCE_NAME"), resourceName);
        if (!resourceClass.isEmpty()) environment.insert(QStringLiteral("RECEIVER_CLASS"), resourceClass);
        _process.setProcessEnvironment(environment);
        QStringList arguments{_file};
        if (slowMs || pasteDelayMs >= 0) arguments << QStringLiteral("50") << QString::number(slowMs);
        if (pasteDelayMs >= 0) arguments << QString::number(pasteDelayMs);
        _process.start(QStringLiteral(QUILLON_TEXT_RECEIVER), arguments);
        if (!_process.waitForStarted(5000)) return false;
        QElapsedTimer timer;
        timer.start();
        while (!_process.canReadLine() && timer.elapsed() < 10000) _process.waitForReadyRead(100);
        const QByteArray line = _process.readLine().trimmed();
        if (!line.startsWith("READY ")) return false;
        windowId = QString::fromLatin1(line.mid(6));
        focus();
        return true;
    }
};

// A real terminal emulator: xterm running `cat` on a terminal without line editing
// or echo, so every byte the terminal sends lands in the file as it comes.
class XtermReceiver : public Receiver {
public:
    bool start() {
        _file = _dir.filePath(QStringLiteral("typed.txt"));
        const QString idFile = _dir.filePath(QStringLiteral("window"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        _process.setProcessEnvironment(environment);
        _process.start(QStringLiteral("xterm"),
                       {"-u8", "-geometry", "80x10+40+400", "-e", "sh", "-c",
                        QStringLiteral("stty -icanon -echo -icrnl; echo $WINDOWID > '%1'; exec cat > '%2'")
                            .arg(idFile, _file)});
        if (!_process.waitForStarted(5000)) return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            QFile file(idFile);
            if (file.open(QIODevice::ReadOnly) && file.size() > 0) {
                windowId = QString::fromLatin1(file.readAll()).trimmed();
                break;
            }
            QTest::qWait(50);
        }
        if (windowId.isEmpty()) return false;
        focus();
        return true;
    }
};

// The keyboard layout of the test display for the life of this object, with a
// group active and Caps Lock on if asked; back to plain "us" afterwards.
class KeyboardLayout {
public:
    KeyboardLayout(const QString& layouts, const QString& variants = {}, int group = 0,
                   bool capsLock = false) {
        QStringList arguments{"-layout", layouts};
        if (!variants.isEmpty()) arguments << "-variant" << variants;
        QProcess::execute(QStringLiteral("setxkbmap"), arguments);
        _display = XOpenDisplay(nullptr);
        if (!_display) return;
        XkbLockGroup(_display, XkbUseCoreKbd, group);
        XkbLockModifiers(_display, XkbUseCoreKbd, LockMask, capsLock ? LockMask : 0);
        XSync(_display, False);
    }
    ~KeyboardLayout() {
        if (_display) {
            XkbLockGroup(_display, XkbUseCoreKbd, 0);
            XkbLockModifiers(_display, XkbUseCoreKbd, LockMask, 0);
            XSync(_display, False);
            XCloseDisplay(_display);
        }
        QProcess::execute(QStringLiteral("setxkbmap"), {"-layout", "us"});
    }
    // The state the server reports now.
    XkbStateRec state() const {
        XkbStateRec state{};
        if (_display) XkbGetState(_display, XkbUseCoreKbd, &state);
        return state;
    }

private:
    Display* _display = nullptr;
};

}  // namespace x11test
