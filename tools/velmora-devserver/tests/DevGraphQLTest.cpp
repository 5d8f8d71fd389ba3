/*
 * Drives TDevGraphQL::Handle directly against an in-memory TDevStore, with no HTTP server. Each
 * TDevRequest carries an API key flag and value, a content type, a body and optional refused ids,
 * and each TDevAnswer gives back an HTTP status, a JSON body, an Accepted count and the matched
 * Document name. The fixture's Post builds requests, Upsert sends a sample's upsert document
 * through DevUpsertBody, and Query wraps any document with its variables. The cases cover storing
 * and replacing records, per-member input errors in GraphQL style, request-level HTTP errors,
 * unknown documents, the connection test and lookups by id.
 */
#include <gtest/gtest.h>

#include <functional>

#include "DevSamples.h"
#include "uDevGraphQL.h"
#include "uDevStore.h"

namespace {

class DevGraphQLTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so Store must stay above Service, which is handed the
  // store. gtest makes a new fixture object for each test, so each test starts with an empty
  // ":memory:" store.
  TDevStore Store{":memory:"};
  TDevGraphQL Service{Store, MakeIdentity()};

  // The key matches Post's default, and the integration id shows up again in the connection test's
  // answer.
  static TDevIdentity MakeIdentity() {
    TDevIdentity id;
    id.ApiKey = "secret-key";
    id.IntegrationId = "int-42";
    return id;
  }

  // HasApiKey is always set here, so the missing-header case builds its own TDevRequest.
  TDevAnswer Post(const std::string& ABody, const std::string& AKey = "secret-key",
                  const std::string& AContentType = "application/json") {
    TDevRequest r;
    r.HasApiKey = true;
    r.ApiKey = AKey;
    r.ContentType = AContentType;
    r.Body = ABody;
    return Service.Handle(r);
  }
  TDevAnswer Upsert(const TDevSample& ASample, const ojson& ARecords) { return Post(DevUpsertBody(ASample, ARecords)); }
  // A null AVariables leaves "variables" out of the body altogether, which is how the "was not
  // provided" cases are reached.
  TDevAnswer Query(const std::string& ADocument, const ojson& AVariables = nullptr) {
    ojson body = {{"query", ADocument}};
    if (!AVariables.is_null()) body["variables"] = AVariables;
    return Post(body.dump());
  }
  static ojson Json(const TDevAnswer& AAnswer) { return ojson::parse(AAnswer.Body); }
  // Returns "(no errors)" when the errors member is missing or empty, so a successful answer can
  // be compared as a plain string.
  static std::string FirstError(const TDevAnswer& AAnswer) {
    const ojson body = Json(AAnswer);
    if (!body.contains("errors") || body["errors"].empty()) return "(no errors)";
    return body["errors"][0]["message"].get<std::string>();
  }
};

// A refused id does not change the HTTP status: the answer is 200 with a BAD_USER_INPUT error
// whose path ends at the refused record, "[1].id". The good record at index 0 is not stored
// either. RefuseIds is part of the request, so the same body with a non-matching id is accepted
// with both records.
TEST_F(DevGraphQLTest, ARefusedIdRefusesTheWholeUpsertAsBadInput) {
  for (const auto& sample : DevSamples()) {
    SCOPED_TRACE(sample.Resource);
    ojson good = sample.Record, refused = sample.Record;
    good["id"] = "ok-1";
    refused["id"] = "no-1";
    TDevRequest r;
    r.HasApiKey = true;
    r.ApiKey = "secret-key";
    r.ContentType = "application/json";
    r.Body = DevUpsertBody(sample, ojson::array({good, refused}));
    r.RefuseIds = {"no-1"};
    const TDevAnswer answer = Service.Handle(r);
    EXPECT_EQ(answer.Status, 200);
    const ojson error = Json(answer)["errors"][0];
    EXPECT_EQ(error["extensions"]["code"], "BAD_USER_INPUT");
    EXPECT_NE(error["extensions"]["path"].get<std::string>().find("[1].id"), std::string::npos) << error.dump();
    EXPECT_EQ(answer.Accepted, 0);
    EXPECT_EQ(Store.Count(sample.Resource), 0) << "nothing of a refused upsert is stored";
    r.RefuseIds = {"other"};
    EXPECT_EQ(Service.Handle(r).Accepted, 2);
  }
}

