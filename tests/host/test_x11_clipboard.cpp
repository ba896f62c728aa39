// Pasting through the X11 clipboard into real windows of other processes, with the
// user's previous clipboard (text, an image and a binary format) given back byte
// for byte once the target has fetched the text, however late it reads it.
#include <QImage>
#include <QMap>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

#include "host/platform/x11/selection_owner.h"
#include "host/platform/x11/x11_platform.h"
#include "host/text_typing.h"
#include "tests/host/host_test_support.h"
// Xlib's macros last.
#include "tests/host/x11_test_support.h"

namespace {

QVariantMap pasteArguments(const QString& text, bool restore) {
    return QVariantMap{{"text", text}, {"restoreClipboard", restore}};
}

// What a selection's owner answers for one target, read by another client; none
// when it refuses or nobody owns the selection.
std::optional<QByteArray> readSelection(const QString& selection, const QString& target) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-o", "-selection", selection, "-t", target});
    if (!xclip.waitForFinished(10000)) {
        xclip.kill();
        xclip.waitForFinished();
        return std::nullopt;
    }
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
    return xclip.readAllStandardOutput();
}

// Every target the clipboard offers as contents, each with its bytes.
QMap<QString, QByteArray> clipboardContents() {
    QMap<QString, QByteArray> contents;
    const auto targets = readSelection(QStringLiteral("clipboard"), QStringLiteral("TARGETS"));
    if (!targets) return contents;
    static const QStringList meta{"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"};
    for (const QByteArray& line : targets->split('\n')) {
        const QString target = QString::fromLatin1(line.trimmed());
        if (target.isEmpty() || meta.contains(target)) continue;
        contents.insert(target, readSelection(QStringLiteral("clipboard"), target).value_or("<refused>"));
    }
    return contents;
}

bool ownsPrimary() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, "PRIMARY", False)) != None;
    XCloseDisplay(display);
    return owned;
}

// The user's clipboard: another process offering text, a PNG and a binary format.
class PreviousClipboard {
public:
    explicit PreviousClipboard(qsizetype binaryBytes = 512) : _binaryBytes(binaryBytes) {}
    bool start() {
        QImage image(96, 64, QImage::Format_ARGB32);
        auto* random = QRandomGenerator::global();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, random->generate());
        }
        const QString png = _dir.filePath(QStringLiteral("previous.png"));
        if (!image.save(png, "PNG")) return false;
        QByteArray binary(_binaryBytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < binary.size(); ++i) binary[i] = char(i % 251);
        const QString bin = _dir.filePath(QStringLiteral("previous.bin"));
        QFile file(bin);
        if (!file.open(QIODevice::WriteOnly) || file.write(binary) != binary.size()) return false;
        file.close();
        _process.start(QStringLiteral(QUILLON_CLIPBOARD_OWNER),
                       {QString::fromUtf8("previous clipboard ✓ Grüße"), png, bin});
        if (!_process.waitForStarted(5000)) return false;
        QElapsedTimer timer;
        timer.start();
        while (!_process.canReadLine() && timer.elapsed() < 10000) _process.waitForReadyRead(100);
        return _process.readLine().trimmed() == "READY";
    }
    ~PreviousClipboard() {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000)) _process.kill();
    }

private:
    qsizetype _binaryBytes;
    QTemporaryDir _dir;
    QProcess _process;
};

}  // namespace

