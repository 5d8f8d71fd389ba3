// The service manager's notification socket, spoken without its client library: the message
// arrives whole on a path or abstract socket, and nothing is sent where no manager listens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/ServiceNotify.h"
#include "support/NotifySocket.h"
#include "support/TempFolder.h"

namespace {

class ServiceNotifyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) unsetenv(name);
  }
  TTempFolder Dir{"velmora-notify"};
};

TEST_F(ServiceNotifyTest, MessageArrivesOnPathAndAbstractSockets) {
  for (const std::string& name : {Dir.File("notify"), "@velmora-notify-test-" + std::to_string(getpid())}) {
    TNotifySocket listener(name);
    ASSERT_TRUE(listener.Ok()) << name;
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_TRUE(NotifyServiceManager("READY=1\nSTATUS=idle")) << name;
    std::vector<std::string> received;
    listener.Collect(received, 0);
    EXPECT_EQ(received, std::vector<std::string>{"READY=1\nSTATUS=idle"}) << name;
  }
}

TEST_F(ServiceNotifyTest, NothingIsSentWithoutAUsableSocket) {
  // No variable, an empty one, a relative path, a bare "@", a path nobody listens on.
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  for (const std::string& name : {std::string(), std::string("notify"), std::string("@"), Dir.File("nobody")}) {
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_FALSE(NotifyServiceManager("READY=1")) << "\"" << name << "\"";
  }
}

TEST_F(ServiceNotifyTest, WatchdogIntervalIsOnlyForTheProcessItNames) {
  const std::string self = std::to_string(getpid());
  struct TCase {
    const char* Usec;
    std::string Pid;  // "-" leaves WATCHDOG_PID unset
    uint64_t Expected;
  };
  for (const TCase& c : {TCase{nullptr, "-", 0}, TCase{"200000", "-", 200000}, TCase{"200000", self, 200000},
                         TCase{"200000", "1", 0}, TCase{"200000", "x", 0}, TCase{"0", "-", 0},
                         TCase{"-5", "-", 0}, TCase{"20s", "-", 0}}) {
    if (c.Usec)
      setenv("WATCHDOG_USEC", c.Usec, 1);
    else
      unsetenv("WATCHDOG_USEC");
    if (c.Pid == "-")
      unsetenv("WATCHDOG_PID");
    else
      setenv("WATCHDOG_PID", c.Pid.c_str(), 1);
    EXPECT_EQ(ServiceWatchdogUsec(), c.Expected) << (c.Usec ? c.Usec : "(unset)") << " pid " << c.Pid;
  }
}

}  // namespace
