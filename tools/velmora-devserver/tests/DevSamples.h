/*
 * Gives the tests one sample per store table. Each sample holds the exact mutation text the
 * service matches, the variable that carries the record list, one record that passes the input
 * checks, and a text member to change on a second upsert. DevSamples builds the list once and
 * returns a reference to it. DevSample finds an entry by table, and DevUpsertBody wraps a sample's
 * document and records into a request body. The samples refer to one another by id: the order
 * names customer 1001 and location 1-1, and the item and the refund name order 5001.
 */
#pragma once
// Documents and well-formed inputs as the connector sends them, shared by the tests.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using ojson = nlohmann::ordered_json;

struct TDevSample {
  std::string Resource;  // store table
  std::string Field;     // mutation root field
  // Name of the variable the document declares; it can differ from the table or field, as "v" does
  // for variants.
  std::string Variable;
  // Must equal the server's document text character for character, spacing included, or the
  // request gets an unknown-document error.
  std::string Document;
  ojson Record;          // one well-formed input object
  std::string Member;    // a text member a second upsert changes
};

// Amounts are in hundredths: Money(1999) with precision 2 reads as 19.99 units in the look-up
// answers.
inline ojson Money(int AAmount) { return {{"amount", AAmount}, {"precision", 2}, {"currency", "USD"}}; }

