/*
 * A screen showing a signed-in user's usage: a header with a Back link, and a stacked body that
 * switches between a loading spinner, a failure message and a scroll area of three cards (month
 * summary, daily chart, session rows). The constructor shows the current page and starts
 * _loadHistory. The fetch result goes through showData, which drops sessions with negative
 * durations, clears _loading and redraws. redraw picks the stack page from _loading and _data and
 * builds fresh scroll content on every call. close pops the screen once, and m_closed also makes a
 * result that arrives after closing be ignored.
 */
#include "app/screens/usage_history_screen.h"

#include <QBoxLayout>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>

#include "app/global/duration_format.h"
#include "app/screens/navigation.h"
#include "app/screens/usage_chart.h"
#include "app/services/accounts/auth_service.h"
#include "app/utils/async.h"
#include "app/widgets/card.h"
#include "app/widgets/link_button.h"
#include "app/widgets/spinner.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

namespace {

// The sessions as rows of date and duration, drawn in one widget so a long
// history costs one paint of the visible rows rather than a widget per row.
class SessionRows : public QWidget {
public:
    // The widget's height is the number of sessions × 36, so 50 sessions give 1800 px.
    static constexpr int rowHeight = 36;

    explicit SessionRows(QList<UsageSession> sessions, QWidget* parent = nullptr)
        : QWidget(parent), m_sessions(std::move(sessions)) {
        setObjectName(QStringLiteral("sessionRows"));
        // A fixed full height lets the scroll area scroll the whole list, while paintEvent draws
        // only the rows it is asked for.
        setFixedHeight(int(m_sessions.size()) * rowHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Dates and durations are formatted once here, not on every paint.
        for (const UsageSession& session : m_sessions) {
            m_dates << UsageHistoryScreen::sessionDateText(session.date);
            m_durations << formatDurationFromSeconds(session.durationSeconds);
        }
        // The formatted texts are also exposed as dynamic properties, readable by name.
        setProperty("dates", m_dates);
        setProperty("durations", m_durations);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const bool dark = ui::isDark(this);
        // Only rows inside the exposed rectangle are drawn. A rectangle spanning y 100 to 300
        // covers rows 2 through 8.
        const int first = qMax(0, event->rect().top() / rowHeight);
        // The cap stops the loop at the last session. With no sessions, last is -1 and nothing is
        // drawn.
        const int last = qMin(int(m_sessions.size()) - 1, event->rect().bottom() / rowHeight);
        painter.setFont(ui::font(13));
        for (int i = first; i <= last; ++i) {
            const QRect row(0, i * rowHeight, width(), rowHeight);
            // A 1 px separator is drawn at the top of each row except the first.
            if (i > 0)
                painter.fillRect(QRect(0, row.top(), width(), 1), ui::color(ui::ColorRole::border, dark));
            painter.setPen(ui::color(ui::ColorRole::text, dark));
            painter.drawText(row, Qt::AlignVCenter | Qt::AlignLeft, m_dates.at(i));
            painter.setPen(ui::color(ui::ColorRole::secondaryText, dark));
            painter.drawText(row, Qt::AlignVCenter | Qt::AlignRight, m_durations.at(i));
        }
    }

private:
    QList<UsageSession> m_sessions;
    QStringList m_dates;
    QStringList m_durations;
};

}  // namespace

// The service and the clock can be injected. A null service falls back to the shared instance, and
// an empty today function falls back to the current date.
UsageHistoryScreen::UsageHistoryScreen(AuthService& auth, UsageHistoryService* service,
                                       std::function<QDate()> today, QWidget* parent)
    : QWidget(parent),
      m_auth(auth),
      m_service(service ? *service : UsageHistoryService::instance()),
      m_today(today ? std::move(today) : [] { return QDate::currentDate(); }) {
    setObjectName(QStringLiteral("usageHistoryScreen"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 10, 16, 10);
    auto* back = new LinkButton(QStringLiteral("‹ Back"), this);
    back->setObjectName(QStringLiteral("backButton"));
    connect(back, &QAbstractButton::clicked, this, &UsageHistoryScreen::close);
    header->addWidget(back, 1, Qt::AlignLeft);
    header->addWidget(
        new TextLabel(QStringLiteral("Usage History"), 17, ui::ColorRole::text, QFont::DemiBold, this));
    header->addStretch(1);
    column->addLayout(header);

    auto* body = new QWidget(this);
    // Page order matters because redraw selects by index: 0 is loading, 1 is failure, 2 is
    // content.
    m_states = new QStackedLayout(body);
    auto* loading = new QWidget(body);
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* spinner = new Spinner(24, loading);
    spinner->setObjectName(QStringLiteral("loadingSpinner"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_states->addWidget(loading);
    m_failed = new TextLabel(loadFailedText, 14, ui::ColorRole::secondaryText, QFont::Normal, body);
    m_failed->setObjectName(QStringLiteral("loadFailed"));
    m_failed->setAlignment(Qt::AlignCenter);
    m_states->addWidget(m_failed);
    m_scroll = new QScrollArea(body);
    m_scroll->setObjectName(QStringLiteral("usageScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_states->addWidget(m_scroll);
    column->addWidget(body, 1);
    // The first page is chosen from the initial _loading and _data before the fetch begins.
    redraw();
    runDetached(_loadHistory(), QStringLiteral("usage history: load"));
}

// Converts to local time and formats with fixed US English month names and a 24-hour clock,
// whatever the system locale.
QString UsageHistoryScreen::sessionDateText(const QDateTime& localTime) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(localTime.toLocalTime(), QStringLiteral("MMM d, yyyy HH:mm"));
}

void UsageHistoryScreen::close() {
    // Guards against a second pop from repeated Back clicks.
    if (m_closed) return;
    m_closed = true;
    navigation::pop(this);
}

QCoro::Task<> UsageHistoryScreen::_loadHistory() {
    const std::optional<UserProfile> user = m_auth.user();
    // With no user or an empty subject, this returns without calling showData, so _loading and
    // _data keep their values.
    if (!user || user->sub.isEmpty()) co_return;
    // Taken before the await. After resuming, self is checked first, because the screen may have
    // been deleted while the fetch was pending.
    QPointer<UsageHistoryScreen> self(this);
    // A nullopt result means the fetch failed, and showData then shows the failure page.
    std::optional<UsageHistoryData> data = co_await m_service.fetchUsageHistory(user->sub);
    if (!self || m_closed) co_return;
    showData(std::move(data));
}

void UsageHistoryScreen::showData(std::optional<UsageHistoryData> data) {
    if (data) {
        // A negative duration is not a dictation anyone made: leave it out.
        QList<UsageSession> kept;
        for (const UsageSession& session : data->sessions()) {
            if (session.durationSeconds >= 0) kept << session;
        }
        // Logs how many sessions were dropped, only when at least one was.
        if (kept.size() != data->sessions().size())
            qDebug().noquote() << QStringLiteral(
                                      "⚠️ usage history: %1 session(s) with a negative duration left out")
                                      .arg(data->sessions().size() - kept.size());
        // The data is replaced with one built from the kept sessions only.
        data = UsageHistoryData(kept);
    }
    _data = std::move(data);
    _loading = false;
    redraw();
}

void UsageHistoryScreen::redraw() {
    if (_loading) {
        m_states->setCurrentIndex(0);
        return;
    }
    // No data after loading means the fetch failed, so the failure message is shown.
    if (!_data) {
        m_states->setCurrentIndex(1);
        return;
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(16);
    column->addWidget(titledCard(QStringLiteral("This Month"), _buildSummaryCard()));
    column->addWidget(titledCard(QStringLiteral("Daily Usage"), _buildChartCard()));
    column->addWidget(titledCard(QStringLiteral("Sessions"), _buildSessionList()));
    column->addStretch(1);
    // takeWidget hands ownership of the old content back, and deleteLater frees it once control
    // returns to the event loop. The old chart goes with it.
    if (QWidget* old = m_scroll->takeWidget()) old->deleteLater();
    m_scroll->setWidget(content);
    m_states->setCurrentIndex(2);
}

// Same layout as the settings sections: an uppercase 11 pt caption over a padded Card, with
// content reparented into the card.
QWidget* UsageHistoryScreen::titledCard(const QString& caption, QWidget* content) {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        new TextLabel(caption.toUpper(), 11, ui::ColorRole::secondaryText, QFont::DemiBold, section));
    auto* card = new Card(section);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(16, 14, 16, 14);
    content->setParent(card);
    inner->addWidget(content);
    column->addWidget(card);
    return section;
}

QWidget* UsageHistoryScreen::_buildSummaryCard() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    // Builds one column of a large value over a small caption. The caption's object name is the
    // value's name plus "Caption".
    auto half = [box](const QString& value, const QString& caption, const QString& name) {
        auto* column = new QVBoxLayout;
        auto* big = new TextLabel(value, 22, ui::ColorRole::text, QFont::Bold, box);
        big->setObjectName(name);
        column->addWidget(big);
        auto* small = new TextLabel(caption, 12, ui::ColorRole::secondaryText, QFont::Normal, box);
        small->setObjectName(name + QStringLiteral("Caption"));
        column->addWidget(small);
        return column;
    };
    row->addLayout(half(formatDurationFromSeconds(_data->totalSeconds()), QStringLiteral("total usage"),
                        QStringLiteral("totalUsage")),
                   1);
    // One session reads "session". Zero or two or more read "sessions".
    const qsizetype count = _data->sessions().size();
    row->addLayout(
        half(QString::number(count), count == 1 ? QStringLiteral("session") : QStringLiteral("sessions"),
             QStringLiteral("sessionCount")),
        1);
    return box;
}

QWidget* UsageHistoryScreen::_buildChartCard() {
    // A new chart is made on every redraw. m_chart always points at the one in the current
    // content.
    m_chart = new UsageChart;
    // The injected clock chooses which month the chart shows.
    m_chart->setMonth(m_today(), _data->dailyUsage());
    return m_chart;
}

QWidget* UsageHistoryScreen::_buildSessionList() {
    // An empty month gets a text label instead of a zero-height row widget.
    if (_data->sessions().isEmpty()) {
        auto* none =
            new TextLabel(QStringLiteral("No sessions this month"), 13, ui::ColorRole::secondaryText);
        none->setObjectName(QStringLiteral("noSessions"));
        return none;
    }
    return new SessionRows(_data->sessions());
}
