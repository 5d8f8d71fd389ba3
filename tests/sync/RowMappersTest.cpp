/*
 * Checks each row mapper against rows inserted into a fixture database. A connector query opens
 * the rows, MapAll runs one mapper over every row and keys the records by Id, and each test then
 * asserts field by field. The tests cover every record kind the sync sends: names, phones,
 * consent, currencies, quantities, money sums and fallbacks. The last test covers the shared field
 * readers and id helpers that the mappers build on.
 */
#include <gtest/gtest.h>

#include <map>

#include "SyncTestSupport.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"
#include "sync/uVelmoraSyncRows.h"

namespace {

// Maps every row of an open query with AMap and returns the records by id.
template <class TRecord, class TMap>
std::map<std::string, TRecord> MapAll(TDatasetPtr data, TMap map) {
  // A later row with the same Id replaces an earlier one, so each size check counts distinct ids
  // rather than rows read.
  std::map<std::string, TRecord> out;
  for (; !data->Eof(); data->Next()) {
    TRecord r;
    map(*data, r);
    out[r.Id] = r;
  }
  return out;
}

class RowMappers : public TSyncTest {
 protected:
  TRproFixture Db;
};

TEST_F(RowMappers, StoresBecomeLocations) {
  Db.Exec(
      "insert into store (sbs_no, store_no, store_code, store_name, address1, address2, address3, address4, address5,"
      " zip, web_store, active, modified_date) values"
      " (1, 5, 'S05', '  ', 'a1', 'a2', 'Town', 'State', 'US', '12345', 1, 1, '2024-03-01 10:00:00'),"
      " (1, 6, null, null, null, null, null, null, null, null, null, 1, '2024-03-01 10:00:01'),"
      " (2, 7, 'S07', ' West ', null, null, null, null, null, null, 0, 1, '2024-03-01 10:00:02');");
  auto rows = MapAll<TVelmoraLocation>(OpenQueryOnVelmoraStores(Db.Connection(), 0, 0), StoreRowToLocation);
  // Four records from three inserted stores: the fixture database already holds one more.
  ASSERT_EQ(rows.size(), 4u);
  const TVelmoraLocation& s5 = rows.at("1-5");
  // Store 5's name is blank, so its store_code becomes the name. web_store 1 gives eltWeb, and
  // address3, address4 and address5 become City, Region and Country.
  EXPECT_EQ(s5.Name, "S05");
  EXPECT_EQ(s5.LocationType, eltWeb);
  EXPECT_EQ(s5.Address.Line1, "a1");
  EXPECT_EQ(s5.Address.Line2, "a2");
  EXPECT_EQ(s5.Address.City, "Town");
  EXPECT_EQ(s5.Address.Region, "State");
  EXPECT_EQ(s5.Address.Country, "US");
  EXPECT_EQ(s5.Address.PostalCode, "12345");
  // The row has no created date, so both CreatedAt and UpdatedAt come from modified_date.
  EXPECT_EQ(s5.CreatedAt, StampValue(0));
  EXPECT_EQ(s5.UpdatedAt, StampValue(0));
  EXPECT_EQ(s5.DeletedAt, 0);
  // Store 6 has neither name nor code, so its key becomes its name. Its null web_store gives
  // eltPos, as web_store 0 does for store 2-7, whose ' West ' is trimmed.
  EXPECT_EQ(rows.at("1-6").Name, "1-6");
  EXPECT_EQ(rows.at("1-6").LocationType, eltPos);
  EXPECT_EQ(rows.at("2-7").Name, "West");
  EXPECT_EQ(rows.at("2-7").LocationType, eltPos);
}

TEST_F(RowMappers, EmployeesBecomeStaffWithSplitNamesAndNormalisedPhones) {
  // Each employee's email and phone come from the linked customer and that customer's default
  // address.
  Db.Exec(
      "insert into customer (cust_sid, sbs_no, email_addr, modified_date) values (900, 1, ' mary@x.test ', "
      "'2024-01-01 00:00:00'), (901, 1, null, '2024-01-01 00:00:00'), (902, 1, null, '2024-01-01 00:00:00'),"
      " (903, 1, null, '2024-01-01 00:00:00');"
      "insert into cust_address (cust_sid, addr_no, phone1, default_addr) values"
      " (900, 1, '(555) 123-4567', 1), (901, 1, '1-555-123-4567', 1), (902, 1, '+44 20 7946 0958', 1),"
      " (903, 1, '12345', 1);"
      "insert into employee (sbs_no, empl_id, empl_name, rpro_full_name, cust_sid, hire_date, active, modified_date)"
      " values (1, 1042, 'mas', '  Mary Ann  Smith ', 900, '2020-05-01 00:00:00', 1, '2024-03-01 10:00:00'),"
      " (1, 2, 'Smith', '', 901, null, 1, '2024-03-01 10:00:01'),"
      " (1, 3, null, null, 902, null, 1, '2024-03-01 10:00:02'),"
      " (1, 4, 'x', 'Solo', 903, null, 1, '2024-03-01 10:00:03');");
  auto rows = MapAll<TVelmoraStaff>(OpenQueryOnVelmoraEmployees(Db.Connection(), 1, 0), EmployeeRowToStaff);
  ASSERT_EQ(rows.size(), 4u);
  const TVelmoraStaff& mary = rows.at("1-1042");
  // The full name is trimmed and split at the first whitespace into 'Mary' and the rest, whose
  // inner double space is kept.
  EXPECT_EQ(mary.FirstName, "Mary");
  EXPECT_EQ(mary.LastName, "Ann  Smith");
  // The email is trimmed of its surrounding spaces.
  EXPECT_EQ(mary.Email, "mary@x.test");
  // Phones come out as + and digits. '(555) 123-4567' and '1-555-123-4567' both give +15551234567,
  // the +44 number keeps its own code, and '12345' gives an empty phone.
  EXPECT_EQ(mary.Phone, "+15551234567");
  // CreatedAt is the hire date, not the modified stamp.
  EXPECT_EQ(mary.CreatedAt, EncodeDate(2020, 5, 1));
  EXPECT_EQ(mary.UpdatedAt, StampValue(0));
  EXPECT_EQ(rows.at("1-2").FirstName, "");
  EXPECT_EQ(rows.at("1-2").LastName, "Smith");  // from empl_name
  EXPECT_EQ(rows.at("1-2").Phone, "+15551234567");
  EXPECT_EQ(rows.at("1-3").LastName, "1-3");  // no name at all
  EXPECT_EQ(rows.at("1-3").Phone, "+442079460958");
  EXPECT_EQ(rows.at("1-4").Phone, "");
}

TEST(RowHelpers, SplitFullName) {
  const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
      {"Mary Ann Smith", {"Mary", "Ann Smith"}},
      {"Smith", {"", "Smith"}},
      {"  ", {"", ""}},
      {" Jo   Lee ", {"Jo", "Lee"}}};
  // A single word becomes the last name, and blank input gives two empty strings. The whitespace
  // run between 'Jo' and 'Lee' is dropped with the trimming.
  for (const auto& [in, want] : cases) EXPECT_EQ(SplitFullName(in), (std::pair<std::string, std::string>(want))) << in;
}

