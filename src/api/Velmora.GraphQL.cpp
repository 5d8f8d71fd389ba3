/*
 * Turns the Velmora record types into the service's GraphQL input objects, sends them in bulk, and
 * fetches single customers, products and purchases by id. Each record's members are written once,
 * by a Write... template over a writer type. TTreeWriter instantiations build ordered_json
 * documents, and TTextWriter instantiations append the same members as compact text.
 * TVelmoraGraphQL's Upsert methods pass a whole batch to BulkUpsert, which encodes each record,
 * places the array under the operation's variable, runs the fixed mutation through the shared
 * IVelmoraClient and reads back data.<field>.status. Look-ups send a query with an id variable and
 * hand the record, or null, to TVelmoraJson's parsers.
 */
#include "api/Velmora.GraphQL.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "api/Velmora.Json.h"
#include "platform/Clock.h"

using nlohmann::ordered_json;

namespace {

// One bulk mutation of the service's schema: its document is sent character for character.
struct TBulkOperation {
  // Sent as the request's query text. It must declare Variable as its variable and ResultField as
  // its top-level field, or BulkUpsert reads no status.
  const char* Document;
  // Variable name without "$", under which BulkUpsert places the array of encoded inputs.
  const char* Variable;
  // Member of the answer's data object whose status BulkUpsert returns.
  const char* ResultField;
};

// Each operation pairs a list-typed variable with the mutation that upserts that list, and each
// asks only for status. The spacing inside the texts differs between operations, but the variable
// and field names must stay in step with Variable and ResultField.
constexpr TBulkOperation kCustomers{
    "mutation($customers: [ExternalCustomerInput!]!) { bulkUpsertExternalCustomers(customers: $customers) { status } }",
    "customers", "bulkUpsertExternalCustomers"};
constexpr TBulkOperation kProducts{
    "mutation($products: [ExternalProductInput!]!) { bulkUpsertExternalProducts(products: $products) { status } }",
    "products", "bulkUpsertExternalProducts"};
constexpr TBulkOperation kVariants{
    "mutation($v: [ExternalProductVariantInput!]!) { bulkUpsertExternalProductVariants(productVariants: $v) { status "
    "} }",
    "v", "bulkUpsertExternalProductVariants"};
constexpr TBulkOperation kLocations{
    "mutation( $locations: [ ExternalLocationInput! ]! ) { bulkUpsertExternalLocations( locations: $locations ) { "
    "status } }",
    "locations", "bulkUpsertExternalLocations"};
constexpr TBulkOperation kUsers{
    "mutation( $users: [ ExternalUserInput! ]! ) { bulkUpsertExternalUsers( users: $users ) { status } }", "users",
    "bulkUpsertExternalUsers"};
constexpr TBulkOperation kOrders{
    "mutation( $orders: [ ExternalOrderInput! ]! ) { bulkUpsertExternalOrders( orders: $orders ) { status } }",
    "orders", "bulkUpsertExternalOrders"};
constexpr TBulkOperation kOrderItems{
    "mutation( $orderItems: [ ExternalOrderItemInput! ]! ) { bulkUpsertExternalOrderItems( orderItems: $orderItems ) "
    "{ status } }",
    "orderItems", "bulkUpsertExternalOrderItems"};
constexpr TBulkOperation kRefunds{
    "mutation( $refunds: [ ExternalRefundInput! ]! ) { bulkUpsertExternalRefunds( refunds: $refunds ) { status } }",
    "refunds", "bulkUpsertExternalRefunds"};

// The look-up queries select the members that TVelmoraJson's Parse... functions read. A member
// left out here reaches the parser as absent and keeps its default.
constexpr const char* kCustomerQuery =
    "query($id: ID!) { customer(id: $id) { id first_name last_name birthday emails phones tags "
    "email_marketing_consent_at sms_marketing_consent_at created_at updated_at } }";
constexpr const char* kProductQuery =
    "query($id: ID!) { product(id: $id) { id title description vendor sku slug available tags image_urls created_at "
    "updated_at } }";
constexpr const char* kPurchaseQuery =
    "query($id: ID!) { purchase(id: $id) { id order_number location_id customer_id currency staff_ids channel "
    "subtotal discount tax shipping total processed_at cancelled_at created_at updated_at line_items { id order_id "
    "product_id variant_id sku title vendor   currency quantity price } } }";

// Currency code written whenever a record's or caller's currency text is empty.
const std::string kDefaultCurrency = "USD";

// Returns a reference to one of its arguments, so the result must not outlive them.
const std::string& OrDefault(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

// Zero and negative quantities are written as 1, so -2 becomes 1; positive values pass unchanged.
int32_t QuantityOrOne(int32_t quantity) { return quantity > 0 ? quantity : 1; }

// Encodes records in order, so the n-th input of the array is records[n]. An empty vector still
// sends one request with an empty array. Exceptions from encode or client.Execute propagate.
template <typename TRecord, typename TEncode>
std::string BulkUpsert(IVelmoraClient& client, const TBulkOperation& op, const std::vector<TRecord>& records,
                       TEncode encode) {
  ordered_json inputs = ordered_json::array();
  for (const TRecord& r : records) inputs.push_back(encode(r));
  ordered_json variables = ordered_json::object();
  variables[op.Variable] = std::move(inputs);
  const ordered_json answer = client.Execute(op.Document, &variables);
  // GetObject accepts a null parent and returns null, so the two levels chain without checks in
  // between. A missing or non-object level ends in "".
  const ordered_json* payload = TVelmoraJson::GetObject(TVelmoraJson::GetObject(&answer, "data"), op.ResultField);
  // GetStr goes through ValueText, so a status that is not a string comes back as its JSON text.
  return TVelmoraJson::GetStr(payload, "status", "");
}

// The record under data.<field> of a look-up by id, or null.
ordered_json LookUp(IVelmoraClient& client, const char* document, const char* field, const std::string& id) {
  ordered_json variables = ordered_json::object();
  variables["id"] = id;
  ordered_json answer = client.Execute(document, &variables);
  const ordered_json* record = TVelmoraJson::GetObject(TVelmoraJson::GetObject(&answer, "data"), field);
  // GetObject only returns objects, so the result is either a copy of an object or a JSON null.
  return record ? *record : ordered_json();
}

// A JSON null from LookUp maps to nullptr, which makes the Parse... functions return a default
// record.
const ordered_json* ObjectOrNull(const ordered_json& value) { return value.is_object() ? &value : nullptr; }

}  // namespace

namespace {

// The two ways of writing an input object: as a document (TTreeWriter, for requests and the
// dead-letter store) and as compact JSON text (TTextWriter, for dry-run files). Each record's
// members are listed once, in the Write... templates below, so both give the same members in the
// same order; TTextWriter's text is what VelmoraJsonText gives for TTreeWriter's document.

class TTreeWriter {
 public:
  // Assigning a name that is already present overwrites the value in place and keeps its first
  // position.
  void Str(const char* AName, const std::string& AValue) { Obj[AName] = AValue; }
  void Int(const char* AName, int64_t AValue) { Obj[AName] = AValue; }
  void Bool(const char* AName, bool AValue) { Obj[AName] = AValue; }
  void StrArray(const char* AName, const TVelmoraStrings& AValues) {
    ordered_json arr = ordered_json::array();
    for (const std::string& v : AValues) arr.push_back(v);
    Obj[AName] = std::move(arr);
  }
  // Builds the nested object in a fresh writer and moves it in, so AWrite's members land under
  // AName in the order written.
  template <class F>
  void Object(const char* AName, F&& AWrite) {
    TTreeWriter member;
    AWrite(member);
    Obj[AName] = std::move(member.Obj);
  }
  // Starts as an empty object, so a Write... that adds nothing still yields {}.
  ordered_json Obj = ordered_json::object();
};

// Writes straight into a caller-owned string. The constructor and Finish bracket one object, and
// nested objects append to the same string through writers of their own.
class TTextWriter {
 public:
  // Appends "{" to AOut; Finish appends the closing "}".
  explicit TTextWriter(std::string& AOut) : FOut(AOut) { FOut += '{'; }
  void Finish() { FOut += '}'; }
  void Str(const char* AName, const std::string& AValue) {
    Key(AName);
    AppendJsonString(FOut, AValue);
  }
  void Int(const char* AName, int64_t AValue) {
    Key(AName);
    char buf[24];
    // 24 bytes hold any int64_t in decimal (at most 20 characters with the sign), so to_chars
    // cannot run out of room.
    const auto end = std::to_chars(buf, buf + sizeof buf, AValue).ptr;
    FOut.append(buf, static_cast<size_t>(end - buf));
  }
  void Bool(const char* AName, bool AValue) {
    Key(AName);
    FOut += AValue ? "true" : "false";
  }
  void StrArray(const char* AName, const TVelmoraStrings& AValues) {
    Key(AName);
    FOut += '[';
    // A comma goes before each element but the first, so an empty array is written as [].
    for (size_t i = 0; i < AValues.size(); ++i) {
      if (i > 0) FOut += ',';
      AppendJsonString(FOut, AValues[i]);
    }
    FOut += ']';
  }
  template <class F>
  void Object(const char* AName, F&& AWrite) {
    Key(AName);
    // The member writer's constructor writes "{" right after the key, and its own FFirst keeps the
    // first inner key free of a comma.
    TTextWriter member(FOut);
    AWrite(member);
    member.Finish();
  }

