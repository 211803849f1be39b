// Test entry: the mosquitto library is initialised once for the whole process.
#include <gtest/gtest.h>

#include "messaging/mqtt_connection.h"

int main(int argc, char** argv) {
  krx::messaging::MosquittoLibrary biblioteca;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
