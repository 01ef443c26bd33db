// The main-thread queue: each wake runs what was queued before it, and what that queues waits
// until the event loop's timers have had their turn, so a job that queues its own next slice
// never holds the loop for all its slices at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <string>
#include <thread>

#include "Classes/Utility/IMMainThreadQueue.h"

namespace {

// Turns the event loop until the condition holds (a bound against a hang, not a deadline).
bool PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer bound;
    bound.start();
    while (!done()) {
        if (bound.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

TEST(MainThreadQueue, WhatAQueuedFunctionQueuesWaitsForTheLoopsTimers) {
    std::string ran;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] { ran += "T"; });
    IMMainThreadQueue::post([&] {
        ran += "1";
        // A timer due at once, then the next slice of the job.
        timer.start();
        IMMainThreadQueue::post([&] {
            ran += "2";
            IMMainThreadQueue::post([&] { ran += "3"; });
        });
    });
    ASSERT_TRUE(PumpUntil([&] { return ran.find('3') != std::string::npos; }));
    EXPECT_EQ(ran, "1T23");
}

TEST(MainThreadQueue, PostsFromAnotherThreadAllRunInOrder) {
    std::string ran;
    std::thread other([&] {
        for (char c = 'a'; c <= 'e'; ++c) IMMainThreadQueue::post([&ran, c] { ran += c; });
    });
    other.join();
    ASSERT_TRUE(PumpUntil([&] { return ran.size() == 5; }));
    EXPECT_EQ(ran, "abcde");
    // A test may still run everything at once, follow-ups included.
    IMMainThreadQueue::post([&] { IMMainThreadQueue::post([&] { ran += "!"; }); });
    IMMainThreadQueue::drain();
    EXPECT_EQ(ran, "abcde!");
}

}  // namespace
