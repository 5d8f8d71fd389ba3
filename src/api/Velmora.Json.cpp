/*
 * Reads typed values out of JSON answers and writes JSON strings as text. Each Get... accessor
 * finds its member through Member, which tolerates a null or non-object parent, and returns the
 * caller's default when the member is missing. Most accessors read the member as text through
 * ValueText and then convert it, so a string or a number serves alike. The Parse... functions fill
 * a default record from these accessors and return it untouched when given null. AppendJsonString
 * and VelmoraJsonText write the same text for valid UTF-8, which keeps the two input writers in
 * agreement.
 */
#include "api/Velmora.Json.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/StringList.h"
#include "platform/Utf8.h"

using TJson = TVelmoraJson::TJson;

namespace {

// Depth limit ValueText passes to NestsDeeper; a value whose members sit deeper than 63 levels
// reads as "".
constexpr int kMaxValueDepth = 63;

// The member itself (JSON null included), or null when AObj is absent, not an object or lacks it.
const TJson* Member(const TJson* obj, const std::string& name) {
  if (!obj || !obj->is_object()) return nullptr;
  const auto it = obj->find(name);
  return it == obj->end() ? nullptr : &*it;
}

// Writing a value out recurses once per level; one nested too deeply reads as absent.
std::string ValueText(const TJson& value) {
  // Strings come back without quotes, booleans as true or false, null as "", and numbers, arrays
  // and objects as compact JSON. For example, 12.5 gives "12.5" and [1,2] gives "[1,2]".
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_null()) return "";
  if (TVelmoraJson::NestsDeeper(value, kMaxValueDepth)) return "";
  // The replace handler substitutes invalid UTF-8 inside strings instead of throwing.
  return value.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

}  // namespace

// Compact output with no indentation, where non-ASCII UTF-8 is kept as it is and invalid bytes are
// replaced.
std::string VelmoraJsonText(const TJson& AValue) { return AValue.dump(-1, ' ', false, TJson::error_handler_t::replace); }