TEST_F(RowMappers, CustomersWithConsentAddressesAndDeletion) {
  Db.Exec(
      "insert into customer (cust_sid, sbs_no, first_name, last_name, email_addr, allow_email, allow_phone, active,"
      " created_date, modified_date) values"
      " (100, 1, ' Ann ', 'Lee', 'ann@x.test', null, 1, 1, '2023-01-01 09:00:00', '2024-03-01 10:00:00'),"
      " (101, 1, 'Bo', null, null, 1, 0, 0, null, '2024-03-01 10:00:01'),"
      " (102, 1, 'Cy', 'Z', '', 0, null, 1, null, '2024-03-01 10:00:02');"
      "insert into cust_address (cust_sid, addr_no, address1, address2, address3, address4, address5, zip, phone1,"
      " default_addr) values"
      " (100, 1, 'old', null, null, null, null, null, '000', 0),"
      " (100, 2, '1 Main', 'Apt 2', 'Town', 'ST', 'US', '99999', ' (555) 000-1111 ', 1),"
      " (101, 1, null, 'only line 2', null, null, null, null, null, 1);");
  auto rows = MapAll<TVelmoraCustomer>(OpenQueryOnVelmoraCustomers(Db.Connection(), 1, 0), CustomerRowToCustomer);
  ASSERT_EQ(rows.size(), 3u);
  const TVelmoraCustomer& ann = rows.at("100");
  // First and last names are trimmed.
  EXPECT_EQ(ann.FirstName, "Ann");
  EXPECT_EQ(ann.LastName, "Lee");
  // Emails come from email_addr; customer 102's empty string yields no email at all.
  EXPECT_EQ(ann.Emails, TVelmoraStrings{"ann@x.test"});
  EXPECT_EQ(ann.Phones, TVelmoraStrings{"(555) 000-1111"});  // as stored, trimmed
  // allow_email null counts as unsubscribed and allow_phone 1 as subscribed; Bo below has the
  // opposite flags.
  EXPECT_EQ(ann.EmailMarketingStatus, "UNSUBSCRIBED");
  EXPECT_EQ(ann.SmsMarketingStatus, "SUBSCRIBED");
  EXPECT_EQ(ann.CreatedAt, EncodeDateTime(2023, 1, 1, 9, 0, 0, 0));
  EXPECT_EQ(ann.DeletedAt, 0);
  // Only the default address is mapped, so Ann's address 1, which is not the default, is ignored.
  ASSERT_EQ(ann.Addresses.size(), 1u);
  EXPECT_EQ(ann.Addresses[0].Line1, "1 Main");
  EXPECT_EQ(ann.Addresses[0].Line2, "Apt 2");
  EXPECT_EQ(ann.Addresses[0].City, "Town");
  EXPECT_EQ(ann.Addresses[0].Region, "ST");
  EXPECT_EQ(ann.Addresses[0].Country, "US");
  EXPECT_EQ(ann.Addresses[0].PostalCode, "99999");
  const TVelmoraCustomer& bo = rows.at("101");
  EXPECT_TRUE(bo.Emails.empty());
  EXPECT_TRUE(bo.Phones.empty());
  EXPECT_TRUE(bo.Addresses.empty());  // only address2
  EXPECT_EQ(bo.EmailMarketingStatus, "SUBSCRIBED");
  EXPECT_EQ(bo.SmsMarketingStatus, "UNSUBSCRIBED");
  // Bo is inactive, so DeletedAt is his modified stamp; active rows keep 0.
  EXPECT_EQ(bo.DeletedAt, StampValue(1));
  EXPECT_TRUE(rows.at("102").Emails.empty());
}

