#include "app/services/dns_resolver.h"
