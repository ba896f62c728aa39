#pragma once

#include <QPointer>
#include <QStackedWidget>

class QVariantAnimation;

// A stacked view that keeps only the page on screen: showing another page
// slides it in from the side and discards the old one once it is out of view.
class SlidePager : public QStackedWidget {
    Q_OBJECT
public:
    explicit SlidePager(QWidget* parent = nullptr);

    // Shows `page` (taking ownership); forward slides it in from the right.
    void slideTo(QWidget* page, bool forward, int durationMs = 300);
    bool isSliding() const;

private:
    void finishSlide();

    QVariantAnimation* m_animation;
    QPointer<QWidget> m_leaving;
    QMetaObject::Connection m_tick;
};
