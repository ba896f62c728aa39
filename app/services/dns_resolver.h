#pragma once

// Fallback name resolution for the connectivity checks; its state is dropped
// after the machine wakes.
class DnsResolver {
public:
    static DnsResolver& instance();

    DnsResolver() = default;
    virtual ~DnsResolver() = default;
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;

    // Forgets every remembered answer and the resolver's connections.
    virtual void reset();
};