// The first upsert answers data with the sample's field set to ACCEPTED, and Document holds that
// field name. Sending the same id again with one member changed replaces the stored record rather
// than adding one, so Count stays 1 and Find returns the changed record.
TEST_F(DevGraphQLTest, AcceptsEveryKindAndReplacesBySameId) {
  for (const auto& sample : DevSamples()) {
    SCOPED_TRACE(sample.Resource);
    TDevAnswer first = Upsert(sample, ojson::array({sample.Record}));
    ASSERT_EQ(first.Status, 200) << first.Body;
    EXPECT_EQ(Json(first), (ojson{{"data", {{sample.Field, {{"status", "ACCEPTED"}}}}}}));
    EXPECT_EQ(first.Accepted, 1);
    EXPECT_EQ(first.Document, sample.Field);

    ojson changed = sample.Record;
    changed[sample.Member] = "changed";
    TDevAnswer second = Upsert(sample, ojson::array({changed}));
    ASSERT_EQ(second.Status, 200) << second.Body;
    EXPECT_EQ(Store.Count(sample.Resource), 1);
    const auto stored = Store.Find(sample.Resource, sample.Record["id"].get<std::string>());
    ASSERT_TRUE(stored);
    EXPECT_EQ(ojson::parse(*stored), changed);
  }
}

// Accepted counts the records sent, not the distinct ids. Here a and c share id 1-7 and b has 1-8,
// so 3 are accepted and 2 are stored, with c's "Later" kept because it came last. LatestIds asked
// for up to 5 returns the 2 distinct ids.
TEST_F(DevGraphQLTest, StoresEveryRecordOfABatchAndTheLastOfARepeatedId) {
  const auto& sample = DevSample("users");
  ojson a = sample.Record, b = sample.Record, c = sample.Record;
  b["id"] = "1-8";
  c["first_name"] = "Later";
  const TDevAnswer answer = Upsert(sample, ojson::array({a, b, c}));
  EXPECT_EQ(answer.Accepted, 3);
  EXPECT_EQ(Store.Count("users"), 2);
  EXPECT_EQ(ojson::parse(*Store.Find("users", "1-7"))["first_name"], "Later");
  EXPECT_EQ(Store.LatestIds("users", 5).size(), 2u);
}

// Optional members may be left out or set to null. An empty address object counts as given, since
// address itself is required (see the locations case below).
TEST_F(DevGraphQLTest, AcceptsOptionalMembersLeftOutOrNull) {
  ojson variant = DevSample("variants").Record;
  variant.erase("compare_at_price");
  variant.erase("sku");
  variant["barcode"] = nullptr;
  EXPECT_EQ(Upsert(DevSample("variants"), ojson::array({variant})).Status, 200);
  EXPECT_EQ(Store.Count("variants"), 1);
  ojson location = DevSample("locations").Record;
  location["address"] = ojson::object();  // an address with no text is an empty object
  EXPECT_EQ(FirstError(Upsert(DevSample("locations"), ojson::array({location}))), "(no errors)");
}

// Spoil changes one copy of a sample record so that exactly one member breaks. Expected is written
// for index 0 and moved to index 1 by the loop below.
struct TBadInput {
  std::string Resource;
  std::function<void(ojson&)> Spoil;
  std::string Expected;  // the whole error message
};

