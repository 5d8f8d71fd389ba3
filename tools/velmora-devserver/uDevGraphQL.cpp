/*
 * Answers GraphQL requests by comparing the query text exactly against a fixed set of upsert and
 * look-up documents, without parsing GraphQL. Handle checks the key and the content type. Execute
 * then parses the body and checks the variables against the input shapes. For a matched upsert it
 * stores the records in that document's table; for a look-up it reads one stored record and
 * reshapes it into that look-up's answer. Each outcome is a TDevAnswer with status, a document
 * name for the log, any error text and the JSON body. Text that matches no document gets a
 * validation error that points out differences only in spacing.
 */
#include "uDevGraphQL.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "uDevInputShapes.h"
#include "platform/StringList.h"
#include "uDevStore.h"

using json = nlohmann::ordered_json;

namespace {

// One servable upsert; Input is the shape that each list element must match.
struct TUpsertDocument {
  std::string_view Text;      // exactly as the connector sends it
  std::string_view Field;     // root field of the answer
  std::string_view Variable;  // variable holding the list
  std::string_view Resource;  // store table
  const TDevType* Input;
};

// Execute compares these with ==, so a request's query must equal one byte for byte.
const TUpsertDocument UpsertDocuments[] = {
    {"mutation($customers: [ExternalCustomerInput!]!) { bulkUpsertExternalCustomers(customers: $customers) { status } }",
     "bulkUpsertExternalCustomers", "customers", "customers", &DevCustomerInput},
    {"mutation($products: [ExternalProductInput!]!) { bulkUpsertExternalProducts(products: $products) { status } }",
     "bulkUpsertExternalProducts", "products", "products", &DevProductInput},
    {"mutation($v: [ExternalProductVariantInput!]!) { bulkUpsertExternalProductVariants(productVariants: $v) { status } }",
     "bulkUpsertExternalProductVariants", "v", "variants", &DevVariantInput},
    {"mutation( $locations: [ ExternalLocationInput! ]! ) { bulkUpsertExternalLocations( locations: $locations ) { status } }",
     "bulkUpsertExternalLocations", "locations", "locations", &DevLocationInput},
    {"mutation( $users: [ ExternalUserInput! ]! ) { bulkUpsertExternalUsers( users: $users ) { status } }",
     "bulkUpsertExternalUsers", "users", "users", &DevUserInput},
    {"mutation( $orders: [ ExternalOrderInput! ]! ) { bulkUpsertExternalOrders( orders: $orders ) { status } }",
     "bulkUpsertExternalOrders", "orders", "orders", &DevOrderInput},
    {"mutation( $orderItems: [ ExternalOrderItemInput! ]! ) { bulkUpsertExternalOrderItems( orderItems: $orderItems ) { status } }",
     "bulkUpsertExternalOrderItems", "orderItems", "order_items", &DevOrderItemInput},
    {"mutation( $refunds: [ ExternalRefundInput! ]! ) { bulkUpsertExternalRefunds( refunds: $refunds ) { status } }",
     "bulkUpsertExternalRefunds", "refunds", "refunds", &DevRefundInput},
};

// Test and CurrentIntegration answer from the identity; the other three look up one stored record
// by id.
enum class TQueryKind { Test, CurrentIntegration, Customer, Product, Purchase };

struct TQueryDocument {
  std::string_view Text;
  std::string_view Name;  // for the log; the root field for look-ups
  TQueryKind Kind;
};

// Searched after the upserts, with the same exact-text match.
const TQueryDocument QueryDocuments[] = {
    {"{ currentBrand { id name }   currentIntegration { id type label }   searchCustomers(first: 1) { total } }",
     "testConnection", TQueryKind::Test},
    {"query { currentIntegration { id } }", "currentIntegration", TQueryKind::CurrentIntegration},
    {"query($id: ID!) { customer(id: $id) { id first_name last_name birthday emails phones tags "
     "email_marketing_consent_at sms_marketing_consent_at created_at updated_at } }",
     "customer", TQueryKind::Customer},
    {"query($id: ID!) { product(id: $id) { id title description vendor sku slug available tags image_urls "
     "created_at updated_at } }",
     "product", TQueryKind::Product},
    {"query($id: ID!) { purchase(id: $id) { id order_number location_id customer_id currency staff_ids channel "
     "subtotal discount tax shipping total processed_at cancelled_at created_at updated_at line_items { id order_id "
     "product_id variant_id sku title vendor   currency quantity price } } }",
     "purchase", TQueryKind::Purchase},
};

// The document with blanks collapsed, for telling a caller that only the spacing differs.
std::string Squeeze(std::string_view AText) {
  auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  std::string out;
  bool pendingBlank = false;
  for (char c : AText) {
    // Commas count as blanks, as GraphQL treats them as insignificant.
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      pendingBlank = true;
      continue;
    }
    // A single space is kept only between two name characters. So "$v: [X!]!" and "$v:[X!]!"
    // squeeze alike, while "query foo" keeps its space.
    if (pendingBlank && !out.empty() && isName(out.back()) && isName(c)) out += ' ';
    pendingBlank = false;
    out += c;
  }
  return out;
}

