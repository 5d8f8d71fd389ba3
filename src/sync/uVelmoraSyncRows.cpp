/*
 * Turns the current row of an extraction dataset into the API's record types. Small readers fetch
 * a column as text, integer, flag, date, money or float, and treat a missing or null column as
 * empty or zero. Each mapper resets its output record before filling it from those readers. Id
 * builders join key columns with "-", so a purchase's location and staff ids, and a line's order
 * id, match the ids the location, staff and invoice mappers produce. CheckApiLimits rejects
 * amounts too large for the API, and InputOf encodes the record that goes with such a rejection.
 */
#include "sync/uVelmoraSyncRows.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "api/Velmora.GraphQL.h"
#include "platform/StringList.h"
#include "rpro/uVelmoraDB.h"

namespace {

// The column when the row set has it and it is not null.
TField* Present(TVelmoraDataset& AData, std::string_view AName) {
  // FindField's result is tested before IsNull, so a column absent from this query's result set
  // behaves exactly like a null one. Every reader below relies on this to return its empty value
  // instead of failing.
  TField* f = AData.FindField(AName);
  return f && !f->IsNull() ? f : nullptr;
}

// The text of the first column that is not empty, else AFallback.
std::string FirstNonEmpty(std::initializer_list<std::string> AValues, const std::string& AFallback) {
  // AValues are in priority order and only emptiness counts. Because FieldText trims, a column
  // holding only blanks is empty here and falls through to the next candidate.
  for (const auto& v : AValues)
    if (!v.empty()) return v;
  return AFallback;
}

std::string CurrencyOf(TVelmoraDataset& AData, const std::string& ADefaultCurrency) {
  // A null, absent or blank currency_abbr yields ADefaultCurrency.
  return FirstNonEmpty({FieldText(AData, "currency_abbr")}, ADefaultCurrency);
}

// The numbered address columns map by position: address3 is the city, address4 the region and
// address5 the country. Each value is trimmed text, empty when null.
TVelmoraAddress AddressOf(TVelmoraDataset& AData) {
  TVelmoraAddress a;
  a.Line1 = FieldText(AData, "address1");
  a.Line2 = FieldText(AData, "address2");
  a.City = FieldText(AData, "address3");
  a.Region = FieldText(AData, "address4");
  a.Country = FieldText(AData, "address5");
  a.PostalCode = FieldText(AData, "zip");
  return a;
}

// Unlike the other readers, this one refuses NaN and infinity, raising EFieldValueError with the
// column's name and text. A bad quantity therefore never reaches rounding or multiplication, while
// a null or absent column still gives 0.
double FieldFloat(TVelmoraDataset& AData, std::string_view AName) {
  TField* f = Present(AData, AName);
  if (!f) return 0.0;
  const double value = f->AsFloat();
  if (!std::isfinite(value)) throw EFieldValueError(f->FieldName(), f->AsString(), "is not a finite number");
  return value;
}

// Minor units of AValue times AFactor must fit the API's 32-bit integers.
void CheckAmount(const char* AColumn, Currency AValue, double AFactor = 1) {
  // The amount is rounded to two decimals before scaling, so sub-cent digits do not decide the
  // outcome. The absolute value is compared, so a large negative amount such as a discount fails
  // just as a positive one would.
  const double minor = static_cast<double>(AValue.RoundToDigits(2)) * AFactor;
  if (std::fabs(minor) > static_cast<double>(std::numeric_limits<int32_t>::max()))
    throw EFieldValueError(AColumn, AValue.ToString(), "is beyond the amounts the API can hold (32-bit minor units)");
}

// The two refund mappers differ only in their dates.
void LineRowToRefund(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraRefund& ARefund) {
  // Fields this helper never sets, the dates and TotalTaxAmount, start from the record's defaults
  // on every row.
  ARefund = TVelmoraRefund{};
  const std::string invc = FieldText(AData, "invc_sid");
  const std::string ref = FieldText(AData, "ref_invc_sid");
  // The "-R" suffix keeps this id apart from the line item id that the same invoice row gets from
  // InvoiceItemRowToLineItem. For example, invc_sid "A" with item_pos 3 gives "A-3-R" against
  // "A-3".
  ARefund.Id = invc + "-" + std::to_string(FieldInt(AData, "item_pos")) + "-R";
  ARefund.OriginalOrderId = ref;
  const int refPos = FieldInt(AData, "ref_item_pos");
  // A zero, negative or null ref_item_pos leaves the item link empty. A positive one forms the
  // "<sid>-<pos>" shape of a line item id on the referenced invoice.
  if (refPos > 0) ARefund.OriginalOrderItemId = ref + "-" + std::to_string(refPos);
  ARefund.Currency = CurrencyOf(AData, ADefaultCurrency);
  // Return lines may carry negative quantities, so the absolute value is rounded; RoundQuantity
  // then turns 0, or a fraction that rounds to 0, into 1.
  ARefund.Quantity = RoundQuantity(std::fabs(FieldFloat(AData, "qty")));
  // Rounded once, as a whole: a quantity rounded first loses its small fractions.
  const double qty = FieldFloat(AData, "qty");
  const Currency price = FieldMoney(AData, "price");
  Currency subtotal;
  try {
    // QuantityTimesPrice may throw std::out_of_range. It is rewrapped as EFieldValueError naming
    // qty, so callers handle it like any other unreadable value.
    subtotal = QuantityTimesPrice(qty, price);
  } catch (const std::out_of_range&) {
    throw EFieldValueError("qty", FieldText(AData, "qty"), "times the price " + price.ToString() + " is beyond any amount");
  }
  // The subtotal is stored as a positive amount whatever the signs of qty and price. For example,
  // qty -2 at price 5.00 gives -10.00, which is stored as 10.00.
  ARefund.SubtotalAmount = subtotal < Currency() ? -subtotal : subtotal;
}

}  // namespace