TEST_F(RowMappers, StylesBecomeProducts) {
  Db.Exec(
      "insert into invn_style values (123, null), (124, 'SC-124'), (125, 'SC-125');"
      "insert into invn_sbs (item_sid, sbs_no, style_sid, description1, vend_code, dcs_code, active, modified_date)"
      " values (1, 1, 123, null, 'V1', null, 0, '2024-03-01 10:00:00'),"
      " (2, 1, 124, null, null, 'ABC', 1, '2024-03-01 10:00:01'),"
      " (3, 1, 125, 'old title', 'V0', 'X', 0, '2024-03-01 10:00:02'),"
      " (4, 1, 125, 'Shirt', 'V2', 'DEF', 1, '2024-03-01 10:00:05');");
  auto rows = MapAll<TVelmoraProduct>(OpenQueryOnVelmoraStyles(Db.Connection(), 1, 0), StyleRowToProduct);
  // Four items over three styles give three products. Style 125 takes its title, vendor and DCS
  // code from item 4, its later-modified item, and its dates from item 4's stamp.
  ASSERT_EQ(rows.size(), 3u);
  // A null style code gives 'Style ' plus the id as the title. The description is 'DCS: ' plus
  // dcs_code, or empty when there is none, and Available follows active.
  EXPECT_EQ(rows.at("123").Title, "Style 123");
  EXPECT_EQ(rows.at("123").Description, "");
  EXPECT_EQ(rows.at("123").Vendor, "V1");
  EXPECT_FALSE(rows.at("123").Available);
  EXPECT_EQ(rows.at("124").Title, "SC-124");
  EXPECT_EQ(rows.at("124").Description, "DCS: ABC");
  EXPECT_TRUE(rows.at("124").Available);
  const TVelmoraProduct& shirt = rows.at("125");
  EXPECT_EQ(shirt.Title, "Shirt");
  EXPECT_EQ(shirt.Vendor, "V2");
  EXPECT_EQ(shirt.Description, "DCS: DEF");
  EXPECT_TRUE(shirt.Available);
  EXPECT_EQ(shirt.CreatedAt, StampValue(5));
  EXPECT_EQ(shirt.UpdatedAt, StampValue(5));
}

