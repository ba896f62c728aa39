// The yardstick for start-up: a bare Qt Widgets program that shows one window
// and says when it first painted, in the same words as the app.
#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace {
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] { qInfo().noquote() << "🖼️ Screen shown: bare"; });
        }
        return false;
    }
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Quillon"));
    window.setAlignment(Qt::AlignCenter);
    window.resize(480, 600);
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}