// Messages follow GraphQL variable coercion: the variable name, the path to the member, then the
// reason. The variants document names its variable $v. Int means 32 bits signed, so 3000000000
// (above 2147483647) is refused as well as 19.99 and the text "2".
TEST_F(DevGraphQLTest, RejectsBadInputNamingTheMember) {
  const std::vector<TBadInput> cases = {
      {"customers", [](ojson& r) { r["email"] = "x@example.com"; },
       R"(Variable "$customers" got invalid value at "customers[0].email"; Field "email" is not defined by type "ExternalCustomerInput".)"},
      {"customers", [](ojson& r) { r.erase("id"); },
       R"(Variable "$customers" got invalid value at "customers[0].id"; Field "id" of required type "ID!" was not provided.)"},
      {"customers", [](ojson& r) { r["id"] = ""; },
       R"(Variable "$customers" got invalid value at "customers[0].id"; Expected type "ID!", found ""; an ID must not be empty.)"},
      {"customers", [](ojson& r) { r["tags"] = "vip"; },
       R"(Variable "$customers" got invalid value at "customers[0].tags"; Expected type "[String!]!", found "vip".)"},
      {"customers", [](ojson& r) { r["tags"] = ojson::array({"a", 1}); },
       R"(Variable "$customers" got invalid value at "customers[0].tags[1]"; Expected type "String!", found 1.)"},
      {"customers", [](ojson& r) { r["default_address"]["street"] = "Main"; },
       R"(Variable "$customers" got invalid value at "customers[0].default_address.street"; Field "street" is not defined by type "ExternalAddressInput".)"},
      {"customers", [](ojson& r) { r["default_address"]["city"] = 12; },
       R"(Variable "$customers" got invalid value at "customers[0].default_address.city"; Expected type "String", found 12.)"},
      {"customers", [](ojson& r) { r["email_marketing_subscription_status"] = "YES"; },
       R"(Variable "$customers" got invalid value at "customers[0].email_marketing_subscription_status"; Value "YES" does not exist in "MarketingSubscriptionStatus" enum.)"},
      {"customers", [](ojson& r) { r["created_at"] = "yesterday"; },
       R"(Variable "$customers" got invalid value at "customers[0].created_at"; Expected type "DateTime", found "yesterday"; not an ISO 8601 date-time.)"},
      {"products", [](ojson& r) { r["available_for_sale"] = "true"; },
       R"(Variable "$products" got invalid value at "products[0].available_for_sale"; Expected type "Boolean!", found "true".)"},
      {"products", [](ojson& r) { r.erase("media"); },
       R"(Variable "$products" got invalid value at "products[0].media"; Field "media" of required type "[ExternalMediaInput!]!" was not provided.)"},
      {"variants", [](ojson& r) { r["current_price"]["amount"] = 19.99; },
       R"(Variable "$v" got invalid value at "v[0].current_price.amount"; Expected type "Int!", found 19.99; an Int is a whole number of 32 bits.)"},
      {"variants", [](ojson& r) { r["compare_at_price"].erase("currency"); },
       R"(Variable "$v" got invalid value at "v[0].compare_at_price.currency"; Field "currency" of required type "String!" was not provided.)"},
      {"locations", [](ojson& r) { r["type"] = "UNKNOWN"; },
       R"(Variable "$locations" got invalid value at "locations[0].type"; Value "UNKNOWN" does not exist in "ExternalLocationType" enum.)"},
      {"locations", [](ojson& r) { r.erase("address"); },
       R"(Variable "$locations" got invalid value at "locations[0].address"; Field "address" of required type "ExternalAddressInput!" was not provided.)"},
      {"users", [](ojson& r) { r["id"] = 17; },
       R"(Variable "$users" got invalid value at "users[0].id"; Expected type "ID!", found 17.)"},
      {"orders", [](ojson& r) { r["channel"].erase("label"); },
       R"(Variable "$orders" got invalid value at "orders[0].channel.label"; Field "label" of required type "String!" was not provided.)"},
      {"orders", [](ojson& r) { r["channel"]["type"] = "UNKNOWN"; },
       R"(Variable "$orders" got invalid value at "orders[0].channel.type"; Value "UNKNOWN" does not exist in "ExternalChannelType" enum.)"},
      {"orders", [](ojson& r) { r["processed_at"] = nullptr; },
       R"(Variable "$orders" got invalid value at "orders[0].processed_at"; Expected non-nullable type "DateTime!" not to be null.)"},
      {"orders", [](ojson& r) { r.erase("assisted_by_user_ids"); },
       R"(Variable "$orders" got invalid value at "orders[0].assisted_by_user_ids"; Field "assisted_by_user_ids" of required type "[ID!]!" was not provided.)"},
      {"order_items", [](ojson& r) { r["quantity"] = "2"; },
       R"(Variable "$orderItems" got invalid value at "orderItems[0].quantity"; Expected type "Int!", found "2"; an Int is a whole number of 32 bits.)"},
      {"order_items", [](ojson& r) { r["quantity"] = 3000000000LL; },
       R"(Variable "$orderItems" got invalid value at "orderItems[0].quantity"; Expected type "Int!", found 3000000000; an Int is a whole number of 32 bits.)"},
      {"refunds", [](ojson& r) { r["subtotal_amount"] = 1999; },
       R"(Variable "$refunds" got invalid value at "refunds[0].subtotal_amount"; Expected type "MoneyInput!", found 1999.)"},
      {"refunds", [](ojson& r) { r["total_tax_amount"]["cents"] = 1; },
       R"(Variable "$refunds" got invalid value at "refunds[0].total_tax_amount.cents"; Field "cents" is not defined by type "MoneyInput".)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    const TDevSample& sample = DevSample(c.Resource);
    ojson bad = sample.Record;
    // The bad record goes second, after a good one with a different id, so each case also checks
    // that one bad record spoils the whole batch.
    c.Spoil(bad);
    // The good record first: a batch with one bad record stores nothing.
    ojson good = sample.Record;
    good["id"] = "good-one";
    const TDevAnswer answer = Upsert(sample, ojson::array({good, bad}));
    EXPECT_EQ(answer.Status, 200);
    std::string expected = c.Expected;
    // Only the first "[0]" is replaced, which is the record index. For example
    // "customers[0].tags[1]" becomes "customers[1].tags[1]".
    expected.replace(expected.find("[0]"), 3, "[1]");
    EXPECT_EQ(FirstError(answer), expected);
    // An input error gives an errors array and no data member at all, even though the status is
    // 200.
    EXPECT_FALSE(Json(answer).contains("data"));
    EXPECT_EQ(Json(answer)["errors"][0]["extensions"]["code"], "BAD_USER_INPUT");
    EXPECT_EQ(answer.Accepted, 0);
    EXPECT_EQ(Store.Count(c.Resource), 0);
  }
}

// Checks the variable itself: missing, a single object where a list is needed, and a null element
// in the list.
TEST_F(DevGraphQLTest, RejectsBadVariables) {
  const auto& sample = DevSample("customers");
  struct TCase {
    ojson Variables;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {ojson::object(), R"(Variable "$customers" of required type "[ExternalCustomerInput!]!" was not provided.)"},
      {{{"customers", sample.Record}},
       R"(Variable "$customers" got invalid value at "customers"; Expected type "[ExternalCustomerInput!]!", found {"id":"1001",...)"},
      {{{"customers", ojson::array({nullptr})}},
       R"(Variable "$customers" got invalid value at "customers[0]"; Expected non-nullable type "ExternalCustomerInput!" not to be null.)"},
  };
  for (const auto& c : cases) {
    const TDevAnswer answer = Query(sample.Document, c.Variables);
    const std::string message = FirstError(answer);
    // The found value is cut short; compare up to the cut.
    EXPECT_EQ(message.substr(0, c.Expected.size() - 3), c.Expected.substr(0, c.Expected.size() - 3));
  }
  EXPECT_EQ(Store.Count("customers"), 0);
}

// Errors at the request level answer with HTTP statuses (400, 401, 415) and not with status 200.
TEST_F(DevGraphQLTest, RequestLevelFaultsGetHttpStatuses) {
  struct TCase {
    std::string Body, Key, ContentType;
    int Status;
    std::string Message;
  };
  const std::string good = ojson{{"query", DevTestQuery}}.dump();
  // Variables nested so that the whole body opens ALevels arrays and objects inside each other.
  auto nested = [&](int ALevels) {
    // For example nested(64) gives 62 arrays inside the variables object inside the body, 64
    // levels in all, which is accepted, while nested(65) is refused. nested(200000) checks that a
    // very deep body gets the same 400.
    const int arrays = ALevels - 2;  // the body and its variables object are two levels
    return "{\"query\":" + ojson(DevTestQuery).dump() + ",\"variables\":{\"x\":" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}}";
  };
  const std::vector<TCase> cases = {
      {nested(200000), "secret-key", "application/json", 400, "Body nests arrays or objects deeper than 64 levels."},
      {nested(65), "secret-key", "application/json", 400, "Body nests arrays or objects deeper than 64 levels."},
      {nested(64), "secret-key", "application/json", 200, "(no errors)"},
      {good, "wrong-key", "application/json", 401, "Invalid API key."},
      {good, "secret-key", "text/plain", 415, R"(Unsupported content type "text/plain": send application/json.)"},
      {good, "secret-key", "", 415, R"(Unsupported content type "": send application/json.)"},
      {good, "secret-key", "application/json; charset=latin1", 415,
       R"(Unsupported content type "application/json; charset=latin1": send application/json.)"},
      {"{not json", "secret-key", "application/json", 400, ""},
      {"[1,2]", "secret-key", "application/json", 400, "Body must be a JSON object."},
      {R"({"variables":{}})", "secret-key", "application/json", 400, "Must provide query string."},
      {ojson{{"query", DevTestQuery}, {"variables", ojson::array()}}.dump(), "secret-key", "application/json", 400,
       "Variables must be provided as an object."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body.substr(0, 200) + " / " + c.ContentType);
    const TDevAnswer answer = Post(c.Body, c.Key, c.ContentType);
    EXPECT_EQ(answer.Status, c.Status);
    if (!c.Message.empty()) EXPECT_EQ(FirstError(answer), c.Message);
    else EXPECT_NE(FirstError(answer).find("Body is not valid JSON"), std::string::npos);
  }
  // With HasApiKey left false, the request is refused with 401, the same as a wrong key.
  TDevRequest noKey;
  noKey.ContentType = "application/json";
  noKey.Body = good;
  EXPECT_EQ(Service.Handle(noKey).Status, 401);
  EXPECT_EQ(Post(good, "secret-key", "Application/JSON; charset=UTF-8").Status, 200);
}

