// What the encoders produce, the stand-in service accepts and stores, and the look-ups read back.
#ifdef VELMORA_DEVSERVER_EXE

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "api/Velmora.GraphQL.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {

const std::string kKey = "round-trip-key";

Currency Money(const char* text) { return *Currency::TryParse(text); }

class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(FServer.Port(), 0) << "the stand-in did not start: " << FServer.Failure(); }

  TTempFolder FDir{"api-roundtrip"};
  std::string FDb = FDir.File("store.db");
  TDevServerProcess FServer{FDb, kKey, {}, VELMORA_DEVSERVER_EXE};
  std::shared_ptr<TVelmoraClient> FClient = std::make_shared<TVelmoraClient>(kKey, FServer.Url());
  TVelmoraGraphQL FGraphQL{FClient};
};

TEST_F(RoundTripTest, WhatIsSentIsStoredAndReadBack) {
  const TDateTime created = EncodeDateTime(2024, 3, 1, 14, 5, 9, 117);
  const TDateTime updated = EncodeDateTime(2024, 3, 2, 23, 59, 59, 999);

  TVelmoraCustomer customer;
  customer.Id = "1001";
  customer.FirstName = "Zo\xC3\xAB";
  customer.LastName = "O'Brien \"Jr\"";
  customer.Emails = {"zoe@example.com", "other@example.com"};
  customer.Phones = {"+15551234567"};
  customer.Tags = {"vip", "rp9"};
  customer.Addresses = {{"1 Main St", "", "Springfield", "IL", "62701", "US"}};
  customer.EmailMarketingStatus = "SUBSCRIBED";
  customer.CreatedAt = created;
  customer.UpdatedAt = updated;
  TVelmoraCustomer bare;
  bare.Id = "1002";
  EXPECT_EQ(FGraphQL.UpsertCustomers({customer, bare}), "ACCEPTED");

  TVelmoraProduct product;
  product.Id = "555";
  product.Title = "Linen Shirt";
  product.Description = "<p>Cool & light</p>";
  product.Vendor = "ACME";
  product.Sku = "LS-1";
  product.Slug = "linen-shirt";
  product.Available = true;
  product.Tags = {"summer"};
  product.CreatedAt = created;
  EXPECT_EQ(FGraphQL.UpsertProducts({product}), "ACCEPTED");

  TVelmoraVariant variant;
  variant.Id = "9001";
  variant.ProductId = "555";
  variant.Title = "M / Blue";
  variant.CurrentPrice = Money("19.995");
  variant.CompareAtPrice = Money("25");
  variant.HasCompareAtPrice = true;
  variant.Sku = "LS-1-M";
  variant.Barcode = "0123456789012";
  EXPECT_EQ(FGraphQL.UpsertVariants({variant}), "ACCEPTED");

  TVelmoraLocation location;
  location.Id = "1-2";
  location.Name = "Downtown";
  location.LocationType = eltPos;
  location.Address.City = "Springfield";
  TVelmoraLocation unknownType;
  unknownType.Id = "1-3";
  unknownType.Name = "Web store";
  EXPECT_EQ(FGraphQL.UpsertLocations({location, unknownType}), "ACCEPTED");

  TVelmoraStaff user;
  user.Id = "1-77";
  user.FirstName = "Sam";
  user.Email = "sam@example.com";
  EXPECT_EQ(FGraphQL.UpsertUsers({user}), "ACCEPTED");

  TVelmoraPurchase order;
  order.Id = "7000123";
  order.LocationId = "1-2";
  order.CustomerId = "1001";
  order.ProcessedByUserId = "1-77";
  order.AssistedByUserIds = {"1-78"};
  order.Channel = echPos;
  order.Currency = "CAD";
  order.Subtotal = Money("8.25");
  order.Discount = Money("0.5");
  order.Tax = Money("1.0725");
  order.Total = Money("8.82");
  order.ProcessedAt = created;
  order.HasCancelledAt = true;
  order.CancelledAt = updated;
  order.CreatedAt = created;
  EXPECT_EQ(FGraphQL.UpsertOrders({order}), "ACCEPTED");

  TVelmoraLineItem first;
  first.Id = "7000123-1";
  first.OrderId = "7000123";
  first.ProductId = "555";
  first.VariantId = "9001";
  first.Sku = "LS-1-M";
  first.Title = "Linen Shirt";
  first.Currency = "CAD";
  first.Quantity = 2;
  first.Price = Money("3.5");
  TVelmoraLineItem second = first;
  second.Id = "7000123-2";
  second.Quantity = 0;  // sent as 1
  second.Price = Money("1.25");
  EXPECT_EQ(FGraphQL.UpsertOrderItems({first, second}), "ACCEPTED");

  TVelmoraRefund refund;
  refund.Id = "7000200-1-R";
  refund.OriginalOrderId = "7000123";
  refund.OriginalOrderItemId = "7000123-1";
  refund.SubtotalAmount = Money("-3.5");
  refund.ProcessedAt = updated;
  EXPECT_EQ(FGraphQL.UpsertRefunds({refund}), "ACCEPTED");

  httplib::Client http("127.0.0.1", FServer.Port());
  const auto stats = http.Get("/_stats");
  ASSERT_TRUE(stats);
  const auto counts = nlohmann::json::parse(stats->body);
  EXPECT_EQ(counts["customers"], 2);
  EXPECT_EQ(counts["products"], 1);
  EXPECT_EQ(counts["variants"], 1);
  EXPECT_EQ(counts["locations"], 2);
  EXPECT_EQ(counts["users"], 1);
  EXPECT_EQ(counts["orders"], 1);
  EXPECT_EQ(counts["order_items"], 2);
  EXPECT_EQ(counts["refunds"], 1);

  const TVelmoraCustomer c = FGraphQL.GetCustomerById("1001");
  EXPECT_EQ(c.Id, "1001");
  EXPECT_EQ(c.FirstName, customer.FirstName);
  EXPECT_EQ(c.LastName, customer.LastName);
  EXPECT_EQ(c.Emails, TVelmoraStrings{"zoe@example.com"});
  EXPECT_EQ(c.Phones, customer.Phones);
  EXPECT_EQ(c.Tags, customer.Tags);
  EXPECT_EQ(UtcToIso(c.CreatedAt), "2024-03-01T14:05:09.117Z");
  EXPECT_EQ(UtcToIso(c.UpdatedAt), "2024-03-02T23:59:59.999Z");

  const TVelmoraProduct p = FGraphQL.GetProductById("555");
  EXPECT_EQ(p.Title, product.Title);
  EXPECT_EQ(p.Description, product.Description);
  EXPECT_EQ(p.Vendor, product.Vendor);
  EXPECT_EQ(p.Sku, product.Sku);
  EXPECT_EQ(p.Slug, product.Slug);
  EXPECT_TRUE(p.Available);
  EXPECT_EQ(p.Tags, product.Tags);
  EXPECT_EQ(UtcToIso(p.CreatedAt), UtcToIso(created));
  EXPECT_EQ(p.UpdatedAt, 0);

  const TVelmoraPurchase o = FGraphQL.GetPurchaseById("7000123");
  EXPECT_EQ(o.OrderNumber, "7000123");
  EXPECT_EQ(o.LocationId, "1-2");
  EXPECT_EQ(o.CustomerId, "1001");
  EXPECT_EQ(o.Currency, "CAD");
  EXPECT_EQ(o.Channel, echPos);
  EXPECT_EQ(o.StaffIds, (TVelmoraStrings{"1-77", "1-78"}));
  EXPECT_EQ(o.Subtotal, Money("8.25"));
  EXPECT_EQ(o.Discount, Money("0.5"));
  EXPECT_EQ(o.Tax, Money("1.07"));  // sent in cents, ties to even
  EXPECT_EQ(o.Total, Money("8.82"));
  EXPECT_EQ(UtcToIso(o.ProcessedAt), UtcToIso(created));
  EXPECT_TRUE(o.HasCancelledAt);
  EXPECT_EQ(UtcToIso(o.CancelledAt), UtcToIso(updated));
  ASSERT_EQ(o.LineItems.size(), 2u);
  const TVelmoraLineItem& a = o.LineItems[0].Id == "7000123-1" ? o.LineItems[0] : o.LineItems[1];
  const TVelmoraLineItem& b = o.LineItems[0].Id == "7000123-1" ? o.LineItems[1] : o.LineItems[0];
  EXPECT_EQ(a.Quantity, 2);
  EXPECT_EQ(a.Price, Money("3.5"));
  EXPECT_EQ(a.VariantId, "9001");
  EXPECT_EQ(a.Currency, "CAD");
  EXPECT_EQ(b.Id, "7000123-2");
  EXPECT_EQ(b.Quantity, 1);
  EXPECT_EQ(b.Price, Money("1.25"));

  EXPECT_TRUE(FGraphQL.GetPurchaseById("no-such-order").Id.empty());
  EXPECT_EQ(FClient->CurrentIntegrationId(), "dev-integration");
}

TEST_F(RoundTripTest, TheServiceRefusesAWrongKey) {
  FClient->SetApiKey("not-the-key");
  try {
    FGraphQL.UpsertUsers({TVelmoraStaff()});
    FAIL() << "no exception";
  } catch (const EVelmoraAuthError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Velmora auth failed (HTTP 401): ", 0), 0u) << e.what();
  }
}

}  // namespace

#endif
