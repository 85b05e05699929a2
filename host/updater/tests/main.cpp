#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv); // the updater needs an event loop for its network calls
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
