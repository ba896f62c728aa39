#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

// Shared by the fuzz targets: one application object for the whole run and no
// log output (printing every rejected input would dominate the run time).
namespace fuzzing {

inline void initialize(int* argc, char*** argv) {
    static QCoreApplication* application = nullptr;
    if (!application) application = new QCoreApplication(*argc, *argv);
    if (!qEnvironmentVariableIsSet("QUILLON_FUZZ_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A broken expectation: stops the run like a sanitizer report would.
inline void require(bool condition, const char* what) {
    if (!condition) qFatal("fuzz expectation failed: %s", what);
}

}  // namespace fuzzing

#define QUILLON_FUZZ_INIT                                          \
    extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { \
        fuzzing::initialize(argc, argv);                           \
        return 0;                                                  \
    }
