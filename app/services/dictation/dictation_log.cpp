/*
 * Formatting helpers for dictation log lines, all printed through qDebug without quoting.
 */
#include "app/services/dictation/dictation_log.h"

#include <cxxabi.h>

#include <QDebug>
#include <QLocale>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace dictation_detail {

void log(const QString& line) {
    qDebug().noquote() << line;
}

QString boolText(bool value) {
    return value ? u"true"_s : u"false"_s;
}

QString listText(const QStringList& list) {
    return u"["_s + list.join(u", "_s) + u"]"_s;
}

QString optionalText(const std::optional<QString>& text) {
    return text ? *text : u"null"_s;
}

QString decimalText(double value) {
    // Uses the shortest round-trip digits, then adds ".0" to whole finite numbers: 15 gives
    // "15.0", 17.5 stays as it is, and "1e+20" and "inf" are left alone.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && std::isfinite(value)) text += u".0"_s;
    return text;
}

// C++ exceptions carry no stack trace; the next best hint at where a failure came from is its type.
QString failureDetail(const std::exception& e) {
    int status = 0;
    // If demangling fails, status is nonzero and the raw type name is used instead. The buffer is
    // malloc'ed by the ABI call, so free releases it; free does nothing on null.
    char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
    std::free(demangled);
    return u"  thrown as "_s + name;
}

}  // namespace dictation_detail