std::string UnknownDocumentMessage(std::string_view AQuery) {
  const std::string squeezed = Squeeze(AQuery);
  // Returns empty unless the squeezed forms match; otherwise it reports where the two texts first
  // differ. An extra space after "mutation(" gives character 9.
  auto nearly = [&](std::string_view text, std::string_view name) -> std::string {
    if (Squeeze(text) != squeezed) return {};
    // The four-iterator mismatch stops at the end of the shorter text, so a text that is only
    // longer is reported at the shorter one's length.
    const auto diff = std::mismatch(text.begin(), text.end(), AQuery.begin(), AQuery.end());
    return "Unknown document: it differs from the " + std::string(name) + " document only in spacing, at character " +
           std::to_string(diff.first - text.begin()) + ".";
  };
  for (const auto& d : UpsertDocuments)
    if (auto m = nearly(d.Text, d.Field); !m.empty()) return m;
  for (const auto& d : QueryDocuments)
    if (auto m = nearly(d.Text, d.Name); !m.empty()) return m;
  return "Unknown document: this service does not serve this query text.";
}

// An answer holding only an errors array; Accepted keeps its default.
TDevAnswer Error(int AStatus, std::string_view ADocument, std::string_view AMessage, std::string_view ACode) {
  TDevAnswer a;
  a.Status = AStatus;
  a.Document = ADocument;
  a.Error = AMessage;
  a.Body = TDevGraphQL::ErrorBody(AMessage, ACode);
  return a;
}

// Wraps AData as {"data": AData}; the status keeps TDevAnswer's default.
TDevAnswer Data(std::string_view ADocument, json AData) {
  TDevAnswer a;
  a.Document = ADocument;
  a.Body = json{{"data", std::move(AData)}}.dump();
  return a;
}

// A bad variable, as the service's variable coercion reports it.
TDevAnswer InputError(std::string_view ADocument, std::string_view AVariable, const TDevInputFault& AFault) {
  TDevAnswer a;
  a.Document = ADocument;
  a.Error = "Variable \"$" + std::string(AVariable) + "\" got invalid value at \"" + AFault.Path + "\"; " + AFault.Reason;
  json err = {{"message", a.Error},
              {"extensions", {{"code", "BAD_USER_INPUT"}, {"path", AFault.Path}, {"reason", AFault.Reason}}}};
  a.Body = json{{"errors", json::array({err})}}.dump();
  return a;
}

// Answered with HTTP 200 and an errors array, like other GraphQL errors.
TDevAnswer MissingVariable(std::string_view ADocument, std::string_view AVariable, const std::string& AType) {
  const std::string message =
      "Variable \"$" + std::string(AVariable) + "\" of required type \"" + AType + "\" was not provided.";
  return Error(200, ADocument, message, "BAD_USER_INPUT");
}

