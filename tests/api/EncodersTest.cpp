/*
 * Pins down, as exact JSON text, what the Velmora encoders emit for each record type: money as
 * integer cents with a precision and a currency, ISO-8601 UTC timestamps with milliseconds,
 * channel and location enums, and which members are left out when empty or unflagged. Each test
 * builds a record, runs it through its ...ToInput function and compares the dumped text, so member
 * order matters as well as values. Two tests install a manual clock with SetDefaultClock, because
 * an order without a processing time takes the clock's time, and reset it afterwards. The last
 * test checks that AppendInputText writes the same bytes as VelmoraJsonText of the encoder's
 * object for texts that need escaping or repair.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/Velmora.GraphQL.h"
#include "api/Velmora.Json.h"
#include "platform/Clock.h"

// The encoders define the wire and dry-run form, so they are compared as text: member order,
// members left out and number forms all show.

namespace {

// The 117 and 5 milliseconds check that milliseconds are written as three zero-padded digits
// (".117Z", ".005Z"), and kUpdated at midnight checks ".000Z".
const TDateTime kCreated = EncodeDateTime(2024, 3, 1, 14, 5, 9, 117);
const TDateTime kUpdated = EncodeDateTime(2024, 3, 2, 0, 0, 0, 0);
const TDateTime kDeleted = EncodeDateTime(2024, 3, 3, 8, 30, 0, 5);

// The parse result is dereferenced directly, so every literal passed here must be a valid amount.
Currency Money(const char* text) { return *Currency::TryParse(text); }

// Each value is scaled to cents and halfway cases go to the even cent: 19.995 is 1999.5 and
// becomes 2000, 0.125 is 12.5 and becomes 12, 0.135 is 13.5 and becomes 14, and -0.125 becomes
// -12. 0.0049 is under half a cent and becomes 0. An empty currency code is sent as USD.
TEST(VelmoraEncoders, MoneyRoundsToCentsTiesToEven) {
  struct TCase {
    const char* Value;
    const char* Currency;
    const char* Expected;
  };
  const TCase cases[] = {
      {"19.995", "", R"({"amount":2000,"precision":2,"currency":"USD"})"},
      {"0.125", "EUR", R"({"amount":12,"precision":2,"currency":"EUR"})"},
      {"0.135", "EUR", R"({"amount":14,"precision":2,"currency":"EUR"})"},
      {"-5.5", "", R"({"amount":-550,"precision":2,"currency":"USD"})"},
      {"-0.125", "", R"({"amount":-12,"precision":2,"currency":"USD"})"},
      {"0.0049", "", R"({"amount":0,"precision":2,"currency":"USD"})"},
      {"123456789.99", "CAD", R"({"amount":12345678999,"precision":2,"currency":"CAD"})"},
  };
  // The streamed value names the failing case in the test output.
  for (const TCase& c : cases) EXPECT_EQ(MoneyToJson(c.Currency, Money(c.Value)).dump(), c.Expected) << c.Value;
}

// A byte that is not valid UTF-8 is replaced with the Unicode replacement character instead of
// making the encoding fail, while a valid two-byte sequence in the same record passes through
// unchanged.
TEST(VelmoraEncoders, TextThatIsNotUtf8NeverFailsTheEncoding) {
  TVelmoraCustomer c;
  c.Id = "7";
  c.LastName = "M\xFCller";
  c.FirstName = "Z\xC3\xA9";
  const std::string text = VelmoraJsonText(CustomerToInput(c));
  EXPECT_NE(text.find("\"last_name\":\"M\xEF\xBF\xBD" "ller\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"first_name\":\"Z\xC3\xA9\""), std::string::npos) << text;
}

TEST(VelmoraEncoders, AddressAndChannel) {
  // Empty address members are left out, so an all-empty address is {}. The arguments give postal
  // code before country, but the output writes country before postal_code.
  EXPECT_EQ(AddressToJson({}).dump(), "{}");
  EXPECT_EQ(AddressToJson({"1 Main St", "Unit 2", "Springfield", "IL", "62701", "US"}).dump(),
            R"({"address_1":"1 Main St","address_2":"Unit 2","city":"Springfield","province":"IL","country":"US",)"
            R"("postal_code":"62701"})");
  // An unknown channel and any value outside the enum, here 42, fall back to CUSTOM in all three
  // members.
  EXPECT_EQ(ChannelToJson(echUnknown).dump(), R"({"id":"CUSTOM","type":"CUSTOM","label":"CUSTOM"})");
  EXPECT_EQ(ChannelToJson(echMobileApp).dump(), R"({"id":"MOBILE_APP","type":"MOBILE_APP","label":"MOBILE_APP"})");
  EXPECT_EQ(ChannelToJson(static_cast<TVelmoraChannel>(42)).dump(), R"({"id":"CUSTOM","type":"CUSTOM","label":"CUSTOM"})");
}

// Only the first email, the first phone and the first address are sent, the last as
// default_address. Tags and an empty custom_fields array are always present. Birthday and
// EmailMarketingConsentAt are set but appear nowhere in the output, and empty strings and unset
// dates are omitted.
TEST(VelmoraEncoders, Customer) {
  TVelmoraCustomer c;
  c.Id = "1001";
  c.FirstName = "Ana";
  c.Birthday = "1990-01-01";
  c.Emails = {"ana@example.com", "b@example.com", "c@example.com"};
  c.Phones = {"+15551234567", "+15550000000"};
  c.Tags = {"vip", "rp9"};
  c.Addresses = {{"1 Main St", "", "Springfield", "IL", "62701", "US"}, {"2 Side St", "", "", "", "", ""}};
  c.EmailMarketingConsentAt = kCreated;
  c.EmailMarketingStatus = "SUBSCRIBED";
  c.CreatedAt = kCreated;
  c.UpdatedAt = kUpdated;
  EXPECT_EQ(CustomerToInput(c).dump(),
            R"({"id":"1001","tags":["vip","rp9"],"custom_fields":[],"first_name":"Ana",)"
            R"("email_address":"ana@example.com","phone_number":"+15551234567",)"
            R"("email_marketing_subscription_status":"SUBSCRIBED",)"
            R"("default_address":{"address_1":"1 Main St","city":"Springfield","province":"IL","country":"US",)"
            R"("postal_code":"62701"},"created_at":"2024-03-01T14:05:09.117Z","updated_at":"2024-03-02T00:00:00.000Z"})");

  TVelmoraCustomer bare;
  bare.Id = "7";
  bare.LastName = "Li";
  bare.Emails = {"", "second@example.com"};
  bare.Phones = {""};
  bare.SmsMarketingStatus = "UNSUBSCRIBED";
  bare.Addresses = {{}};
  bare.DeletedAt = kDeleted;
  EXPECT_EQ(CustomerToInput(bare).dump(),
            R"({"id":"7","tags":[],"custom_fields":[],"last_name":"Li","sms_marketing_subscription_status":"UNSUBSCRIBED",)"
            R"("default_address":{},"deleted_at":"2024-03-03T08:30:00.005Z"})");
  // A default customer still writes id, even when empty, plus the two arrays.
  EXPECT_EQ(CustomerToInput({}).dump(), R"({"id":"","tags":[],"custom_fields":[]})");
}

// ImageUrls is set but media stays an empty array, and type is always an empty array. The
// description goes out as description_html.
TEST(VelmoraEncoders, Product) {
  TVelmoraProduct p;
  p.Id = "555";
  p.Title = "Linen Shirt";
  p.Description = "<p>Cool</p>";
  p.Vendor = "ACME";
  p.Sku = "LS-1";
  p.Slug = "linen-shirt";
  p.Available = true;
  p.Tags = {"summer"};
  p.ImageUrls = {"https://img.example/1.png"};
  p.CreatedAt = kCreated;
  EXPECT_EQ(ProductToInput(p).dump(),
            R"({"id":"555","title":"Linen Shirt","available_for_sale":true,"tags":["summer"],"type":[],"media":[],)"
            R"("description_html":"<p>Cool</p>","sku":"LS-1","vendor":"ACME","slug":"linen-shirt",)"
            R"("created_at":"2024-03-01T14:05:09.117Z"})");
  // title and available_for_sale are always written, even for an empty product.
  EXPECT_EQ(ProductToInput({}).dump(), R"({"id":"","title":"","available_for_sale":false,"tags":[],"type":[],"media":[]})");
}

// HasCompareAtPrice gates compare_at_price, so the 9.99 value is not sent while the flag is false.
// Options and VariantType are set, but options and type stay empty arrays. An empty Currency sends
// USD, and 19.995 rounds to 2000 cents.
TEST(VelmoraEncoders, Variant) {
  TVelmoraVariant v;
  v.Id = "9001";
  v.ProductId = "555";
  v.Title = "M / Blue";
  v.CurrentPrice = Money("19.995");
  v.CompareAtPrice = Money("9.99");
  v.HasCompareAtPrice = false;
  v.VariantType = "apparel";
  v.Options[0] = {"Size", "M"};
  v.UpdatedAt = kUpdated;
  EXPECT_EQ(VariantToInput(v).dump(),
            R"({"id":"9001","product_id":"555","title":"M / Blue",)"
            R"("current_price":{"amount":2000,"precision":2,"currency":"USD"},"tags":[],"type":[],"options":[],)"
            R"("updated_at":"2024-03-02T00:00:00.000Z"})");

  // The variant's currency applies to both prices: 0.125 rounds to 12 and -5.5 becomes -550, both
  // in EUR.
  v.Currency = "EUR";
  v.CurrentPrice = Money("0.125");
  v.CompareAtPrice = Money("-5.5");
  v.HasCompareAtPrice = true;
  v.Sku = "LS-1-M";
  v.Barcode = "0123456789012";
  v.Tags = {"a", "b"};
  EXPECT_EQ(VariantToInput(v).dump(),
            R"({"id":"9001","product_id":"555","title":"M / Blue",)"
            R"("current_price":{"amount":12,"precision":2,"currency":"EUR"},)"
            R"("compare_at_price":{"amount":-550,"precision":2,"currency":"EUR"},"tags":["a","b"],"type":[],)"
            R"("options":[],"sku":"LS-1-M","barcode":"0123456789012","updated_at":"2024-03-02T00:00:00.000Z"})");
}

// A default location type is written as OTHER. address is always present, with its empty members
// removed.
TEST(VelmoraEncoders, LocationTypeFallsBackToOther) {
  TVelmoraLocation l;
  l.Id = "1-2";
  l.Name = "Downtown";
  l.Address = {"1 Main St", "", "Springfield", "", "", "US"};
  l.CreatedAt = kCreated;
  l.DeletedAt = kDeleted;
  EXPECT_EQ(LocationToInput(l).dump(),
            R"({"id":"1-2","name":"Downtown","type":"OTHER","address":{"address_1":"1 Main St","city":"Springfield",)"
            R"("country":"US"},"created_at":"2024-03-01T14:05:09.117Z","deleted_at":"2024-03-03T08:30:00.005Z"})");
  // Resetting with {} clears the earlier fields, so only the type differs in the next expectation.
  l = {};
  l.LocationType = eltApp;
  EXPECT_EQ(LocationToInput(l).dump(), R"({"id":"","name":"","type":"APP","address":{}})");
  l.LocationType = eltPos;
  EXPECT_EQ(LocationToInput(l)["type"], "POS");
}

// Only id is always written; every other member is omitted when empty.
TEST(VelmoraEncoders, User) {
  TVelmoraStaff u;
  u.Id = "1-77";
  u.FirstName = "Sam";
  u.Email = "sam@example.com";
  u.Phone = "+15551234567";
  u.UpdatedAt = kUpdated;
  EXPECT_EQ(UserToInput(u).dump(),
            R"({"id":"1-77","first_name":"Sam","email_address":"sam@example.com","phone_number":"+15551234567",)"
            R"("updated_at":"2024-03-02T00:00:00.000Z"})");
  EXPECT_EQ(UserToInput({}).dump(), R"({"id":""})");
}

// number falls back to Id when OrderNumber is empty. LineItems and StaffIds are set but not
// written, and fulfillments_lines stays empty. Every amount takes the order currency: 13.005 is
// 1300.5 cents and rounds to the even 1300, and 0.125 rounds to 12.
TEST(VelmoraEncoders, Order) {
  TVelmoraPurchase o;
  o.Id = "7000123";
  o.LocationId = "1-2";
  o.CustomerId = "1001";
  o.ProcessedByUserId = "1-77";
  o.AssistedByUserIds = {"1-78"};
  o.StaffIds = {"1-77", "1-78"};
  o.Channel = echPos;
  o.Currency = "CAD";
  o.Subtotal = Money("100");
  o.Discount = Money("0.125");
  o.Tax = Money("13.005");
  o.Shipping = Money("0");
  o.Total = Money("112.88");
  o.ProcessedAt = kCreated;
  o.CancelledAt = kDeleted;
  o.HasCancelledAt = true;
  o.CreatedAt = kCreated;
  o.UpdatedAt = kUpdated;
  o.LineItems.resize(2);
  EXPECT_EQ(OrderToInput(o).dump(),
            R"({"id":"7000123","location_id":"1-2","currency":"CAD","number":"7000123",)"
            R"("channel":{"id":"POS","type":"POS","label":"POS"},"discount_codes":[],"tags":[],"fulfillments_lines":[],)"
            R"("subtotal_amount":{"amount":10000,"precision":2,"currency":"CAD"},)"
            R"("total_discount_amount":{"amount":12,"precision":2,"currency":"CAD"},)"
            R"("total_tax_amount":{"amount":1300,"precision":2,"currency":"CAD"},)"
            R"("total_shipping_amount":{"amount":0,"precision":2,"currency":"CAD"},)"
            R"("total_amount":{"amount":11288,"precision":2,"currency":"CAD"},)"
            R"("processed_at":"2024-03-01T14:05:09.117Z","customer_id":"1001","processed_by_user_id":"1-77",)"
            R"("assisted_by_user_ids":["1-78"],"cancelled_at":"2024-03-03T08:30:00.005Z",)"
            R"("created_at":"2024-03-01T14:05:09.117Z","updated_at":"2024-03-02T00:00:00.000Z"})");

  // HasCancelledAt gates cancelled_at, so clearing it drops the member even though CancelledAt
  // still holds a date.
  o.OrderNumber = "R-55";
  o.HasCancelledAt = false;
  const auto withNumber = OrderToInput(o);
  EXPECT_EQ(withNumber["number"], "R-55");
  EXPECT_FALSE(withNumber.contains("cancelled_at"));
}

// With no processing time the order takes the default clock's current time, so a manual clock
// makes processed_at predictable. Currency falls back to USD and amounts to zero. Empty customer
// and processor ids are omitted, while location_id and assisted_by_user_ids stay.
TEST(VelmoraEncoders, OrderFallBacks) {
  auto clock = std::make_shared<TManualClock>(EncodeDateTime(2025, 6, 30, 23, 59, 58, 250));
  SetDefaultClock(clock);
  TVelmoraPurchase o;
  o.Id = "42";
  o.Channel = echUnknown;
  // The expected time is built through the same local-to-UTC conversion of the clock's time, so it
  // does not depend on the host's time zone.
  const std::string now = UtcToIso(LocalToUTC(clock->Now()));
  EXPECT_EQ(OrderToInput(o).dump(),
            R"({"id":"42","location_id":"","currency":"USD","number":"42",)"
            R"("channel":{"id":"CUSTOM","type":"CUSTOM","label":"CUSTOM"},"discount_codes":[],"tags":[],)"
            R"("fulfillments_lines":[],"subtotal_amount":{"amount":0,"precision":2,"currency":"USD"},)"
            R"("total_discount_amount":{"amount":0,"precision":2,"currency":"USD"},)"
            R"("total_tax_amount":{"amount":0,"precision":2,"currency":"USD"},)"
            R"("total_shipping_amount":{"amount":0,"precision":2,"currency":"USD"},)"
            R"("total_amount":{"amount":0,"precision":2,"currency":"USD"},"processed_at":")" +
                now + R"(","assisted_by_user_ids":[]})");
  // Restores the default clock so later tests do not see the manual one.
  SetDefaultClock(nullptr);
}

// An unset quantity is sent as 1, and subtotal_amount is Price times quantity. Empty product,
// variant, title, vendor and sku members are omitted.
TEST(VelmoraEncoders, OrderItemQuantityAndCurrencyFallBacks) {
  TVelmoraLineItem i;
  i.Id = "7000123-1";
  i.OrderId = "7000123";
  i.ProductId = "555";
  i.VariantId = "9001";
  i.Sku = "LS-1-M";
  i.Title = "Linen Shirt";
  i.Vendor = "ACME";
  i.Price = Money("3.50");
  EXPECT_EQ(OrderItemToInput(i).dump(),
            R"({"id":"7000123-1","order_id":"7000123","quantity":1,)"
            R"("subtotal_amount":{"amount":350,"precision":2,"currency":"USD"},)"
            R"("total_discount_amount":{"amount":0,"precision":2,"currency":"USD"},)"
            R"("total_tax_amount":{"amount":0,"precision":2,"currency":"USD"},"title":"Linen Shirt","vendor":"ACME",)"
            R"("sku":"LS-1-M","product_id":"555","product_variant_id":"9001"})");

  struct TCase {
    int32_t Quantity;
    const char* Currency;
    const char* Default;
    int Expected;
    int64_t Amount;
    const char* Sent;
  };
  // A negative quantity is sent as 1. The currency is the item's own, else the default argument,
  // else USD: 3 × 3.50 gives 1050 USD, -2 with default CAD gives 350 CAD, and 2 in EUR with
  // default CAD gives 700 EUR.
  const TCase cases[] = {{3, "", "", 3, 1050, "USD"},
                         {-2, "", "CAD", 1, 350, "CAD"},
                         {2, "EUR", "CAD", 2, 700, "EUR"}};
  for (const TCase& c : cases) {
    i.Quantity = c.Quantity;
    i.Currency = c.Currency;
    const auto json = OrderItemToInput(i, c.Default);
    EXPECT_EQ(json["quantity"], c.Expected) << c.Quantity;
    EXPECT_EQ(json["subtotal_amount"]["amount"], c.Amount) << c.Quantity;
    EXPECT_EQ(json["subtotal_amount"]["currency"], c.Sent) << c.Quantity;
  }
  EXPECT_EQ(OrderItemToInput({}).dump(),
            R"({"id":"","order_id":"","quantity":1,"subtotal_amount":{"amount":0,"precision":2,"currency":"USD"},)"
            R"("total_discount_amount":{"amount":0,"precision":2,"currency":"USD"},)"
            R"("total_tax_amount":{"amount":0,"precision":2,"currency":"USD"}})");
}

// -0.915 is -91.5 cents and rounds to the even -92. An empty refund sends quantity 1 and USD
// amounts.
TEST(VelmoraEncoders, Refund) {
  TVelmoraRefund r;
  r.Id = "7000200-3-R";
  r.OriginalOrderId = "7000123";
  r.OriginalOrderItemId = "7000123-1";
  r.ProductVariantId = "9001";
  r.Quantity = 2;
  r.SubtotalAmount = Money("-7");
  r.TotalTaxAmount = Money("-0.915");
  r.Currency = "EUR";
  r.ProcessedAt = kCreated;
  r.DeletedAt = kDeleted;
  EXPECT_EQ(RefundToInput(r).dump(),
            R"({"id":"7000200-3-R","original_order_id":"7000123","original_order_item_id":"7000123-1",)"
            R"("product_variant_id":"9001","quantity":2,"subtotal_amount":{"amount":-700,"precision":2,"currency":"EUR"},)"
            R"("total_tax_amount":{"amount":-92,"precision":2,"currency":"EUR"},"processed_at":"2024-03-01T14:05:09.117Z",)"
            R"("deleted_at":"2024-03-03T08:30:00.005Z"})");
  EXPECT_EQ(RefundToInput({}).dump(),
            R"({"id":"","original_order_id":"","quantity":1,"subtotal_amount":{"amount":0,"precision":2,"currency":"USD"},)"
            R"("total_tax_amount":{"amount":0,"precision":2,"currency":"USD"}})");
}

// The dry-run files are written as text straight from the records; they must carry exactly the
// bytes of the encoders' objects. Every record type, with texts that need escaping or repair.
TEST(VelmoraEncoders, TextOfEveryRecordIsTheEncodersText) {
  auto clock = std::make_shared<TManualClock>(EncodeDateTime(2025, 6, 30, 23, 59, 58, 250));
  SetDefaultClock(clock);  // an order without a processing time takes the clock's
  // The texts cover JSON escapes, control characters, valid multibyte characters and byte
  // sequences that need repair, which both paths must handle identically. The NUL entry is built
  // with an explicit length of 7 so the zero byte and "end" stay in the string.
  const std::string texts[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "tab\tline\ncr\rbs\bff\f",
      std::string("nul\0end", 7),
      "\x01\x1f\x7f",
      "Z\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // two-, three- and four-byte characters
      "M\xFCller",                               // Latin-1, not UTF-8
      "\xED\xA0\x80 surrogate",
      "\xC0\xAF overlong",
      "cut \xE2\x82",
  };
  // A generic lambda lets one helper serve every record type through AppendInputText's overloads.
  auto text = [](const auto& ARecord) {
    std::string out = "x";  // appends, keeps what is there
    AppendInputText(out, ARecord);
    return out;
  };
  for (size_t k = 0; k < std::size(texts); ++k) {
    const std::string& t = texts[k];
    SCOPED_TRACE("text " + std::to_string(k));
    // Even and odd indexes alternate which optional members are filled, so each text meets both
    // the present and the omitted form of flags, dates and lists.
    const bool odd = k % 2 == 1;
    // Odd cases use a zero date, like the unset dates in the tests above. Even cases add k to
    // kCreated, so each text gets a different timestamp.
    const TDateTime date = odd ? 0 : kCreated + static_cast<double>(k);
    // -12.345 and 123456789.995 both land on a half cent, exercising rounding of negative and
    // large amounts.
    const Currency amount = Money(odd ? "-12.345" : "123456789.995");

    TVelmoraCustomer c;
    c.Id = t;
    c.FirstName = c.LastName = c.EmailMarketingStatus = c.SmsMarketingStatus = t;
    c.Emails = {t, "second"};
    if (odd) c.Phones = {t};
    c.Tags = odd ? TVelmoraStrings{t, t} : TVelmoraStrings{};
    if (!odd) c.Addresses = {{t, t, t, t, t, t}};
    c.CreatedAt = date;
    c.UpdatedAt = kUpdated;
    c.DeletedAt = odd ? kDeleted : 0;
    EXPECT_EQ(text(c), "x" + VelmoraJsonText(CustomerToInput(c)));

    TVelmoraProduct p;
    p.Id = p.Title = p.Description = p.Vendor = p.Sku = p.Slug = t;
    p.Available = odd;
    p.Tags = {t};
    p.CreatedAt = date;
    p.UpdatedAt = kUpdated;
    EXPECT_EQ(text(p), "x" + VelmoraJsonText(ProductToInput(p)));

    TVelmoraVariant v;
    // Currency also receives the test text, so the empty text exercises the USD fallback through
    // both prices.
    v.Id = v.ProductId = v.Title = v.Barcode = v.Sku = v.Currency = t;
    v.CurrentPrice = amount;
    v.HasCompareAtPrice = odd;
    // 0.005 is exactly half a cent and rounds to the even 0. It is sent only in odd cases, where
    // HasCompareAtPrice is true.
    v.CompareAtPrice = Money("0.005");
    v.CreatedAt = date;
    EXPECT_EQ(text(v), "x" + VelmoraJsonText(VariantToInput(v)));

    TVelmoraLocation l;
    l.Id = l.Name = t;
    l.LocationType = odd ? eltUnknown : eltPos;
    l.Address = {t, "", t, "", t, ""};
    l.UpdatedAt = date;
    EXPECT_EQ(text(l), "x" + VelmoraJsonText(LocationToInput(l)));

    TVelmoraStaff u;
    u.Id = u.FirstName = u.LastName = u.Email = u.Phone = t;
    u.DeletedAt = date;
    EXPECT_EQ(text(u), "x" + VelmoraJsonText(UserToInput(u)));

    TVelmoraPurchase o;
    o.Id = o.LocationId = o.CustomerId = o.Currency = o.ProcessedByUserId = t;
    // Even cases leave OrderNumber empty, so number falls back to the Id text.
    o.OrderNumber = odd ? t : "";
    o.AssistedByUserIds = {t};
    o.Channel = odd ? echUnknown : echPos;
    o.Subtotal = o.Total = amount;
    o.Discount = Money("0.125");
    o.ProcessedAt = date;
    // Even cases send cancelled_at. Odd cases have a zero ProcessedAt and take the manual clock's
    // time.
    o.HasCancelledAt = !odd;
    o.CancelledAt = kDeleted;
    EXPECT_EQ(text(o), "x" + VelmoraJsonText(OrderToInput(o)));

    TVelmoraLineItem i;
    i.Id = i.OrderId = i.ProductId = i.VariantId = i.Sku = i.Title = i.Vendor = t;
    i.Currency = odd ? t : "";
    // Odd cases use -3, which is sent as 1. The item currency alternates between the text and
    // empty, so the default argument applies in even cases.
    i.Quantity = odd ? -3 : 4;
    i.Price = amount;
    // withDefault starts empty, so it is compared without the "x" prefix. The overload taking a
    // default currency must match the two-argument encoder.
    std::string withDefault;
    AppendInputText(withDefault, i, "CAD");
    EXPECT_EQ(withDefault, VelmoraJsonText(OrderItemToInput(i, "CAD")));
    EXPECT_EQ(text(i), "x" + VelmoraJsonText(OrderItemToInput(i)));

    TVelmoraRefund r;
    r.Id = r.OriginalOrderId = r.OriginalOrderItemId = r.ProductId = r.ProductVariantId = r.Currency = t;
    // Quantity 0 in odd cases exercises the refund's quantity fallback. The tax is the negated
    // amount, so both signs are rounded in each case.
    r.Quantity = odd ? 0 : 2;
    r.SubtotalAmount = amount;
    r.TotalTaxAmount = -amount;
    // All four dates share one value, which is zero in odd cases.
    r.ProcessedAt = r.CreatedAt = r.UpdatedAt = r.DeletedAt = date;
    EXPECT_EQ(text(r), "x" + VelmoraJsonText(RefundToInput(r)));
  }
  // Restores the default clock after the loop.
  SetDefaultClock(nullptr);
}

}  // namespace
