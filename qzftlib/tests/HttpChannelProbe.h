// What two HTTP relay channels under test report: the session offers and the handshakes, kept
// for a test or benchmark to wait on (tests and benchmarks).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzftlib/HttpChannel.h"

namespace qzftlib_test {

struct THttpChannelProbe {
    std::mutex mutex;
    std::vector<qzftlib::THttpRelay> offers;
    std::atomic<int> connected{0};

    // An environment for the end `own` talking to `peer` through `relay`, reporting here; every
    // posted job runs on a thread of its own.
    qzftlib::THttpChannelEnvironment Environment(const wchar_t* own, const wchar_t* peer,
                                                 const std::wstring& relay) {
        qzftlib::THttpChannelEnvironment e;
        e.ownSid = own;
        e.peerSid = peer;
        e.credential = L"tc-secret";
        e.relays = {relay};
        e.offer = [this](const std::wstring&, const qzftlib::THttpRelay& o) {
            std::lock_guard<std::mutex> lock(mutex);
            offers.push_back(o);
        };
        e.connected = [this](const std::shared_ptr<qzftlib::CHttpChannel>&) { ++connected; };
        e.post = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
        return e;
    }
    bool Offered() {
        std::lock_guard<std::mutex> lock(mutex);
        return !offers.empty();
    }
};

}  // namespace qzftlib_test
