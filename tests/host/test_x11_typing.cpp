// Typing and pasting through the X11 backend into real windows of other
// processes: layouts and their groups, Caps Lock, slow receivers, terminals, and a
// host that stays responsive while it types.
#include <QClipboard>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

#include "host/platform/x11/x11_platform.h"
#include "host/text_typing.h"
#include "tests/host/host_test_support.h"
// Xlib's macros last.
#include "tests/host/x11_test_support.h"

namespace {

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
}

std::unique_ptr<x11test::Receiver> startReceiver(const QString& kind) {
    if (kind == QLatin1String("xterm")) {
        auto receiver = std::make_unique<x11test::XtermReceiver>();
        if (!receiver->start()) return nullptr;
        return receiver;
    }
    auto receiver = std::make_unique<x11test::QtReceiver>();
    if (!receiver->start()) return nullptr;
    return receiver;
}

// Characters no plain us/de/fr keymap has, more distinct ones than there are
// spare keycodes, so keycodes get reused within one text.
QString manyCharactersOutsideTheKeymap(int distinct) {
    QString text;
    for (int i = 0; i < distinct; ++i) text += QChar(0x3b1 + (i % 24) + (i / 24) * 0x50);  // α… then Ё…
    return text;
}

// Keeps every CPU busy several times over while it lives, as a build or a
// video call does: other clients then read their events late.
class CpuBurners {
public:
    explicit CpuBurners(unsigned perCpu) {
        for (unsigned i = 0; i < perCpu * std::max(1u, std::thread::hardware_concurrency()); ++i) {
            _threads.emplace_back([this] {
                while (!_stop.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~CpuBurners() {
        _stop = true;
        for (std::thread& thread : _threads) thread.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _threads;
};

// Where two texts first differ, for a failure message that shows it.
QString firstDifference(const QString& actual, const QString& expected) {
    const QList<uint> a = actual.toUcs4();
    const QList<uint> e = expected.toUcs4();
    qsizetype at = 0;
    while (at < a.size() && at < e.size() && a[at] == e[at]) ++at;
    const auto piece = [at](const QList<uint>& s) {
        const QList<uint> part = s.mid(at, 8);
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
    };
    return QStringLiteral("character %1 of %2 (%3 arrived): \"%4\" instead of \"%5\"")
        .arg(at)
        .arg(e.size())
        .arg(a.size())
        .arg(piece(a), piece(e));
}

}  // namespace

class TestX11Typing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run inside scripts/with-test-session.sh");
        QVERIFY2(!QStandardPaths::findExecutable("xterm").isEmpty(), "xterm is needed");
    }

    // The server reads our keys in its current state: the second group of us,ru
    // and Caps Lock would turn "hello" into "РУДДЩ".
    void activeGroupAndCapsLockAreHonoured_data() {
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<int>("group");
        QTest::addColumn<bool>("capsLock");
        QTest::addColumn<QString>("text");
        QTest::newRow("us,ru group 2, Caps Lock") << "us,ru" << 1 << true << "hello World 123";
        QTest::newRow("us,ru group 2") << "us,ru" << 1 << false << "hello World 123";
        QTest::newRow("ru,us Cyrillic from the keymap, Caps Lock")
            << "ru,us" << 0 << true << QString::fromUtf8("Привет, мир! Ёж 5 €");
        QTest::newRow("us Caps Lock, letters outside the keymap")
            << "us" << 0 << true << QString::fromUtf8("Ärger über Ölpreise: ÆØÅ æøå");
    }

    void activeGroupAndCapsLockAreHonoured() {
        QFETCH(QString, layouts);
        QFETCH(int, group);
        QFETCH(bool, capsLock);
        QFETCH(QString, text);
        x11test::KeyboardLayout layout(layouts, {}, group, capsLock);
        QCOMPARE(int(layout.state().group), group);
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        QCOMPARE(h.call("injectText", map({{"text", text}})).value, QVariant(true));
        QTRY_COMPARE(receiver.text(), text);
        // The user's state is left as it was.
        QCOMPARE(int(layout.state().group), group);
        QCOMPARE(bool(layout.state().locked_mods & LockMask), capsLock);
    }

    // A receiver that is slow to read its events must still get every reused spare
    // key as the character it was meant for.
    void manyCharactersOutsideTheKeymapReachASlowReceiver() {
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start(2));
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        const QString distinct = manyCharactersOutsideTheKeymap(40);
        QCOMPARE(distinct.toUcs4().size(), 40);
        const QString text = distinct + QStringLiteral(" ") + distinct;
        QCOMPARE(h.call("injectText", map({{"text", text}})).value, QVariant(true));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.text(), text, 20000);
    }

    // Characters without case share a spare key, one on each level, and letters
    // take a whole key for their two cases: under Caps Lock, into a slow receiver,
    // with more of them than the spare keys hold, every one arrives as itself —
    // also when the machine is busy and the receiver falls further behind.
    void sharedSpareKeysUnderCapsLockReachASlowReceiver_data() {
        QTest::addColumn<unsigned>("burnersPerCpu");
        QTest::newRow("idle machine") << 0u;
        QTest::newRow("loaded machine") << 3u;
    }

    void sharedSpareKeysUnderCapsLockReachASlowReceiver() {
        QFETCH(unsigned, burnersPerCpu);
        x11test::KeyboardLayout layout("us", {}, 0, true);
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start(2));
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        QString text;
        for (int i = 0; i < 60; ++i) {
            const char32_t uncased = 0x4e00 + char32_t(i) * 7;
            text += QString::fromUcs4(&uncased, 1);
            // Now and then a letter outside the keymap, in either case, and a plain one.
            if (i % 6 == 0) text += QChar(i % 12 ? 0x3b1 + i / 6 : 0x391 + i / 6);
            if (i % 9 == 0) text += QStringLiteral("x");
        }
        text += QStringLiteral(" ") + text;
        {
            CpuBurners load(burnersPerCpu);
            QCOMPARE(h.call("injectText", map({{"text", text}})).value, QVariant(true));
            QTRY_VERIFY_WITH_TIMEOUT(receiver.text().size() >= text.size(), 30000);
        }
        QVERIFY2(receiver.text() == text, qPrintable(firstDifference(receiver.text(), text)));
    }