// Gives null for a non-object or a missing member, so chains like Member(Member(o, "channel"),
// "type") never throw.
json Member(const json& AObj, std::string_view AName) {
  if (!AObj.is_object()) return nullptr;
  const auto it = AObj.find(AName);
  return it == AObj.end() ? json(nullptr) : *it;
}

// null becomes [], and any other value becomes a one-element list.
json ListOf(const json& AValue) { return AValue.is_null() ? json::array() : json::array({AValue}); }

// A money object in currency units, rounded to the four decimals the readers keep.
double Units(const json& AMoney, int ADivisor = 1) {
  const json amount = Member(AMoney, "amount");
  const json precision = Member(AMoney, "precision");
  if (!amount.is_number() || ADivisor == 0) return 0;
  const double value = amount.get<double>() / std::pow(10.0, precision.is_number() ? precision.get<double>() : 2) / ADivisor;
  return std::round(value * 10000) / 10000;
}

// Members the stored input does not carry, such as birthday and the consent times, answer null.
json CustomerResult(const json& c) {
  return {{"id", Member(c, "id")},
          {"first_name", Member(c, "first_name")},
          {"last_name", Member(c, "last_name")},
          {"birthday", nullptr},
          {"emails", ListOf(Member(c, "email_address"))},
          {"phones", ListOf(Member(c, "phone_number"))},
          {"tags", Member(c, "tags")},
          {"email_marketing_consent_at", nullptr},
          {"sms_marketing_consent_at", nullptr},
          {"created_at", Member(c, "created_at")},
          {"updated_at", Member(c, "updated_at")}};
}

json ProductResult(const json& p) {
  return {{"id", Member(p, "id")},
          {"title", Member(p, "title")},
          {"description", Member(p, "description_html")},
          {"vendor", Member(p, "vendor")},
          {"sku", Member(p, "sku")},
          {"slug", Member(p, "slug")},
          {"available", Member(p, "available_for_sale")},
          {"tags", Member(p, "tags")},
          {"image_urls", json::array()},
          {"created_at", Member(p, "created_at")},
          {"updated_at", Member(p, "updated_at")}};
}

// price is per unit, the subtotal divided by quantity; a non-integer quantity divides by 1.
json LineItemResult(const json& i) {
  const json subtotal = Member(i, "subtotal_amount");
  const json quantity = Member(i, "quantity");
  return {{"id", Member(i, "id")},
          {"order_id", Member(i, "order_id")},
          {"product_id", Member(i, "product_id")},
          {"variant_id", Member(i, "product_variant_id")},
          {"sku", Member(i, "sku")},
          {"title", Member(i, "title")},
          {"vendor", Member(i, "vendor")},
          {"currency", Member(subtotal, "currency")},
          {"quantity", quantity},
          {"price", Units(subtotal, quantity.is_number_integer() ? quantity.get<int>() : 1)}};
}

// staff_ids lists the cashier first, then each assisted id not already present. Line items come
// from order_items through FindByMember on order_id, and each text returned is parsed as JSON.
json PurchaseResult(const json& o, TDevStore& AStore) {
  json staff = json::array();
  if (const json cashier = Member(o, "processed_by_user_id"); cashier.is_string()) staff.push_back(cashier);
  if (const json assisted = Member(o, "assisted_by_user_ids"); assisted.is_array())
    for (const auto& id : assisted)
      if (std::find(staff.begin(), staff.end(), id) == staff.end()) staff.push_back(id);
  json items = json::array();
  if (const json id = Member(o, "id"); id.is_string())
    for (const auto& text : AStore.FindByMember("order_items", "order_id", id.get<std::string>()))
      items.push_back(LineItemResult(json::parse(text)));
  return {{"id", Member(o, "id")},
          {"order_number", Member(o, "number")},
          {"location_id", Member(o, "location_id")},
          {"customer_id", Member(o, "customer_id")},
          {"currency", Member(o, "currency")},
          {"staff_ids", staff},
          {"channel", Member(Member(o, "channel"), "type")},
          {"subtotal", Units(Member(o, "subtotal_amount"))},
          {"discount", Units(Member(o, "total_discount_amount"))},
          {"tax", Units(Member(o, "total_tax_amount"))},
          {"shipping", Units(Member(o, "total_shipping_amount"))},
          {"total", Units(Member(o, "total_amount"))},
          {"processed_at", Member(o, "processed_at")},
          {"cancelled_at", Member(o, "cancelled_at")},
          {"created_at", Member(o, "created_at")},
          {"updated_at", Member(o, "updated_at")},
          {"line_items", items}};
}

