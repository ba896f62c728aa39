// A plain Qt text window for typing tests: it takes the keyboard focus, prints
// "READY <window id>" and keeps a file with its text up to date (50 ms, or the
// second argument's milliseconds, after the last change). A third argument makes
// it a slow receiver: it spends that many milliseconds on every key press, as a
// busy application does. A fourth one makes it read a paste (Ctrl+V or
// Shift+Insert) only that many milliseconds after the keystroke, as a slow
// application does. Lines on stdin: "clear" empties it, "focus" takes the focus
// again. Each paste shortcut it gets (Ctrl+V, Ctrl+Shift+V, Shift+Insert; all
// three paste) is appended as a line to "<output file>.chords". RESOURCE_NAME
// and RECEIVER_CLASS in the environment set its WM_CLASS.
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {
class SlowKeys : public QObject {
public:
    explicit SlowKeys(int ms) : _ms(ms) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) QThread::msleep(_ms);
        return false;
    }

private:
    int _ms;
};

class LatePaste : public QObject {
public:
    LatePaste(QPlainTextEdit* editor, int ms) : _editor(editor), _ms(ms) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool paste = key->matches(QKeySequence::Paste) ||
                           (key->key() == Qt::Key_Insert && key->modifiers() == Qt::ShiftModifier);
        if (!paste) return false;
        if (event->type() == QEvent::KeyPress) QTimer::singleShot(_ms, _editor, &QPlainTextEdit::paste);
        event->accept();
        return true;
    }

private:
    QPlainTextEdit* _editor;
    int _ms;
};
// Notes which paste shortcut came; Ctrl+Shift+V, which a plain text field
// ignores, pastes here as in a terminal.
class ChordLog : public QObject {
public:
    ChordLog(QPlainTextEdit* editor, QString path) : _editor(editor), _path(std::move(path)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _editor || event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods =
            key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        QByteArray chord;
        if (key->key() == Qt::Key_V && mods == Qt::ControlModifier) chord = "ctrl+v";
        if (key->key() == Qt::Key_V && mods == (Qt::ControlModifier | Qt::ShiftModifier))
            chord = "ctrl+shift+v";
        if (key->key() == Qt::Key_Insert && mods == Qt::ShiftModifier) chord = "shift+insert";
        if (chord.isEmpty()) return false;
        QFile file(_path);
        if (file.open(QIODevice::Append)) file.write(chord + '\n');
        if (chord != "ctrl+shift+v") return false;
        _editor->paste();
        return true;
    }

private:
    QPlainTextEdit* _editor;
    QString _path;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("RECEIVER_CLASS"))
        QApplication::setApplicationName(qEnvironmentVariable("RECEIVER_CLASS"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: x11_text_receiver <output file>\n");
        return 2;
    }
    const QString outputPath = QString::fromLocal8Bit(argv[1]);

    SlowKeys slowKeys(argc > 3 ? std::atoi(argv[3]) : 0);
    if (argc > 3) app.installEventFilter(&slowKeys);

    QPlainTextEdit editor;
    editor.setWindowTitle(QStringLiteral("Quillon typing receiver"));
    editor.resize(640, 320);
    editor.move(40, 40);

    ChordLog chordLog(&editor, outputPath + QStringLiteral(".chords"));
    app.installEventFilter(&chordLog);

    LatePaste latePaste(&editor, argc > 4 ? std::atoi(argv[4]) : 0);
    if (argc > 4) editor.installEventFilter(&latePaste);

    QTimer writeLater;
    writeLater.setSingleShot(true);
    writeLater.setInterval(argc > 2 ? std::atoi(argv[2]) : 50);
    QObject::connect(&writeLater, &QTimer::timeout, [&] {
        QSaveFile file(outputPath);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(editor.toPlainText().toUtf8());
            file.commit();
        }
    });
    QObject::connect(&editor, &QPlainTextEdit::textChanged, &writeLater, qOverload<>(&QTimer::start));

    auto takeFocus = [&] {
        editor.raise();
        editor.activateWindow();
        editor.setFocus();
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        ssize_t n = read(STDIN_FILENO, line, sizeof(line) - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        const QByteArray command = QByteArray(line, n).trimmed();
        if (command.contains("clear")) editor.clear();
        if (command.contains("focus")) takeFocus();
        writeLater.start();
    });

    editor.show();
    takeFocus();
    QTimer::singleShot(100, [&] {
        std::printf("READY %llu\n", static_cast<unsigned long long>(editor.winId()));
        std::fflush(stdout);
    });
    return app.exec();
}
