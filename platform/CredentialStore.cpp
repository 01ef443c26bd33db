/*
 * Keeps secrets in the desktop's secret service through libsecret, each found by its entry and
 * account pair. The three direct functions block the calling thread until the service answers. The
 * Queue functions wrap them in jobs for a single background worker, which runs them one at a time
 * in the order they were pushed, so a lookup queued after a store of the same pair runs after it.
 * Results come back through a callback on the worker thread or through a future, and
 * WaitForQueuedCredentials lets a caller wait a limited time for the jobs queued so far.
 */
#include "platform/CredentialStore.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Items of this application carry its schema name, so lookups never match
// another program's secrets.
const SecretSchema* Schema() {
    // Static because the returned pointer must stay valid after the call. The entry with the null
    // name ends the attribute list.
    static const SecretSchema schema = {
        "org.talvex.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Takes the error, if any; true when there was one.
bool Failed(GError* error) {
    if (error == nullptr) return false;
    g_error_free(error);
    return true;
}

}  // namespace

ECredentialResult StoreCredential(const std::string& entry, const std::string& account,
                                  const std::string& secret) {
    GError* error = nullptr;
    const std::string label = "Talvex " + entry + " (" + account + ")";
    // The label is only for display; items are matched by the attribute pairs, whose list must end
    // with a null. Storing the same pair again replaces the earlier secret.
    const gboolean stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        "entry", entry.c_str(), "account", account.c_str(), nullptr);
    if (Failed(error) || !stored) return CREDENTIAL_UNAVAILABLE;
    return CREDENTIAL_OK;
}

ECredentialResult LookupCredential(const std::string& entry, const std::string& account,
                                   std::string& secret) {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "entry", entry.c_str(),
                                               "account", account.c_str(), nullptr);
    // The error is checked before the null result, since null without an error means that nothing
    // matched. The caller's secret is written only on CREDENTIAL_OK.
    if (Failed(error)) {
        if (found != nullptr) secret_password_free(found);
        return CREDENTIAL_UNAVAILABLE;
    }
    if (found == nullptr) return CREDENTIAL_NOT_FOUND;
    secret = found;
    secret_password_free(found);
    return CREDENTIAL_OK;
}

ECredentialResult RemoveCredential(const std::string& entry, const std::string& account) {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        Schema(), nullptr, &error, "entry", entry.c_str(), "account", account.c_str(), nullptr);
    if (Failed(error)) return CREDENTIAL_UNAVAILABLE;
    // False without an error means there was no matching item to remove.
    return removed ? CREDENTIAL_OK : CREDENTIAL_NOT_FOUND;
}

namespace {

// One worker, started on first use and never stopped: the process may end while the
// service (or the user in front of its dialog) still holds a call.
class CCredentialQueue {
public:
    static CCredentialQueue& Instance() {
        // Held by pointer and never deleted, so no static destructor takes the mutex and queue
        // away from the detached worker at exit.
        static CCredentialQueue* queue = new CCredentialQueue;
        return *queue;
    }

    void Push(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        ++m_queued;
        // The worker and the callers of WaitFor sleep on the same condition variable. Waking just
        // one could pick a waiter whose condition is still false and leave the worker asleep with
        // a job queued.
        m_wake.notify_all();
    }

    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The target is fixed on entry, so later pushes do not prolong the wait: with 5 queued and
        // 3 done it returns true once m_done reaches 5, even if a sixth job has arrived. False
        // means the limit passed first. Called from inside a job it can only time out, as that job
        // is not yet counted as done.
        const unsigned long long target = m_queued;
        return m_wake.wait_for(lock, limit, [&] { return m_done >= target; });
    }

private:
    CCredentialQueue() {
        // The members are initialized before the constructor body runs, so the thread can use them
        // at once.
        std::thread([this] { Run(); }).detach();
    }

    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs without the lock, so Push does not block while the service is slow. An
            // exception leaving a job would end the process.
            job();
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted only after the job returns, so a finished wait also covers the job's done
            // callback.
            ++m_done;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    unsigned long long m_queued = 0;  // jobs pushed so far
    unsigned long long m_done = 0;    // jobs finished so far
};

}  // namespace

void QueueStoreCredential(const std::string& entry, const std::string& account,
                          const std::string& secret, CredentialDone done) {
    // The strings are captured by value because the job may run after the caller's arguments are
    // gone.
    CCredentialQueue::Instance().Push([entry, account, secret, done = std::move(done)] {
        const ECredentialResult result = StoreCredential(entry, account, secret);
        if (done) done(result);
    });
}

void QueueRemoveCredential(const std::string& entry, const std::string& account,
                           CredentialDone done) {
    CCredentialQueue::Instance().Push([entry, account, done = std::move(done)] {
        const ECredentialResult result = RemoveCredential(entry, account);
        if (done) done(result);
    });
}

std::future<TCredentialLookup> QueueLookupCredential(const std::string& entry,
                                                     const std::string& account) {
    // std::function needs a copyable callable and a promise can only be moved, so the job shares
    // it through a pointer.
    auto promise = std::make_shared<std::promise<TCredentialLookup>>();
    std::future<TCredentialLookup> future = promise->get_future();
    CCredentialQueue::Instance().Push([entry, account, promise] {
        TCredentialLookup found;
        found.result = LookupCredential(entry, account, found.secret);
        promise->set_value(std::move(found));
    });
    return future;
}

bool WaitForQueuedCredentials(std::chrono::milliseconds limit) {
    return CCredentialQueue::Instance().WaitFor(limit);
}

}  // namespace platform