nlohmann::ordered_json InputOf(const TVelmoraVariant& ARecord) { return VariantToInput(ARecord); }
nlohmann::ordered_json InputOf(const TVelmoraPurchase& ARecord) { return OrderToInput(ARecord); }
nlohmann::ordered_json InputOf(const TVelmoraRefund& ARecord) { return RefundToInput(ARecord); }
nlohmann::ordered_json InputOf(const TVelmoraLineItem&) { return nullptr; }

std::string FieldText(TVelmoraDataset& AData, std::string_view AName) {
  TField* f = Present(AData, AName);
  return f ? Trim(f->AsString()) : std::string();
}

int FieldInt(TVelmoraDataset& AData, std::string_view AName) {
  TField* f = Present(AData, AName);
  return f ? f->AsInteger() : 0;
}

bool FieldFlag(TVelmoraDataset& AData, std::string_view AName) {
  TField* f = Present(AData, AName);
  // Any nonzero integer counts as true. A null flag column reads as false, so a null "active"
  // marks a location or customer as deleted.
  return f && f->AsInteger() != 0;
}

TDateTime FieldDateTime(TVelmoraDataset& AData, std::string_view AName) {
  TField* f = Present(AData, AName);
  // A null date gives the zero TDateTime. ItemRowToVariant relies on that to detect a missing
  // created_date.
  return f ? f->AsDateTime() : 0.0;
}

Currency FieldMoney(TVelmoraDataset& AData, std::string_view AName) {
  TField* f = Present(AData, AName);
  return f ? f->AsCurrency() : Currency();
}

// The id is built from the raw column text rather than from FieldInt, so it still names the row
// when a key column does not parse as an integer. For plain digits it equals LocationKey: "1" and
// "5" give "1-5".
std::string StoreRowId(TVelmoraDataset& AData) { return FieldText(AData, "sbs_no") + "-" + FieldText(AData, "store_no"); }

std::string EmployeeRowId(TVelmoraDataset& AData) {
  return FieldText(AData, "sbs_no") + "-" + FieldText(AData, "empl_id");
}

// Same shape as a line item's Id, but taken from the text of item_pos.
std::string LineRowId(TVelmoraDataset& AData) { return FieldText(AData, "invc_sid") + "-" + FieldText(AData, "item_pos"); }

