/*
 * Holds the schema's input types as a graph of constant TDevType values linked by pointer, and
 * checks a JSON value against one of them. Scalars stand alone, lists point at an element type,
 * enums point at a vector of allowed words, and objects point at a vector of members.
 * DevCheckValue walks the value recursively, handing objects to CheckObject and checking list
 * elements one by one. It extends a path string such as "customers[0].default_address.city" as it
 * descends and stops at the first fault, which Mismatch and Found turn into a message. Every table
 * has static storage, so the pointers between them stay valid for the life of the program.
 */
#include "uDevInputShapes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

#include "platform/DateTime.h"

using json = nlohmann::ordered_json;

// Defined outside the anonymous namespace so other files can check single-id variables against the
// same object that the lists and members below point at.
const TDevType DevIdType{TDevValueKind::Id, "ID"};

namespace {

using K = TDevValueKind;

// A reference, not a copy, so the ID members and IdList share the exported type.
const TDevType& IdType = DevIdType;
const TDevType StringType{K::String, "String"};
const TDevType IntType{K::Int, "Int"};
const TDevType BooleanType{K::Boolean, "Boolean"};
const TDevType DateTimeType{K::DateTime, "DateTime"};
// List types carry an empty Name, because DevTypeText builds their text from Element; StringList,
// when required, prints as "[String!]!".
const TDevType StringList{K::List, "", nullptr, nullptr, &StringType};
const TDevType IdList{K::List, "", nullptr, nullptr, &IdType};

// Types the connector only ever sends as empty lists: their members are not checked.
const TDevType CustomFieldInput{K::Object, "ExternalCustomFieldInput"};
const TDevType MediaInput{K::Object, "ExternalMediaInput"};
const TDevType OptionInput{K::Object, "ExternalProductOptionInput"};
const TDevType DiscountCodeInput{K::Object, "ExternalDiscountCodeInput"};
const TDevType FulfillmentLineInput{K::Object, "ExternalFulfillmentLineInput"};
// Each element must be a JSON object, but any members pass, because CheckObject returns at once
// when Members is null.
const TDevType CustomFieldList{K::List, "", nullptr, nullptr, &CustomFieldInput};
const TDevType MediaList{K::List, "", nullptr, nullptr, &MediaInput};
const TDevType OptionList{K::List, "", nullptr, nullptr, &OptionInput};
const TDevType DiscountCodeList{K::List, "", nullptr, nullptr, &DiscountCodeInput};
const TDevType FulfillmentLineList{K::List, "", nullptr, nullptr, &FulfillmentLineInput};

// Words are compared exactly and case-sensitively in DevCheckValue's Enum case, so "web" is
// refused.
const std::vector<std::string_view> LocationTypeWords = {"WEB", "POS", "APP", "OTHER"};
const TDevType LocationType{K::Enum, "ExternalLocationType", nullptr, &LocationTypeWords};
const std::vector<std::string_view> ChannelTypeWords = {"WEB", "POS", "MOBILE_APP", "CUSTOM"};
const TDevType ChannelType{K::Enum, "ExternalChannelType", nullptr, &ChannelTypeWords};
const std::vector<std::string_view> SubscriptionWords = {"SUBSCRIBED", "UNSUBSCRIBED"};
const TDevType SubscriptionStatus{K::Enum, "MarketingSubscriptionStatus", nullptr, &SubscriptionWords};

// All three members are required, and amount and precision must each fit in a signed 32-bit
// integer.
const std::vector<TDevMember> MoneyMembers = {
    {"amount", &IntType, true}, {"precision", &IntType, true}, {"currency", &StringType, true}};
const TDevType MoneyInput{K::Object, "MoneyInput", &MoneyMembers};

// Every member is optional, so both {} and an object whose members are all null pass.
const std::vector<TDevMember> AddressMembers = {
    {"address_1", &StringType, false}, {"address_2", &StringType, false}, {"city", &StringType, false},
    {"province", &StringType, false},  {"country", &StringType, false},   {"postal_code", &StringType, false}};
const TDevType AddressInput{K::Object, "ExternalAddressInput", &AddressMembers};

const std::vector<TDevMember> ChannelMembers = {
    {"id", &StringType, true}, {"type", &ChannelType, true}, {"label", &StringType, true}};
const TDevType ChannelInput{K::Object, "ExternalChannelInput", &ChannelMembers};

// Required list members must be present even when empty: [] passes, but a missing or null tags
// member is a fault.
const std::vector<TDevMember> CustomerMembers = {
    {"id", &IdType, true},
    {"tags", &StringList, true},
    {"custom_fields", &CustomFieldList, true},
    {"first_name", &StringType, false},
    {"last_name", &StringType, false},
    {"email_address", &StringType, false},
    {"phone_number", &StringType, false},
    {"email_marketing_subscription_status", &SubscriptionStatus, false},
    {"sms_marketing_subscription_status", &SubscriptionStatus, false},
    {"default_address", &AddressInput, false},
    {"created_at", &DateTimeType, false},
    {"updated_at", &DateTimeType, false},
    {"deleted_at", &DateTimeType, false}};

const std::vector<TDevMember> ProductMembers = {
    {"id", &IdType, true},           {"title", &StringType, true},     {"available_for_sale", &BooleanType, true},
    {"tags", &StringList, true},     {"type", &StringList, true},      {"media", &MediaList, true},
    {"description_html", &StringType, false}, {"sku", &StringType, false}, {"vendor", &StringType, false},
    {"slug", &StringType, false},    {"created_at", &DateTimeType, false}, {"updated_at", &DateTimeType, false}};

const std::vector<TDevMember> VariantMembers = {
    {"id", &IdType, true},           {"product_id", &IdType, true},     {"title", &StringType, true},
    {"current_price", &MoneyInput, true}, {"compare_at_price", &MoneyInput, false},
    {"tags", &StringList, true},     {"type", &StringList, true},       {"options", &OptionList, true},
    {"sku", &StringType, false},     {"barcode", &StringType, false},
    {"created_at", &DateTimeType, false}, {"updated_at", &DateTimeType, false}};

const std::vector<TDevMember> LocationMembers = {
    {"id", &IdType, true},           {"name", &StringType, true},       {"type", &LocationType, true},
    {"address", &AddressInput, true}, {"created_at", &DateTimeType, false},
    {"updated_at", &DateTimeType, false}, {"deleted_at", &DateTimeType, false}};

const std::vector<TDevMember> UserMembers = {
    {"id", &IdType, true},           {"first_name", &StringType, false}, {"last_name", &StringType, false},
    {"email_address", &StringType, false}, {"phone_number", &StringType, false},
    {"created_at", &DateTimeType, false}, {"updated_at", &DateTimeType, false},
    {"deleted_at", &DateTimeType, false}};

// Lists are required here too, so assisted_by_user_ids must be sent as [] when no user assisted,
// while customer_id may be left out or be null.
const std::vector<TDevMember> OrderMembers = {
    {"id", &IdType, true},
    {"location_id", &IdType, true},
    {"currency", &StringType, true},
    {"number", &StringType, true},
    {"channel", &ChannelInput, true},
    {"discount_codes", &DiscountCodeList, true},
    {"tags", &StringList, true},
    {"fulfillments_lines", &FulfillmentLineList, true},
    {"subtotal_amount", &MoneyInput, true},
    {"total_discount_amount", &MoneyInput, true},
    {"total_tax_amount", &MoneyInput, true},
    {"total_shipping_amount", &MoneyInput, true},
    {"total_amount", &MoneyInput, true},
    {"processed_at", &DateTimeType, true},
    {"customer_id", &IdType, false},
    {"processed_by_user_id", &IdType, false},
    {"assisted_by_user_ids", &IdList, true},
    {"cancelled_at", &DateTimeType, false},
    {"created_at", &DateTimeType, false},
    {"updated_at", &DateTimeType, false}};

const std::vector<TDevMember> OrderItemMembers = {
    {"id", &IdType, true},          {"order_id", &IdType, true},      {"quantity", &IntType, true},
    {"subtotal_amount", &MoneyInput, true}, {"total_discount_amount", &MoneyInput, true},
    {"total_tax_amount", &MoneyInput, true}, {"title", &StringType, false}, {"vendor", &StringType, false},
    {"sku", &StringType, false},    {"product_id", &IdType, false},   {"product_variant_id", &IdType, false}};

const std::vector<TDevMember> RefundMembers = {
    {"id", &IdType, true},          {"original_order_id", &IdType, true},
    {"original_order_item_id", &IdType, false}, {"product_id", &IdType, false},
    {"product_variant_id", &IdType, false},     {"quantity", &IntType, true},
    {"subtotal_amount", &MoneyInput, true},     {"total_tax_amount", &MoneyInput, true},
    {"processed_at", &DateTimeType, false},     {"created_at", &DateTimeType, false},
    {"updated_at", &DateTimeType, false},       {"deleted_at", &DateTimeType, false}};

// Shows the offending value as JSON text, so a string keeps its quotes. Text longer than 60
// characters keeps its first 57 and gains "...", which makes it exactly 60.
std::string Found(const json& AValue) {
  std::string text = AValue.dump();
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// Builds messages such as: Expected type "Int!", found "12"; an Int is a whole number of 32 bits.
// ARequired only decides whether the "!" is printed.
TDevInputFault Mismatch(const std::string& APath, const TDevType& AType, bool ARequired, const json& AValue,
                        std::string_view AWhy = {}) {
  std::string reason = "Expected type \"" + DevTypeText(AType, ARequired) + "\", found " + Found(AValue);
  reason += AWhy.empty() ? "." : "; " + std::string(AWhy) + ".";
  return {APath, reason};
}

// nlohmann stores non-negative integers as unsigned, so that branch needs only the upper bound:
// 2147483648 fails. Floating values, even 1.0, fail is_number_integer. Negative values take the
// signed range check, so -2147483648 passes.
bool IsInt32(const json& AValue) {
  if (AValue.is_number_unsigned()) return AValue.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  if (!AValue.is_number_integer()) return false;
  const int64_t v = AValue.get<int64_t>();
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Takes two passes. The first follows the value's own members in their order, refusing names the
// type does not define and checking each value against its member type. The second reports
// required members that are absent. Members are found by a linear scan of the type's list.
std::optional<TDevInputFault> CheckObject(const json& AValue, const TDevType& AType, const std::string& APath) {
  if (!AType.Members) return std::nullopt;
  const auto& members = *AType.Members;
  auto find = [&](std::string_view name) -> const TDevMember* {
    for (const auto& m : members)
      if (m.Name == name) return &m;
    return nullptr;
  };
  for (const auto& [name, value] : AValue.items()) {
    const std::string path = APath + "." + name;
    const TDevMember* member = find(name);
    if (!member)
      return TDevInputFault{path, "Field \"" + name + "\" is not defined by type \"" + std::string(AType.Name) + "\"."};
    if (auto fault = DevCheckValue(value, *member->Type, member->Required, path)) return fault;
  }
  // contains is true for a member given as null, so this pass catches only absence; a required
  // null was already refused by DevCheckValue in the first pass.
  for (const auto& m : members)
    if (m.Required && !AValue.contains(m.Name))
      return TDevInputFault{APath + "." + std::string(m.Name), "Field \"" + std::string(m.Name) + "\" of required type \"" +
                                                                   DevTypeText(*m.Type, true) + "\" was not provided."};
  return std::nullopt;
}

}  // namespace

// Defined after the anonymous namespace, where the member vectors they point at already exist.
const TDevType DevCustomerInput{K::Object, "ExternalCustomerInput", &CustomerMembers};
const TDevType DevProductInput{K::Object, "ExternalProductInput", &ProductMembers};
const TDevType DevVariantInput{K::Object, "ExternalProductVariantInput", &VariantMembers};
const TDevType DevLocationInput{K::Object, "ExternalLocationInput", &LocationMembers};
const TDevType DevUserInput{K::Object, "ExternalUserInput", &UserMembers};
const TDevType DevOrderInput{K::Object, "ExternalOrderInput", &OrderMembers};
const TDevType DevOrderItemInput{K::Object, "ExternalOrderItemInput", &OrderItemMembers};
const TDevType DevRefundInput{K::Object, "ExternalRefundInput", &RefundMembers};

// List elements always print as non-null, matching DevCheckValue, which checks every element as
// required. IdList, when required, prints as "[ID!]!".
std::string DevTypeText(const TDevType& AType, bool ARequired) {
  std::string text = AType.Kind == K::List ? "[" + DevTypeText(*AType.Element, true) + "]" : std::string(AType.Name);
  return ARequired ? text + "!" : text;
}

std::optional<TDevInputFault> DevCheckValue(const json& AValue, const TDevType& AType, bool ARequired,
                                            const std::string& APath) {
  // Null is handled before the kind, so an optional value of any type may be null.
  if (AValue.is_null()) {
    if (!ARequired) return std::nullopt;
    return TDevInputFault{APath, "Expected non-nullable type \"" + DevTypeText(AType, true) + "\" not to be null."};
  }
  switch (AType.Kind) {
    case K::Id:
      if (!AValue.is_string()) return Mismatch(APath, AType, ARequired, AValue);
      // An empty id names no record: the upsert could not be keyed by it.
      if (AValue.get_ref<const std::string&>().empty())
        return Mismatch(APath, AType, ARequired, AValue, "an ID must not be empty");
      return std::nullopt;
    case K::String:
      if (!AValue.is_string()) return Mismatch(APath, AType, ARequired, AValue);
      return std::nullopt;
    case K::Int:
      if (!IsInt32(AValue)) return Mismatch(APath, AType, ARequired, AValue, "an Int is a whole number of 32 bits");
      return std::nullopt;
    case K::Boolean:
      if (!AValue.is_boolean()) return Mismatch(APath, AType, ARequired, AValue);
      return std::nullopt;
    case K::DateTime:
      if (!AValue.is_string()) return Mismatch(APath, AType, ARequired, AValue);
      // A string that ISO8601ToDate cannot parse (its result tests false) is refused.
      if (!ISO8601ToDate(AValue.get_ref<const std::string&>()))
        return Mismatch(APath, AType, ARequired, AValue, "not an ISO 8601 date-time");
      return std::nullopt;
    case K::Enum: {
      if (!AValue.is_string()) return Mismatch(APath, AType, ARequired, AValue);
      const auto& word = AValue.get_ref<const std::string&>();
      // A linear scan over the allowed words; the first exact match accepts the value.
      for (const auto& allowed : *AType.Values)
        if (allowed == word) return std::nullopt;
      return TDevInputFault{APath, "Value " + Found(AValue) + " does not exist in \"" + std::string(AType.Name) + "\" enum."};
    }
    case K::Object:
      if (!AValue.is_object()) return Mismatch(APath, AType, ARequired, AValue);
      return CheckObject(AValue, AType, APath);
    case K::List:
      // The service does not wrap a single value into a list: the connector always sends arrays.
      if (!AValue.is_array()) return Mismatch(APath, AType, ARequired, AValue);
      // Each element is checked as required, so a null inside a list is refused even when the list
      // itself is optional. The index goes into the path, as in "tags[2]", and an empty array
      // passes.
      for (size_t i = 0; i < AValue.size(); ++i)
        if (auto fault = DevCheckValue(AValue[i], *AType.Element, true, APath + "[" + std::to_string(i) + "]"))
          return fault;
      return std::nullopt;
  }
  // Reached only when Kind holds a value outside the enumeration.
  return std::nullopt;
}
