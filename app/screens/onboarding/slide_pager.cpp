#include "app/screens/onboarding/slide_pager.h"

#include <QEasingCurve>
#include <QVariantAnimation>

SlidePager::SlidePager(QWidget* parent) : QStackedWidget(parent), m_animation(new QVariantAnimation(this)) {
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::finished, this, &SlidePager::finishSlide);
}

bool SlidePager::isSliding() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

void SlidePager::slideTo(QWidget* page, bool forward, int durationMs) {
    // A new move while one runs lands the running one at once.
    if (isSliding()) {
        m_animation->stop();
        finishSlide();
    }
    QWidget* old = currentWidget();
    addWidget(page);
    setCurrentWidget(page);
    m_leaving = old;
    if (!old) return;
    if (durationMs <= 0 || !isVisible()) {
        finishSlide();
        return;
    }
    // Both pages stay visible while they move; the stack shows only the new one afterwards.
    const int width = this->width();
    page->setGeometry(rect().translated(forward ? width : -width, 0));
    old->setGeometry(rect());
    old->show();
    disconnect(m_tick);
    m_tick = connect(m_animation, &QVariantAnimation::valueChanged, this,
                     [this, page, forward, width](const QVariant& v) {
                         const int offset = int(v.toDouble() * width);
                         if (m_leaving) m_leaving->move(forward ? -offset : offset, 0);
                         page->move(forward ? width - offset : offset - width, 0);
                     });
    m_animation->setDuration(durationMs);
    m_animation->start();
}

void SlidePager::finishSlide() {
    if (QWidget* current = currentWidget()) current->setGeometry(rect());
    if (!m_leaving) return;
    QWidget* old = m_leaving;
    m_leaving = nullptr;
    removeWidget(old);
    old->hide();
    // Later: the page may be the one whose button asked for the move.
    old->deleteLater();
}
