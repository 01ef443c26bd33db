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
// - The plain calls block for one round trip to the service (its own time-out
//   bounds them, and an unlock or "choose password" dialog of the desktop holds
//   them for as long as it stays up) and may come from any thread; nothing here
//   is cached. A window thread never calls them: it queues.
// - The queued calls run one after another, in the order they were queued, on
//   one worker thread of the process; queuing never waits for the service. A
//   lookup queued after a store of the same secret sees that store. Completions
//   run on the worker thread. Jobs still queued when the process ends are
//   dropped (quitting never waits on a keyring dialog).
#pragma once

#include <chrono>
#include <functional>
#include <future>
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

struct TCredentialLookup {
    ECredentialResult result = CREDENTIAL_UNAVAILABLE;
    std::string secret;  // set only with CREDENTIAL_OK
};

using CredentialDone = std::function<void(ECredentialResult)>;

// The queued forms of the three calls (see the contract).
void QueueStoreCredential(const std::string& entry, const std::string& account,
                          const std::string& secret, CredentialDone done = nullptr);
void QueueRemoveCredential(const std::string& entry, const std::string& account,
                           CredentialDone done = nullptr);
std::future<TCredentialLookup> QueueLookupCredential(const std::string& entry,
                                                     const std::string& account);
// True once every job queued before the call has run, false when `limit`
// passed first. For tests and diagnostics; a window thread never waits here.
bool WaitForQueuedCredentials(std::chrono::milliseconds limit);

}  // namespace platform
