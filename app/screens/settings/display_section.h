#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "app/screens/settings/section_frame.h"
#include "app/services/dictation/dictation_service.h"

class QLabel;
class TextLabel;

// The preview overlay's font size; the value and the sample follow the slider in place.
class DisplaySection : public SettingsSectionView {
    Q_OBJECT
public:
    using SettingsSectionView::SettingsSectionView;

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* buildDisplay();
    QCoro::Task<> _setOverlayFontSize(double value);

    double _overlayFontSize = dictation().overlayFontSize();
    QPointer<TextLabel> m_fontValue;
    QPointer<QLabel> m_fontSample;
};
