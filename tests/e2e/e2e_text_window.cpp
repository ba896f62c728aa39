// The "other application" of the end-to-end tests: a plain text window that
// holds the keyboard focus and keeps two files up to date on every change:
//   OUT          the whole text (UTF-8), replaced atomically
//   OUT.changes  one line per change: "<epoch ms> <length in characters>"
// It prints "READY <window id>" once shown. Lines on stdin: "clear" empties
// it, "focus" takes the focus again, "shot PATH" saves a picture of the whole
// screen as PNG (then prints "SHOT PATH"); end of input quits.
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: e2e_text_window <output file>\n");
        return 2;
    }
    const QString outputPath = QString::fromLocal8Bit(argv[1]);
    QFile changes(outputPath + QStringLiteral(".changes"));
    if (!changes.open(QIODevice::WriteOnly | QIODevice::Append)) return 1;

    QPlainTextEdit editor;
    editor.setWindowTitle(QStringLiteral("Quillon e2e text window"));
    editor.resize(560, 240);
    editor.move(700, 40);

    const auto save = [&] {
        const QString text = editor.toPlainText();
        QSaveFile file(outputPath);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(text.toUtf8());
            file.commit();
        }
        changes.write(
            QStringLiteral("%1 %2\n").arg(QDateTime::currentMSecsSinceEpoch()).arg(text.size()).toUtf8());
        changes.flush();
    };
    QObject::connect(&editor, &QPlainTextEdit::textChanged, save);

    const auto takeFocus = [&] {
        editor.raise();
        editor.activateWindow();
        editor.setFocus();
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256] = {};
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer) - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        for (const QByteArray& command : QByteArray(buffer, n).split('\n')) {
            if (command == "clear") editor.clear();
            if (command == "focus") takeFocus();
            if (command.startsWith("shot ")) {
                const QString path = QString::fromLocal8Bit(command.mid(5));
                QGuiApplication::primaryScreen()->grabWindow(0).save(path, "PNG");
                std::printf("SHOT %s\n", command.mid(5).constData());
                std::fflush(stdout);
            }
        }
        save();
    });

    editor.show();
    takeFocus();
    save();
    QTimer::singleShot(0, [&] {
        std::printf("READY %llu\n", static_cast<unsigned long long>(editor.winId()));
        std::fflush(stdout);
    });
    return app.exec();
}
