#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "host/recording_overlay.h"
#include "host/transcript_preview_overlay.h"
#include "tests/host/host_test_support.h"

using host::RecordingIndicatorView;
using host::TranscriptPreviewView;

namespace {

// Lets the views' queued redraw/resize blocks run, then renders them.
QImage render(QWidget& widget) {
    QCoreApplication::processEvents();
    return widget.grab().toImage();
}

bool isGrey(QColor c) {
    return std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12;
}

// Some pixel in the rectangle satisfies the predicate.
template <typename Predicate>
bool anyPixel(const QImage& image, QRect area, Predicate predicate) {
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (predicate(image.pixelColor(x, y))) return true;
        }
    }
    return false;
}

bool whiteText(QColor c) {
    return c.red() > 150 && isGrey(c);
}

}  // namespace

class TestOverlays : public QObject {
    Q_OBJECT
private slots:
    void colorFromHex_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");  // "" = no colour
        QTest::newRow("six digits with #") << "#1a2B3c"
                                           << "#1a2b3c";
        QTest::newRow("six digits without #") << "1a2b3c"
                                              << "#1a2b3c";
        QTest::newRow("three digits doubled") << "#abc"
                                              << "#aabbcc";
        QTest::newRow("spaces and tabs around") << " \t#abc\t "
                                                << "#aabbcc";
        QTest::newRow("four digits") << "#abcd"
                                     << "";
        QTest::newRow("not hexadecimal") << "#12345g"
                                         << "";
        QTest::newRow("sign inside") << "#+12345"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only spaces") << "   "
                                     << "";
        QTest::newRow("two hashes") << "##abc"
                                    << "";
    }

    void colorFromHex() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        auto color = host::colorFromHex(text);
        QCOMPARE(color ? color->name() : QString(), expected);
    }

    void capsuleDrawing() {
        RecordingIndicatorView view;
        view.resize(180, 36);
        // Fresh: connecting, default purple bars 4 px high, white status text.
        QImage image = render(view);
        const QColor bar = image.pixelColor(15, 18);
        QVERIFY2(bar.blue() > bar.red() && bar.red() > bar.green(), qPrintable(bar.name()));
        QVERIFY(isGrey(image.pixelColor(15, 18 - 4)));  // above a 4 px bar: background
        QVERIFY(anyPixel(image, {50, 8, 110, 20}, whiteText));

        // One level of 1.0 moves the last bar to 0.3 → 7.6 px high.
        view.updateAmplitude(1.0);
        QCOMPARE(view.waveformSamples[4], 0.3);
        image = render(view);
        QVERIFY(!isGrey(image.pixelColor(39, 18 - 3)));
        QVERIFY(isGrey(image.pixelColor(39, 18 - 5)));
        QVERIFY(isGrey(image.pixelColor(15, 18 - 3)));  // the first bar did not move

        // While the user speaks, without a mode, the capsule says it listens (nothing is typed yet).
        view.setConnecting(false);
        QCOMPARE(view.primaryText(), QStringLiteral("Quillon listening..."));
        // Accent colour and remaining time (yellow) after the status.
        view.setAccent(QColor(0, 200, 0), QStringLiteral("Translate"));
        view.setConnecting(false);
        view.setRemainingTime(QStringLiteral("1:30"));
        QCoreApplication::processEvents();
        QCOMPARE(view.primaryText(), QStringLiteral("Quillon Translate"));
        image = render(view);
        const QColor green = image.pixelColor(15, 18);
        QVERIFY2(green.green() > 2 * green.red() && green.green() > 2 * green.blue(),
                 qPrintable(green.name()));
        QVERIFY(anyPixel(image, {150, 5, image.width() - 150, 26},
                         [](QColor c) { return c.red() > 150 && c.green() > 110 && c.blue() < 110; }));

        // No time: red dot, pink text, no bars.
        view.showNoTime();
        image = render(view);
        const QColor dot = image.pixelColor(22, 18);
        QVERIFY2(dot.red() > 180 && dot.green() < 80, qPrintable(dot.name()));
        QVERIFY(isGrey(image.pixelColor(39, 18)));
        QVERIFY(anyPixel(image, {40, 8, 120, 20},
                         [](QColor c) { return c.red() > 150 && c.red() - c.green() > 50; }));
        QVERIFY(!anyPixel(image, {40, 8, 120, 20}, whiteText));
    }

    void capsuleWidthFollowsItsText() {
        RecordingIndicatorView view;
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect frame = screen->geometry();
        view.setGeometry(frame.x() + (frame.width() - 180) / 2, 100, 180, 36);
        view.setConnecting(false);
        view.setAccent(std::nullopt, QStringLiteral("A"));
        QCoreApplication::processEvents();
        QCOMPARE(view.width(), 180);

        view.setAccent(std::nullopt, QStringLiteral("A very long post-processing mode label indeed"));
        view.setRemainingTime(QStringLiteral("12 minutes left"));
        QCoreApplication::processEvents();
        QVERIFY(view.width() > 300);
        QVERIFY(std::abs(view.geometry().center().x() - frame.center().x()) <= 1);

        // In the connecting state the remaining time takes no room.
        const int withTime = view.width();
        view.setConnecting(true);
        QCoreApplication::processEvents();
        QCOMPARE(view.width(), 180);
        view.setConnecting(false);
        view.setRemainingTime(std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(view.width() < withTime);
    }

    void capsuleAnimation() {
        RecordingIndicatorView view;
        // Pulse: 0.8 down to 0.7, then up to 1.0 in 20 ticks.
        for (int i = 0; i < 7; ++i) view.tick();
        QCOMPARE(view.opacity, 0.7);
        QVERIFY(view.increasing);
        for (int i = 0; i < 20; ++i) view.tick();
        QCOMPARE(view.opacity, 1.0);

        view.setProcessing(true, QStringLiteral("fix"));
        QStringList dots;
        for (int step = 0; step < 5; ++step) {
            dots << QString::number(view.processingDots);
            for (int i = 0; i < 10; ++i) view.tick();
        }
        QCOMPARE(dots.join(','), QStringLiteral("0,1,2,3,0"));
        for (double level : view.targetSamples) QVERIFY(level >= 0.25 && level <= 0.8);
        view.processingDots = 1;
        QCOMPARE(view.primaryText(), QStringLiteral("Quillon fix.  "));
        // The width is measured with all three dots, so it does not change with them.
        const int width = view.desiredWidth();
        view.processingDots = 3;
        QCOMPARE(view.desiredWidth(), width);

        view.startAnimation();
        QVERIFY(view.isAnimating());
        view.stopAnimation();
        QVERIFY(!view.isAnimating());
        QCOMPARE(view.waveformSamples[2], 0.0);
    }

    void previewDrawing() {
        TranscriptPreviewView view;
        view.resize(400, 120);
        QImage image = render(view);
        QVERIFY(isGrey(image.pixelColor(1, 60)));  // no accent: no border
        // The placeholder is centred.
        QVERIFY(anyPixel(image, {120, 50, 160, 20}, [](QColor c) { return c.red() > 70 && isGrey(c); }));

        view.setAccent(QColor(255, 0, 0));
        image = render(view);
        const QColor border = image.pixelColor(1, 60);
        QVERIFY2(border.red() > 150 && border.green() < 80, qPrintable(border.name()));

        view.setText(QStringLiteral("hello"));
        image = render(view);
        QVERIFY(anyPixel(image, {16, 12, 60, 24}, whiteText));  // text from the top left

        view.setProcessing(true, QStringLiteral("translate"));
        QCOMPARE(view.processingText(), QStringLiteral("Translate   "));
        view.processingShimmer = 0.5;
        image = render(view);
        // The shimmer (accent red) sits in the middle of the track below the label.
        bool shimmerFound =
            anyPixel(image, {195, 60, 10, 40}, [](QColor c) { return c.red() > 150 && c.green() < 80; });
        QVERIFY(shimmerFound);
        view.setProcessing(false, std::nullopt);
        QVERIFY(!view.isShimmering());
        view.setProcessing(true, std::nullopt);
        QCOMPARE(view.processingText(), QStringLiteral("Processing   "));
        QStringList dots;
        for (int step = 0; step < 5; ++step) {
            dots << QString::number(view.processingDots);
            for (int i = 0; i < 9; ++i) view.shimmerTick();
        }
        QCOMPARE(dots.join(','), QStringLiteral("0,1,2,3,0"));
    }

    void previewKeepsTheEndOfLongText() {
        TranscriptPreviewView view;
        view.resize(400, 120);
        QStringList words;
        for (int i = 0; i < 120; ++i) words << QStringLiteral("word%1").arg(i);
        view.setText(words.join(' '));
        QString visible = view.visibleTranscript();
        QVERIFY(visible.startsWith(QStringLiteral("\u2026word")));
        QVERIFY(visible.endsWith(QStringLiteral("word119")));
        // Cut just after a space: the rest is whole words.
        QVERIFY(view.text.endsWith(" " + visible.mid(1)));

        view.setText(QString(2000, 'x') + "END");
        visible = view.visibleTranscript();
        QVERIFY(visible.startsWith(QStringLiteral("\u2026x")));
        QVERIFY(visible.endsWith("END"));
        QCOMPARE((view.text.size() - (visible.size() - 1)) % 5, 0);  // five characters at a time

        // Text without spaces made of surrogate pairs (emoji, rare CJK): never cut
        // inside a pair, whatever the count.
        for (int lead : {0, 1, 2}) {
            view.setText(QString(lead, 'x') + QString::fromUtf8("😀").repeated(600));
            visible = view.visibleTranscript();
            QVERIFY(!visible.mid(1).front().isLowSurrogate());
            QVERIFY(view.text.endsWith(visible.mid(1)));
        }

        view.setText(QStringLiteral("short"));
        QCOMPARE(view.visibleTranscript(), QStringLiteral("short"));
        view.setFontSize(200);  // even one word does not fit: shown whole
        QCOMPARE(view.visibleTranscript(), QStringLiteral("short"));
    }

    void delegateOverlayLifecycle() {
        hosttest::Harness h;
        h.delegate->noTimeHideDelayMs = 50;
        h.call("setOverlayFontSize", QVariantMap{{"size", 21.0}});
        h.call("setHotkeyMode", QVariantMap{{"holdMode", true}});
        h.call("showBorderOverlay");
        QVERIFY(h.delegate->borderView && h.delegate->previewView);
        QCOMPARE(h.delegate->previewView->fontSize, 21.0);
        QVERIFY(h.delegate->borderView->isAnimating());

        // Placed bottom-centre: capsule 40 above the bottom, preview 12 above it.
        const QRect frame = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(h.delegate->borderView->geometry(),
                 QRect(frame.x() + (frame.width() - 180) / 2, frame.bottom() + 1 - 40 - 36, 180, 36));
        QCOMPARE(h.delegate->previewView->geometry().bottom() + 1, frame.bottom() + 1 - 88);
        for (QWidget* w : {static_cast<QWidget*>(h.delegate->borderView),
                           static_cast<QWidget*>(h.delegate->previewView)}) {
            QVERIFY(w->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
            QVERIFY(w->windowFlags().testFlag(Qt::WindowTransparentForInput));
            QVERIFY(!w->isActiveWindow());
        }

        // No-time over a running recording: the notice, then both overlays go. The
        // app's hide of the finished dictation does not cut the notice short.
        h.delegate->noTimeHideDelayMs = 300;
        h.call("showNoTimeOverlay");
        QVERIFY(h.delegate->borderView->isNoTime);
        h.call("hideBorderOverlay");
        QVERIFY(h.delegate->borderView && h.delegate->borderView->isNoTime);
        QTRY_VERIFY(!h.delegate->borderView);
        QVERIFY(!h.delegate->previewView);
        // Once the notice is gone, the app's hide works again.
        h.call("showBorderOverlay");
        QVERIFY(h.delegate->borderView);
        h.call("hideBorderOverlay");
        QVERIFY(!h.delegate->borderView);

        // Toggle mode: no preview.
        h.call("setHotkeyMode", QVariantMap{{"holdMode", false}});
        h.call("showBorderOverlay");
        QVERIFY(h.delegate->borderView && !h.delegate->previewView);
        h.call("hideBorderOverlay");
        QVERIFY(!h.delegate->borderView);
    }
};

QTEST_MAIN(TestOverlays)
#include "test_overlays.moc"
