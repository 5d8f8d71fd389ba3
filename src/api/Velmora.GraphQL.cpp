#include "api/Velmora.GraphQL.h"

#include <nlohmann/json.hpp>

#include "api/Velmora.Json.h"
#include "platform/Clock.h"

using nlohmann::ordered_json;

namespace {

// One bulk mutation of the service's schema: its document is sent character for character.
struct TBulkOperation {
  const char* Document;
  const char* Variable;
  const char* ResultField;
};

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

const std::string kDefaultCurrency = "USD";

const std::string& OrDefault(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

// The rule words of the wire form.
void AddIfNotEmpty(ordered_json& obj, const char* name, const std::string& value) {
  if (!value.empty()) obj[name] = value;
}

void AddDateIfSet(ordered_json& obj, const char* name, TDateTime value) {
  if (value != 0) obj[name] = UtcToIso(value);
}

ordered_json StrArrayToJson(const TVelmoraStrings& values) {
  ordered_json arr = ordered_json::array();
  for (const std::string& v : values) arr.push_back(v);
  return arr;
}

int32_t QuantityOrOne(int32_t quantity) { return quantity > 0 ? quantity : 1; }

template <typename TRecord, typename TEncode>
std::string BulkUpsert(IVelmoraClient& client, const TBulkOperation& op, const std::vector<TRecord>& records,
                       TEncode encode) {
  ordered_json inputs = ordered_json::array();
  for (const TRecord& r : records) inputs.push_back(encode(r));
  ordered_json variables = ordered_json::object();
  variables[op.Variable] = std::move(inputs);
  const ordered_json answer = client.Execute(op.Document, &variables);
  const ordered_json* payload = TVelmoraJson::GetObject(TVelmoraJson::GetObject(&answer, "data"), op.ResultField);
  return TVelmoraJson::GetStr(payload, "status", "");
}

// The record under data.<field> of a look-up by id, or null.
ordered_json LookUp(IVelmoraClient& client, const char* document, const char* field, const std::string& id) {
  ordered_json variables = ordered_json::object();
  variables["id"] = id;
  ordered_json answer = client.Execute(document, &variables);
  const ordered_json* record = TVelmoraJson::GetObject(TVelmoraJson::GetObject(&answer, "data"), field);
  return record ? *record : ordered_json();
}

const ordered_json* ObjectOrNull(const ordered_json& value) { return value.is_object() ? &value : nullptr; }

}  // namespace

ordered_json MoneyToJson(const std::string& ACurrency, Currency AValue) {
  ordered_json obj = ordered_json::object();
  obj["amount"] = AValue.RoundToDigits(2);
  obj["precision"] = 2;
  obj["currency"] = OrDefault(ACurrency, kDefaultCurrency);
  return obj;
}

ordered_json AddressToJson(const TVelmoraAddress& AAddress) {
  ordered_json obj = ordered_json::object();
  AddIfNotEmpty(obj, "address_1", AAddress.Line1);
  AddIfNotEmpty(obj, "address_2", AAddress.Line2);
  AddIfNotEmpty(obj, "city", AAddress.City);
  AddIfNotEmpty(obj, "province", AAddress.Region);
  AddIfNotEmpty(obj, "country", AAddress.Country);
  AddIfNotEmpty(obj, "postal_code", AAddress.PostalCode);
  return obj;
}

ordered_json ChannelToJson(TVelmoraChannel AChannel) {
  std::string name = ChannelToStr(AChannel);
  if (name.empty() || name == "UNKNOWN") name = "CUSTOM";
  ordered_json obj = ordered_json::object();
  obj["id"] = name;
  obj["type"] = name;
  obj["label"] = name;
  return obj;
}

ordered_json CustomerToInput(const TVelmoraCustomer& ACustomer) {
  ordered_json obj = ordered_json::object();
  obj["id"] = ACustomer.Id;
  obj["tags"] = StrArrayToJson(ACustomer.Tags);
  obj["custom_fields"] = ordered_json::array();
  AddIfNotEmpty(obj, "first_name", ACustomer.FirstName);
  AddIfNotEmpty(obj, "last_name", ACustomer.LastName);
  if (!ACustomer.Emails.empty()) AddIfNotEmpty(obj, "email_address", ACustomer.Emails.front());
  if (!ACustomer.Phones.empty()) AddIfNotEmpty(obj, "phone_number", ACustomer.Phones.front());
  AddIfNotEmpty(obj, "email_marketing_subscription_status", ACustomer.EmailMarketingStatus);
  AddIfNotEmpty(obj, "sms_marketing_subscription_status", ACustomer.SmsMarketingStatus);
  if (!ACustomer.Addresses.empty()) obj["default_address"] = AddressToJson(ACustomer.Addresses.front());
  AddDateIfSet(obj, "created_at", ACustomer.CreatedAt);
  AddDateIfSet(obj, "updated_at", ACustomer.UpdatedAt);
  AddDateIfSet(obj, "deleted_at", ACustomer.DeletedAt);
  return obj;
}

ordered_json ProductToInput(const TVelmoraProduct& AProduct) {
  ordered_json obj = ordered_json::object();
  obj["id"] = AProduct.Id;
  obj["title"] = AProduct.Title;
  obj["available_for_sale"] = AProduct.Available;
  obj["tags"] = StrArrayToJson(AProduct.Tags);
  obj["type"] = ordered_json::array();
  obj["media"] = ordered_json::array();
  AddIfNotEmpty(obj, "description_html", AProduct.Description);
  AddIfNotEmpty(obj, "sku", AProduct.Sku);
  AddIfNotEmpty(obj, "vendor", AProduct.Vendor);
  AddIfNotEmpty(obj, "slug", AProduct.Slug);
  AddDateIfSet(obj, "created_at", AProduct.CreatedAt);
  AddDateIfSet(obj, "updated_at", AProduct.UpdatedAt);
  return obj;
}

ordered_json VariantToInput(const TVelmoraVariant& AVariant) {
  ordered_json obj = ordered_json::object();
  obj["id"] = AVariant.Id;
  obj["product_id"] = AVariant.ProductId;
  obj["title"] = AVariant.Title;
  obj["current_price"] = MoneyToJson(AVariant.Currency, AVariant.CurrentPrice);
  if (AVariant.HasCompareAtPrice) obj["compare_at_price"] = MoneyToJson(AVariant.Currency, AVariant.CompareAtPrice);
  obj["tags"] = StrArrayToJson(AVariant.Tags);
  obj["type"] = ordered_json::array();
  obj["options"] = ordered_json::array();
  AddIfNotEmpty(obj, "sku", AVariant.Sku);
  AddIfNotEmpty(obj, "barcode", AVariant.Barcode);
  AddDateIfSet(obj, "created_at", AVariant.CreatedAt);
  AddDateIfSet(obj, "updated_at", AVariant.UpdatedAt);
  return obj;
}

ordered_json LocationToInput(const TVelmoraLocation& ALocation) {
  std::string type = LocationTypeToStr(ALocation.LocationType);
  if (type.empty() || type == "UNKNOWN") type = "OTHER";
  ordered_json obj = ordered_json::object();
  obj["id"] = ALocation.Id;
  obj["name"] = ALocation.Name;
  obj["type"] = type;
  obj["address"] = AddressToJson(ALocation.Address);
  AddDateIfSet(obj, "created_at", ALocation.CreatedAt);
  AddDateIfSet(obj, "updated_at", ALocation.UpdatedAt);
  AddDateIfSet(obj, "deleted_at", ALocation.DeletedAt);
  return obj;
}

ordered_json UserToInput(const TVelmoraStaff& AUser) {
  ordered_json obj = ordered_json::object();
  obj["id"] = AUser.Id;
  AddIfNotEmpty(obj, "first_name", AUser.FirstName);
  AddIfNotEmpty(obj, "last_name", AUser.LastName);
  AddIfNotEmpty(obj, "email_address", AUser.Email);
  AddIfNotEmpty(obj, "phone_number", AUser.Phone);
  AddDateIfSet(obj, "created_at", AUser.CreatedAt);
  AddDateIfSet(obj, "updated_at", AUser.UpdatedAt);
  AddDateIfSet(obj, "deleted_at", AUser.DeletedAt);
  return obj;
}

ordered_json OrderToInput(const TVelmoraPurchase& AOrder) {
  const std::string& currency = OrDefault(AOrder.Currency, kDefaultCurrency);
  ordered_json obj = ordered_json::object();
  obj["id"] = AOrder.Id;
  obj["location_id"] = AOrder.LocationId;
  obj["currency"] = currency;
  obj["number"] = OrDefault(AOrder.OrderNumber, AOrder.Id);
  obj["channel"] = ChannelToJson(AOrder.Channel);
  obj["discount_codes"] = ordered_json::array();
  obj["tags"] = ordered_json::array();
  obj["fulfillments_lines"] = ordered_json::array();
  obj["subtotal_amount"] = MoneyToJson(currency, AOrder.Subtotal);
  obj["total_discount_amount"] = MoneyToJson(currency, AOrder.Discount);
  obj["total_tax_amount"] = MoneyToJson(currency, AOrder.Tax);
  obj["total_shipping_amount"] = MoneyToJson(currency, AOrder.Shipping);
  obj["total_amount"] = MoneyToJson(currency, AOrder.Total);
  obj["processed_at"] = UtcToIso(AOrder.ProcessedAt != 0 ? AOrder.ProcessedAt : LocalToUTC(DefaultClock().Now()));
  AddIfNotEmpty(obj, "customer_id", AOrder.CustomerId);
  AddIfNotEmpty(obj, "processed_by_user_id", AOrder.ProcessedByUserId);
  obj["assisted_by_user_ids"] = StrArrayToJson(AOrder.AssistedByUserIds);
  if (AOrder.HasCancelledAt) AddDateIfSet(obj, "cancelled_at", AOrder.CancelledAt);
  AddDateIfSet(obj, "created_at", AOrder.CreatedAt);
  AddDateIfSet(obj, "updated_at", AOrder.UpdatedAt);
  return obj;
}

ordered_json OrderItemToInput(const TVelmoraLineItem& AItem, const std::string& ADefaultCurrency) {
  const std::string& currency = OrDefault(AItem.Currency, OrDefault(ADefaultCurrency, kDefaultCurrency));
  const int32_t quantity = QuantityOrOne(AItem.Quantity);
  ordered_json obj = ordered_json::object();
  obj["id"] = AItem.Id;
  obj["order_id"] = AItem.OrderId;
  obj["quantity"] = quantity;
  obj["subtotal_amount"] = MoneyToJson(currency, AItem.Price * quantity);
  obj["total_discount_amount"] = MoneyToJson(currency, Currency());
  obj["total_tax_amount"] = MoneyToJson(currency, Currency());
  AddIfNotEmpty(obj, "title", AItem.Title);
  AddIfNotEmpty(obj, "vendor", AItem.Vendor);
  AddIfNotEmpty(obj, "sku", AItem.Sku);
  AddIfNotEmpty(obj, "product_id", AItem.ProductId);
  AddIfNotEmpty(obj, "product_variant_id", AItem.VariantId);
  return obj;
}

ordered_json RefundToInput(const TVelmoraRefund& ARefund) {
  const std::string& currency = OrDefault(ARefund.Currency, kDefaultCurrency);
  ordered_json obj = ordered_json::object();
  obj["id"] = ARefund.Id;
  obj["original_order_id"] = ARefund.OriginalOrderId;
  AddIfNotEmpty(obj, "original_order_item_id", ARefund.OriginalOrderItemId);
  AddIfNotEmpty(obj, "product_id", ARefund.ProductId);
  AddIfNotEmpty(obj, "product_variant_id", ARefund.ProductVariantId);
  obj["quantity"] = QuantityOrOne(ARefund.Quantity);
  obj["subtotal_amount"] = MoneyToJson(currency, ARefund.SubtotalAmount);
  obj["total_tax_amount"] = MoneyToJson(currency, ARefund.TotalTaxAmount);
  AddDateIfSet(obj, "processed_at", ARefund.ProcessedAt);
  AddDateIfSet(obj, "created_at", ARefund.CreatedAt);
  AddDateIfSet(obj, "updated_at", ARefund.UpdatedAt);
  AddDateIfSet(obj, "deleted_at", ARefund.DeletedAt);
  return obj;
}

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
  const ordered_json record = LookUp(*FClient, kPurchaseQuery, "purchase", AId);
  return TVelmoraJson::ParsePurchase(ObjectOrNull(record));
}