    void unicodeTextInEveryLayoutAndReceiver_data() {
        QTest::addColumn<QString>("receiverKind");
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<QString>("variants");
        for (const char* kind : {"qt", "xterm"}) {
            QTest::addRow("%s us", kind) << kind << "us"
                                         << "";
            QTest::addRow("%s de", kind) << kind << "de"
                                         << "";
            QTest::addRow("%s fr", kind) << kind << "fr"
                                         << "";
            QTest::addRow("%s dvorak", kind) << kind << "us"
                                             << "dvorak";
        }
    }

    void unicodeTextInEveryLayoutAndReceiver() {
        QFETCH(QString, receiverKind);
        QFETCH(QString, layouts);
        QFETCH(QString, variants);
        x11test::KeyboardLayout layout(layouts, variants);
        auto receiver = startReceiver(receiverKind);
        QVERIFY(receiver);
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        const QString text = QString::fromUtf8("Spaß – naïve – 日本 – 😀");
        QCOMPARE(h.call("injectText", map({{"text", text}})).value, QVariant(true));
        QTRY_COMPARE(receiver->text(), text);
    }

    // Ctrl+V is no paste in a terminal (bash even takes it as "insert the next key
    // literally"); the text must arrive all the same.
    void pasteLandsInATerminalAndInAQtWindow_data() {
        QTest::addColumn<QString>("receiverKind");
        QTest::newRow("xterm") << "xterm";
        QTest::newRow("qt") << "qt";
    }

    void pasteLandsInATerminalAndInAQtWindow() {
        QFETCH(QString, receiverKind);
        auto receiver = startReceiver(receiverKind);
        QVERIFY(receiver);
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        const QString text = QString::fromUtf8("pasted ✓ text 日本");
        h.delegate->injection().pasteText(text);
        QTRY_COMPARE(receiver->text(), text);
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), text);
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), text);
    }

    // The waits that characters outside the keymap need happen on the typing
    // thread: the overlay animates and the bridge answers meanwhile.
    void theHostStaysResponsiveWhileTyping() {
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());
        h.call("showBorderOverlay", map({{"isConnecting", false}}));
        QVERIFY(h.delegate->borderView);

        // Distinct characters, so the spare keys get remapped all along.
        QString text;
        for (char32_t cp = 0x4e00; text.toUcs4().size() < 600; ++cp) text += QString::fromUcs4(&cp, 1);
        bool typed = false;
        h.app->invokeMethod(
            QStringLiteral("injectText"), map({{"text", text}}), [&](const QVariant&) { typed = true; },
            [](const std::exception_ptr&) {});

        // Answered while the keys are still going out.
        QCOMPARE(h.call("hasPermissions").value, QVariant(true));
        QVERIFY(!typed);
        const double opacity = h.delegate->borderView->opacity;
        QTRY_VERIFY(h.delegate->borderView->opacity != opacity);
        QVERIFY(!typed);

        // Slower on a loaded machine: the typing waits for receivers as long as the load says.
        QTRY_VERIFY_WITH_TIMEOUT(typed, 120000);
        // Every key arrived (which character each became, once spare keys are
        // reused, is the slow-receiver test's concern).
        QTRY_COMPARE_WITH_TIMEOUT(receiver.text().toUcs4().size(), text.toUcs4().size(), 10000);
    }
};

QTEST_MAIN(TestX11Typing)
#include "test_x11_typing.moc"
