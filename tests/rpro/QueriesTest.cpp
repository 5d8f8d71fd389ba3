// Every extraction statement run on the embedded backend against a small fixture built for it.

#include <gtest/gtest.h>

#include "RProTestSupport.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"

namespace {

// The named columns of every row, as text; null shows as "-".
std::vector<std::vector<std::string>> Rows(TVelmoraDataset& ds, const std::vector<std::string>& cols) {
  std::vector<std::vector<std::string>> rows;
  // Reads from the current record to Eof without rewinding, so a dataset that has already been
  // moved only yields its remaining rows.
  for (; !ds.Eof(); ds.Next()) {
    std::vector<std::string> row;
    for (const std::string& c : cols) {
      TField& f = ds.FieldByName(c);
      row.push_back(f.IsNull() ? "-" : f.AsString());
    }
    rows.push_back(row);
  }
  return rows;
}

using TRows = std::vector<std::vector<std::string>>;

// The 900 ms fraction puts rows stamped in the same whole second before the watermark. The "since"
// cases below leave those rows out and keep rows from the next second.
const TDateTime kWatermark = EncodeDateTime(2024, 1, 15, 10, 30, 45, 900);

class QueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Subsidiary 1 uses currency 1 (USD) and subsidiary 2 uses currency 2 (EUR), and the currency
    // checks below rely on this.
    Db.Exec(
        "insert into currency values (1, 'USD', 'Dollar'), (2, 'EUR', 'Euro');"
        "insert into subsidiary values (1, 'Main', 1, 2, 5), (2, 'Europe', 2, 1, 0);");
    // The connection is opened after the shared rows are inserted.
    Conn = Db.Connect();
  }
  TRProFixture Db;
  // Conn is declared after Db, so it is destroyed before the fixture database it uses.
  std::unique_ptr<TVelmoraConnection> Conn;
};

TEST_F(QueriesTest, Stores) {
  Db.Exec(
      "insert into store (sbs_no, store_no, store_code, store_name, web_store, active, archived, modified_date) values"
      " (1, 1, 'S1', 'One', 0, 1, null, '2024-01-10 08:00:00'),"
      " (1, 2, 'S2', 'Archived', 0, 1, 1, '2024-01-11 08:00:00'),"
      " (2, 1, 'S3', 'Inactive', 0, 0, 0, '2024-01-12 08:00:00'),"
      " (2, 2, 'S4', 'At the watermark', 1, 1, 0, '2024-01-15 10:30:45'),"
      " (1, 3, 'S5', 'After', 0, 1, 0, '2024-01-15 10:30:46');");
  // A subsidiary of 0 means every subsidiary, and a Since of 0 means no date filter. Archived
  // stores (flag 1) and inactive ones are left out, a null archived flag counts as not archived,
  // and rows come in modified-date order.
  struct {
    int Sbs;
    TDateTime Since;
    TRows Expected;
  } cases[] = {
      {0, 0, {{"1", "1", "One"}, {"2", "2", "At the watermark"}, {"1", "3", "After"}}},
      {2, 0, {{"2", "2", "At the watermark"}}},
      {0, kWatermark, {{"1", "3", "After"}}},
      {2, kWatermark, {}},
  };
  for (const auto& c : cases) {
    auto ds = OpenQueryOnVelmoraStores(Conn.get(), c.Sbs, c.Since);
    EXPECT_EQ(Rows(*ds, {"sbs_no", "store_no", "store_name"}), c.Expected) << c.Sbs << " " << c.Since;
  }
}

// Addresses shared by the customer and employee cases: the default one first (nulls last), then
// the lowest number, archived ones never.
const char* const kAddresses =
    "insert into cust_address (cust_sid, addr_no, addr_name, phone1, default_addr, archived) values"
    " (1, 1, 'c1 plain', '101', 0, null), (1, 2, 'c1 default', '102', 1, 0),"
    " (2, 2, 'c2 second', '202', null, null), (2, 1, 'c2 first', '201', null, null),"
    " (3, 1, 'c3 archived default', '301', 1, 1), (3, 2, 'c3 live', '302', 0, 0),"
    " (4, 5, 'c4 null default', '405', null, 0), (4, 7, 'c4 zero default', '407', 0, 0);";

