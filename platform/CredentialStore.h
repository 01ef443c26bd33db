// The protected credential store: secrets (proxy passwords, password digests)
// kept by the desktop's Secret Service, never in a file of ours.
//
// Contract:
// - Each secret lives under an entry name and an account, both UTF-8 text;
//   storing again replaces it. Texts are UTF-8 in and out.
// - Where no service answers (no session bus, no keyring running, a locked
//   keyring that cannot be unlocked without a prompt), nothing is remembered
//   and the call says so with CREDENTIAL_UNAVAILABLE. There is no fallback:
//   a secret is never written anywhere in clear.
// - Calls block for one round trip to the service (its own time-out bounds
//   them) and may come from any thread; nothing here is cached.
#pragma once

#include <string>

namespace platform {

enum ECredentialResult {
    CREDENTIAL_OK = 0,
    CREDENTIAL_NOT_FOUND = 1,    // the service answered: no such secret
    CREDENTIAL_UNAVAILABLE = 2,  // no service, or it refused: nothing was kept or read
};

ECredentialResult StoreCredential(const std::string& entry, const std::string& account,
                                  const std::string& secret);
// `secret` is set only with CREDENTIAL_OK.
ECredentialResult LookupCredential(const std::string& entry, const std::string& account,
                                   std::string& secret);
// CREDENTIAL_OK when a secret was removed.
ECredentialResult RemoveCredential(const std::string& entry, const std::string& account);

}  // namespace platform
