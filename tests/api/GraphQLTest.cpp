/*
 * Checks that TVelmoraGraphQL turns each bulk upsert and each lookup into one call on its client,
 * with an exact query document and exact variables, and that it reads the answer back. A fake
 * client stands in for the network: it keeps the last query and variables it was given, and it
 * returns whatever answer a test sets or throws a complexity error when told to fail. The bulk
 * cases come from a table. Each case sends two copies of one record, so the test can check that
 * the variable holds a two-element list built by the matching ToInput conversion.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "api/Velmora.GraphQL.h"

using nlohmann::ordered_json;

namespace {

// Records what the operations send and answers with a prepared object or error.
class TFakeClient : public IVelmoraClient {
 public:
  // Stores the query and variables before the failure check, so even a throwing call leaves them
  // readable; an absent variables pointer is recorded as JSON null.
  ordered_json Execute(const std::string& AQuery, const ordered_json* AVariables) override {
    Query = AQuery;
    Variables = AVariables ? *AVariables : ordered_json();
    if (Fail) throw EVelmoraComplexityError("Velmora GraphQL complexity exceeded: []");
    return Answer;
  }
  std::string CurrentIntegrationId() override { return ""; }
  std::string GetApiKey() const override { return "k"; }
  void SetApiKey(const std::string&) override {}
  std::string GetEndpoint() const override { return ""; }
  void SetEndpoint(const std::string&) override {}
  std::shared_ptr<IVelmoraLog> GetLog() const override { return nullptr; }
  void SetLog(std::shared_ptr<IVelmoraLog>) override {}

  std::string Query;
  ordered_json Variables;
  // Defaults to an empty object, which has no data field, so an unset answer reads as an empty
  // status.
  ordered_json Answer = ordered_json::object();
  bool Fail = false;
};

// One row per bulk operation: the exact document expected, the name of its single variable, the
// field under data that holds the status, the call to make and the JSON text of one converted
// record.
struct TOperationCase {
  const char* Name;
  const char* Document;
  const char* Variable;
  const char* ResultField;
  std::function<std::string(TVelmoraGraphQL&)> Send;  // sends two records
  std::string FirstInput;
};

// Each record carries only an id, plus a processed time for the order, and the expected inputs are
// built by the same conversion functions the operations are checked against.
std::vector<TOperationCase> Operations() {
  TVelmoraCustomer customer;
  customer.Id = "c1";
  TVelmoraProduct product;
  product.Id = "p1";
  TVelmoraVariant variant;
  variant.Id = "v1";
  TVelmoraLocation location;
  location.Id = "1-1";
  TVelmoraStaff user;
  user.Id = "1-9";
  TVelmoraPurchase order;
  order.Id = "o1";
  order.ProcessedAt = EncodeDate(2024, 1, 2);
  TVelmoraLineItem item;
  item.Id = "o1-1";
  TVelmoraRefund refund;
  refund.Id = "o1-1-R";
  return {
      {"customers",
       "mutation($customers: [ExternalCustomerInput!]!) { bulkUpsertExternalCustomers(customers: $customers) { status } }",
       "customers", "bulkUpsertExternalCustomers",
       [=](TVelmoraGraphQL& g) { return g.UpsertCustomers({customer, customer}); }, CustomerToInput(customer).dump()},
      {"products",
       "mutation($products: [ExternalProductInput!]!) { bulkUpsertExternalProducts(products: $products) { status } }",
       "products", "bulkUpsertExternalProducts",
       [=](TVelmoraGraphQL& g) { return g.UpsertProducts({product, product}); }, ProductToInput(product).dump()},
      {"variants",
       "mutation($v: [ExternalProductVariantInput!]!) { bulkUpsertExternalProductVariants(productVariants: $v) { status } }",
       "v", "bulkUpsertExternalProductVariants",
       [=](TVelmoraGraphQL& g) { return g.UpsertVariants({variant, variant}); }, VariantToInput(variant).dump()},
      {"locations",
       "mutation( $locations: [ ExternalLocationInput! ]! ) { bulkUpsertExternalLocations( locations: $locations ) { status } }",
       "locations", "bulkUpsertExternalLocations",
       [=](TVelmoraGraphQL& g) { return g.UpsertLocations({location, location}); }, LocationToInput(location).dump()},
      {"users", "mutation( $users: [ ExternalUserInput! ]! ) { bulkUpsertExternalUsers( users: $users ) { status } }",
       "users", "bulkUpsertExternalUsers", [=](TVelmoraGraphQL& g) { return g.UpsertUsers({user, user}); },
       UserToInput(user).dump()},
      {"orders",
       "mutation( $orders: [ ExternalOrderInput! ]! ) { bulkUpsertExternalOrders( orders: $orders ) { status } }",
       "orders", "bulkUpsertExternalOrders", [=](TVelmoraGraphQL& g) { return g.UpsertOrders({order, order}); },
       OrderToInput(order).dump()},
      {"order items",
       "mutation( $orderItems: [ ExternalOrderItemInput! ]! ) { bulkUpsertExternalOrderItems( orderItems: $orderItems ) { status } }",
       "orderItems", "bulkUpsertExternalOrderItems",
       [=](TVelmoraGraphQL& g) { return g.UpsertOrderItems({item, item}); }, OrderItemToInput(item).dump()},
      {"refunds",
       "mutation( $refunds: [ ExternalRefundInput! ]! ) { bulkUpsertExternalRefunds( refunds: $refunds ) { status } }",
       "refunds", "bulkUpsertExternalRefunds", [=](TVelmoraGraphQL& g) { return g.UpsertRefunds({refund, refund}); },
       RefundToInput(refund).dump()},
  };
}

TEST(VelmoraGraphQL, EachBulkOperationSendsItsDocumentAndReadsTheStatus) {
  auto client = std::make_shared<TFakeClient>();
  TVelmoraGraphQL graphql(client);
  for (const TOperationCase& op : Operations()) {
    // For the customers row this builds
    // {"data":{"bulkUpsertExternalCustomers":{"status":"QUEUED"}}}.
    client->Answer = ordered_json::parse(std::string(R"({"data":{")") + op.ResultField + R"(":{"status":"QUEUED"}}})");
    EXPECT_EQ(op.Send(graphql), "QUEUED") << op.Name;
    // Compared byte for byte, so the spacing inside each expected document must match what the
    // operation sends.
    EXPECT_EQ(client->Query, op.Document) << op.Name;
    // ordered_json keeps key order, so for customers the sent variables must dump as
    // {"customers":[X,X]}, where X is the dumped CustomerToInput result.
    EXPECT_EQ(client->Variables.dump(), std::string("{\"") + op.Variable + "\":[" + op.FirstInput + "," +
                                            op.FirstInput + "]}")
        << op.Name;
  }
}

TEST(VelmoraGraphQL, AMissingStatusIsEmpty) {
  auto client = std::make_shared<TFakeClient>();
  TVelmoraGraphQL graphql(client);
  // Covers no data field, null data, a status under another field, a result object without status,
  // and a result that is a string rather than an object; each must give an empty status.
  for (const char* answer : {"{}", R"({"data":null})", R"({"data":{"other":{"status":"OK"}}})",
                             R"({"data":{"bulkUpsertExternalUsers":{}}})",
                             R"({"data":{"bulkUpsertExternalUsers":"OK"}})"}) {
    client->Answer = ordered_json::parse(answer);
    EXPECT_EQ(graphql.UpsertUsers({}), "") << answer;
  }
  // Only the last call's variables are checked: an empty record list is still sent as an empty
  // array.
  EXPECT_EQ(client->Variables.dump(), R"({"users":[]})");
}

TEST(VelmoraGraphQL, ErrorsPassThroughUnchanged) {
  auto client = std::make_shared<TFakeClient>();
  client->Fail = true;
  TVelmoraGraphQL graphql(client);
  // The complexity error thrown by the client reaches the caller as the same exception type.
  EXPECT_THROW(graphql.UpsertCustomers({TVelmoraCustomer()}), EVelmoraComplexityError);
}

TEST(VelmoraGraphQL, LookUpsById) {
  auto client = std::make_shared<TFakeClient>();
  TVelmoraGraphQL graphql(client);

  client->Answer = ordered_json::parse(R"({"data":{"customer":{"id":"c1","first_name":"Ana","emails":["a@x.example"]}}})");
  const TVelmoraCustomer customer = graphql.GetCustomerById("c1");
  // The lookup requests every customer field by name and passes the id as its single variable,
  // named id.
  EXPECT_EQ(client->Query,
            "query($id: ID!) { customer(id: $id) { id first_name last_name birthday emails phones tags "
            "email_marketing_consent_at sms_marketing_consent_at created_at updated_at } }");
  EXPECT_EQ(client->Variables.dump(), R"({"id":"c1"})");
  EXPECT_EQ(customer.FirstName, "Ana");
  EXPECT_EQ(customer.Emails, TVelmoraStrings{"a@x.example"});

  client->Answer = ordered_json::parse(R"({"data":{"product":{"id":"p1","available":true}}})");
  const TVelmoraProduct product = graphql.GetProductById("p1");
  EXPECT_EQ(client->Query,
            "query($id: ID!) { product(id: $id) { id title description vendor sku slug available tags image_urls "
            "created_at updated_at } }");
  EXPECT_TRUE(product.Available);

  // Line items are read from the nested line_items array inside data.purchase.
  client->Answer = ordered_json::parse(R"({"data":{"purchase":{"id":"o1","line_items":[{"id":"o1-1"}]}}})");
  const TVelmoraPurchase purchase = graphql.GetPurchaseById("o1");
  EXPECT_EQ(client->Query,
            "query($id: ID!) { purchase(id: $id) { id order_number location_id customer_id currency staff_ids channel "
            "subtotal discount tax shipping total processed_at cancelled_at created_at updated_at line_items { id "
            "order_id product_id variant_id sku title vendor   currency quantity price } } }");
  ASSERT_EQ(purchase.LineItems.size(), 1u);
  EXPECT_EQ(purchase.LineItems[0].Id, "o1-1");

  // A missing data field, a null purchase and a purchase that is an array all yield an empty
  // purchase, with no line items and no cancelled time.
  for (const char* answer : {"{}", R"({"data":{"purchase":null}})", R"({"data":{"purchase":[1]}})"}) {
    client->Answer = ordered_json::parse(answer);
    const TVelmoraPurchase empty = graphql.GetPurchaseById("o2");
    EXPECT_TRUE(empty.Id.empty() && empty.LineItems.empty() && !empty.HasCancelledAt) << answer;
  }
}

}  // namespace