 private:
  // Member names are plain ASCII words: nothing in them needs escaping.
  void Key(const char* AName) {
    // The comma goes before every key after the first, so Finish never has a trailing comma to
    // remove.
    if (!FFirst) FOut += ',';
    FFirst = false;
    FOut += '"';
    FOut += AName;
    FOut += "\":";
  }
  std::string& FOut;
  bool FFirst = true;
};

template <class W>
void AddIfNotEmpty(W& w, const char* AName, const std::string& AValue) {
  if (!AValue.empty()) w.Str(AName, AValue);
}

template <class W>
void AddDateIfSet(W& w, const char* AName, TDateTime AValue) {
  // A zero TDateTime counts as unset and is left out entirely.
  if (AValue != 0) w.Str(AName, UtcToIso(AValue));
}

template <class W>
void EmptyArray(W& w, const char* AName) {
  // Members that the schema takes as lists but that have no source field are sent as [].
  w.StrArray(AName, {});
}

template <class W>
void WriteMoney(W& w, const std::string& ACurrency, Currency AValue) {
  // Both writers share this, so the tree and text forms carry the same amount. The precision is
  // fixed at 2, matching the digits passed to RoundToDigits.
  w.Int("amount", AValue.RoundToDigits(2));
  w.Int("precision", 2);
  w.Str("currency", OrDefault(ACurrency, kDefaultCurrency));
}

template <class W>
void AddMoney(W& w, const char* AName, const std::string& ACurrency, Currency AValue) {
  w.Object(AName, [&](W& m) { WriteMoney(m, ACurrency, AValue); });
}

template <class W>
void WriteAddress(W& w, const TVelmoraAddress& AAddress) {
  // Only non-empty fields are written, in this order, with Region sent as province. An address
  // whose fields are all empty becomes {}.
  AddIfNotEmpty(w, "address_1", AAddress.Line1);
  AddIfNotEmpty(w, "address_2", AAddress.Line2);
  AddIfNotEmpty(w, "city", AAddress.City);
  AddIfNotEmpty(w, "province", AAddress.Region);
  AddIfNotEmpty(w, "country", AAddress.Country);
  AddIfNotEmpty(w, "postal_code", AAddress.PostalCode);
}

template <class W>
void WriteChannel(W& w, TVelmoraChannel AChannel) {
  // Empty or UNKNOWN becomes CUSTOM, and the same word fills id, type and label. For example, ""
  // writes {"id":"CUSTOM","type":"CUSTOM","label":"CUSTOM"}.
  std::string name = ChannelToStr(AChannel);
  if (name.empty() || name == "UNKNOWN") name = "CUSTOM";
  w.Str("id", name);
  w.Str("type", name);
  w.Str("label", name);
}

template <class W>
void WriteCustomer(W& w, const TVelmoraCustomer& ACustomer) {
  // id, tags and custom_fields are always written, even when empty; the later members only when
  // set.
  w.Str("id", ACustomer.Id);
  w.StrArray("tags", ACustomer.Tags);
  EmptyArray(w, "custom_fields");
  AddIfNotEmpty(w, "first_name", ACustomer.FirstName);
  AddIfNotEmpty(w, "last_name", ACustomer.LastName);
  // Only the first email and the first phone are sent. If that first entry is empty, nothing is
  // written, even when later entries are set.
  if (!ACustomer.Emails.empty()) AddIfNotEmpty(w, "email_address", ACustomer.Emails.front());
  if (!ACustomer.Phones.empty()) AddIfNotEmpty(w, "phone_number", ACustomer.Phones.front());
  AddIfNotEmpty(w, "email_marketing_subscription_status", ACustomer.EmailMarketingStatus);
  AddIfNotEmpty(w, "sms_marketing_subscription_status", ACustomer.SmsMarketingStatus);
  // Only the first address becomes default_address; with no addresses the member is left out.
  if (!ACustomer.Addresses.empty())
    w.Object("default_address", [&](W& a) { WriteAddress(a, ACustomer.Addresses.front()); });
  AddDateIfSet(w, "created_at", ACustomer.CreatedAt);
  AddDateIfSet(w, "updated_at", ACustomer.UpdatedAt);
  AddDateIfSet(w, "deleted_at", ACustomer.DeletedAt);
}

template <class W>
void WriteProduct(W& w, const TVelmoraProduct& AProduct) {
  w.Str("id", AProduct.Id);
  w.Str("title", AProduct.Title);
  // available_for_sale is always written, false included.
  w.Bool("available_for_sale", AProduct.Available);
  w.StrArray("tags", AProduct.Tags);
  EmptyArray(w, "type");
  EmptyArray(w, "media");
  AddIfNotEmpty(w, "description_html", AProduct.Description);
  AddIfNotEmpty(w, "sku", AProduct.Sku);
  AddIfNotEmpty(w, "vendor", AProduct.Vendor);
  AddIfNotEmpty(w, "slug", AProduct.Slug);
  AddDateIfSet(w, "created_at", AProduct.CreatedAt);
  AddDateIfSet(w, "updated_at", AProduct.UpdatedAt);
}

template <class W>
void WriteVariant(W& w, const TVelmoraVariant& AVariant) {
  w.Str("id", AVariant.Id);
  w.Str("product_id", AVariant.ProductId);
  w.Str("title", AVariant.Title);
  AddMoney(w, "current_price", AVariant.Currency, AVariant.CurrentPrice);
  // Written only when the flag is set, so a zero compare price is still sent whenever
  // HasCompareAtPrice is true.
  if (AVariant.HasCompareAtPrice) AddMoney(w, "compare_at_price", AVariant.Currency, AVariant.CompareAtPrice);
  w.StrArray("tags", AVariant.Tags);
  EmptyArray(w, "type");
  EmptyArray(w, "options");
  AddIfNotEmpty(w, "sku", AVariant.Sku);
  AddIfNotEmpty(w, "barcode", AVariant.Barcode);
  AddDateIfSet(w, "created_at", AVariant.CreatedAt);
  AddDateIfSet(w, "updated_at", AVariant.UpdatedAt);
}

template <class W>
void WriteLocation(W& w, const TVelmoraLocation& ALocation) {
  std::string type = LocationTypeToStr(ALocation.LocationType);
  // Empty or UNKNOWN location types are sent as OTHER.
  if (type.empty() || type == "UNKNOWN") type = "OTHER";
  w.Str("id", ALocation.Id);
  w.Str("name", ALocation.Name);
  w.Str("type", type);
  // address is always written, as {} when every field is empty.
  w.Object("address", [&](W& a) { WriteAddress(a, ALocation.Address); });
  AddDateIfSet(w, "created_at", ALocation.CreatedAt);
  AddDateIfSet(w, "updated_at", ALocation.UpdatedAt);
  AddDateIfSet(w, "deleted_at", ALocation.DeletedAt);
}

template <class W>
void WriteUser(W& w, const TVelmoraStaff& AUser) {
  w.Str("id", AUser.Id);
  AddIfNotEmpty(w, "first_name", AUser.FirstName);
  AddIfNotEmpty(w, "last_name", AUser.LastName);
  AddIfNotEmpty(w, "email_address", AUser.Email);
  AddIfNotEmpty(w, "phone_number", AUser.Phone);
  AddDateIfSet(w, "created_at", AUser.CreatedAt);
  AddDateIfSet(w, "updated_at", AUser.UpdatedAt);
  AddDateIfSet(w, "deleted_at", AUser.DeletedAt);
}

template <class W>
void WriteOrder(W& w, const TVelmoraPurchase& AOrder) {
  // Chosen once and passed to every money member, so all of the order's amounts carry one code. An
  // empty AOrder.Currency gives "USD" throughout.
  const std::string& currency = OrDefault(AOrder.Currency, kDefaultCurrency);
  w.Str("id", AOrder.Id);
  w.Str("location_id", AOrder.LocationId);
  w.Str("currency", currency);
  // number falls back to the order id when the order number is empty.
  w.Str("number", OrDefault(AOrder.OrderNumber, AOrder.Id));
  w.Object("channel", [&](W& c) { WriteChannel(c, AOrder.Channel); });
  EmptyArray(w, "discount_codes");
  EmptyArray(w, "tags");
  EmptyArray(w, "fulfillments_lines");
  AddMoney(w, "subtotal_amount", currency, AOrder.Subtotal);
  AddMoney(w, "total_discount_amount", currency, AOrder.Discount);
  AddMoney(w, "total_tax_amount", currency, AOrder.Tax);
  AddMoney(w, "total_shipping_amount", currency, AOrder.Shipping);
  AddMoney(w, "total_amount", currency, AOrder.Total);
  // An unset ProcessedAt is replaced with DefaultClock's current time converted to UTC, so
  // processed_at is always present.
  w.Str("processed_at", UtcToIso(AOrder.ProcessedAt != 0 ? AOrder.ProcessedAt : LocalToUTC(DefaultClock().Now())));
  AddIfNotEmpty(w, "customer_id", AOrder.CustomerId);
  AddIfNotEmpty(w, "processed_by_user_id", AOrder.ProcessedByUserId);
  // Always written, as [] when there are no assisting users.
  w.StrArray("assisted_by_user_ids", AOrder.AssistedByUserIds);
  // cancelled_at needs both HasCancelledAt and a non-zero time.
  if (AOrder.HasCancelledAt) AddDateIfSet(w, "cancelled_at", AOrder.CancelledAt);
  AddDateIfSet(w, "created_at", AOrder.CreatedAt);
  AddDateIfSet(w, "updated_at", AOrder.UpdatedAt);
}

template <class W>
void WriteOrderItem(W& w, const TVelmoraLineItem& AItem, const std::string& ADefaultCurrency) {
  // Falls back from the item's currency to ADefaultCurrency, then to USD. Item "" with default
  // "EUR" gives "EUR"; both empty gives "USD".
  const std::string& currency = OrDefault(AItem.Currency, OrDefault(ADefaultCurrency, kDefaultCurrency));
  const int32_t quantity = QuantityOrOne(AItem.Quantity);
  w.Str("id", AItem.Id);
  w.Str("order_id", AItem.OrderId);
  w.Int("quantity", quantity);
  // The subtotal is unit price times the adjusted quantity. Price 4.50 with quantity 3 gives
  // 13.50; with quantity 0 it is sent as quantity 1 and subtotal 4.50. Discount and tax are always
  // sent as zero.
  AddMoney(w, "subtotal_amount", currency, AItem.Price * quantity);
  AddMoney(w, "total_discount_amount", currency, Currency());
  AddMoney(w, "total_tax_amount", currency, Currency());
  AddIfNotEmpty(w, "title", AItem.Title);
  AddIfNotEmpty(w, "vendor", AItem.Vendor);
  AddIfNotEmpty(w, "sku", AItem.Sku);
  AddIfNotEmpty(w, "product_id", AItem.ProductId);
  AddIfNotEmpty(w, "product_variant_id", AItem.VariantId);
}

template <class W>
void WriteRefund(W& w, const TVelmoraRefund& ARefund) {
  const std::string& currency = OrDefault(ARefund.Currency, kDefaultCurrency);
  w.Str("id", ARefund.Id);
  w.Str("original_order_id", ARefund.OriginalOrderId);
  AddIfNotEmpty(w, "original_order_item_id", ARefund.OriginalOrderItemId);
  AddIfNotEmpty(w, "product_id", ARefund.ProductId);
  AddIfNotEmpty(w, "product_variant_id", ARefund.ProductVariantId);
  // Uses the same zero-or-negative-to-1 rule as order items.
  w.Int("quantity", QuantityOrOne(ARefund.Quantity));
  AddMoney(w, "subtotal_amount", currency, ARefund.SubtotalAmount);
  AddMoney(w, "total_tax_amount", currency, ARefund.TotalTaxAmount);
  AddDateIfSet(w, "processed_at", ARefund.ProcessedAt);
  AddDateIfSet(w, "created_at", ARefund.CreatedAt);
  AddDateIfSet(w, "updated_at", ARefund.UpdatedAt);
  AddDateIfSet(w, "deleted_at", ARefund.DeletedAt);
}

template <class TRecord, class F>
ordered_json AsTree(const TRecord& ARecord, F AWrite) {
  TTreeWriter w;
  AWrite(w, ARecord);
  return std::move(w.Obj);
}

template <class TRecord, class F>
void AsText(std::string& AOut, const TRecord& ARecord, F AWrite) {
  TTextWriter w(AOut);
  AWrite(w, ARecord);
  w.Finish();
}

}  // namespace

// Built directly rather than through AsTree, since it takes a currency besides the value.
ordered_json MoneyToJson(const std::string& ACurrency, Currency AValue) {
  TTreeWriter w;
  WriteMoney(w, ACurrency, AValue);
  return std::move(w.Obj);
}

ordered_json AddressToJson(const TVelmoraAddress& AAddress) { return AsTree(AAddress, WriteAddress<TTreeWriter>); }

ordered_json ChannelToJson(TVelmoraChannel AChannel) {
  TTreeWriter w;
  WriteChannel(w, AChannel);
  return std::move(w.Obj);
}

ordered_json CustomerToInput(const TVelmoraCustomer& ARecord) { return AsTree(ARecord, WriteCustomer<TTreeWriter>); }
ordered_json ProductToInput(const TVelmoraProduct& ARecord) { return AsTree(ARecord, WriteProduct<TTreeWriter>); }
ordered_json VariantToInput(const TVelmoraVariant& ARecord) { return AsTree(ARecord, WriteVariant<TTreeWriter>); }
ordered_json LocationToInput(const TVelmoraLocation& ARecord) { return AsTree(ARecord, WriteLocation<TTreeWriter>); }
ordered_json UserToInput(const TVelmoraStaff& ARecord) { return AsTree(ARecord, WriteUser<TTreeWriter>); }
ordered_json OrderToInput(const TVelmoraPurchase& ARecord) { return AsTree(ARecord, WriteOrder<TTreeWriter>); }
// Written by hand because AsTree passes only the record, and WriteOrderItem also needs
// ADefaultCurrency.
ordered_json OrderItemToInput(const TVelmoraLineItem& ARecord, const std::string& ADefaultCurrency) {
  TTreeWriter w;
  WriteOrderItem(w, ARecord, ADefaultCurrency);
  return std::move(w.Obj);
}
ordered_json RefundToInput(const TVelmoraRefund& ARecord) { return AsTree(ARecord, WriteRefund<TTreeWriter>); }

// Each overload writes the same members in the same order as the matching ...ToInput, since both
// use one Write... template.
void AppendInputText(std::string& AOut, const TVelmoraCustomer& ARecord) { AsText(AOut, ARecord, WriteCustomer<TTextWriter>); }
void AppendInputText(std::string& AOut, const TVelmoraProduct& ARecord) { AsText(AOut, ARecord, WriteProduct<TTextWriter>); }
void AppendInputText(std::string& AOut, const TVelmoraVariant& ARecord) { AsText(AOut, ARecord, WriteVariant<TTextWriter>); }
void AppendInputText(std::string& AOut, const TVelmoraLocation& ARecord) { AsText(AOut, ARecord, WriteLocation<TTextWriter>); }
void AppendInputText(std::string& AOut, const TVelmoraStaff& ARecord) { AsText(AOut, ARecord, WriteUser<TTextWriter>); }
void AppendInputText(std::string& AOut, const TVelmoraPurchase& ARecord) { AsText(AOut, ARecord, WriteOrder<TTextWriter>); }
void AppendInputText(std::string& AOut, const TVelmoraLineItem& ARecord, const std::string& ADefaultCurrency) {
  TTextWriter w(AOut);
  WriteOrderItem(w, ARecord, ADefaultCurrency);
  w.Finish();
}
void AppendInputText(std::string& AOut, const TVelmoraRefund& ARecord) { AsText(AOut, ARecord, WriteRefund<TTextWriter>); }

// Every method dereferences FClient, so the pointer passed in must not be null.
TVelmoraGraphQL::TVelmoraGraphQL(std::shared_ptr<IVelmoraClient> AClient) : FClient(std::move(AClient)) {}

std::string TVelmoraGraphQL::UpsertCustomers(const std::vector<TVelmoraCustomer>& ARecords) {
  return BulkUpsert(*FClient, kCustomers, ARecords, CustomerToInput);
}

std::string TVelmoraGraphQL::UpsertProducts(const std::vector<TVelmoraProduct>& ARecords) {
  return BulkUpsert(*FClient, kProducts, ARecords, ProductToInput);
}

std::string TVelmoraGraphQL::UpsertVariants(const std::vector<TVelmoraVariant>& ARecords) {
  return BulkUpsert(*FClient, kVariants, ARecords, VariantToInput);
}

std::string TVelmoraGraphQL::UpsertLocations(const std::vector<TVelmoraLocation>& ARecords) {
  return BulkUpsert(*FClient, kLocations, ARecords, LocationToInput);
}

std::string TVelmoraGraphQL::UpsertUsers(const std::vector<TVelmoraStaff>& ARecords) {
  return BulkUpsert(*FClient, kUsers, ARecords, UserToInput);
}

std::string TVelmoraGraphQL::UpsertOrders(const std::vector<TVelmoraPurchase>& ARecords) {
  return BulkUpsert(*FClient, kOrders, ARecords, OrderToInput);
}

std::string TVelmoraGraphQL::UpsertOrderItems(const std::vector<TVelmoraLineItem>& ARecords) {
  // A lambda is needed because OrderItemToInput's default argument is not part of its function
  // type, and passed directly, encode(r) with one argument would not compile. Each item therefore
  // gets "USD" unless it names its own currency.
  return BulkUpsert(*FClient, kOrderItems, ARecords, [](const TVelmoraLineItem& item) { return OrderItemToInput(item); });
}

std::string TVelmoraGraphQL::UpsertRefunds(const std::vector<TVelmoraRefund>& ARecords) {
  return BulkUpsert(*FClient, kRefunds, ARecords, RefundToInput);
}

TVelmoraCustomer TVelmoraGraphQL::GetCustomerById(const std::string& AId) {
  const ordered_json record = LookUp(*FClient, kCustomerQuery, "customer", AId);
  return TVelmoraJson::ParseCustomer(ObjectOrNull(record));
}

TVelmoraProduct TVelmoraGraphQL::GetProductById(const std::string& AId) {
  const ordered_json record = LookUp(*FClient, kProductQuery, "product", AId);
  return TVelmoraJson::ParseProduct(ObjectOrNull(record));
}

TVelmoraPurchase TVelmoraGraphQL::GetPurchaseById(const std::string& AId) {
  // The query asks for line_items with their own members, which ParsePurchase reads into
  // LineItems.
  const ordered_json record = LookUp(*FClient, kPurchaseQuery, "purchase", AId);
  return TVelmoraJson::ParsePurchase(ObjectOrNull(record));
}
