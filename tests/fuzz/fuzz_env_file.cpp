// `.env` text as a user or an installer may have written it.
#include <QHash>

#include "app/platform/env_loader.h"
#include "tests/fuzz/fuzz_support.h"

QUILLON_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QHash<QString, QString> values =
        EnvConfig::parse(fuzzing::bytes(data, size), QStringLiteral("fuzz.env"));
    EnvConfig::setValues(values);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        fuzzing::require(!it.key().isEmpty(), "no empty key");
        fuzzing::require(EnvConfig::value(it.key()) == it.value(), "every parsed key reads back");
    }
    EnvConfig::reset();
    return 0;
}
