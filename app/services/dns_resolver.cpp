/*
 * Hands out one shared resolver whose reset currently does nothing.
 */
#include "app/services/dns_resolver.h"

// A function-local static, so the single resolver is created on first call.
DnsResolver& DnsResolver::instance() {
    static DnsResolver resolver;
    return resolver;
}

void DnsResolver::reset() {}