void CheckApiLimits(const TVelmoraVariant& AVariant) { CheckAmount("price", AVariant.CurrentPrice); }

void CheckApiLimits(const TVelmoraPurchase& APurchase) {
  CheckAmount("subtotal_amt", APurchase.Subtotal);
  CheckAmount("disc_amt", APurchase.Discount);
  CheckAmount("tax_amt", APurchase.Tax);
  CheckAmount("total_amount", APurchase.Total);
}

void CheckApiLimits(const TVelmoraLineItem& AItem) {
  // A line's amount is price times quantity, so the quantity scales the check. A quantity of 0 or
  // less counts as 1.
  CheckAmount("price", AItem.Price, AItem.Quantity > 0 ? AItem.Quantity : 1);
}

void CheckApiLimits(const TVelmoraRefund& ARefund) {
  // SubtotalAmount is reported under the price column because LineRowToRefund derives it from
  // price times qty.
  CheckAmount("price", ARefund.SubtotalAmount);
  CheckAmount("tax_amt", ARefund.TotalTaxAmount);
}

std::string LocationKey(int ASbsNo, int AStoreNo) { return std::to_string(ASbsNo) + "-" + std::to_string(AStoreNo); }

std::string StaffKey(int ASbsNo, int AEmplId) { return std::to_string(ASbsNo) + "-" + std::to_string(AEmplId); }

std::string ConsentStatus(bool AAllowed) { return AAllowed ? "SUBSCRIBED" : "UNSUBSCRIBED"; }

std::pair<std::string, std::string> SplitFullName(std::string_view AFullName) {
  std::string full = Trim(AFullName);
  // Double blanks are absorbed by the trims. "Ann  Lee" splits at its first blank, and the
  // remaining " Lee" trims to "Lee".
  const size_t blank = full.find(' ');
  if (blank == std::string::npos) return {std::string(), full};
  return {Trim(std::string_view(full).substr(0, blank)), Trim(std::string_view(full).substr(blank + 1))};
}

