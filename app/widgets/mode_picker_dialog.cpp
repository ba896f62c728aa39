/*
 * Builds a searchable list of post-processing modes under a fixed "Raw dictation" row, and the
 * static show coroutine wraps it in an Alert. Each search edit stores the query and rebuilds every
 * row from filteredModes, so rows are recreated rather than hidden. Clicking a row emits picked
 * with that row's id, or nullopt for raw dictation. show catches that signal, keeps the choice in
 * a shared slot and closes the alert as accepted; any other close yields no result.
 */
#include "app/widgets/mode_picker_dialog.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <memory>

#include "app/global/local_service.h"
#include "app/widgets/alert.h"
#include "app/widgets/list_row.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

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
    // With an empty catalogue the search field is hidden and a note explains why; the
    // local-service note is used while local_service::inUse() is true. The connection and
    // rebuildRows below still run, so the raw row is still listed.
    if (m_modes.isEmpty()) {
        // Nothing to search: say why the list holds raw dictation only.
        m_search->hide();
        auto* none = new TextLabel(local_service::inUse()
                                       ? local_service::modesNote()
                                       : tr("No modes yet: they are set up for your account on the service."),
                                   12, ui::ColorRole::secondaryText, QFont::Normal, this);
        none->setObjectName(QStringLiteral("noModes"));
        none->setWordWrap(true);
        column->addWidget(none);
    }
    // The query is stored untrimmed; filteredModes and rebuildRows trim it themselves.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        _modeQuery = text;
        rebuildRows();
    });

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // m_rows is the scroll area's content; widgetResizable makes it follow the viewport width, and
    // with horizontal scrolling off long names cannot widen it.
    m_rows = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    scroll->setWidget(m_rows);
    // setWidget turns the fill on; the list sits on the sheet's own background.
    m_rows->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    // Sits below the list; rebuildRows sets its text and shows it only when a non-blank query
    // matches no mode.
    m_noMatch = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_noMatch->setObjectName(QStringLiteral("noModeMatch"));
    m_noMatch->setWordWrap(true);
    m_noMatch->hide();
    column->addWidget(m_noMatch);

    // First build runs with an empty query, so every mode is listed.
    rebuildRows();
}

QList<PostProcessMode> ModePickerDialog::filteredModes() const {
    // Case-insensitive substring match on the name with surrounding spaces ignored: " Mail "
    // matches "Email". A query of only spaces counts as empty and returns all modes.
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
    auto* row = new ListRow(name, m_rows);
    row->setObjectName(QStringLiteral("modeRow"));
    row->setFixedHeight(36);
    row->setSwatch(color, 10);
    row->setMark(ListRow::Mark::check);
    row->setCurrent(selected);
    // The id is stored as a property (an empty QVariant for the raw row) next to "selected"; the
    // click handler uses the captured modeId, not these properties.
    row->setProperty("modeId", modeId ? QVariant(*modeId) : QVariant());
    row->setProperty("selected", selected);
    connect(row, &QAbstractButton::clicked, this, [this, modeId] { emit picked(modeId); });
    return row;
}

void ModePickerDialog::rebuildRows() {
    // Every old item is taken out, including the trailing stretch, which has no widget and is only
    // deleted as a layout item; row widgets go through deleteLater so deletion waits for the event
    // loop.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // The raw row is always first, ignores the query, and is current exactly when no mode id is
    // set.
    m_rowsLayout->addWidget(_row(QColor(), tr("Raw dictation"), !m_currentModeId, std::nullopt));
    const QList<PostProcessMode> shown = filteredModes();
    for (const PostProcessMode& mode : shown) {
        // A mode row is current when its id equals m_currentModeId; an empty optional never equals
        // a mode id.
        m_rowsLayout->addWidget(
            _row(ui::parseColorHex(mode.colorHex), mode.name, m_currentModeId == mode.id, mode.id));
    }
    // The stretch keeps a short list packed at the top of the scroll area.
    m_rowsLayout->addStretch(1);
    // Only a non-blank query with zero hits shows the note; e.g. query "xyz" with nothing shown
    // gives No mode matches "xyz", quoting the query as typed.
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
    // The choice lives behind a shared_ptr so the signal handler and the suspended coroutine see
    // the same slot.
    auto choice = std::make_shared<std::optional<QString>>();
    connect(picker, &ModePickerDialog::picked, alert, [alert, choice](std::optional<QString> modeId) {
        *choice = std::move(modeId);
        alert->done(Alert::accepted);
    });
    const int result = co_await alert->exec();
    // Accepted only happens through a row click, so *choice is set; it may itself be nullopt for
    // raw dictation, which ModePickerResult keeps apart from a cancel.
    if (result != Alert::accepted) co_return std::nullopt;
    co_return ModePickerResult{*choice};
}
