// Velmora API client: records per second through each input encoder to JSON text, and bytes per
// second of a batch of 50 customers posted to the local stand-in of the service on loopback.
// The stand-in is found beside this build (tools/velmora-devserver/velmora-devserver) unless
// VELMORA_DEVSERVER names it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/Velmora.GraphQL.h"
#include "support/ChildProcess.h"

namespace {

// Every sample record takes this one fixed timestamp for its time fields, so each encoder writes
// the same date-time text in every run.
const TDateTime kWhen = EncodeDateTime(2024, 3, 1, 14, 5, 9, 117);

// Turns a decimal literal into a Currency for the sample prices; it is called only with the fixed
// literals in this file.
Currency Money(const char* text) { return *Currency::TryParse(text); }

TVelmoraCustomer SampleCustomer(int n) {
  TVelmoraCustomer c;
  c.Id = std::to_string(1000000 + n);
  c.FirstName = "Customer";
  c.LastName = "Number " + std::to_string(n);
  c.Emails = {"customer" + std::to_string(n) + "@example.com"};
  c.Phones = {"+15551234567"};
  c.Tags = {"rp9", "store-2"};
  c.Addresses = {{"1 Main St", "Unit 4", "Springfield", "IL", "62701", "US"}};
  c.EmailMarketingStatus = "SUBSCRIBED";
  c.CreatedAt = kWhen;
  c.UpdatedAt = kWhen;
  return c;
}

// Each iteration both builds the input object and dumps it to compact JSON text, so the timing
// covers the encoder and the serialization together. DoNotOptimize keeps the text from being
// dropped as unused.
template <typename TRecord, typename TEncode>
void EncodeLoop(benchmark::State& state, const TRecord& record, TEncode encode) {
  for (auto _ : state) {
    std::string text = encode(record).dump();
    benchmark::DoNotOptimize(text);
  }
  // Each iteration encodes one record, so the items rate is records per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_EncodeCustomer(benchmark::State& state) { EncodeLoop(state, SampleCustomer(1), CustomerToInput); }

void BM_EncodeProduct(benchmark::State& state) {
  TVelmoraProduct p;
  p.Id = "555";
  p.Title = "Linen Shirt";
  p.Description = "Light linen shirt";
  p.Vendor = "ACME";
  p.Sku = "LS-1";
  p.Slug = "linen-shirt";
  p.Available = true;
  p.Tags = {"summer"};
  p.CreatedAt = p.UpdatedAt = kWhen;
  EncodeLoop(state, p, ProductToInput);
}

void BM_EncodeVariant(benchmark::State& state) {
  TVelmoraVariant v;
  v.Id = "9001";
  v.ProductId = "555";
  v.Title = "M / Blue";
  v.Sku = "LS-1-M";
  v.Barcode = "0123456789012";
  v.CurrentPrice = Money("19.99");
  v.CompareAtPrice = Money("25");
  v.HasCompareAtPrice = true;
  v.CreatedAt = v.UpdatedAt = kWhen;
  EncodeLoop(state, v, VariantToInput);
}

void BM_EncodeLocation(benchmark::State& state) {
  TVelmoraLocation l;
  l.Id = "1-2";
  l.Name = "Downtown";
  l.LocationType = eltPos;
  l.Address = {"1 Main St", "", "Springfield", "IL", "62701", "US"};
  l.CreatedAt = l.UpdatedAt = kWhen;
  EncodeLoop(state, l, LocationToInput);
}

void BM_EncodeUser(benchmark::State& state) {
  TVelmoraStaff u;
  u.Id = "1-77";
  u.FirstName = "Sam";
  u.LastName = "Smith";
  u.Email = "sam@example.com";
  u.Phone = "+15551234567";
  u.CreatedAt = u.UpdatedAt = kWhen;
  EncodeLoop(state, u, UserToInput);
}

void BM_EncodeOrder(benchmark::State& state) {
  TVelmoraPurchase o;
  o.Id = "7000123";
  o.LocationId = "1-2";
  o.CustomerId = "1001";
  o.ProcessedByUserId = "1-77";
  o.AssistedByUserIds = {"1-78"};
  o.Channel = echPos;
  o.Subtotal = Money("100");
  o.Tax = Money("13");
  o.Total = Money("113");
  o.ProcessedAt = o.CreatedAt = o.UpdatedAt = kWhen;
  EncodeLoop(state, o, OrderToInput);
}

void BM_EncodeOrderItem(benchmark::State& state) {
  TVelmoraLineItem i;
  i.Id = "7000123-1";
  i.OrderId = "7000123";
  i.ProductId = "555";
  i.VariantId = "9001";
  i.Sku = "LS-1-M";
  i.Title = "Linen Shirt";
  i.Vendor = "ACME";
  i.Quantity = 2;
  i.Price = Money("19.99");
  EncodeLoop(state, i, [](const TVelmoraLineItem& r) { return OrderItemToInput(r); });
}

void BM_EncodeRefund(benchmark::State& state) {
  TVelmoraRefund r;
  r.Id = "7000200-1-R";
  r.OriginalOrderId = "7000123";
  r.OriginalOrderItemId = "7000123-1";
  r.ProductId = "555";
  r.ProductVariantId = "9001";
  r.Quantity = 1;
  // The refund's amounts are given as negative values.
  r.SubtotalAmount = Money("-19.99");
  r.TotalTaxAmount = Money("-2.6");
  r.ProcessedAt = r.CreatedAt = r.UpdatedAt = kWhen;
  EncodeLoop(state, r, RefundToInput);
}

// The stand-in beside this build unless VELMORA_DEVSERVER names it.
std::string StandInBinary() {
  // A set but empty VELMORA_DEVSERVER counts as unset. Otherwise the path comes from this
  // executable's own path.
  const char* named = std::getenv("VELMORA_DEVSERVER");
  if (named != nullptr && *named != 0) return named;
  // Two parent_path steps go from the binary up past its directory. For build/bench/api_bench this
  // gives build/tools/velmora-devserver/velmora-devserver.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
          "velmora-devserver" / "velmora-devserver")
      .string();
}

// One client paces itself to 100 calls in 10 s, so each run is at most 100 posts on a new client.
void BM_PostCustomers50(benchmark::State& state) {
  // On a free loopback port; its request log is read and dropped so it never blocks.
  static TDevServerProcess standIn(":memory:", "bench-key", {}, StandInBinary());
  // standIn is static, so it starts on the first run and serves every later run. A port of zero or
  // less means it did not start, and the run is skipped.
  if (standIn.Port() <= 0) {
    state.SkipWithError("velmora-devserver did not start (set VELMORA_DEVSERVER)");
    return;
  }
  auto client = std::make_shared<TVelmoraClient>("bench-key", standIn.Url());
  TVelmoraGraphQL graphql(client);
  std::vector<TVelmoraCustomer> batch;
  for (int n = 0; n < 50; ++n) batch.push_back(SampleCustomer(n));
  // The request body the client sends for this batch.
  nlohmann::ordered_json inputs = nlohmann::ordered_json::array();
  for (const auto& c : batch) inputs.push_back(CustomerToInput(c));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["query"] = "mutation($customers: [ExternalCustomerInput!]!) { bulkUpsertExternalCustomers(customers: $customers) { status } }";
  body["variables"]["customers"] = inputs;
  // The size is measured once, outside the loop. The byte rate is iterations times this size, not
  // what crossed the socket.
  const int64_t bodyBytes = static_cast<int64_t>(body.dump().size());

  for (auto _ : state) {
    // Any status other than "ACCEPTED" stops the loop at once, so no further posts are made once
    // the run is marked as failed.
    if (graphql.UpsertCustomers(batch) != "ACCEPTED") {
      state.SkipWithError("the stand-in did not accept the batch");
      break;
    }
  }
  // With 100 iterations this reports 100 × bodyBytes bytes and 5000 customers.
  state.SetBytesProcessed(state.iterations() * bodyBytes);
  state.SetItemsProcessed(state.iterations() * 50);
  state.counters["body_bytes"] = static_cast<double>(bodyBytes);
}

}  // namespace

BENCHMARK(BM_EncodeCustomer);
BENCHMARK(BM_EncodeProduct);
BENCHMARK(BM_EncodeVariant);
BENCHMARK(BM_EncodeLocation);
BENCHMARK(BM_EncodeUser);
BENCHMARK(BM_EncodeOrder);
BENCHMARK(BM_EncodeOrderItem);
BENCHMARK(BM_EncodeRefund);
// A fixed 100 iterations matches the client's budget of 100 calls in 10 s, so no run waits on
// pacing. Real time is used because most of each post is spent waiting on the other process.
BENCHMARK(BM_PostCustomers50)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