// A document that is not known still answers 200, with Document "unknown" and a
// GRAPHQL_VALIDATION_FAILED error in place of data.
TEST_F(DevGraphQLTest, UnknownDocumentsGetAnErrorsArray) {
  const TDevAnswer answer = Query("query { viewer { id } }");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Document, "unknown");
  const ojson body = Json(answer);
  ASSERT_TRUE(body["errors"].is_array());
  EXPECT_EQ(body["errors"][0]["extensions"]["code"], "GRAPHQL_VALIDATION_FAILED");
  EXPECT_FALSE(body.contains("data"));

  // A known document with other spacing is still refused, and the message says where it differs.
  const auto& users = DevSample("users");
  std::string respaced = users.Document;
  // Replaces the 8 characters "( $users" with the 7 characters "($users", so the text differs from
  // the known document by one space only.
  respaced.replace(respaced.find("( $users"), 8, "($users");
  // The same record sent with the exact document is accepted, in contrast to the respaced one
  // below.
  const TDevAnswer near = Upsert(users, ojson::array({users.Record}));
  EXPECT_EQ(near.Status, 200);
  const TDevAnswer other = Post(ojson{{"query", respaced}, {"variables", {{"users", ojson::array({users.Record})}}}}.dump());
  EXPECT_EQ(FirstError(other),
            "Unknown document: it differs from the bulkUpsertExternalUsers document only in spacing, at character 9.");
  EXPECT_EQ(other.Accepted, 0);
}

