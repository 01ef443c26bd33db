// One QApplication for every shell test, on the offscreen platform: no window is ever shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "Classes/Controller/IMMainThreadQueue.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    IMMainThreadQueue::initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
