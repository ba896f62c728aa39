#pragma once

#include <QString>

// A duration as the usage screens show it: "1h 1min 1sec", "2h 1min", "45sec";
// zero pieces are left out and anything not positive is "0sec".
QString formatDurationFromSeconds(qint64 seconds);