TEST_F(RowMappers, ItemsBecomeVariants) {
  Db.Exec(
      "insert into currency values (2, 'CAD', 'Canadian Dollar');"
      "insert into invn_sbs (item_sid, sbs_no, style_sid, alu, local_upc, description1, attr, siz, currency_id,"
      " active, created_date, modified_date) values"
      " (10, 1, 456, 'ALU10', '00012', 'Red shirt', 'Red', 'M', 2, 1, '2023-02-02 02:02:02', '2024-03-01 10:00:00'),"
      " (11, 1, -3, 'ALU11', null, null, null, 'M', null, 1, null, '2024-03-01 10:00:01'),"
      " (12, 1, 0, null, null, null, null, null, null, 1, null, '2024-03-01 10:00:02'),"
      " (13, 1, null, null, null, null, 'Blue', null, null, 1, null, '2024-03-01 10:00:03');"
      "insert into invn_sbs_price values (10, 1, 0, 1, 19.99), (10, 1, 0, 2, 5), (11, 1, 1, 1, 7);");
  // The second argument is the fallback currency, used when the item names none, as item 11 shows.
  auto map = [](TVelmoraDataset& d, TVelmoraVariant& v) { ItemRowToVariant(d, "EUR", v); };
  // Item 10 has two price rows and maps to 19.99. Item 11's one price row does not match the
  // query's arguments.
  auto rows = MapAll<TVelmoraVariant>(OpenQueryOnVelmoraItems(Db.Connection(), 1, 0, 1, 0), map);
  ASSERT_EQ(rows.size(), 4u);
  const TVelmoraVariant& red = rows.at("10");
  EXPECT_EQ(red.ProductId, "456");
  EXPECT_EQ(red.Title, "Red shirt");
  EXPECT_EQ(red.Sku, "ALU10");
  EXPECT_EQ(red.Barcode, "00012");
  // currency_id 2 resolves through the currency table to CAD.
  EXPECT_EQ(red.Currency, "CAD");
  // Currency keeps four decimal places, so 19.99 is raw 199900.
  EXPECT_EQ(red.CurrentPrice, Currency::FromRaw(199900));
  EXPECT_EQ(red.Options[0].Key, "Attribute");
  EXPECT_EQ(red.Options[0].Value, "Red");
  EXPECT_EQ(red.Options[1].Key, "Size");
  EXPECT_EQ(red.Options[1].Value, "M");
  EXPECT_EQ(red.CreatedAt, EncodeDateTime(2023, 2, 2, 2, 2, 2, 0));
  // ProductId is the style id when positive; style -3, 0 or null falls back to the item id. Title
  // falls back from description1 to alu to the id.
  const TVelmoraVariant& v11 = rows.at("11");
  EXPECT_EQ(v11.ProductId, "11");  // negative style id
  EXPECT_EQ(v11.Title, "ALU11");
  EXPECT_EQ(v11.Currency, "EUR");
  EXPECT_EQ(v11.CurrentPrice, Currency());  // no price at this season and level
  EXPECT_EQ(v11.Options[0].Key, "Size");
  // Item 11 has a size but no attribute, so Size takes slot 0 and slot 1 keeps an empty key.
  EXPECT_EQ(v11.Options[1].Key, "");
  EXPECT_EQ(v11.CreatedAt, StampValue(1));  // no created_date
  EXPECT_EQ(rows.at("12").ProductId, "12");
  EXPECT_EQ(rows.at("12").Title, "12");
  EXPECT_EQ(rows.at("13").ProductId, "13");
  EXPECT_EQ(rows.at("13").Options[0].Value, "Blue");
}