// Accepts application/json in any case, with spaces around it. When parameters follow, a charset
// must be utf-8 if one is given. "Application/JSON; charset=UTF-8" passes, while
// "application/json; charset=latin1" fails.
bool IsJsonContentType(std::string_view AValue) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  const size_t semi = AValue.find(';');
  // With no semicolon, substr(0, npos) takes the whole value.
  if (lower(trim(AValue.substr(0, semi))) != "application/json") return false;
  if (semi == std::string_view::npos) return true;
  const std::string params = lower(AValue.substr(semi + 1));
  const size_t cs = params.find("charset=");
  // cs + 8 skips the text "charset=".
  return cs == std::string::npos || trim(params.substr(cs + 8)).substr(0, 5) == "utf-8";
}

}  // namespace

TDevGraphQL::TDevGraphQL(TDevStore& AStore, TDevIdentity AIdentity) : FStore(AStore), FIdentity(std::move(AIdentity)) {}

std::string TDevGraphQL::ErrorBody(std::string_view AMessage, std::string_view ACode) {
  json err = {{"message", AMessage}, {"extensions", {{"code", ACode}}}};
  return json{{"errors", json::array({err})}}.dump();
}

// The message is fixed text and no document runs; "complexity" names this answer in the log.
TDevAnswer TDevGraphQL::ComplexityError() {
  return Error(200, "complexity", "Query complexity of 2400 exceeds the maximum allowed complexity of 1000.",
               "MAX_COMPLEXITY_EXCEEDED");
}

TDevAnswer TDevGraphQL::Handle(const TDevRequest& ARequest) {
  // An empty configured key refuses every request, even one that sends an empty key header.
  if (!ARequest.HasApiKey || ARequest.ApiKey != FIdentity.ApiKey || FIdentity.ApiKey.empty())
    return Error(401, "-", ARequest.HasApiKey ? "Invalid API key." : "Missing API key header " + std::string(DevApiKeyHeader) + ".",
                 "UNAUTHENTICATED");
  if (!IsJsonContentType(ARequest.ContentType))
    return Error(415, "-", "Unsupported content type \"" + ARequest.ContentType + "\": send application/json.",
                 "UNSUPPORTED_MEDIA_TYPE");
  // Any exception from checking, storing or reading turns into a 500 answer carrying its message.
  try {
    return Execute(ARequest.Body, ARequest.RefuseIds);
  } catch (const std::exception& e) {
    return Error(500, "-", std::string("Internal error: ") + e.what(), "INTERNAL_SERVER_ERROR");
  }
}

