// velmora-devserver: a local stand-in of the Velmora GraphQL API for the demo and the tests.

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <string>

#include "uDevFaults.h"
#include "uDevServer.h"
#include "uDevStore.h"

namespace {

const char* const Usage =
    "Usage: velmora-devserver --db FILE --key KEY [--port N] [--host ADDR] [--integration-id ID]\n"
    "                         [fault options]\n"
    "\n"
    "  --db FILE              SQLite file of accepted records (created when missing; :memory: keeps none)\n"
    "  --key KEY              the only value of the X-Velmora-Api-Key header accepted (others get 401)\n"
    "  --port N               port to listen on; 0 (default) picks a free one\n"
    "  --host ADDR            address to listen on (default 127.0.0.1, loopback only)\n"
    "  --integration-id ID    id the service reports as currentIntegration (default dev-integration)\n"
    "\n"
    "Fault options (also settable at run time: POST /_control with a JSON object):\n"
    "  --rate-limit N         the first N GraphQL requests answer 429\n"
    "  --retry-after VALUE    Retry-After header sent with those answers (default: none)\n"
    "  --status-on-request N:STATUS   the N-th GraphQL request answers HTTP STATUS\n"
    "  --complexity-error[=N] the first request(s) answer a GraphQL complexity error\n"
    "  --delay-ms MS          every request waits MS before it is answered\n"
    "  --stall[=N]            the first answer(s) send headers and half the body, then stop\n"
    "  --stall-trickle-ms MS  stalled answers send one more byte every MS instead of stopping\n"
    "  --stall-max-ms MS      a stopped answer closes its connection after MS (default 60000)\n"
    "  --drop-connection[=N]  the first request(s) get their connection closed without an answer\n"
    "  --refuse-id ID[,ID..]  every upsert holding a record with one of these ids is refused as bad input\n"
    "\n"
    "The first line on standard output is \"listening on HOST:PORT\"; then one line per request.\n"
    "GET / shows what is stored, GET /_stats gives the counts as JSON. SIGTERM or SIGINT stop it.\n";

struct TUsageError {
  std::string Message;
};

// "--name value" and "--name=value"; names in AOptional take a value only after "=".
std::map<std::string, std::string> ParseArgs(int argc, char** argv) {
  const std::map<std::string, bool> known = {
      {"db", true},         {"key", true},          {"port", true},           {"host", true},
      {"integration-id", true}, {"rate-limit", true}, {"retry-after", true},  {"status-on-request", true},
      {"complexity-error", false}, {"delay-ms", true}, {"stall", false},      {"stall-trickle-ms", true},
      {"stall-max-ms", true}, {"drop-connection", false}, {"refuse-id", true}, {"help", false}};
  std::map<std::string, std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) throw TUsageError{"unexpected argument \"" + arg + "\""};
    arg.erase(0, 2);
    std::string value;
    const size_t eq = arg.find('=');
    const bool hasValue = eq != std::string::npos;
    if (hasValue) {
      value = arg.substr(eq + 1);
      arg.erase(eq);
    }
    const auto it = known.find(arg);
    if (it == known.end()) throw TUsageError{"unknown option --" + arg};
    if (it->second && !hasValue) {
      if (i + 1 >= argc) throw TUsageError{"--" + arg + " needs a value"};
      value = argv[++i];
    } else if (!it->second && !hasValue) {
      value = "1";
    }
    args[arg] = value;
  }
  return args;
}

int ToInt(const std::map<std::string, std::string>& AArgs, const std::string& AName) {
  const std::string& text = AArgs.at(AName);
  try {
    size_t used = 0;
    const int v = std::stoi(text, &used);
    if (used == text.size() && v >= 0) return v;
  } catch (const std::exception&) {
  }
  throw TUsageError{"--" + AName + ": not a whole number: \"" + text + "\""};
}

// The fault options as one control object, so start-up and run time share one code path.
nlohmann::json FaultControl(const std::map<std::string, std::string>& AArgs) {
  nlohmann::json control = nlohmann::json::object();
  if (AArgs.count("rate-limit")) {
    control["rate_limit"]["count"] = ToInt(AArgs, "rate-limit");
    if (AArgs.count("retry-after")) control["rate_limit"]["retry_after"] = AArgs.at("retry-after");
  } else if (AArgs.count("retry-after")) {
    throw TUsageError{"--retry-after needs --rate-limit"};
  }
  if (AArgs.count("status-on-request")) {
    const std::string& text = AArgs.at("status-on-request");
    const size_t colon = text.find(':');
    if (colon == std::string::npos) throw TUsageError{"--status-on-request: expected N:STATUS, got \"" + text + "\""};
    const std::map<std::string, std::string> parts = {{"status-on-request n", text.substr(0, colon)},
                                                      {"status-on-request status", text.substr(colon + 1)}};
    control["status_on_request"] = {{"n", ToInt(parts, "status-on-request n")},
                                    {"status", ToInt(parts, "status-on-request status")}};
  }
  if (AArgs.count("complexity-error")) control["complexity_error"] = ToInt(AArgs, "complexity-error");
  if (AArgs.count("delay-ms")) control["delay_ms"] = ToInt(AArgs, "delay-ms");
  if (AArgs.count("stall")) {
    control["stall"]["count"] = ToInt(AArgs, "stall");
    if (AArgs.count("stall-trickle-ms")) control["stall"]["trickle_ms"] = ToInt(AArgs, "stall-trickle-ms");
    if (AArgs.count("stall-max-ms")) control["stall"]["max_ms"] = ToInt(AArgs, "stall-max-ms");
  }
  if (AArgs.count("drop-connection")) control["drop_connection"] = ToInt(AArgs, "drop-connection");
  if (AArgs.count("refuse-id")) {
    control["refuse_ids"] = nlohmann::json::array();
    const std::string& ids = AArgs.at("refuse-id");
    for (size_t start = 0; start <= ids.size();) {
      const size_t comma = std::min(ids.find(',', start), ids.size());
      if (comma > start) control["refuse_ids"].push_back(ids.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return control;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  TDevFaults faults;
  try {
    args = ParseArgs(argc, argv);
    if (args.count("help")) {
      std::cout << Usage;
      return 0;
    }
    if (!args.count("db")) throw TUsageError{"--db is required"};
    if (!args.count("key") || args.at("key").empty()) throw TUsageError{"--key is required"};
    if (args.count("port") && ToInt(args, "port") > 65535) throw TUsageError{"--port: out of range"};
    faults.Apply(FaultControl(args).dump());
  } catch (const TUsageError& e) {
    std::cerr << "velmora-devserver: " << e.Message << "\n\n" << Usage;
    return 2;
  } catch (const EDevControlError& e) {
    std::cerr << "velmora-devserver: " << e.what() << "\n";
    return 2;
  }

  // The stop signals are taken by sigwait below, never by a handler on a server thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    TDevStore store(args.at("db"));
    TDevIdentity identity;
    identity.ApiKey = args.at("key");
    if (args.count("integration-id")) identity.IntegrationId = args.at("integration-id");
    const std::string host = args.count("host") ? args.at("host") : "127.0.0.1";
    TDevServer server(store, identity, faults, std::cout);
    const int port = server.Start(host, args.count("port") ? ToInt(args, "port") : 0);
    std::cout << "listening on " << host << ":" << port << std::endl;
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    server.Stop();
    std::cout << "stopped" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "velmora-devserver: " << e.what() << "\n";
    return 1;
  } catch (const TUsageError& e) {
    std::cerr << "velmora-devserver: " << e.Message << "\n\n" << Usage;
    return 2;
  }
}