// Address choice, traced: c1 takes its default, 102. c2 has two null flags, so the lowest number
// wins, 201. c3's default is archived, so 302 is taken. c4's flag 0 beats null because nulls sort
// last, so 407 wins over the lower number 5.
TEST_F(QueriesTest, CustomersWithTheirChosenAddress) {
  Db.Exec(std::string(kAddresses) +
          "insert into customer (cust_sid, sbs_no, first_name, active, archived, modified_date) values"
          " (1, 1, 'A', 1, 0, '2024-01-01 00:00:00'), (2, 1, 'B', 1, null, '2024-01-02 00:00:00'),"
          " (3, 2, 'C', 1, 0, '2024-01-03 00:00:00'), (4, 1, 'D', 0, 0, '2024-01-15 10:30:45'),"
          " (5, 1, 'E', 1, 1, '2024-01-05 00:00:00'), (6, 1, 'F', 1, 0, '2024-01-16 00:00:00'),"
          " (9223372036854775807, 2, 'Big', 1, 0, '2024-01-17 00:00:00');");
  auto ds = OpenQueryOnVelmoraCustomers(Conn.get(), 0, 0);
  // Inactive customers come too; archived ones do not.
  EXPECT_EQ(Rows(*ds, {"cust_sid", "first_name", "active", "addr_name", "phone1"}),
            (TRows{{"1", "A", "1", "c1 default", "102"},
                   {"2", "B", "1", "c2 first", "201"},
                   {"3", "C", "1", "c3 live", "302"},
                   {"4", "D", "0", "c4 zero default", "407"},
                   {"6", "F", "1", "-", "-"},
                   {"9223372036854775807", "Big", "1", "-", "-"}}));
  // D is stamped at the watermark's second and is left out. Only F, from a later day, is returned.
  ds = OpenQueryOnVelmoraCustomers(Conn.get(), 1, kWatermark);
  EXPECT_EQ(Rows(*ds, {"cust_sid"}), (TRows{{"6"}}));
  ds = OpenQueryOnVelmoraCustomers(Conn.get(), 2, 0);
  EXPECT_EQ(Rows(*ds, {"cust_sid"}), (TRows{{"3"}, {"9223372036854775807"}}));
}

