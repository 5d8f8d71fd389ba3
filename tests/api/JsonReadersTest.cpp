/*
 * Pins down how the TVelmoraJson readers treat each kind of JSON value: strings, numbers,
 * booleans, null, missing keys, absent objects and values of the wrong type. The scalar readers
 * are tested against one shared object, kObj, in which each key holds one case; the record parsers
 * get their own objects. An unusable value gives the caller's default, while a malformed date
 * throws std::invalid_argument, and that exception escapes the whole-record parsers too.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <nlohmann/json.hpp>

#include "api/Velmora.Json.h"

using nlohmann::ordered_json;

namespace {

// Keys name their case: big is above the int32 range, bad_price uses a decimal comma, bad_date is
// not ISO 8601, and TRUE and word are strings, not booleans.
const ordered_json kObj = ordered_json::parse(R"({
  "text": "abc", "digits": "12", "int": 12, "float": 12.7, "big": 3000000000, "neg": "-7",
  "yes": true, "no": false, "null": null, "TRUE": "TRUE", "word": "yes",
  "price": 19.99, "price_text": "0.125", "bad_price": "12,50", "exp": 1e-5,
  "date": "2024-03-01T14:05:09.117+01:00", "bad_date": "03/01/2024",
  "list": ["a", 1, true, null], "not_list": "a", "obj": {"k": 1}
})");

TEST(VelmoraJsonReaders, GetStr) {
  EXPECT_EQ(TVelmoraJson::GetStr(&kObj, "text", "d"), "abc");
  // Numbers and booleans come back as their JSON text; null, a missing key, a null object pointer
  // and a non-object container fall back to the default.
  EXPECT_EQ(TVelmoraJson::GetStr(&kObj, "int", "d"), "12");
  EXPECT_EQ(TVelmoraJson::GetStr(&kObj, "float", "d"), "12.7");
  EXPECT_EQ(TVelmoraJson::GetStr(&kObj, "yes", "d"), "true");
  EXPECT_EQ(TVelmoraJson::GetStr(&kObj, "no", "d"), "false");
  EXPECT_EQ(TVelmoraJson::GetStr(&kObj, "null", "d"), "d");
  EXPECT_EQ(TVelmoraJson::GetStr(&kObj, "missing", "d"), "d");
  EXPECT_EQ(TVelmoraJson::GetStr(nullptr, "text", "d"), "d");
  const ordered_json array = ordered_json::parse("[1]");
  EXPECT_EQ(TVelmoraJson::GetStr(&array, "text", "d"), "d");
}

TEST(VelmoraJsonReaders, DeeplyNestedValuesAreNotWrittenOut) {
  // Parsing 100,000 levels is safe; writing them out would recurse once per level.
  const ordered_json deep = ordered_json::parse(R"({"v":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
  // A value nested past the reader's limit becomes an empty string, not the default, while GetInt
  // still returns its default.
  EXPECT_EQ(TVelmoraJson::GetStr(&deep, "v", "d"), "");
  EXPECT_EQ(TVelmoraJson::GetInt(&deep, "v", -1), -1);
  EXPECT_TRUE(TVelmoraJson::NestsDeeper(deep, 64));
  const ordered_json shallow = ordered_json::parse(R"({"v":[[1,[2]],{"a":[]}]})");
  EXPECT_EQ(TVelmoraJson::GetStr(&shallow, "v", "d"), R"([[1,[2]],{"a":[]}])");
  // The outer object, the v array, its first element and [2] make four levels, so the value is
  // deeper than 3 but not deeper than 4.
  EXPECT_TRUE(TVelmoraJson::NestsDeeper(shallow, 3));
  EXPECT_FALSE(TVelmoraJson::NestsDeeper(shallow, 4));
  // A scalar has no nesting at all.
  EXPECT_FALSE(TVelmoraJson::NestsDeeper(ordered_json(1), 0));
}

TEST(VelmoraJsonReaders, GetInt) {
  struct TCase {
    const char* Name;
    int32_t Expected;
  };
  // Digit strings, including one with a leading minus, are parsed; 12.7 is refused rather than
  // truncated, and 3000000000 does not fit int32_t, so both give the default.
  const TCase cases[] = {{"digits", 12}, {"int", 12}, {"neg", -7},  {"float", -1}, {"big", -1},
                         {"text", -1},   {"null", -1}, {"yes", -1}, {"missing", -1}};
  for (const TCase& c : cases) EXPECT_EQ(TVelmoraJson::GetInt(&kObj, c.Name, -1), c.Expected) << c.Name;
}

TEST(VelmoraJsonReaders, GetBool) {
  struct TCase {
    const char* Name;
    bool Default;
    bool Expected;
  };
  // The string TRUE counts as true, but null, the word yes and the number 12 give false even with
  // a default of true; only a missing key or a null object returns the default.
  const TCase cases[] = {{"yes", false, true},   {"no", true, false},     {"TRUE", false, true},
                         {"null", true, false},  {"word", true, false},   {"int", true, false},
                         {"missing", true, true}, {"missing", false, false}};
  for (const TCase& c : cases) EXPECT_EQ(TVelmoraJson::GetBool(&kObj, c.Name, c.Default), c.Expected) << c.Name;
  EXPECT_TRUE(TVelmoraJson::GetBool(nullptr, "yes", true));
}

TEST(VelmoraJsonReaders, GetCurrencyIgnoresTheLocale) {
  // A comma as decimal separator must not change how numbers are read.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  // If this locale is not installed, the call fails and the test runs under the previous locale.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const Currency def = Currency::FromInt(-1);
  // Both the JSON number 19.99 and the string 0.125 must be read with a decimal point.
  EXPECT_EQ(TVelmoraJson::GetCurrency(&kObj, "price", def), *Currency::TryParse("19.99"));
  EXPECT_EQ(TVelmoraJson::GetCurrency(&kObj, "price_text", def), *Currency::TryParse("0.125"));
  EXPECT_EQ(TVelmoraJson::GetCurrency(&kObj, "int", def), Currency::FromInt(12));
  // A decimal comma, plain text, null, a missing key and a boolean all return the default.
  for (const char* name : {"bad_price", "text", "null", "missing", "yes"})
    EXPECT_EQ(TVelmoraJson::GetCurrency(&kObj, name, def), def) << name;
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(VelmoraJsonReaders, GetDateTimeAndLists) {
  // The +01:00 offset is removed, so 14:05 local time becomes 13:05 UTC, and the milliseconds
  // survive.
  EXPECT_EQ(UtcToIso(TVelmoraJson::GetDateTimeUtc(&kObj, "date")), "2024-03-01T13:05:09.117Z");
  // Null and missing dates give 0, while an unparseable date throws.
  EXPECT_EQ(TVelmoraJson::GetDateTimeUtc(&kObj, "null"), 0);
  EXPECT_EQ(TVelmoraJson::GetDateTimeUtc(&kObj, "missing"), 0);
  EXPECT_THROW(TVelmoraJson::GetDateTimeUtc(&kObj, "bad_date"), std::invalid_argument);

  // List elements are turned to text as GetStr does, and null becomes an empty string rather than
  // being dropped; a non-array gives an empty list.
  EXPECT_EQ(TVelmoraJson::GetStrArray(&kObj, "list"), (TVelmoraStrings{"a", "1", "true", ""}));
  EXPECT_TRUE(TVelmoraJson::GetStrArray(&kObj, "not_list").empty());
  EXPECT_TRUE(TVelmoraJson::GetStrArray(&kObj, "missing").empty());
}

TEST(VelmoraJsonReaders, ParseVariant) {
  const ordered_json obj = ordered_json::parse(R"({
    "id": "v1", "product_id": "p1", "title": "M", "barcode": "0123", "sku": "S", "type": "apparel",
    "currency": "EUR", "tags": ["x"], "current_price": "19.99", "compare_at_price": null,
    "option1_key": "Size", "option1_value": "M", "option5_key": "Fit", "option5_value": 3,
    "created_at": "2024-03-01T00:00:00Z"})");
  const TVelmoraVariant v = TVelmoraJson::ParseVariant(&obj);
  EXPECT_EQ(v.Id, "v1");
  EXPECT_EQ(v.VariantType, "apparel");
  EXPECT_EQ(v.CurrentPrice, *Currency::TryParse("19.99"));
  // A compare_at_price that is present but null still sets the flag, with a zero value; only an
  // absent key clears it.
  EXPECT_TRUE(v.HasCompareAtPrice);
  EXPECT_EQ(v.CompareAtPrice, Currency());
  EXPECT_EQ(v.Options[0].Key, "Size");
  EXPECT_EQ(v.Options[0].Value, "M");
  // option1 to option5 map to indexes 0 to 4; option2 is missing, so its key is empty, and the
  // number 3 is read as the text 3.
  EXPECT_EQ(v.Options[1].Key, "");
  EXPECT_EQ(v.Options[4].Value, "3");
  EXPECT_EQ(v.CreatedAt, EncodeDate(2024, 3, 1));

  const ordered_json without = ordered_json::parse(R"({"id":"v2"})");
  EXPECT_FALSE(TVelmoraJson::ParseVariant(&without).HasCompareAtPrice);
}

TEST(VelmoraJsonReaders, ParsePurchase) {
  const ordered_json obj = ordered_json::parse(R"({
    "id": "o1", "order_number": "R-1", "channel": "mobile_app", "staff_ids": ["1-7"], "total": 12.5,
    "processed_at": "2024-03-01T10:00:00Z", "cancelled_at": null,
    "line_items": [{"id": "o1-1", "quantity": "2", "price": 3.5}, {"id": "o1-2"}, 7]})");
  const TVelmoraPurchase p = TVelmoraJson::ParsePurchase(&obj);
  EXPECT_EQ(p.OrderNumber, "R-1");
  // The channel string mobile_app maps to echMobileApp.
  EXPECT_EQ(p.Channel, echMobileApp);
  EXPECT_EQ(p.StaffIds, TVelmoraStrings{"1-7"});
  EXPECT_EQ(p.Total, *Currency::TryParse("12.5"));
  // As with prices, a null cancelled_at counts as present, with a zero time.
  EXPECT_TRUE(p.HasCancelledAt);
  EXPECT_EQ(p.CancelledAt, 0);
  // The element 7 is not an object, yet it still yields a line item with an empty id, so the count
  // stays three.
  ASSERT_EQ(p.LineItems.size(), 3u);
  EXPECT_EQ(p.LineItems[0].Quantity, 2);
  EXPECT_EQ(p.LineItems[0].Price, *Currency::TryParse("3.5"));
  EXPECT_EQ(p.LineItems[1].Id, "o1-2");
  EXPECT_TRUE(p.LineItems[2].Id.empty());

  const ordered_json notList = ordered_json::parse(R"({"line_items": {"id": "x"}})");
  // line_items must be an array; a single object gives no items.
  EXPECT_TRUE(TVelmoraJson::ParsePurchase(&notList).LineItems.empty());
  const ordered_json badDate = ordered_json::parse(R"({"id": "o1", "updated_at": "soon"})");
  // A bad date in any field fails the whole purchase.
  EXPECT_THROW(TVelmoraJson::ParsePurchase(&badDate), std::invalid_argument);
}

TEST(VelmoraJsonReaders, OtherRecordReaders) {
  const ordered_json staff = ordered_json::parse(
      R"({"id":"1-7","first_name":"Sam","email_address":"s@x.example","phone_number":"+1555","deleted_at":"2024-01-01T00:00:00Z"})");
  const TVelmoraStaff s = TVelmoraJson::ParseStaff(&staff);
  // Staff contact fields come from email_address and phone_number.
  EXPECT_EQ(s.Email, "s@x.example");
  EXPECT_EQ(s.Phone, "+1555");
  EXPECT_EQ(s.DeletedAt, EncodeDate(2024, 1, 1));

  const ordered_json location = ordered_json::parse(
      R"({"id":"1-1","name":"Main","type":"pos","address_line1":"1 Main St","city":"Springfield","country":"US"})");
  const TVelmoraLocation l = TVelmoraJson::ParseLocation(&location);
  // The type string pos maps to eltPos, and the flat address_line1 and country fields fill the
  // nested Address.
  EXPECT_EQ(l.LocationType, eltPos);
  EXPECT_EQ(l.Address.Line1, "1 Main St");
  EXPECT_EQ(l.Address.Country, "US");

  const ordered_json refund = ordered_json::parse(
      R"({"id":"o1-1-R","original_order_item_id":"o1-1","quantity":1,"subtotal_amount":"-3.5","total_tax_amount":-0.25})");
  const TVelmoraRefund r = TVelmoraJson::ParseRefund(&refund);
  EXPECT_EQ(r.OriginalOrderItemId, "o1-1");
  // Amounts may arrive as strings or as numbers, negative values included.
  EXPECT_EQ(r.SubtotalAmount, *Currency::TryParse("-3.5"));
  EXPECT_EQ(r.TotalTaxAmount, *Currency::TryParse("-0.25"));

  const ordered_json customer = ordered_json::parse(R"({"id":"c1","phones":["+15551234567"],"tags":"vip"})");
  const TVelmoraCustomer c = TVelmoraJson::ParseCustomer(&customer);
  EXPECT_EQ(c.Phones, TVelmoraStrings{"+15551234567"});
  // Tags given as a plain string instead of a list are dropped.
  EXPECT_TRUE(c.Tags.empty());

  // An absent object gives the all-empty record.
  EXPECT_TRUE(TVelmoraJson::ParseCustomer(nullptr).Id.empty());
  // An absent product is not available, and an absent line item has quantity 0.
  EXPECT_FALSE(TVelmoraJson::ParseProduct(nullptr).Available);
  EXPECT_EQ(TVelmoraJson::ParseLineItem(nullptr).Quantity, 0);
  EXPECT_TRUE(TVelmoraJson::ParseRefund(nullptr).Id.empty());
}

}  // namespace