TEST_F(RowMappers, ReceiptsBecomeOrders) {
  Db.Exec(
      "insert into store (sbs_no, store_no, store_code, web_store, active, modified_date) values"
      " (1, 2, 'WEB', 1, 1, '2024-01-01 00:00:00');"
      "insert into invoice (invc_sid, sbs_no, store_no, invc_no, invc_type, cust_sid, cashier_id, clerk_id, clerk_id2,"
      " clerk_id3, clerk_id4, clerk_id5, disc_amt, trans_disc_amt, created_date, modified_date) values"
      " (500, 1, 1, 77, 0, 300, 7, 7, 9, 0, 9, 12, 5.00, 1.50, '2024-02-29 09:00:00', '2024-03-01 10:00:00'),"
      " (501, 1, 2, 78, 0, null, 0, null, null, null, null, null, null, null, null, '2024-03-01 10:00:01');"
      "insert into invc_item (invc_sid, item_pos, qty, price, orig_price, tax_amt, tax_amt2) values"
      " (500, 1, 1, 50.00, 51.125, 3.60, 0), (500, 2, 2, 25.00, 25.5625, 3.60, null), (500, 3, -1, 10, 10, 1, 0);");
  auto map = [](TVelmoraDataset& d, TVelmoraPurchase& p) { InvoiceRowToPurchase(d, "USD", p); };
  auto rows = MapAll<TVelmoraPurchase>(OpenQueryOnVelmoraOrders(Db.Connection(), 1, 0), map);
  ASSERT_EQ(rows.size(), 2u);
  const TVelmoraPurchase& p = rows.at("500");
  EXPECT_EQ(p.OrderNumber, "77");
  // LocationId joins sbs and store numbers. Store 2 is a web store, so receipt 501 below gets
  // echWeb.
  EXPECT_EQ(p.LocationId, "1-1");
  EXPECT_EQ(p.Currency, "USD");
  EXPECT_EQ(p.CustomerId, "300");
  EXPECT_EQ(p.ProcessedByUserId, "1-7");
  // From clerk ids 7, 9, 0, 9 and 12 the list keeps 9, 9 and 12: the 7 and the 0 are left out, and
  // repeats are kept.
  EXPECT_EQ(p.AssistedByUserIds, (TVelmoraStrings{"1-9", "1-9", "1-12"}));
  EXPECT_EQ(p.Channel, echPos);
  // Subtotal 100 = 1 x 50 + 2 x 25; the returned line of -1 x 10 is not counted.
  EXPECT_EQ(p.Subtotal, Currency::FromInt(100));
  // 5.00 + 1.50 + (1.125 + 2 * 0.5625) = 8.75
  EXPECT_EQ(p.Discount, Currency::FromRaw(87500));
  // Tax 7.20 = 3.60 + 3.60, without the returned line's 1. Total 98.45 = 100 - 8.75 + 7.20, which
  // is raw 984500.
  EXPECT_EQ(p.Tax, Currency::FromRaw(72000));
  EXPECT_EQ(p.Total, Currency::FromRaw(984500));
  EXPECT_EQ(p.ProcessedAt, EncodeDateTime(2024, 2, 29, 9, 0, 0, 0));
  // ProcessedAt and CreatedAt come from created_date, UpdatedAt from modified_date.
  EXPECT_EQ(p.CreatedAt, p.ProcessedAt);
  EXPECT_EQ(p.UpdatedAt, StampValue(0));
  const TVelmoraPurchase& web = rows.at("501");
  EXPECT_EQ(web.Channel, echWeb);
  EXPECT_EQ(web.LocationId, "1-2");
  EXPECT_EQ(web.ProcessedByUserId, "");
  EXPECT_TRUE(web.AssistedByUserIds.empty());
  EXPECT_EQ(web.CustomerId, "");
  EXPECT_EQ(web.Total, Currency());  // no lines: null sums
}

