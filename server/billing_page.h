#pragma once

#include <QByteArray>

// The page "Tap to manage" opens on a local server: nothing is billed here,
// so it says what the account gets each month instead.
// monthlyAllowanceSeconds < 0: no allowance.
QByteArray billingPageHtml(qint64 monthlyAllowanceSeconds);
