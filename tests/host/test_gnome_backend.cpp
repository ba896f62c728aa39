// The GNOME backend against a real headless mutter (tests/host/gnome_session.sh):
// text typed and pasted through mutter's remote-desktop API into a Wayland-native
// Qt window of another process; the clipboard read and owned by another
// application's remote-desktop session (gnome_clipboard.py).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "host/platform/gnome/gnome_platform.h"
#include "tests/host/host_test_support.h"
#include "tests/host/wayland_receiver.h"

namespace {

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
}

using hosttest::run;

QString clipboardText() {
    return run(QStringLiteral(QUILLON_GNOME_CLIPBOARD), {"read"});
}

// Another application that copied `text` and serves it for as long as it lives.
class ClipboardOwner {
public:
    explicit ClipboardOwner(const QString& text) {
        _process.start(QStringLiteral(QUILLON_GNOME_CLIPBOARD), {"own", text});
        _process.waitForStarted();
        _process.waitForReadyRead(10000);
    }
    ~ClipboardOwner() {
        _process.kill();
        _process.waitForFinished(3000);
    }

private:
    QProcess _process;
};

using Receiver = hosttest::WaylandReceiver;

}  // namespace

class TestGnomeBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<host::gnome::Platform> _platform;
    std::unique_ptr<hosttest::Harness> _h;

private slots:
    void initTestCase() { QVERIFY(host::gnome::isGnomeWaylandSession()); }
    void init() {
        _platform = std::make_unique<host::gnome::Platform>();
        _h = std::make_unique<hosttest::Harness>(_platform->platform());
    }
    void cleanup() {
        _h.reset();
        _platform.reset();
    }

    // Typing and the clipboard work; hotkeys wait for the extension (not running
    // in bare mutter), and there are no overlays: both are said.
    void limitationsNameWhatIsMissing() {
        const QString limitations = _h->call("sessionLimitations").value.toString();
        QVERIFY2(limitations.contains("quillon --toggle"), qPrintable(limitations));
        QVERIFY2(limitations.contains("no recording overlay"), qPrintable(limitations));
        QVERIFY2(!limitations.contains("no typing"), qPrintable(limitations));
    }

    // What the layout has is typed (the first key of the fresh session included);
    // anything else makes the job a paste, so the text still arrives exactly.
    void textArrivesExactly_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("typed");
        QTest::newRow("on the layout") << QString("Hello, World 42! (a+b)\nnext line") << true;
        QTest::newRow("outside the layout") << QString("Spaß – naïve – 日本") << false;
        QTest::newRow("emoji sequence") << QString("ok 👍🏽") << false;
    }

    void textArrivesExactly() {
        QFETCH(QString, text);
        QFETCH(bool, typed);
        ClipboardOwner before("before");
        QTRY_COMPARE(clipboardText(), QString("before"));
        Receiver receiver;
        QCOMPARE(_h->call("injectText", map({{"text", text}})).value, QVariant(true));
        QTRY_COMPARE(receiver.text(), text);
        // Typed text never touches the clipboard.
        if (typed) QCOMPARE(clipboardText(), QString("before"));
        QCOMPARE(_h->call("injectEnter").value, QVariant("pressed"));
        QCOMPARE(_h->call("injectText", map({{"text", "ok"}})).value, QVariant(true));
        QTRY_COMPARE(receiver.text(), text + "\nok");
    }

    // The text is pasted; with the option on, what the clipboard held before
    // comes back after the paste, else the text stays.
    void pasteAndRestore_data() {
        QTest::addColumn<bool>("restore");
        QTest::newRow("restore on") << true;
        QTest::newRow("restore off") << false;
    }

    void pasteAndRestore() {
        QFETCH(bool, restore);
        ClipboardOwner before("before");
        QTRY_COMPARE(clipboardText(), QString("before"));
        Receiver receiver;
        QCOMPARE(_h->call("pasteText", map({{"text", "dictated ß"}, {"restoreClipboard", restore}})).value,
                 QVariant("pasted"));
        QTRY_COMPARE(receiver.text(), QString("dictated ß"));
        QTRY_COMPARE(clipboardText(), restore ? QString("before") : QString("dictated ß"));
        QCOMPARE(receiver.text(), QString("dictated ß"));
    }
};

// The backend keeps a connection of its own: the test's widgets need no compositor.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestGnomeBackend test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_gnome_backend.moc"
