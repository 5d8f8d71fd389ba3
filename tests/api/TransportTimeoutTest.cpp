// The transport against a port that never completes a connection.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "LoopbackSocket.h"
#include "TestSupport.h"
#include "api/Velmora.Client.h"

namespace {

const std::string kKey = "key-connect-5d21";

TEST(TransportTimeouts, AConnectThatIsNeverAnsweredEndsAtTheConnectTimeout) {
  EXPECT_EQ(TVelmoraClientLimits{}.ConnectTimeoutMs, 15000);
  auto port = std::make_shared<TUnansweredPort>();
  ASSERT_GT(port->Port(), 0) << "could not fill the accept queue of a loopback port";
  auto client = std::make_shared<TVelmoraClient>(
      kKey, "http://127.0.0.1:" + std::to_string(port->Port()) + "/graphql", std::make_shared<TRecordingClock>());
  TVelmoraClientLimits limits;
  limits.ConnectTimeoutMs = 300;
  client->SetLimits(limits);

  // Without a connect timeout the call would hang for minutes; the thread keeps what it uses.
  auto result = std::make_shared<std::promise<std::string>>();
  std::future<std::string> done = result->get_future();
  const auto start = std::chrono::steady_clock::now();
  std::thread([client, port, result] {
    try {
      client->Execute("query { x }", nullptr);
      result->set_value("no exception");
    } catch (const EVelmoraTransportError& e) {
      result->set_value(e.what());
    } catch (const std::exception& e) {
      result->set_value(std::string("wrong exception: ") + e.what());
    }
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the connect did not time out";
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string msg = done.get();
  EXPECT_EQ(msg.rfind("Velmora transport: ", 0), 0u) << msg;
  // curl words it either way, depending on whether its connect phase or its clock noticed first;
  // WinHTTP has its own words.
  EXPECT_TRUE(msg.find("Timeout was reached") != std::string::npos ||
              msg.find("Connection timeout after") != std::string::npos ||
              msg.find("the operation timed out") != std::string::npos)
      << msg;
  EXPECT_GE(elapsed, std::chrono::milliseconds(250)) << msg;
}

}  // namespace