TEST_F(RowMappers, LinesBecomeOrderItemsWithQuantitiesRoundedToEven) {
  Db.Exec(
      "insert into invn_sbs (item_sid, sbs_no, style_sid, alu, description1, vend_code, modified_date) values"
      " (10, 1, 456, 'ALU10', 'Shirt', 'V1', '2024-01-01 00:00:00');"
      "insert into invoice (invc_sid, sbs_no, store_no, invc_type, modified_date) values (600, 1, 1, 0, "
      "'2024-03-01 10:00:00');"
      "insert into invc_item (invc_sid, item_pos, item_sid, qty, price) values"
      " (600, 1, 10, 2.5, 19.99), (600, 2, 10, 3.5, 1), (600, 3, null, 0.4, 2), (600, 4, 10, -1, 2);");
  auto map = [](TVelmoraDataset& d, TVelmoraLineItem& i) { InvoiceItemRowToLineItem(d, "EUR", i); };
  // The order-items query takes one receipt id as text and yields its lines keyed
  // receipt-position.
  auto rows = MapAll<TVelmoraLineItem>(OpenQueryOnVelmoraOrderItems(Db.Connection(), "600"), map);
  ASSERT_EQ(rows.size(), 3u);  // the returned line is not an item
  const TVelmoraLineItem& a = rows.at("600-1");
  EXPECT_EQ(a.OrderId, "600");
  EXPECT_EQ(a.ProductId, "456");
  EXPECT_EQ(a.VariantId, "10");
  EXPECT_EQ(a.Sku, "ALU10");
  EXPECT_EQ(a.Title, "Shirt");
  EXPECT_EQ(a.Vendor, "V1");
  EXPECT_EQ(a.Currency, "USD");
  EXPECT_EQ(a.Quantity, 2);
  EXPECT_EQ(a.Price, Currency::FromRaw(199900));
  EXPECT_EQ(rows.at("600-2").Quantity, 4);
  EXPECT_EQ(rows.at("600-3").Quantity, 1);
  // A null item_sid leaves both variant and product ids empty.
  EXPECT_EQ(rows.at("600-3").VariantId, "");
  EXPECT_EQ(rows.at("600-3").ProductId, "");
}

