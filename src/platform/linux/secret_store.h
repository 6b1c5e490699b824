#pragma once
// Token storage in the desktop's Secret Service (libsecret), keyed by the
// attributes "service" and "user".
//
// Every call runs on one thread of its own, one operation after the other in
// the order they were made, so the GTK main loop never waits for the service:
// a locked keyring may show its unlock prompt, and an absent or hung service
// only delays the answer. An operation that has not ended after `deadline`
// is cancelled: a read then gives none (the page sees no token, as for an
// empty store) and a write or removal fails with kSecretTimeoutText. A removal
// fails too while a locked keyring still holds the entry.
#include <chrono>
#include <memory>
#include <string>

#include "app/session.h"

namespace zvk::platform {

inline constexpr const char* kSecretTimeoutText = "Хранилище паролей не ответило вовремя.";
// A removal that leaves the entry behind in a locked keyring fails with this text.
inline constexpr const char* kSecretLockedText = "Хранилище паролей заблокировано: токен не удалён.";
inline constexpr std::chrono::milliseconds kSecretDeadline{10000};

std::shared_ptr<session::TokenStore> make_secret_token_store(std::string service, std::string user,
                                                             std::chrono::milliseconds deadline = kSecretDeadline);

// The session token's entry: service = the application identifier,
// user = "session-token". Created on the first call, kept for the process;
// later calls answer the same store.
std::shared_ptr<session::TokenStore> session_secret_store(const std::string& identifier);

}  // namespace zvk::platform
