#include "app/widgets/mode_picker_dialog.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <memory>

#include "app/widgets/alert.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

namespace {

// One row of the list: swatch, name (cut with an ellipsis) and the check-mark of the current choice.
class ModeRow : public QAbstractButton {
public:
    ModeRow(QColor swatch, QString name, bool selected, bool isDark, QWidget* parent)
        : QAbstractButton(parent), m_swatch(swatch), m_selected(selected), m_isDark(isDark) {
        setText(name);
        setObjectName(QStringLiteral("modeRow"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(36);
        setFont(ui::font(13, selected ? QFont::DemiBold : QFont::Normal));
        setAttribute(Qt::WA_Hover);
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = ui::isDark(this);
        const QColor accent = ui::color(ui::ColorRole::accent, dark);
        const QRectF box = QRectF(rect()).adjusted(0, 1, 0, -1);
        painter.setPen(Qt::NoPen);
        if (m_selected) {
            painter.setBrush(ui::withAlpha(accent, m_isDark ? 0.30 : 0.12));
            painter.drawRoundedRect(box, 8, 8);
        } else if (underMouse() || hasFocus()) {
            painter.setBrush(ui::withAlpha(ui::color(ui::ColorRole::text, dark), 0.06));
            painter.drawRoundedRect(box, 8, 8);
        }
        int x = 12;
        if (m_swatch.isValid()) {
            painter.setBrush(m_swatch);
            painter.drawRoundedRect(QRectF(x, (height() - 10) / 2.0, 10, 10), 3, 3);
        }
        x += 10 + 10;  // the swatch's place stays empty for "Raw dictation"
        const int checkWidth = 28;
        painter.setFont(font());
        painter.setPen(ui::color(ui::ColorRole::text, dark));
        const QRect textBox(x, 0, width() - x - checkWidth, height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textBox.width()));
        if (m_selected) {
            painter.setPen(accent);
            painter.setFont(ui::font(14, QFont::Bold));
            painter.drawText(QRect(width() - checkWidth, 0, checkWidth - 8, height()),
                             Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("✓"));
        }
    }

private:
    QColor m_swatch;
    bool m_selected;
    bool m_isDark;
};

}  // namespace

ModePickerDialog::ModePickerDialog(std::optional<QString> currentModeId, bool isDark,
                                   QList<PostProcessMode> modes, QWidget* parent)
    : QWidget(parent),
      m_currentModeId(std::move(currentModeId)),
      m_isDark(isDark),
      m_modes(std::move(modes)) {
    setObjectName(QStringLiteral("modePicker"));
    // Its preferred size (see sizeHint) gives way in a small window; the list scrolls.
    setMinimumSize(220, 180);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("modeSearch"));
    m_search->setPlaceholderText(tr("Search modes"));
    m_search->setClearButtonEnabled(true);
    m_search->setFont(ui::font(13));
    m_search->setMinimumHeight(30);
    column->addWidget(m_search);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        _modeQuery = text;
        rebuildRows();
    });

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_rows = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    scroll->setWidget(m_rows);
    // setWidget turns the fill on; the list sits on the sheet's own background.
    m_rows->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    m_noMatch = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_noMatch->setObjectName(QStringLiteral("noModeMatch"));
    m_noMatch->setWordWrap(true);
    m_noMatch->hide();
    column->addWidget(m_noMatch);

    rebuildRows();
}

QList<PostProcessMode> ModePickerDialog::filteredModes() const {
    const QString query = _modeQuery.trimmed().toLower();
    if (query.isEmpty()) return m_modes;
    QList<PostProcessMode> found;
    for (const PostProcessMode& mode : m_modes) {
        if (mode.name.toLower().contains(query)) found.append(mode);
    }
    return found;
}

QWidget* ModePickerDialog::_row(const QColor& color, const QString& name, bool selected,
                                std::optional<QString> modeId) {
    auto* row = new ModeRow(color, name, selected, m_isDark, m_rows);
    row->setProperty("modeId", modeId ? QVariant(*modeId) : QVariant());
    row->setProperty("selected", selected);
    connect(row, &QAbstractButton::clicked, this, [this, modeId] { emit picked(modeId); });
    return row;
}

void ModePickerDialog::rebuildRows() {
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    m_rowsLayout->addWidget(_row(QColor(), tr("Raw dictation"), !m_currentModeId, std::nullopt));
    const QList<PostProcessMode> shown = filteredModes();
    for (const PostProcessMode& mode : shown) {
        m_rowsLayout->addWidget(
            _row(ui::parseColorHex(mode.colorHex), mode.name, m_currentModeId == mode.id, mode.id));
    }
    m_rowsLayout->addStretch(1);
    const bool noMatch = !_modeQuery.trimmed().isEmpty() && shown.isEmpty();
    m_noMatch->setText(noMatch ? tr("No mode matches \"%1\".").arg(_modeQuery) : QString());
    m_noMatch->setVisible(noMatch);
}

QCoro::Task<std::optional<ModePickerResult>> ModePickerDialog::show(QWidget* context,
                                                                    std::optional<QString> currentModeId,
                                                                    bool isDark,
                                                                    QList<PostProcessMode> modes) {
    auto* alert = new Alert(context, tr("Default hotkey mode"));
    auto* picker = new ModePickerDialog(std::move(currentModeId), isDark, std::move(modes));
    alert->setContent(picker);
    alert->setInitialFocus(picker->searchField());
    alert->addAction(tr("Cancel"), Alert::rejected);
    auto choice = std::make_shared<std::optional<QString>>();
    connect(picker, &ModePickerDialog::picked, alert, [alert, choice](std::optional<QString> modeId) {
        *choice = std::move(modeId);
        alert->done(Alert::accepted);
    });
    const int result = co_await alert->exec();
    if (result != Alert::accepted) co_return std::nullopt;
    co_return ModePickerResult{*choice};
}