// A function-local static, so the list is built on first call, once even across threads, and lives
// for the rest of the program.
inline const std::vector<TDevSample>& DevSamples() {
  // One timestamp shared by every sample's created_at, updated_at and processed_at.
  static const std::string at = "2024-03-01T14:05:09.117Z";
  static const std::vector<TDevSample> samples = {
      {"customers", "bulkUpsertExternalCustomers", "customers",
       "mutation($customers: [ExternalCustomerInput!]!) { bulkUpsertExternalCustomers(customers: $customers) { status } }",
       {{"id", "1001"}, {"tags", ojson::array({"vip"})}, {"custom_fields", ojson::array()}, {"first_name", "Ann"},
        {"last_name", "Lee"}, {"email_address", "ann@example.com"}, {"phone_number", "+15551234567"},
        {"email_marketing_subscription_status", "SUBSCRIBED"}, {"sms_marketing_subscription_status", "UNSUBSCRIBED"},
        {"default_address", {{"address_1", "1 Main St"}, {"city", "Springfield"}, {"province", "IL"}, {"country", "US"},
                             {"postal_code", "62701"}}},
        {"created_at", at}, {"updated_at", at}},
       "first_name"},
      {"products", "bulkUpsertExternalProducts", "products",
       "mutation($products: [ExternalProductInput!]!) { bulkUpsertExternalProducts(products: $products) { status } }",
       {{"id", "2001"}, {"title", "Shirt"}, {"available_for_sale", true}, {"tags", ojson::array()}, {"type", ojson::array()},
        {"media", ojson::array()}, {"description_html", "Cotton"}, {"sku", "SH-1"}, {"vendor", "Acme"}, {"slug", "shirt"},
        {"created_at", at}, {"updated_at", at}},
       "title"},
      {"variants", "bulkUpsertExternalProductVariants", "v",
       "mutation($v: [ExternalProductVariantInput!]!) { bulkUpsertExternalProductVariants(productVariants: $v) { status } }",
       {{"id", "3001"}, {"product_id", "2001"}, {"title", "Shirt M"}, {"current_price", Money(1999)},
        {"compare_at_price", Money(2499)}, {"tags", ojson::array()}, {"type", ojson::array()}, {"options", ojson::array()},
        {"sku", "SH-1-M"}, {"barcode", "0123456789012"}, {"created_at", at}, {"updated_at", at}},
       "title"},
      {"locations", "bulkUpsertExternalLocations", "locations",
       "mutation( $locations: [ ExternalLocationInput! ]! ) { bulkUpsertExternalLocations( locations: $locations ) { status } }",
       {{"id", "1-1"}, {"name", "Main store"}, {"type", "POS"}, {"address", {{"address_1", "1 Main St"}}},
        {"created_at", at}, {"updated_at", at}},
       "name"},
      {"users", "bulkUpsertExternalUsers", "users",
       "mutation( $users: [ ExternalUserInput! ]! ) { bulkUpsertExternalUsers( users: $users ) { status } }",
       {{"id", "1-7"}, {"first_name", "Bob"}, {"last_name", "Ray"}, {"email_address", "bob@example.com"},
        {"phone_number", "+15550000000"}, {"created_at", at}, {"updated_at", at}},
       "first_name"},
      {"orders", "bulkUpsertExternalOrders", "orders",
       "mutation( $orders: [ ExternalOrderInput! ]! ) { bulkUpsertExternalOrders( orders: $orders ) { status } }",
       {{"id", "5001"}, {"location_id", "1-1"}, {"currency", "USD"}, {"number", "5001"},
        {"channel", {{"id", "POS"}, {"type", "POS"}, {"label", "POS"}}}, {"discount_codes", ojson::array()},
        {"tags", ojson::array()}, {"fulfillments_lines", ojson::array()}, {"subtotal_amount", Money(3998)},
        {"total_discount_amount", Money(0)}, {"total_tax_amount", Money(320)}, {"total_shipping_amount", Money(0)},
        {"total_amount", Money(4318)}, {"processed_at", at}, {"customer_id", "1001"}, {"processed_by_user_id", "1-7"},
        {"assisted_by_user_ids", ojson::array({"1-8"})}, {"created_at", at}, {"updated_at", at}},
       "number"},
      {"order_items", "bulkUpsertExternalOrderItems", "orderItems",
       "mutation( $orderItems: [ ExternalOrderItemInput! ]! ) { bulkUpsertExternalOrderItems( orderItems: $orderItems ) { status } }",
       {{"id", "5001-1"}, {"order_id", "5001"}, {"quantity", 2}, {"subtotal_amount", Money(3998)},
        {"total_discount_amount", Money(0)}, {"total_tax_amount", Money(0)}, {"title", "Shirt M"}, {"vendor", "Acme"},
        {"sku", "SH-1-M"}, {"product_id", "2001"}, {"product_variant_id", "3001"}},
       "title"},
      {"refunds", "bulkUpsertExternalRefunds", "refunds",
       "mutation( $refunds: [ ExternalRefundInput! ]! ) { bulkUpsertExternalRefunds( refunds: $refunds ) { status } }",
       {{"id", "5001-1-R"}, {"original_order_id", "5001"}, {"original_order_item_id", "5001-1"}, {"product_id", "2001"},
        {"product_variant_id", "3001"}, {"quantity", 1}, {"subtotal_amount", Money(1999)}, {"total_tax_amount", Money(160)},
        {"processed_at", at}, {"created_at", at}},
       "product_id"},
  };
  return samples;
}

// Linear search by table name. It throws std::out_of_range carrying the name when no sample has
// it, so a misspelt table fails the test loudly.
inline const TDevSample& DevSample(const std::string& AResource) {
  for (const auto& s : DevSamples())
    if (s.Resource == AResource) return s;
  throw std::out_of_range(AResource);
}

// Exact text of the connection test query; the runs of three blanks between the root fields are
// part of what the server matches.
inline const std::string DevTestQuery =
    "{ currentBrand { id name }   currentIntegration { id type label }   searchCustomers(first: 1) { total } }";

// A request body {"query": ..., "variables": {AVariable: [records]}}.
inline std::string DevUpsertBody(const TDevSample& ASample, const ojson& ARecords) {
  // ARecords goes in as given, so callers pass a JSON array, even for one record.
  return ojson{{"query", ASample.Document}, {"variables", {{ASample.Variable, ARecords}}}}.dump();
}