TDevAnswer TDevGraphQL::Execute(const std::string& ABody, const std::set<std::string>& ARefuseIds) {
  // Checking or storing a deeply nested value recurses; refuse it before it is read.
  if (JsonTextNestsDeeper(ABody, DevMaxJsonDepth))
    return Error(400, "-", "Body nests arrays or objects deeper than " + std::to_string(DevMaxJsonDepth) + " levels.",
                 "BAD_REQUEST");
  // Parsing happens only after the depth check has passed, so the recursive checks that follow
  // stay within DevMaxJsonDepth.
  json body;
  try {
    body = json::parse(ABody);
  } catch (const json::exception& e) {
    return Error(400, "-", std::string("Body is not valid JSON: ") + e.what(), "BAD_REQUEST");
  }
  if (!body.is_object()) return Error(400, "-", "Body must be a JSON object.", "BAD_REQUEST");
  const auto query = body.find("query");
  // query must be a string; variables may be missing or null, which Member turns into null.
  if (query == body.end() || !query->is_string()) return Error(400, "-", "Must provide query string.", "BAD_REQUEST");
  const json variables = Member(body, "variables");
  if (!variables.is_null() && !variables.is_object())
    return Error(400, "-", "Variables must be provided as an object.", "BAD_REQUEST");
  const std::string& text = query->get_ref<const std::string&>();

  for (const auto& d : UpsertDocuments) {
    if (text != d.Text) continue;
    // Wraps the document's input shape in a list type, so one check covers the list and each of
    // its elements.
    const TDevType listType{TDevValueKind::List, "", nullptr, nullptr, d.Input};
    const json list = Member(variables, d.Variable);
    // A missing or null list is reported before any shape check.
    if (list.is_null()) return MissingVariable(d.Field, d.Variable, DevTypeText(listType, true));
    if (auto fault = DevCheckValue(list, listType, true, std::string(d.Variable))) return InputError(d.Field, d.Variable, *fault);
    // Runs only when some ids are refused. Reading id as a string relies on the shape check above
    // having passed. The first refused element ends the request before anything is stored, so the
    // batch is stored whole or not at all.
    for (size_t i = 0; i < list.size() && !ARefuseIds.empty(); ++i)
      if (ARefuseIds.count(list[i]["id"].get<std::string>()))
        return InputError(d.Field, d.Variable,
                          {std::string(d.Variable) + "[" + std::to_string(i) + "].id", "this record is refused"});
    std::vector<std::pair<std::string, std::string>> records;
    records.reserve(list.size());
    // Each record is stored under its id as compact JSON text; the look-ups parse it back.
    for (const auto& record : list) records.emplace_back(record["id"].get<std::string>(), record.dump());
    FStore.Upsert(d.Resource, records);
    TDevAnswer a = Data(d.Field, {{d.Field, {{"status", DevUpsertStatus}}}});
    // Counts the records sent, so a record sent again counts again.
    a.Accepted = static_cast<int>(records.size());
    return a;
  }

  for (const auto& d : QueryDocuments) {
    if (text != d.Text) continue;
    switch (d.Kind) {
      case TQueryKind::Test:
        return Data(d.Name, {{"currentBrand", {{"id", FIdentity.BrandId}, {"name", FIdentity.BrandName}}},
                             {"currentIntegration",
                              {{"id", FIdentity.IntegrationId}, {"type", "CUSTOM"}, {"label", FIdentity.IntegrationLabel}}},
                             {"searchCustomers", {{"total", FStore.Count("customers")}}}});
      case TQueryKind::CurrentIntegration:
        return Data(d.Name, {{"currentIntegration", {{"id", FIdentity.IntegrationId}}}});
      // Customer, Product and Purchase go on to the id look-up below.
      default: break;
    }
    const json id = Member(variables, "id");
    if (id.is_null()) return MissingVariable(d.Name, "id", DevTypeText(DevIdType, true));
    if (auto fault = DevCheckValue(id, DevIdType, true, "id")) return InputError(d.Name, "id", *fault);
    const std::string key = id.get<std::string>();
    // A purchase is read from the orders table.
    const char* resource = d.Kind == TQueryKind::Customer ? "customers" : d.Kind == TQueryKind::Product ? "products" : "orders";
    const auto stored = FStore.Find(resource, key);
    // An unknown id answers data with a null result, not an error.
    json result = nullptr;
    if (stored) {
      const json record = json::parse(*stored);
      result = d.Kind == TQueryKind::Customer  ? CustomerResult(record)
               : d.Kind == TQueryKind::Product ? ProductResult(record)
                                               : PurchaseResult(record, FStore);
    }
    return Data(d.Name, {{d.Name, result}});
  }

  // Text that matches no document answers HTTP 200 with a validation error.
  return Error(200, "unknown", UnknownDocumentMessage(text), "GRAPHQL_VALIDATION_FAILED");
}