class TestX11Clipboard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run inside scripts/with-test-session.sh");
        QVERIFY2(!QStandardPaths::findExecutable("xterm").isEmpty(), "xterm is needed");
        QVERIFY2(!QStandardPaths::findExecutable("xclip").isEmpty(), "xclip is needed");
    }

    // The target reads the paste at once or late: it always gets the dictated
    // text, and only then does the previous clipboard come back, every format of it.
    void previousClipboardComesBackOnceThePasteIsFetched_data() {
        QTest::addColumn<QString>("receiverKind");
        QTest::addColumn<int>("readDelayMs");
        for (int delay : {0, 150, 400, 2000}) QTest::addRow("qt, read after %d ms", delay) << "qt" << delay;
        QTest::newRow("xterm") << "xterm" << 0;
    }

    void previousClipboardComesBackOnceThePasteIsFetched() {
        QFETCH(QString, receiverKind);
        QFETCH(int, readDelayMs);
        PreviousClipboard previous;
        QVERIFY(previous.start());
        const QMap<QString, QByteArray> before = clipboardContents();
        QVERIFY2(before.contains("image/png") && before.contains("UTF8_STRING") &&
                     before.contains("application/x-quillon-test"),
                 qPrintable(QStringList(before.keys()).join(' ')));
        QVERIFY(!ownsPrimary());

        std::unique_ptr<x11test::Receiver> receiver;
        if (receiverKind == QLatin1String("xterm")) {
            auto xterm = std::make_unique<x11test::XtermReceiver>();
            QVERIFY(xterm->start());
            receiver = std::move(xterm);
        } else {
            auto qt = std::make_unique<x11test::QtReceiver>();
            QVERIFY(qt->start(0, readDelayMs));
            receiver = std::move(qt);
        }
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        const QString text = QString::fromUtf8("dictated ✓ text 日本");
        QCOMPARE(h.call("pasteText", pasteArguments(text, true)).value, QVariant("pasted"));
        // The late reader still gets the dictated text, not the previous clipboard.
        QTRY_COMPARE_WITH_TIMEOUT(receiver->text(), text, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(clipboardContents(), before, 10000);
        // The primary selection, empty before, is empty again.
        QVERIFY(!ownsPrimary());
    }

    // More than one X request holds (the server's limit is 16 MB): read from the
    // previous owner in chunks and served back in chunks, byte for byte.
    void aPreviousClipboardLargerThanOneRequestComesBackWhole() {
        PreviousClipboard previous(20 * 1024 * 1024 + 7);
        QVERIFY(previous.start());
        const auto large = readSelection("clipboard", "application/x-quillon-test");
        QVERIFY(large);
        QCOMPARE(large->size(), 20 * 1024 * 1024 + 7);
        const auto text = readSelection("clipboard", "UTF8_STRING");
        QVERIFY(text);
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        QCOMPARE(h.call("pasteText", pasteArguments(QStringLiteral("dictated"), true)).value,
                 QVariant("pasted"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.text(), QStringLiteral("dictated"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(readSelection("clipboard", "UTF8_STRING"), text, 10000);
        // Two readers at once, each with its own chunks.
        QProcess readers[2];
        for (QProcess& reader : readers) {
            reader.start(QStringLiteral("xclip"),
                         {"-o", "-selection", "clipboard", "-t", "application/x-quillon-test"});
        }
        for (QProcess& reader : readers) {
            QVERIFY(reader.waitForFinished(20000));
            QCOMPARE(reader.exitCode(), 0);
            const QByteArray back = reader.readAllStandardOutput();
            QCOMPARE(back.size(), large->size());
            QVERIFY(back == *large);
        }
    }

    // By default the dictated text stays, on both selections, marked for
    // clipboard managers.
    void withoutRestoreTheTextStaysMarkedSecret() {
        PreviousClipboard previous;
        QVERIFY(previous.start());
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        const QString text = QString::fromUtf8("stays ✓");
        QCOMPARE(h.call("pasteText", QVariantMap{{"text", text}}).value, QVariant("pasted"));
        QTRY_COMPARE(receiver.text(), text);
        QTest::qWait(300);
        QCOMPARE(readSelection("clipboard", "UTF8_STRING"), std::optional(text.toUtf8()));
        QCOMPARE(readSelection("primary", "UTF8_STRING"), std::optional(text.toUtf8()));
        QCOMPARE(readSelection("clipboard", "x-kde-passwordManagerHint"),
                 std::optional(QByteArray("secret")));
    }

    // Something the user copies while the target has not read the paste yet is
    // theirs: no restore overwrites it.
    void aCopyMadeBeforeThePasteIsReadIsKept() {
        PreviousClipboard previous;
        QVERIFY(previous.start());
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start(0, 1500));
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        QCOMPARE(h.call("pasteText", pasteArguments(QStringLiteral("dictated"), true)).value,
                 QVariant("pasted"));
        QProcess copy;
        copy.start(QStringLiteral("sh"), {"-c", "printf newer | xclip -i -selection clipboard"});
        QVERIFY(copy.waitForFinished(5000));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.text(), QStringLiteral("newer"), 10000);
        QTest::qWait(300);
        QCOMPARE(readSelection("clipboard", "UTF8_STRING"), std::optional(QByteArray("newer")));
    }

    // A second paste before the first was read: the clipboard from before the
    // first comes back, not the first dictation.
    void twoPastesInARowGiveBackTheClipboardFromBeforeTheFirst() {
        PreviousClipboard previous;
        QVERIFY(previous.start());
        const QMap<QString, QByteArray> before = clipboardContents();
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start(0, 400));
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        QCOMPARE(h.call("pasteText", pasteArguments(QStringLiteral("one "), true)).value, QVariant("pasted"));
        QCOMPARE(h.call("pasteText", pasteArguments(QStringLiteral("two"), true)).value, QVariant("pasted"));
        // A reader that late gets the newer text both times (the clipboard holds one
        // thing at a time), never the previous clipboard.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.text(), QStringLiteral("twotwo"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(clipboardContents(), before, 10000);
    }

    // A clipboard manager reads the password-manager hint (and the target list)
    // as soon as the text is up: that is no paste. The window reading late still
    // gets the dictated text, and the previous clipboard comes back after it.
    void readsOfTheHintAreNotThePaste() {
        PreviousClipboard previous;
        QVERIFY(previous.start());
        const QMap<QString, QByteArray> before = clipboardContents();
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start(0, 1000));
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        QCOMPARE(h.call("pasteText", pasteArguments(QStringLiteral("dictated"), true)).value,
                 QVariant("pasted"));
        QCOMPARE(readSelection("clipboard", "x-kde-passwordManagerHint"),
                 std::optional(QByteArray("secret")));
        QVERIFY(readSelection("clipboard", "TARGETS"));
        QVERIFY(readSelection("clipboard", "TIMESTAMP"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.text(), QStringLiteral("dictated"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(clipboardContents(), before, 10000);
    }

    // The window takes the shortcut but never reads the text: the previous
    // clipboard comes back after the bound all the same, and the next paste
    // restores as usual once it is read.
    void aPasteNeverReadGivesTheClipboardBackAfterABound() {
        PreviousClipboard previous;
        QVERIFY(previous.start());
        const QMap<QString, QByteArray> before = clipboardContents();
        auto ignoring = std::make_unique<x11test::QtReceiver>();
        QVERIFY(ignoring->start(0, 600000));
        host::x11::Platform platform;
        platform.clipboard.owner()->pasteFetchTimeoutMs = 800;
        hosttest::Harness h(platform.platform());

        QCOMPARE(h.call("pasteText", pasteArguments(QStringLiteral("never read"), true)).value,
                 QVariant("pasted"));
        QTest::qWait(300);
        QCOMPARE(readSelection("clipboard", "x-kde-passwordManagerHint"),
                 std::optional(QByteArray("secret")));
        QTRY_COMPARE_WITH_TIMEOUT(clipboardContents(), before, 10000);

        ignoring.reset();
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start(0, 300));
        QCOMPARE(h.call("pasteText", pasteArguments(QStringLiteral("read"), true)).value, QVariant("pasted"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.text(), QStringLiteral("read"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(clipboardContents(), before, 10000);
    }

    // Ownership taken with a time older than the current owner's fails: no
    // keystroke (Ctrl+V would paste the other clipboard), and the module is told.
    void aClipboardThatCannotBeTakenMeansNoKeystroke() {
        PreviousClipboard previous;
        QVERIFY(previous.start());
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        platform.clipboard.owner()->ownershipTimeForTests = 1;
        hosttest::Harness h(platform.platform());

        QTest::ignoreMessage(QtWarningMsg, "❌ Paste: the clipboard could not be taken; nothing pasted");
        QCOMPARE(h.call("pasteText", pasteArguments(QStringLiteral("dictated"), false)).value,
                 QVariant("clipboardFailed"));
        QTest::qWait(300);
        QCOMPARE(receiver.text(), QString());
        QCOMPARE(readSelection("clipboard", "UTF8_STRING"),
                 std::optional(QString::fromUtf8("previous clipboard ✓ Grüße").toUtf8()));
    }
};

QTEST_MAIN(TestX11Clipboard)
#include "test_x11_clipboard.moc"