int32_t RoundQuantity(double AQty) {
  const double r = std::nearbyint(AQty);  // the default rounding mode: halves to even
  // The negated test also catches NaN, so a non-number gives 1 just as zero and negatives do. For
  // example, 0.5 rounds to 0 and yields 1, and 2.5 rounds to 2.
  if (!(r > 0)) return 1;
  // Values at or above the int32 maximum are clamped before the cast, because converting an
  // out-of-range double to int32_t is undefined.
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

void StoreRowToLocation(TVelmoraDataset& AData, TVelmoraLocation& ALocation) {
  ALocation = TVelmoraLocation{};
  // Built from integers by LocationKey, the same way InvoiceRowToPurchase builds LocationId, so
  // purchases point at this location.
  ALocation.Id = LocationKey(FieldInt(AData, "sbs_no"), FieldInt(AData, "store_no"));
  // The name falls back to the store code and then to the id, which always contains "-", so the
  // name is never empty.
  ALocation.Name = FirstNonEmpty({FieldText(AData, "store_name"), FieldText(AData, "store_code")}, ALocation.Id);
  ALocation.LocationType = FieldFlag(AData, "web_store") ? eltWeb : eltPos;
  ALocation.Address = AddressOf(AData);
  // Store rows carry only modified_date, so it serves as both the creation and the update time.
  ALocation.CreatedAt = ALocation.UpdatedAt = FieldDateTime(AData, "modified_date");
  // An inactive store is still mapped, marked deleted at its last modification time.
  if (!FieldFlag(AData, "active")) ALocation.DeletedAt = ALocation.UpdatedAt;
}

void EmployeeRowToStaff(TVelmoraDataset& AData, TVelmoraStaff& AStaff) {
  AStaff = TVelmoraStaff{};
  // Matches the keys that InvoiceRowToPurchase builds from cashier_id and the clerk columns.
  AStaff.Id = StaffKey(FieldInt(AData, "sbs_no"), FieldInt(AData, "empl_id"));
  auto [first, last] =
      SplitFullName(FirstNonEmpty({FieldText(AData, "rpro_full_name"), FieldText(AData, "empl_name")}, ""));
  AStaff.FirstName = first;
  // A missing last name is filled with the staff id, so the field is never empty. A single word
  // "Lee" gives first name "" and last name "Lee", and no name at all gives the id as the last
  // name.
  AStaff.LastName = last.empty() ? AStaff.Id : last;
  AStaff.Email = FieldText(AData, "cust_email");
  AStaff.Phone = NormalizePhone(FieldText(AData, "cust_phone"), "+1");
  AStaff.CreatedAt = FieldDateTime(AData, "hire_date");
  AStaff.UpdatedAt = FieldDateTime(AData, "modified_date");
}

void CustomerRowToCustomer(TVelmoraDataset& AData, TVelmoraCustomer& ACustomer) {
  ACustomer = TVelmoraCustomer{};
  ACustomer.Id = FieldText(AData, "cust_sid");
  ACustomer.FirstName = FieldText(AData, "first_name");
  ACustomer.LastName = FieldText(AData, "last_name");
  // Only non-empty values are added, so an empty list means none was recorded.
  if (std::string email = FieldText(AData, "email_addr"); !email.empty()) ACustomer.Emails.push_back(email);
  if (std::string phone = FieldText(AData, "phone1"); !phone.empty()) ACustomer.Phones.push_back(phone);
  ACustomer.EmailMarketingStatus = ConsentStatus(FieldFlag(AData, "allow_email"));
  ACustomer.SmsMarketingStatus = ConsentStatus(FieldFlag(AData, "allow_phone"));
  ACustomer.CreatedAt = FieldDateTime(AData, "created_date");
  ACustomer.UpdatedAt = FieldDateTime(AData, "modified_date");
  if (!FieldFlag(AData, "active")) ACustomer.DeletedAt = ACustomer.UpdatedAt;
  TVelmoraAddress a = AddressOf(AData);
  // The address is attached only when it has a first line, a city or a postal code. A region or
  // country alone does not count.
  if (!a.Line1.empty() || !a.City.empty() || !a.PostalCode.empty()) ACustomer.Addresses.push_back(a);
}

void StyleRowToProduct(TVelmoraDataset& AData, TVelmoraProduct& AProduct) {
  AProduct = TVelmoraProduct{};
  AProduct.Id = FieldText(AData, "style_sid");
  AProduct.Title = FirstNonEmpty({FieldText(AData, "title"), FieldText(AData, "style_code")}, "Style " + AProduct.Id);
  AProduct.Vendor = FieldText(AData, "vendor");
  if (std::string dcs = FieldText(AData, "dcs"); !dcs.empty()) AProduct.Description = "DCS: " + dcs;
  AProduct.Available = FieldFlag(AData, "active_any");
  AProduct.CreatedAt = AProduct.UpdatedAt = FieldDateTime(AData, "modified_date");
}

void ItemRowToVariant(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraVariant& AVariant) {
  AVariant = TVelmoraVariant{};
  AVariant.Id = FieldText(AData, "item_sid");
  const std::string style = FieldText(AData, "style_sid");
  // Only a positive style id names a product; an ordinal comparison with "0" tells them apart
  // (a negative id starts with "-").
  AVariant.ProductId = !style.empty() && style.compare("0") > 0 ? style : AVariant.Id;
  const std::string alu = FieldText(AData, "alu");
  AVariant.Title = FirstNonEmpty({FieldText(AData, "description1"), alu}, AVariant.Id);
  AVariant.Sku = alu;
  AVariant.Barcode = FieldText(AData, "local_upc");
  AVariant.Currency = CurrencyOf(AData, ADefaultCurrency);
  AVariant.CurrentPrice = FieldMoney(AData, "price");
  size_t slot = 0;
  // Options fill slots from 0 in order, so a row with only siz puts Size in the first slot.
  if (std::string attr = FieldText(AData, "attr"); !attr.empty()) AVariant.Options[slot++] = {"Attribute", attr};
  if (std::string siz = FieldText(AData, "siz"); !siz.empty()) AVariant.Options[slot++] = {"Size", siz};
  AVariant.UpdatedAt = FieldDateTime(AData, "modified_date");
  AVariant.CreatedAt = FieldDateTime(AData, "created_date");
  // A null created_date reads as 0 and is replaced by the modification date.
  if (AVariant.CreatedAt == 0) AVariant.CreatedAt = AVariant.UpdatedAt;
}

void InvoiceRowToPurchase(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraPurchase& APurchase) {
  APurchase = TVelmoraPurchase{};
  const int sbs = FieldInt(AData, "sbs_no");
  APurchase.Id = FieldText(AData, "invc_sid");
  APurchase.OrderNumber = std::to_string(FieldInt(AData, "invc_no"));
  APurchase.LocationId = LocationKey(sbs, FieldInt(AData, "store_no"));
  APurchase.Currency = CurrencyOf(AData, ADefaultCurrency);
  APurchase.CustomerId = FieldText(AData, "cust_sid");
  const int cashier = FieldInt(AData, "cashier_id");
  // A cashier id of 0 or less leaves ProcessedByUserId empty.
  if (cashier > 0) APurchase.ProcessedByUserId = StaffKey(sbs, cashier);
  for (const char* column : {"clerk_id", "clerk_id2", "clerk_id3", "clerk_id4", "clerk_id5"}) {
    const int clerk = FieldInt(AData, column);
    // A clerk id that is not positive, or that equals the cashier's, is skipped, so the cashier is
    // never also listed as an assistant.
    if (clerk > 0 && clerk != cashier) APurchase.AssistedByUserIds.push_back(StaffKey(sbs, clerk));
  }
  APurchase.Channel = FieldFlag(AData, "web_store") ? echWeb : echPos;
  APurchase.Subtotal = FieldMoney(AData, "subtotal_amt");
  APurchase.Discount =
      FieldMoney(AData, "disc_amt") + FieldMoney(AData, "trans_disc_amt") + FieldMoney(AData, "line_disc_amt");
  APurchase.Tax = FieldMoney(AData, "tax_amt");
  // The total is recomputed from the parts rather than read from a column. For example, subtotal
  // 100.00, discount 10.00 and tax 7.20 give 97.20.
  APurchase.Total = APurchase.Subtotal - APurchase.Discount + APurchase.Tax;
  APurchase.ProcessedAt = APurchase.CreatedAt = FieldDateTime(AData, "created_date");
  APurchase.UpdatedAt = FieldDateTime(AData, "modified_date");
}

void InvoiceItemRowToLineItem(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraLineItem& AItem) {
  AItem = TVelmoraLineItem{};
  AItem.OrderId = FieldText(AData, "invc_sid");
  AItem.Id = AItem.OrderId + "-" + std::to_string(FieldInt(AData, "item_pos"));
  AItem.ProductId = FieldText(AData, "style_sid");
  AItem.VariantId = FieldText(AData, "item_sid");
  AItem.Sku = FieldText(AData, "alu");
  AItem.Title = FieldText(AData, "description1");
  AItem.Vendor = FieldText(AData, "vend_code");
  AItem.Currency = CurrencyOf(AData, ADefaultCurrency);
  // Unlike the refund mapper, this does not take the absolute value first, so a negative qty
  // rounds to 0 or less and becomes 1.
  AItem.Quantity = RoundQuantity(FieldFloat(AData, "qty"));
  AItem.Price = FieldMoney(AData, "price");
}

void NegativeLineRowToRefund(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraRefund& ARefund) {
  LineRowToRefund(AData, ADefaultCurrency, ARefund);
  // A negative line takes the dates of its own row, with both the processed and the created time
  // coming from created_date.
  ARefund.ProcessedAt = ARefund.CreatedAt = FieldDateTime(AData, "created_date");
  ARefund.UpdatedAt = FieldDateTime(AData, "modified_date");
}

void ReturnItemRowToRefund(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraRefund& ARefund) {
  LineRowToRefund(AData, ADefaultCurrency, ARefund);
}