// The brand values are fixed, the integration id comes from the fixture identity, and
// searchCustomers.total counts stored customers, which is 1 after the upsert. Asking only for
// currentIntegration { id } returns only that field.
TEST_F(DevGraphQLTest, AnswersTheConnectionTestAndCurrentIntegration) {
  Upsert(DevSample("customers"), ojson::array({DevSample("customers").Record}));
  const TDevAnswer test = Query(DevTestQuery);
  EXPECT_EQ(Json(test), (ojson{{"data",
                                {{"currentBrand", {{"id", "dev-brand"}, {"name", "Velmora Dev Brand"}}},
                                 {"currentIntegration", {{"id", "int-42"}, {"type", "CUSTOM"}, {"label", "Velmora dev server"}}},
                                 {"searchCustomers", {{"total", 1}}}}}}));
  EXPECT_EQ(Json(Query("query { currentIntegration { id } }")),
            (ojson{{"data", {{"currentIntegration", {{"id", "int-42"}}}}}}));
}

// Each lookup reads back a record stored by the upserts above. The answer uses its own field
// names, such as emails, available, purchase and line_items, rather than the upsert members.
TEST_F(DevGraphQLTest, LooksUpStoredRecordsById) {
  for (const char* r : {"customers", "products", "orders", "order_items"})
    ASSERT_EQ(Upsert(DevSample(r), ojson::array({DevSample(r).Record})).Status, 200);
  const std::string customerDoc =
      "query($id: ID!) { customer(id: $id) { id first_name last_name birthday emails phones tags "
      "email_marketing_consent_at sms_marketing_consent_at created_at updated_at } }";
  const std::string productDoc =
      "query($id: ID!) { product(id: $id) { id title description vendor sku slug available tags image_urls "
      "created_at updated_at } }";
  const std::string purchaseDoc =
      "query($id: ID!) { purchase(id: $id) { id order_number location_id customer_id currency staff_ids channel "
      "subtotal discount tax shipping total processed_at cancelled_at created_at updated_at line_items { id order_id "
      "product_id variant_id sku title vendor   currency quantity price } } }";

  const ojson customer = Json(Query(customerDoc, {{"id", "1001"}}))["data"]["customer"];
  EXPECT_EQ(customer["first_name"], "Ann");
  EXPECT_EQ(customer["emails"], ojson::array({"ann@example.com"}));
  EXPECT_EQ(customer["phones"], ojson::array({"+15551234567"}));
  EXPECT_TRUE(customer["birthday"].is_null());

  const ojson product = Json(Query(productDoc, {{"id", "2001"}}))["data"]["product"];
  EXPECT_EQ(product["description"], "Cotton");
  EXPECT_EQ(product["available"], true);

  const ojson purchase = Json(Query(purchaseDoc, {{"id", "5001"}}))["data"]["purchase"];
  EXPECT_EQ(purchase["order_number"], "5001");
  EXPECT_EQ(purchase["channel"], "POS");
  EXPECT_EQ(purchase["staff_ids"], ojson::array({"1-7", "1-8"}));
  // Money comes back as a floating-point amount, so it is compared with EXPECT_DOUBLE_EQ.
  EXPECT_DOUBLE_EQ(purchase["total"].get<double>(), 43.18);
  EXPECT_TRUE(purchase.contains("cancelled_at"));
  ASSERT_EQ(purchase["line_items"].size(), 1u);
  EXPECT_EQ(purchase["line_items"][0]["variant_id"], "3001");
  EXPECT_EQ(purchase["line_items"][0]["quantity"], 2);
  EXPECT_DOUBLE_EQ(purchase["line_items"][0]["price"].get<double>(), 19.99);

  // An unknown id gives a null record, not an error, while a missing or numeric $id is a variable
  // error.
  EXPECT_TRUE(Json(Query(customerDoc, {{"id", "nobody"}}))["data"]["customer"].is_null());
  EXPECT_EQ(FirstError(Query(productDoc)), R"(Variable "$id" of required type "ID!" was not provided.)");
  EXPECT_EQ(FirstError(Query(productDoc, {{"id", 5}})),
            R"(Variable "$id" got invalid value at "id"; Expected type "ID!", found 5.)");
}

}  // namespace
