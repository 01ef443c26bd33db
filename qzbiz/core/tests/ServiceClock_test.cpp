#include "qzbiz/core/ServiceClock.h"

#include <gtest/gtest.h>

namespace {

using qzsys::CPcTime;
using qzsys::CPcTimeDelta;
namespace sclock = qzbiz::service_clock;

// How far two readings a test takes may lie apart on a busy machine.
constexpr CPcTimeDelta kSlack = CPcTimeDelta::FromMinutes(1);

TEST(ServiceClock, CountsOnFromTheLastServiceTimeNotFromTheLocalClock) {
    sclock::Reset();
    const CPcTime local = CPcTime::Now();
    EXPECT_LE(sclock::Now() - local, kSlack) << "before any Date: the local clock";
    EXPECT_GE(sclock::Now(), local);

    // A service a year behind this machine (or this machine's clock a year ahead).
    const CPcTime service = CPcTime::Now() - CPcTimeDelta::FromDays(365);
    sclock::Note(service);
    const CPcTime first = sclock::Now();
    EXPECT_GE(first, service);
    EXPECT_LE(first - service, kSlack);
    const CPcTime second = sclock::Now();
    EXPECT_GE(second, first) << "it never runs backwards";

    // The newest Date wins.
    const CPcTime later = service + CPcTimeDelta::FromDays(2);
    sclock::Note(later);
    EXPECT_GE(sclock::Now(), later);
    EXPECT_LE(sclock::Now() - later, kSlack);

    sclock::Reset();
    EXPECT_LE(sclock::Now() - CPcTime::Now(), kSlack);
}

}  // namespace