void AppendJsonString(std::string& AOut, std::string_view AText) {
  // Text that is not UTF-8 is rare (the database layer repairs it): the library replaces its
  // faulty bytes, so it writes that text itself.
  if (!IsValidUtf8(AText)) {
    // Wraps the text in a JSON value so that dump applies the replace handler.
    AOut += VelmoraJsonText(TJson(std::string(AText)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  AOut += '"';
  size_t plain = 0;  // start of the run of bytes written as they are
  for (size_t i = 0; i < AText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(AText[i]);
    // Bytes from 0x20 up, other than quote and backslash, are copied as they are, UTF-8 sequences
    // included. Only the run before an escaped byte is flushed.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flush the unescaped run before this byte, then start the next run after it.
    AOut.append(AText.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': AOut += "\\\""; break;
      case '\\': AOut += "\\\\"; break;
      case '\b': AOut += "\\b"; break;
      case '\f': AOut += "\\f"; break;
      case '\n': AOut += "\\n"; break;
      case '\r': AOut += "\\r"; break;
      case '\t': AOut += "\\t"; break;
      default:
        AOut += "\\u00";
        AOut += kHex[c >> 4];
        AOut += kHex[c & 0xF];
    }
  }
  // Flushes the final run, which is the whole text when nothing needed escaping.
  AOut.append(AText.data() + plain, AText.size() - plain);
  AOut += '"';
}

// Walks with an explicit stack rather than recursion, so checking a very deep value cannot exhaust
// the call stack. Depth counts member levels: with ALimit 1, [1] passes, but [[1]] returns true
// because the inner array's members would sit at depth 2.
bool TVelmoraJson::NestsDeeper(const TJson& AValue, int ALimit) {
  // Each entry: a container and how deep its members sit.
  std::vector<std::pair<const TJson*, int>> stack{{&AValue, 0}};
  while (!stack.empty()) {
    const auto [value, depth] = stack.back();
    stack.pop_back();
    // Scalars end their branch; only containers can reach deeper.
    if (!value->is_structured()) continue;
    if (depth + 1 > ALimit) return true;
    for (const TJson& member : *value) stack.emplace_back(&member, depth + 1);
  }
  return false;
}

const TJson* TVelmoraJson::GetObject(const TJson* AObj, const std::string& AName) {
  const TJson* m = Member(AObj, AName);
  return m && m->is_object() ? m : nullptr;
}

std::string TVelmoraJson::GetStr(const TJson* AObj, const std::string& AName, const std::string& ADefault) {
  const TJson* m = Member(AObj, AName);
  // A null member gives ADefault, but an empty string stays "".
  return m && !m->is_null() ? ValueText(*m) : ADefault;
}

int32_t TVelmoraJson::GetInt(const TJson* AObj, const std::string& AName, int32_t ADefault) {
  const TJson* m = Member(AObj, AName);
  int value = 0;
  // Both a JSON number and numeric text are accepted, since the value is read as text first. Text
  // that TryStrToInt rejects gives ADefault.
  return m && !m->is_null() && TryStrToInt(ValueText(*m), value) ? value : ADefault;
}

bool TVelmoraJson::GetBool(const TJson* AObj, const std::string& AName, bool ADefault) {
  const TJson* m = Member(AObj, AName);
  if (!m) return ADefault;
  if (m->is_boolean()) return m->get<bool>();
  // Only a missing member gives ADefault. A null member, or one whose text is not "true" under
  // SameText, gives false.
  return !m->is_null() && SameText(ValueText(*m), "true");
}

Currency TVelmoraJson::GetCurrency(const TJson* AObj, const std::string& AName, Currency ADefault) {
  const TJson* m = Member(AObj, AName);
  if (!m || m->is_null()) return ADefault;
  // Parsed from text, so a price sent as a string or as a number both work; unparsable text gives
  // ADefault.
  return Currency::TryParse(ValueText(*m)).value_or(ADefault);
}

TDateTime TVelmoraJson::GetDateTimeUtc(const TJson* AObj, const std::string& AName) {
  // A missing or null member hands "" to IsoToUtc.
  return IsoToUtc(GetStr(AObj, AName, ""));
}

TVelmoraStrings TVelmoraJson::GetStrArray(const TJson* AObj, const std::string& AName) {
  TVelmoraStrings result;
  const TJson* m = Member(AObj, AName);
  if (!m || !m->is_array()) return result;
  // Each item goes through ValueText, so a null item becomes "" and the array keeps its length.
  for (const TJson& item : *m) result.push_back(ValueText(item));
  return result;
}

TVelmoraCustomer TVelmoraJson::ParseCustomer(const TJson* AObj) {
  TVelmoraCustomer r;
  // Every member below is read on its own, so a missing one leaves only that field at its default.
  if (!AObj) return r;
  r.Id = GetStr(AObj, "id", "");
  r.FirstName = GetStr(AObj, "first_name", "");
  r.LastName = GetStr(AObj, "last_name", "");
  r.Birthday = GetStr(AObj, "birthday", "");
  r.Emails = GetStrArray(AObj, "emails");
  r.Phones = GetStrArray(AObj, "phones");
  r.Tags = GetStrArray(AObj, "tags");
  r.EmailMarketingConsentAt = GetDateTimeUtc(AObj, "email_marketing_consent_at");
  r.SmsMarketingConsentAt = GetDateTimeUtc(AObj, "sms_marketing_consent_at");
  r.CreatedAt = GetDateTimeUtc(AObj, "created_at");
  r.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
  return r;
}

TVelmoraStaff TVelmoraJson::ParseStaff(const TJson* AObj) {
  TVelmoraStaff r;
  if (!AObj) return r;
  r.Id = GetStr(AObj, "id", "");
  r.FirstName = GetStr(AObj, "first_name", "");
  r.LastName = GetStr(AObj, "last_name", "");
  r.Email = GetStr(AObj, "email_address", "");
  r.Phone = GetStr(AObj, "phone_number", "");
  r.CreatedAt = GetDateTimeUtc(AObj, "created_at");
  r.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
  r.DeletedAt = GetDateTimeUtc(AObj, "deleted_at");
  return r;
}

TVelmoraLocation TVelmoraJson::ParseLocation(const TJson* AObj) {
  TVelmoraLocation r;
  if (!AObj) return r;
  r.Id = GetStr(AObj, "id", "");
  r.Name = GetStr(AObj, "name", "");
  r.LocationType = StrToLocationType(GetStr(AObj, "type", ""));
  // The address comes from flat members of the location itself, not from a nested address object.
  r.Address.Line1 = GetStr(AObj, "address_line1", "");
  r.Address.Line2 = GetStr(AObj, "address_line2", "");
  r.Address.City = GetStr(AObj, "city", "");
  r.Address.Region = GetStr(AObj, "region", "");
  r.Address.PostalCode = GetStr(AObj, "postal_code", "");
  r.Address.Country = GetStr(AObj, "country", "");
  r.CreatedAt = GetDateTimeUtc(AObj, "created_at");
  r.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
  return r;
}

TVelmoraProduct TVelmoraJson::ParseProduct(const TJson* AObj) {
  TVelmoraProduct r;
  if (!AObj) return r;
  r.Id = GetStr(AObj, "id", "");
  r.Title = GetStr(AObj, "title", "");
  r.Description = GetStr(AObj, "description", "");
  r.Vendor = GetStr(AObj, "vendor", "");
  r.Sku = GetStr(AObj, "sku", "");
  r.Slug = GetStr(AObj, "slug", "");
  r.Available = GetBool(AObj, "available", false);
  r.Tags = GetStrArray(AObj, "tags");
  r.ImageUrls = GetStrArray(AObj, "image_urls");
  r.CreatedAt = GetDateTimeUtc(AObj, "created_at");
  r.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
  return r;
}

TVelmoraVariant TVelmoraJson::ParseVariant(const TJson* AObj) {
  TVelmoraVariant r;
  if (!AObj) return r;
  r.Id = GetStr(AObj, "id", "");
  r.ProductId = GetStr(AObj, "product_id", "");
  r.Title = GetStr(AObj, "title", "");
  r.Barcode = GetStr(AObj, "barcode", "");
  r.Sku = GetStr(AObj, "sku", "");
  r.VariantType = GetStr(AObj, "type", "");
  r.Currency = GetStr(AObj, "currency", "");
  r.Tags = GetStrArray(AObj, "tags");
  r.CurrentPrice = GetCurrency(AObj, "current_price", {});
  // True whenever the member exists, even as JSON null; in that case CompareAtPrice stays at its
  // default.
  r.HasCompareAtPrice = Member(AObj, "compare_at_price") != nullptr;
  r.CompareAtPrice = GetCurrency(AObj, "compare_at_price", {});
  // option1_key/option1_value through option5_key/option5_value fill Options[0] through
  // Options[4].
  for (int n = 1; n <= 5; ++n) {
    const std::string option = "option" + std::to_string(n);
    r.Options[static_cast<size_t>(n - 1)].Key = GetStr(AObj, option + "_key", "");
    r.Options[static_cast<size_t>(n - 1)].Value = GetStr(AObj, option + "_value", "");
  }
  r.CreatedAt = GetDateTimeUtc(AObj, "created_at");
  r.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
  return r;
}

TVelmoraLineItem TVelmoraJson::ParseLineItem(const TJson* AObj) {
  TVelmoraLineItem r;
  if (!AObj) return r;
  r.Id = GetStr(AObj, "id", "");
  r.OrderId = GetStr(AObj, "order_id", "");
  r.ProductId = GetStr(AObj, "product_id", "");
  r.VariantId = GetStr(AObj, "variant_id", "");
  r.Sku = GetStr(AObj, "sku", "");
  r.Title = GetStr(AObj, "title", "");
  r.Vendor = GetStr(AObj, "vendor", "");
  r.Currency = GetStr(AObj, "currency", "");
  // A missing or unparsable quantity becomes 0, which the encoder later sends as 1.
  r.Quantity = GetInt(AObj, "quantity", 0);
  r.Price = GetCurrency(AObj, "price", {});
  return r;
}

TVelmoraPurchase TVelmoraJson::ParsePurchase(const TJson* AObj) {
  TVelmoraPurchase r;
  if (!AObj) return r;
  r.Id = GetStr(AObj, "id", "");
  r.OrderNumber = GetStr(AObj, "order_number", "");
  r.LocationId = GetStr(AObj, "location_id", "");
  r.CustomerId = GetStr(AObj, "customer_id", "");
  r.Currency = GetStr(AObj, "currency", "");
  r.StaffIds = GetStrArray(AObj, "staff_ids");
  r.Channel = StrToChannel(GetStr(AObj, "channel", ""));
  r.Subtotal = GetCurrency(AObj, "subtotal", {});
  r.Discount = GetCurrency(AObj, "discount", {});
  r.Tax = GetCurrency(AObj, "tax", {});
  r.Shipping = GetCurrency(AObj, "shipping", {});
  r.Total = GetCurrency(AObj, "total", {});
  r.ProcessedAt = GetDateTimeUtc(AObj, "processed_at");
  // As with compare_at_price, an explicit null still sets HasCancelledAt.
  r.HasCancelledAt = Member(AObj, "cancelled_at") != nullptr;
  r.CancelledAt = GetDateTimeUtc(AObj, "cancelled_at");
  r.CreatedAt = GetDateTimeUtc(AObj, "created_at");
  r.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
  const TJson* items = Member(AObj, "line_items");
  if (items && items->is_array()) {
    // Entries that are not objects become default items, so LineItems keeps one entry per array
    // element.
    for (const TJson& item : *items) r.LineItems.push_back(item.is_object() ? ParseLineItem(&item) : TVelmoraLineItem());
  }
  return r;
}

TVelmoraRefund TVelmoraJson::ParseRefund(const TJson* AObj) {
  TVelmoraRefund r;
  if (!AObj) return r;
  r.Id = GetStr(AObj, "id", "");
  r.OriginalOrderId = GetStr(AObj, "original_order_id", "");
  r.OriginalOrderItemId = GetStr(AObj, "original_order_item_id", "");
  r.ProductId = GetStr(AObj, "product_id", "");
  r.ProductVariantId = GetStr(AObj, "product_variant_id", "");
  r.Currency = GetStr(AObj, "currency", "");
  r.Quantity = GetInt(AObj, "quantity", 0);
  r.SubtotalAmount = GetCurrency(AObj, "subtotal_amount", {});
  r.TotalTaxAmount = GetCurrency(AObj, "total_tax_amount", {});
  r.ProcessedAt = GetDateTimeUtc(AObj, "processed_at");
  r.CreatedAt = GetDateTimeUtc(AObj, "created_at");
  r.UpdatedAt = GetDateTimeUtc(AObj, "updated_at");
  return r;
}