TEST_F(RowMappers, ReturnedLinesBecomeRefunds) {
  Db.Exec(
      "insert into invoice (invc_sid, sbs_no, store_no, invc_type, ref_invc_sid, created_date, modified_date) values"
      " (702, 1, 1, 0, null, '2024-02-01 08:00:00', '2024-03-01 10:00:00'),"
      " (800, 1, 1, 2, 501, '2024-02-02 08:00:00', '2024-03-01 10:00:01');"
      "insert into invc_item (invc_sid, item_pos, qty, price, ref_invc_sid, ref_item_pos) values"
      " (702, 4, -2, 19.99, 501, 3), (702, 5, -0.5, 3, 501, 0), (702, 6, -0.00006, 1000, 501, 0),"
      " (800, 1, 1.5, 10.005, null, 0), (800, 2, -3, 2, null, 2);");
  auto p1 = [](TVelmoraDataset& d, TVelmoraRefund& r) { NegativeLineRowToRefund(d, "USD", r); };
  auto neg = MapAll<TVelmoraRefund>(OpenQueryOnVelmoraNegativeRefundLines(Db.Connection(), 1, 0), p1);
  // Only the three negative lines of sale receipt 702 match; return receipt 800's lines are read
  // by their own query below.
  ASSERT_EQ(neg.size(), 3u);
  const TVelmoraRefund& r = neg.at("702-4-R");
  // Quantity is the absolute value, so -2 gives 2. The subtotal 2 x 19.99 = 39.98 is raw 399800.
  EXPECT_EQ(r.Quantity, 2);
  EXPECT_EQ(r.SubtotalAmount, Currency::FromRaw(399800));
  EXPECT_EQ(r.OriginalOrderId, "501");
  // The original line is ref_invc_sid-ref_item_pos; a ref_item_pos of 0 leaves it empty.
  EXPECT_EQ(r.OriginalOrderItemId, "501-3");
  EXPECT_EQ(r.Currency, "USD");
  // No tax columns were inserted, so the refund's tax is zero.
  EXPECT_EQ(r.TotalTaxAmount, Currency());
  EXPECT_EQ(r.ProcessedAt, EncodeDateTime(2024, 2, 1, 8, 0, 0, 0));
  EXPECT_EQ(r.CreatedAt, r.ProcessedAt);
  EXPECT_EQ(r.UpdatedAt, StampValue(0));
  EXPECT_EQ(neg.at("702-5-R").Quantity, 1);  // 0.5 rounds to 0
  EXPECT_EQ(neg.at("702-5-R").OriginalOrderItemId, "");
  EXPECT_EQ(neg.at("702-5-R").SubtotalAmount, Currency::FromRaw(15000));
  // The subtotal is rounded as a whole, not after rounding the quantity to four places.
  EXPECT_EQ(neg.at("702-6-R").SubtotalAmount, Currency::FromRaw(600));

  auto p2 = [](TVelmoraDataset& d, TVelmoraRefund& x) { ReturnItemRowToRefund(d, "USD", x); };
  // Lines of a return receipt become refunds whatever their sign, and they are read by receipt id.
  auto ret = MapAll<TVelmoraRefund>(OpenQueryOnVelmoraReturnItems(Db.Connection(), "800"), p2);
  ASSERT_EQ(ret.size(), 2u);
  const TVelmoraRefund& a = ret.at("800-1-R");
  EXPECT_EQ(a.OriginalOrderId, "501");  // from the return receipt's header
  EXPECT_EQ(a.OriginalOrderItemId, "");
  EXPECT_EQ(a.Quantity, 2);                                // 1.5 to the even neighbour
  EXPECT_EQ(a.SubtotalAmount, Currency::FromRaw(150075));  // 1.5 x 10.005
  EXPECT_EQ(a.ProcessedAt, 0);                             // the pass sets the dates
  EXPECT_EQ(ret.at("800-2-R").OriginalOrderItemId, "501-2");
  EXPECT_EQ(ret.at("800-2-R").Quantity, 3);
}

TEST_F(RowMappers, ReadersTreatMissingColumnsAsNull) {
  Db.Exec("insert into store (sbs_no, store_no, store_code, active, modified_date) values (3, 9, ' x ', 1, null);");
  TDatasetPtr data = OpenQueryOnVelmoraStores(Db.Connection(), 3, 0);
  ASSERT_FALSE(data->Eof());
  // FieldText trims; for an unknown column it gives an empty string, as FieldInt gives 0 and
  // FieldMoney zero.
  EXPECT_EQ(FieldText(*data, "store_code"), "x");
  EXPECT_EQ(FieldText(*data, "no_such_column"), "");
  EXPECT_EQ(FieldInt(*data, "no_such_column"), 0);
  // FieldFlag is false for the null web_store and true for active 1. FieldDateTime of the null
  // modified_date is 0.
  EXPECT_FALSE(FieldFlag(*data, "web_store"));
  EXPECT_TRUE(FieldFlag(*data, "active"));
  EXPECT_EQ(FieldDateTime(*data, "modified_date"), 0);
  EXPECT_EQ(FieldMoney(*data, "no_such_column"), Currency());
  // Location and staff keys both join their two numbers with a hyphen.
  EXPECT_EQ(LocationKey(1, 5), "1-5");
  EXPECT_EQ(StaffKey(1, 1042), "1-1042");
  EXPECT_EQ(ConsentStatus(true), "SUBSCRIBED");
  EXPECT_EQ(ConsentStatus(false), "UNSUBSCRIBED");
}

}  // namespace