// The contact comes from the linked customer's email and chosen address, so employee 10 gets phone
// 102 and employee 11 gets 201. An employee without a customer gets nulls. Unlike customers,
// inactive employees are left out.
TEST_F(QueriesTest, EmployeesWithTheirCustomersContact) {
  Db.Exec(std::string(kAddresses) +
          "insert into customer (cust_sid, sbs_no, email_addr) values (1, 1, 'a@x'), (2, 1, 'b@x');"
          "insert into employee (sbs_no, empl_id, empl_name, cust_sid, active, archived, modified_date) values"
          " (1, 10, 'ten', 1, 1, 0, '2024-01-01 00:00:00'), (1, 11, 'eleven', 2, 1, null, '2024-01-02 00:00:00'),"
          " (2, 12, 'twelve', null, 1, 0, '2024-01-03 00:00:00'), (1, 13, 'inactive', 1, 0, 0, '2024-01-04 00:00:00'),"
          " (1, 14, 'archived', 1, 1, 1, '2024-01-05 00:00:00');");
  auto ds = OpenQueryOnVelmoraEmployees(Conn.get(), 0, 0);
  EXPECT_EQ(Rows(*ds, {"empl_id", "empl_name", "cust_sid", "cust_email", "cust_phone"}),
            (TRows{{"10", "ten", "1", "a@x", "102"}, {"11", "eleven", "2", "b@x", "201"}, {"12", "twelve", "-", "-", "-"}}));
  // Employee 10 is stamped exactly at the given time and is excluded, so the "since" comparison is
  // strict.
  ds = OpenQueryOnVelmoraEmployees(Conn.get(), 1, EncodeDateTime(2024, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(Rows(*ds, {"empl_id"}), (TRows{{"11"}}));
}

TEST_F(QueriesTest, StylesTakeTheLatestItem) {
  Db.Exec(
      "insert into invn_style values (0, 'ZERO'), (10, 'ST10'), (11, 'ST11'), (12, 'ST12');"
      "insert into invn_sbs (item_sid, sbs_no, style_sid, description1, vend_code, dcs_code, active, archived,"
      " modified_date) values"
      " (100, 1, 10, 'Old', 'V1', 'D1', 1, 0, '2024-01-01 00:00:00'),"
      " (101, 1, 10, 'New', 'V2', 'D2', 0, 0, '2024-02-01 00:00:00'),"
      " (102, 1, 10, 'Zz archived', 'V9', 'D9', 1, 1, '2024-03-01 00:00:00'),"
      " (103, 2, 10, 'Other sbs', 'V3', 'D3', 0, 0, '2024-01-20 00:00:00'),"
      " (110, 2, 11, 'Eleven', 'V4', 'D4', 0, 0, '2024-01-15 10:30:45'),"
      " (120, 1, 12, 'Twelve a', 'VA', 'DA', 0, null, '2024-01-05 00:00:00'),"
      " (121, 1, 12, 'Twelve b', 'VB', 'DB', 0, null, '2024-01-05 00:00:00'),"
      " (1, 1, 0, 'Zero style', 'V0', 'D0', 1, 0, '2024-01-01 00:00:00');");
  const std::vector<std::string> cols = {"style_sid", "style_code", "title", "vendor", "dcs", "active_any",
                                         "modified_date"};
  // Style 0 is left out. Each style takes its text from its latest non-archived item, so item
  // 102's newer but archived row is skipped. Rows come in modified-date order.
  auto ds = OpenQueryOnVelmoraStyles(Conn.get(), 0, 0);
  // Two items modified in the same second: the greatest value among them (as the database's max).
  EXPECT_EQ(Rows(*ds, cols), (TRows{{"12", "ST12", "Twelve b", "VB", "DB", "0", "2024-01-05 00:00:00"},
                                    {"11", "ST11", "Eleven", "V4", "D4", "0", "2024-01-15 10:30:45"},
                                    {"10", "ST10", "New", "V2", "D2", "1", "2024-02-01 00:00:00"}}));
  // In subsidiary 2 only item 103 counts for style 10, so its older text and date replace item
  // 101's.
  ds = OpenQueryOnVelmoraStyles(Conn.get(), 2, 0);
  EXPECT_EQ(Rows(*ds, cols), (TRows{{"11", "ST11", "Eleven", "V4", "D4", "0", "2024-01-15 10:30:45"},
                                    {"10", "ST10", "Other sbs", "V3", "D3", "0", "2024-01-20 00:00:00"}}));
  // The filters act on the items before grouping: the row at the watermark's second is left out.
  // Availability still looks at every item of the style: item 100 is active though not modified.
  ds = OpenQueryOnVelmoraStyles(Conn.get(), 0, kWatermark);
  EXPECT_EQ(Rows(*ds, cols), (TRows{{"10", "ST10", "New", "V2", "D2", "1", "2024-02-01 00:00:00"}}));
}

TEST_F(QueriesTest, AStyleIsAvailableWhileAnyOfItsItemsInTheSubsidiaryIsActive) {
  // Style 10: four active items and one inactive one edited after the watermark. Style 11: its
  // only active item lives in subsidiary 2 or is archived.
  Db.Exec(
      "insert into invn_style values (10, 'ST10'), (11, 'ST11');"
      "insert into invn_sbs (item_sid, sbs_no, style_sid, active, archived, modified_date) values"
      " (100, 1, 10, 1, 0, '2024-01-01 00:00:00'), (101, 1, 10, 1, 0, '2024-01-01 00:00:00'),"
      " (102, 1, 10, 1, null, '2024-01-01 00:00:00'), (103, 1, 10, 1, 0, '2024-01-01 00:00:00'),"
      " (104, 1, 10, 0, 0, '2024-02-01 00:00:00'),"
      " (110, 1, 11, 0, 0, '2024-02-02 00:00:00'), (111, 2, 11, 1, 0, '2024-01-01 00:00:00'),"
      " (112, 1, 11, 1, 1, '2024-01-01 00:00:00');");
  // Subsidiary 1: style 10 changed through item 104 and stays available through items 100 to 103.
  // Style 11's active items are in subsidiary 2 or archived, so it gets 0. With every subsidiary,
  // item 111 makes style 11 available.
  struct TCase {
    int Sbs;
    TRows Expected;
  };
  const TCase cases[] = {
      {1, {{"10", "1"}, {"11", "0"}}},
      {2, {}},  // nothing of subsidiary 2 changed since
      {0, {{"10", "1"}, {"11", "1"}}},
  };
  for (const TCase& c : cases) {
    auto ds = OpenQueryOnVelmoraStyles(Conn.get(), c.Sbs, kWatermark);
    EXPECT_EQ(Rows(*ds, {"style_sid", "active_any"}), c.Expected) << "sbs " << c.Sbs;
  }
}

TEST_F(QueriesTest, ItemsWithPriceAtSeasonAndLevel) {
  Db.Exec(
      "insert into invn_sbs (item_sid, sbs_no, style_sid, alu, local_upc, currency_id, active, archived, modified_date)"
      " values (200, 1, 10, 'A200', '0001', 1, 1, 0, '2024-01-01 00:00:00'),"
      " (201, 1, 10, 'A201', null, 2, 1, null, '2024-01-02 00:00:00'),"
      " (202, 2, 11, 'A202', null, null, 0, 0, '2024-01-03 00:00:00'),"
      " (203, 1, 10, 'A203', null, 1, 1, 1, '2024-01-04 00:00:00');"
      "insert into invn_sbs_price values (200, 1, 5, 2, 19.99), (200, 1, 5, 1, 25), (200, 1, 4, 2, 30),"
      " (201, 1, 4, 2, 9.5), (202, 2, 5, 2, 7.25);");
  // A price is taken only from the row that matches both the season (5) and the level (2), so item
  // 200 gets 19.99 and not 25 or 30. Item 201 has no such row, giving a null price. A null
  // currency id gives a null abbreviation, and the archived item 203 is left out.
  auto ds = OpenQueryOnVelmoraItems(Conn.get(), 0, 5, 2, 0);
  EXPECT_EQ(Rows(*ds, {"item_sid", "style_sid", "alu", "local_upc", "price", "currency_abbr"}),
            (TRows{{"200", "10", "A200", "0001", "19.99", "USD"},
                   {"201", "10", "A201", "-", "-", "EUR"},
                   {"202", "11", "A202", "-", "7.25", "-"}}));
  ds = OpenQueryOnVelmoraItems(Conn.get(), 1, 4, 2, EncodeDateTime(2024, 1, 1, 0, 0, 0, 0));
  // First() puts the dataset on its first record, so the later Rows call reads from there.
  // FindField matches "PRICE" without regard to case.
  ds->First();
  TField* price = ds->FindField("PRICE");
  ASSERT_NE(price, nullptr);
  // 9.5 × 10000 = 95000 at the expected currency scale.
  EXPECT_EQ(price->AsCurrency(), Currency::FromRaw(95000));
  EXPECT_EQ(Rows(*ds, {"item_sid"}), (TRows{{"201"}}));
}

// Receipts 500 (lines of both signs), 501 (no lines), 502 (unknown store), 503 (archived),
// return receipts 600 (with reference), 601 (without), 602 (archived).
const char* const kSales =
    "insert into store (sbs_no, store_no, store_name, web_store, active) values (1, 1, 'One', 1, 1), (2, 1, 'Eu', 0, 1);"
    "insert into invn_sbs (item_sid, sbs_no, style_sid, description1, vend_code, alu) values"
    " (700, 1, 70, 'Shirt', 'V7', 'ALU7'), (700, 2, 71, 'Hemd', 'V8', 'ALU8');"
    "insert into invoice (invc_sid, sbs_no, store_no, invc_no, invc_type, ref_invc_sid, archived, modified_date) values"
    " (500, 1, 1, 1, 0, null, 0, '2024-01-10 00:00:00'),"
    " (501, 2, 1, 2, 0, null, null, '2024-01-11 00:00:00'),"
    " (502, 1, 9, 3, 0, null, 0, '2024-01-12 00:00:00'),"
    " (503, 1, 1, 4, 0, null, 1, '2024-01-13 00:00:00'),"
    " (504, 1, 1, 5, 0, null, 0, '2024-01-15 10:30:45'),"
    " (600, 1, 1, 6, 2, 400, 0, '2024-01-14 00:00:00'),"
    " (601, 1, 1, 7, 2, null, 0, '2024-01-14 00:00:00'),"
    " (602, 1, 1, 8, 2, 400, 1, '2024-01-14 00:00:00'),"
    " (603, 2, 1, 9, 2, 401, 0, '2024-01-16 00:00:00');"
    "insert into invc_item (invc_sid, item_pos, item_sid, qty, price, orig_price, tax_amt, tax_amt2, ref_invc_sid,"
    " ref_item_pos) values"
    " (500, 1, 700, 2, 10, 12, 1.5, null, null, null),"
    " (500, 2, 700, 1, 5, null, null, 0.25, null, null),"
    " (500, 3, 700, -1, 8, 8, 0.8, 0, 400, 2),"
    " (500, 4, 700, -1, 8, 8, 0, 0, null, null),"
    " (504, 1, 700, -2, 3, 3, 0, 0, 401, 1),"
    " (503, 1, 700, -1, 8, 8, 0, 0, 400, 3),"
    " (600, 1, 700, -1, 10, 10, 0, 0, null, null),"
    " (600, 2, 700, 1, 0, 0, 0, 0, null, null),"
    " (603, 1, 700, -3, 4, 4, 0, 0, null, null);";

TEST_F(QueriesTest, OrdersSumPositiveLinesOnly) {
  Db.Exec(kSales);
  auto ds = OpenQueryOnVelmoraOrders(Conn.get(), 0, 0);
  EXPECT_EQ(Rows(*ds, {"invc_sid", "web_store", "currency_abbr", "subtotal_amt", "tax_amt", "line_disc_amt"}),
            (TRows{{"500", "1", "USD", "25", "1.75", "4"},
                   {"501", "0", "EUR", "-", "-", "-"},
                   {"504", "1", "USD", "0", "0", "0"}}));
  // Receipt 500 is stamped exactly at the given time and is excluded, leaving 504.
  ds = OpenQueryOnVelmoraOrders(Conn.get(), 1, EncodeDateTime(2024, 1, 10, 0, 0, 0, 0));
  EXPECT_EQ(Rows(*ds, {"invc_sid"}), (TRows{{"504"}}));
  ds = OpenQueryOnVelmoraOrders(Conn.get(), 0, kWatermark);
  EXPECT_EQ(Rows(*ds, {"invc_sid"}), TRows{});
}

TEST_F(QueriesTest, OrderItemsArePositiveLinesOfTheListedReceipts) {
  Db.Exec(kSales);
  // The list order does not matter. Only the positive lines of 500 come back. The description and
  // style come from item 700's row in the receipt's own subsidiary 1, not from subsidiary 2's.
  auto ds = OpenQueryOnVelmoraOrderItems(Conn.get(), "504,500,501");
  EXPECT_EQ(Rows(*ds, {"invc_sid", "item_pos", "item_sid", "qty", "description1", "style_sid", "currency_abbr"}),
            (TRows{{"500", "1", "700", "2", "Shirt", "70", "USD"}, {"500", "2", "700", "1", "Shirt", "70", "USD"}}));
  ds = OpenQueryOnVelmoraOrderItems(Conn.get(), "501");
  EXPECT_TRUE(ds->Eof());
}

TEST_F(QueriesTest, BothRefundPatterns) {
  Db.Exec(kSales);
  // Return receipts with a reference to the original, archived ones left out.
  auto ds = OpenQueryOnVelmoraReturnInvoices(Conn.get(), 0, 0);
  // Return receipts 601 (no reference) and 602 (archived) are left out.
  EXPECT_EQ(Rows(*ds, {"invc_sid", "sbs_no", "ref_invc_sid"}), (TRows{{"600", "1", "400"}, {"603", "2", "401"}}));
  ds = OpenQueryOnVelmoraReturnInvoices(Conn.get(), 2, 0);
  EXPECT_EQ(Rows(*ds, {"invc_sid"}), (TRows{{"603"}}));
  // Receipt 600 is stamped exactly at the given time and is excluded.
  ds = OpenQueryOnVelmoraReturnInvoices(Conn.get(), 0, EncodeDateTime(2024, 1, 14, 0, 0, 0, 0));
  EXPECT_EQ(Rows(*ds, {"invc_sid"}), (TRows{{"603"}}));
  // Every line of the listed return receipts, the original from the header.
  ds = OpenQueryOnVelmoraReturnItems(Conn.get(), "603,600");
  EXPECT_EQ(Rows(*ds, {"invc_sid", "item_pos", "qty", "ref_invc_sid", "ref_item_pos", "currency_abbr"}),
            (TRows{{"600", "1", "-1", "400", "-", "USD"},
                   {"600", "2", "1", "400", "-", "USD"},
                   {"603", "1", "-3", "401", "-", "EUR"}}));
  // Returned lines rung up on sales receipts: negative, with a line reference, receipt not archived.
  ds = OpenQueryOnVelmoraNegativeRefundLines(Conn.get(), 0, 0);
  EXPECT_EQ(Rows(*ds, {"invc_sid", "item_pos", "qty", "ref_invc_sid", "ref_item_pos", "modified_date"}),
            (TRows{{"500", "3", "-1", "400", "2", "2024-01-10 00:00:00"},
                   {"504", "1", "-2", "401", "1", "2024-01-15 10:30:45"}}));
  ds = OpenQueryOnVelmoraNegativeRefundLines(Conn.get(), 1, kWatermark);
  EXPECT_TRUE(ds->Eof());
  ds = OpenQueryOnVelmoraNegativeRefundLines(Conn.get(), 2, 0);
  EXPECT_TRUE(ds->Eof());
}

// Rows looked up again by id through the extraction statements themselves: text and number keys,
// two-part ids, a negative id, and the styles' aggregate rewritten inside the wrapper.
TEST_F(QueriesTest, RowsById) {
  Db.Exec(std::string(kSales) +
          "insert into employee (sbs_no, empl_id, empl_name, active, modified_date) values"
          " (1, 10, 'ten', 1, '2024-01-01 00:00:00'), (2, 10, 'other ten', 1, '2024-01-02 00:00:00'),"
          " (1, -4, 'minus four', 1, '2024-01-03 00:00:00');"
          "insert into invn_style values (10, 'ST10'), (11, 'ST11');"
          "insert into invn_sbs (item_sid, sbs_no, style_sid, description1, active, modified_date) values"
          " (100, 1, 10, 'Old', 1, '2024-01-01 00:00:00'), (101, 1, 10, 'New', 0, '2024-02-01 00:00:00'),"
          " (110, 1, 11, 'Eleven', 0, '2024-01-15 10:30:45');");
  const std::vector<TRowKeyColumn> employee = {{"sbs_no", false}, {"empl_id", false}};
  // Each id joins its parts with '-', so "1--4" splits at the first '-' into 1 and -4. "1-99"
  // matches no row and simply adds nothing. Employee (1, 10) shares empl_id 10 but was not asked
  // for, so only (2, 10) is returned.
  auto ds = OpenQueryOnVelmoraRowsById(Conn.get(), VelmoraEmployeesSQL(0, 0), employee, {"2-10", "1--4", "1-99"});
  EXPECT_EQ(Rows(*ds, {"sbs_no", "empl_id", "empl_name"}),
            (TRows{{"2", "10", "other ten"}, {"1", "-4", "minus four"}}));
  ds = OpenQueryOnVelmoraRowsById(Conn.get(), VelmoraStylesSQL(1, 0), {{"style_sid", true}}, {"10"});
  // The style is looked up again through its grouped statement, and its text and availability
  // still come from every item of the style: "New" from item 101, and 1 from the active item 100.
  EXPECT_EQ(Rows(*ds, {"style_sid", "title", "active_any"}), (TRows{{"10", "New", "1"}}));
  ds = OpenQueryOnVelmoraRowsById(Conn.get(), VelmoraOrderItemsSQL("500,504"),
                                  {{"invc_sid", true}, {"item_pos", false}}, {"500-2"});
  // The two-part id "500-2" picks a single line out of everything the order-items statement
  // returns for receipts 500 and 504.
  EXPECT_EQ(Rows(*ds, {"invc_sid", "item_pos", "qty"}), (TRows{{"500", "2", "1"}}));
}

}  // namespace
