#pragma once

class AuthService;
class DictationService;
class SecureStore;

// The services the root and its screens work with. The app passes its
// process-wide ones; tests build their own against the local peers.
struct AppServices {
    SecureStore& storage;
    AuthService& auth;
    DictationService& dictation;
};
