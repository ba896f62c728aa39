/*
 * Hands out the one process-wide AuthService, built on the first call.
 */
#include "app/services/auth_service.h"

AuthService& AuthService::instance() {
    static AuthService service;
    return service;
}
