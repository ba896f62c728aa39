#include "app/widgets/toast.h"

#include <QDebug>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "app/widgets/theme.h"

namespace toast {

void show(QWidget* screen, const QString& message) {
    if (!screen || !screen->isVisible()) {
        qDebug().noquote() << QStringLiteral("💬 toast (no overlay): %1").arg(message);
        return;
    }
    auto* label = new QLabel(message, screen);
    label->setObjectName(QStringLiteral("toast"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(ui::font(13));
    label->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: rgba(28, 28, 30, 220);"
                       " border-radius: 10px; padding: 10px 16px; }"));
    label->setMaximumWidth(480);
    const QSize size = label->sizeHint().boundedTo(QSize(480, screen->height()));
    label->setFixedSize(size.width(), label->heightForWidth(size.width()) > 0
                                          ? qMax(size.height(), label->heightForWidth(size.width()))
                                          : size.height());
    label->move((screen->width() - label->width()) / 2, screen->height() - 32 - label->height());
    label->show();
    label->raise();
    QTimer::singleShot(durationMs, label, &QObject::deleteLater);
}

}  // namespace toast
