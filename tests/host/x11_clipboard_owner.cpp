// The user's clipboard before a paste: puts text, a PNG image and a binary format
// of its own on the clipboard, prints "READY" and serves them until stdin closes.
// Arguments: the text, the PNG file, the binary file.
#include <unistd.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: x11_clipboard_owner <text> <png file> <binary file>\n");
        return 2;
    }
    auto contents = [](const char* path) {
        QFile file(QString::fromLocal8Bit(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto* mime = new QMimeData;
    mime->setText(QString::fromUtf8(argv[1]));
    mime->setData(QStringLiteral("image/png"), contents(argv[2]));
    mime->setData(QStringLiteral("application/x-quillon-test"), contents(argv[3]));
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) app.quit();
    });
    QTimer::singleShot(100, [] {
        std::printf("READY\n");
        std::fflush(stdout);
    });
    return app.exec();
}
