// The exact text of every statement, with and without the subsidiary and since filters.

#include <gtest/gtest.h>

#include <functional>

#include "rpro/uVelmoraRPro9ConnectorSQLs.h"

namespace {

// One statement builder together with its expected text cut into pieces, so that
// EveryFilterCombination can build the expected string for any mix of filters by concatenation.
struct TFilteredStatement {
  const char* Name;
  // Adapts each builder to (subsidiary, since). The items builder is called with season 5 and
  // price level 2 fixed, which appear in its expected join.
  std::function<std::string(int, TDateTime)> Build;
  std::string Head;       // up to the filters
  std::string SbsPart;    // for subsidiary 7
  std::string SincePart;  // for 2024-01-15 10:30:45.900
  std::string Tail;
  // A statement that filters a subquery by subsidiary too: Head, then this part (for subsidiary
  // 7), then Middle, then the usual filters.
  std::string EarlySbsPart = "";
  // Empty for every entry except the styles one. There it holds the end of the active_any subquery
  // and the main from and where clauses, which lie between the two subsidiary filters.
  std::string Middle = "";
};

// Built once as a function-local static. Adjacent literals are joined, so a word split across two
// of them, such as cust_sid, reads whole; the expected text keeps the runs of spaces the builders
// produce.
const std::vector<TFilteredStatement>& FilteredStatements() {
  // Employee and customer statements each take one address per customer by row_number, preferring
  // default_addr with nulls last and then the lowest addr_no. Orders and refund lines select
  // invc_type 0, and returns select type 2 with a reference. Order subtotal, tax and line discount
  // sum only lines with positive quantity, while refund lines are those with negative quantity and
  // a reference.
  static const std::vector<TFilteredStatement> cases = {
    {"VelmoraStoresSQL", [](int s, TDateTime d) { return VelmoraStoresSQL(s, d); },
      "select sbs_no, store_no, store_code, store_name,        address1, address2, address3, address4, "
      "address5,        zip, phone1, web_store, active, modified_date"
      "   from store"
      "  where ( archived is null or archived = 0 )"
      "    and active = 1 ",
     "and sbs_no = 7 ",
     "and modified_date > to_timestamp_tz( '2024-01-15 10:30:45 +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) ",
      "order by modified_date"},
    {"VelmoraEmployeesSQL", [](int s, TDateTime d) { return VelmoraEmployeesSQL(s, d); },
      "select e.empl_id, e.sbs_no, e.empl_name, e.rpro_full_name,        e.hire_date, e.modified_date, "
      "to_char(e.cust_sid) as cust_sid,        c.email_addr cust_email,        a.phone1     cust_phone"
      "   from employee e"
      "   left join customer c on c.cust_sid = e.cust_sid"
      "   left join ( select cust_sid, phone1,                      row_number() over ( partition by cu"
      "st_sid                        order by default_addr desc nulls last, addr_no ) rn"
      "                 from cust_address"
      "                where ( archived is null or archived = 0 )"
      " ) a     on a.cust_sid = e.cust_sid and a.rn = 1"
      "  where e.active = 1"
      "    and ( e.archived is null or e.archived = 0 ) ",
     "and e.sbs_no = 7 ",
     "and e.modified_date > to_timestamp_tz( '2024-01-15 10:30:45 +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) ",
      "order by e.modified_date"},
    {"VelmoraCustomersSQL", [](int s, TDateTime d) { return VelmoraCustomersSQL(s, d); },
      "select to_char(c.cust_sid) as cust_sid, c.sbs_no, c.first_name, c.last_name,        c.email_addr"
      ", c.allow_email, c.allow_phone, c.active,        c.created_date, c.modified_date,        a.addr_"
      "name, a.address1, a.address2, a.address3,        a.address4, a.address5, a.zip, a.phone1, a.coun"
      "try_id"
      "   from customer c"
      "   left join ( select cust_sid, addr_name, address1, address2,                      address3, ad"
      "dress4, address5, zip, phone1,                      country_id,                      row_number("
      ") over ( partition by cust_sid                        order by default_addr desc nulls last, add"
      "r_no ) rn"
      "                 from cust_address"
      "                where ( archived is null or archived = 0 )"
      " ) a     on a.cust_sid = c.cust_sid and a.rn = 1"
      "  where ( c.archived is null or c.archived = 0 ) ",
     "and c.sbs_no = 7 ",
     "and c.modified_date > to_timestamp_tz( '2024-01-15 10:30:45 +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) ",
      "order by c.modified_date"},
    {"VelmoraStylesSQL", [](int s, TDateTime d) { return VelmoraStylesSQL(s, d); },
      "select to_char(s.style_sid) as style_sid, s.style_code,"
      "        max(i.description1) keep ( dense_rank first order by i.modified_date desc ) title,"
      "        max(i.vend_code)    keep ( dense_rank first order by i.modified_date desc ) vendor,"
      "        max(i.dcs_code)     keep ( dense_rank first order by i.modified_date desc ) dcs,"
      "        ( select max(a.active) from invn_sbs a"
      "           where a.style_sid = s.style_sid"
      "             and ( a.archived is null or a.archived = 0 )",
     " and i.sbs_no = 7",
     " and i.modified_date > to_timestamp_tz( '2024-01-15 10:30:45 +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' )",
      " group by s.style_sid, s.style_code "
      " order by max(i.modified_date)",
     " and a.sbs_no = 7",
      " ) active_any,"
      "        max(i.modified_date) modified_date"
      "   from invn_style s"
      "   join invn_sbs   i on i.style_sid = s.style_sid"
      "  where s.style_sid > 0"
      "    and ( i.archived is null or i.archived = 0 ) "},
    {"VelmoraOrdersSQL", [](int s, TDateTime d) { return VelmoraOrdersSQL(s, d); },
      "select to_char(i.invc_sid) as invc_sid, i.sbs_no, i.store_no, i.invc_no,        to_char(i.cust_s"
      "id) as cust_sid, i.cashier_id,        i.clerk_id, i.clerk_id2, i.clerk_id3, i.clerk_id4, i.clerk"
      "_id5,        i.disc_amt, i.trans_disc_amt,        i.created_date, i.modified_date,        s.web_"
      "store, c.currency_abbr,"
      "        ( select sum( case when ii.qty > 0 then ii.price * ii.qty else 0 end )            from i"
      "nvc_item ii where ii.invc_sid = i.invc_sid ) subtotal_amt,"
      "        ( select sum( case when ii.qty > 0 then nvl( ii.tax_amt, 0 ) + nvl( ii.tax_amt2, 0 ) els"
      "e 0 end )            from invc_item ii where ii.invc_sid = i.invc_sid ) tax_amt,"
      "        ( select sum( case when ii.qty > 0 then ( nvl( ii.orig_price, ii.price ) - ii.price ) * "
      "ii.qty else 0 end )            from invc_item ii where ii.invc_sid = i.invc_sid ) line_disc_amt"
      "   from invoice i"
      "   join store s on s.sbs_no = i.sbs_no and s.store_no = i.store_no"
      "   left join subsidiary sub on sub.sbs_no = i.sbs_no"
      "   left join currency c on c.currency_id = sub.currency_id"
      "  where i.invc_type = 0"
      "    and ( i.archived is null or i.archived = 0 ) ",
     "and i.sbs_no = 7 ",
     "and i.modified_date > to_timestamp_tz( '2024-01-15 10:30:45 +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) ",
      "order by i.modified_date"},
    {"VelmoraReturnInvoicesSQL", [](int s, TDateTime d) { return VelmoraReturnInvoicesSQL(s, d); },
      "select to_char(i.invc_sid) as invc_sid, i.sbs_no, to_char(i.ref_invc_sid) as ref_invc_sid, i.cre"
      "ated_date, i.modified_date"
      "   from invoice i"
      "  where i.invc_type = 2"
      "    and i.ref_invc_sid is not null"
      "    and ( i.archived is null or i.archived = 0 ) ",
     "and i.sbs_no = 7 ",
     "and i.modified_date > to_timestamp_tz( '2024-01-15 10:30:45 +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) ",
      "order by i.modified_date"},
    {"VelmoraNegativeRefundLinesSQL", [](int s, TDateTime d) { return VelmoraNegativeRefundLinesSQL(s, d); },
      "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, ii.qty, ii.price,        to_char(ii.ref_in"
      "vc_sid) as ref_invc_sid, ii.ref_item_pos,        i.created_date, i.modified_date,        c.curre"
      "ncy_abbr"
      "   from invc_item ii"
      "   join invoice   i   on i.invc_sid = ii.invc_sid"
      "   left join subsidiary sub on sub.sbs_no = i.sbs_no"
      "   left join currency c on c.currency_id = sub.currency_id"
      "  where i.invc_type = 0"
      "    and ii.qty < 0"
      "    and ii.ref_invc_sid is not null"
      "    and ( i.archived is null or i.archived = 0 ) ",
     "and i.sbs_no = 7 ",
     "and i.modified_date > to_timestamp_tz( '2024-01-15 10:30:45 +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) ",
      "order by i.modified_date, ii.item_pos"
},
    {"VelmoraItemsSQL", [](int s, TDateTime d) { return VelmoraItemsSQL(s, 5, 2, d); },
      "select to_char(i.item_sid) as item_sid, to_char(i.style_sid) as style_sid, i.alu, i.local_upc,  "
      "      i.description1, i.description2,        i.attr, i.siz, i.vend_code,        i.active, i.modi"
      "fied_date, i.created_date,        p.price, c.currency_abbr"
      "   from invn_sbs i"
      "   left join invn_sbs_price p     on p.item_sid = i.item_sid"
      "    and p.sbs_no   = i.sbs_no"
      "    and p.season_id = 5"
      "   and p.price_lvl = 2"
      "  left join currency c on c.currency_id = i.currency_id "
      " where ( i.archived is null or i.archived = 0 ) ",
     "and i.sbs_no = 7 ",
     "and i.modified_date > to_timestamp_tz( '2024-01-15 10:30:45 +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) ",
      "order by i.modified_date"},
  };
  return cases;
}

// Five combinations per statement: no filters (with subsidiary 0 and with -1), subsidiary 7 only,
// the since time only, and both. Each filter part is added only when its value is positive.
TEST(StatementText, EveryFilterCombination) {
  // The 900 milliseconds show that the fraction of the second is left out of the since filter
  // text.
  const TDateTime since = EncodeDateTime(2024, 1, 15, 10, 30, 45, 900);
  struct TFilters {
    int Sbs;
    TDateTime Since;
  };
  // 0 and negative numbers add no subsidiary filter; 0 adds no date filter.
  const TFilters combos[] = {{0, 0}, {-1, 0}, {7, 0}, {0, since}, {7, since}};
  for (const TFilteredStatement& c : FilteredStatements()) {
    for (const TFilters& f : combos) {
      // For stores with subsidiary 7 and no since value, this gives Head + "" + "" + "and sbs_no =
      // 7 " + "" + "order by modified_date".
      std::string expected = c.Head + (f.Sbs > 0 ? c.EarlySbsPart : "") + c.Middle + (f.Sbs > 0 ? c.SbsPart : "") +
                             (f.Since > 0 ? c.SincePart : "") + c.Tail;
      EXPECT_EQ(c.Build(f.Sbs, f.Since), expected) << c.Name << " sbs=" << f.Sbs << " since=" << f.Since;
    }
  }
}

// SinceText writes the date and time with zero padding and truncates the milliseconds rather than
// rounding them, so 45.999 seconds still prints as :45.
TEST(StatementText, SinceDropsTheFractionOfTheSecond) {
  struct {
    TDateTime Value;
    const char* Text;
  } cases[] = {
      {EncodeDateTime(2024, 1, 15, 10, 30, 45, 900), "2024-01-15 10:30:45"},
      {EncodeDateTime(2024, 1, 15, 10, 30, 45, 999), "2024-01-15 10:30:45"},
      {EncodeDateTime(2024, 12, 31, 23, 59, 59, 0), "2024-12-31 23:59:59"},
      {EncodeDateTime(1999, 2, 3, 4, 5, 6, 1), "1999-02-03 04:05:06"},
  };
  for (const auto& c : cases) EXPECT_EQ(SinceText(c.Value), c.Text);
}

// The id list is placed verbatim between the parentheses of the in clause in both statements. A
// negative id and the largest signed 64-bit value are accepted.
TEST(StatementText, InvoiceIdLists) {
  const std::string orderItemsHead =
      "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, to_char(ii.item_sid) as item_sid, ii.qty, "
      "ii.price,        ii.orig_price, ii.tax_amt, ii.tax_amt2,        isb.description1, isb.vend_code,"
      " isb.alu, to_char(isb.style_sid) as style_sid,        c.currency_abbr"
      "   from invc_item ii"
      "   join invoice   i   on i.invc_sid = ii.invc_sid"
      "   left join invn_sbs isb     on isb.item_sid = ii.item_sid and isb.sbs_no = i.sbs_no"
      "   left join subsidiary sub on sub.sbs_no = i.sbs_no"
      "   left join currency c on c.currency_id = sub.currency_id"
      "  where ii.qty > 0"
      "    and ii.invc_sid in ( ";
  const std::string returnItemsHead =
      "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, ii.qty, ii.price,        to_char(i.ref_inv"
      "c_sid) as ref_invc_sid, ii.ref_item_pos,        c.currency_abbr"
      "   from invc_item ii"
      "   join invoice   i   on i.invc_sid = ii.invc_sid"
      "   left join subsidiary sub on sub.sbs_no = i.sbs_no"
      "   left join currency c on c.currency_id = sub.currency_id"
      "  where ii.invc_sid in ( ";
  const std::string tail = " )  order by ii.invc_sid, ii.item_pos";
  for (const char* ids : {"1001", "1001,1002,-5", "9223372036854775807"}) {
    EXPECT_EQ(VelmoraOrderItemsSQL(ids), orderItemsHead + ids + tail);
    EXPECT_EQ(VelmoraReturnItemsSQL(ids), returnItemsHead + ids + tail);
  }
  // One id gives "    and ii.invc_sid in ( <id> ) ".
  EXPECT_NE(VelmoraOrderItemsSQL("42").find("    and ii.invc_sid in ( 42 ) "), std::string::npos);
}

// Each refused list raises EInvalidInvoiceId, whose message names the offending element in quotes,
// or says empty for an empty list. The cases show that elements are split on commas without
// trimming. Empty elements, a leading space, hex or plus-signed numbers, values beyond 64 bits and
// extra SQL are all refused.
TEST(StatementText, BadInvoiceIdsAreRefusedByName) {
  struct {
    const char* List;
    const char* Named;
  } cases[] = {
      {"", "empty"},
      {"12,1 or 1=1", "\"1 or 1=1\""},
      {"12,,13", "\"\""},
      {"12, 13", "\" 13\""},
      {"0x10", "\"0x10\""},
      {"12,", "\"\""},
      {"99999999999999999999", "\"99999999999999999999\""},
      {"+5", "\"+5\""},
  };
  for (const auto& c : cases) {
    // Both builders must refuse every list in the same way.
    for (auto build : {&VelmoraOrderItemsSQL, &VelmoraReturnItemsSQL}) {
      try {
        build(c.List);
        ADD_FAILURE() << "accepted \"" << c.List << "\"";
      } catch (const EInvalidInvoiceId& e) {
        EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
      }
    }
  }
}

// A row id holds one value per key column, joined by '-'. A key marked true is written quoted as
// text, and one marked false as a bare number. A '-' right after a separator starts a negative
// value, so "9223372036854775807--2" splits into that value and -2, and "-9-1" into -9 and 1.
TEST(StatementText, RowsByIdWrapTheStatementAndTakeOnlyWholeNumbers) {
  const std::vector<TRowKeyColumn> two = {{"invc_sid", true}, {"item_pos", false}};
  // The source statement is wrapped as subquery q, and each id becomes one parenthesised
  // and-group, with the groups joined by or.
  EXPECT_EQ(VelmoraRowsByIdSQL("select 1 x", two, {"12-3", "-9-1", "9223372036854775807--2"}),
            "select * from ( select 1 x ) q where ( q.invc_sid = '12' and q.item_pos = 3 ) or "
            "( q.invc_sid = '-9' and q.item_pos = 1 ) or ( q.invc_sid = '9223372036854775807' and q.item_pos = -2 )");
  EXPECT_EQ(VelmoraRowsByIdSQL("s", {{"empl_id", false}}, {"7"}), "select * from ( s ) q where ( q.empl_id = 7 )");
  // Refused ids include a part count that does not match the key count ("12" for two keys, "12-3"
  // for one), empty parts ("12-", "-", "1---5"), non-decimal forms and numbers out of range. The
  // message quotes the whole id.
  struct {
    const char* Id;
    size_t Keys;
  } bad[] = {
      {"", 1},       {"1' or '1'='1", 1}, {"12", 2},   {"12-3", 1}, {"12-", 2}, {"-", 1},  {"--5", 1},
      {"1---5", 2},  {"+5", 1},           {"0x10", 1}, {"1 ", 1},   {"1e3", 1}, {"99999999999999999999", 1},
  };
  // Indexed by a case's Keys value: no keys, one text key, or the two-column invoice-line key.
  const std::vector<TRowKeyColumn> keys[] = {{}, {{"cust_sid", true}}, two};  // by number of keys
  for (const auto& c : bad) {
    try {
      VelmoraRowsByIdSQL("s", keys[c.Keys], {c.Id});
      ADD_FAILURE() << "accepted \"" << c.Id << "\"";
    } catch (const EInvalidInvoiceId& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + std::string(c.Id) + "\""), std::string::npos) << e.what();
    }
  }
  // An empty id list is refused as well.
  EXPECT_THROW(VelmoraRowsByIdSQL("s", two, {}), EInvalidInvoiceId);
}

// A positive subsidiary selects that row by number. The vendor filter is pasted after active=1, so
// an empty filter leaves a double space there.
TEST(StatementText, Lookups) {
  EXPECT_EQ(SubsidiaryDefaultsSQL(3),
            "select s.active_price_lvl, s.active_season_id, c.currency_abbr   from subsidiary s   left join currency c "
            "on c.currency_id = s.currency_id  where s.sbs_no = 3");
  // Zero and negative subsidiaries both give rownum = 1, the first row. The session tests expect
  // subsidiary 0 to read the first subsidiary row.
  for (int sbs : {0, -2})
    EXPECT_EQ(SubsidiaryDefaultsSQL(sbs),
              "select s.active_price_lvl, s.active_season_id, c.currency_abbr   from subsidiary s   left join "
              "currency c on c.currency_id = s.currency_id  where rownum = 1");
  EXPECT_STREQ(RProVersionSQL,
               "select v.component_type, v.version from version v where v.component_id in ( 0, 1 ) order by "
               "v.component_id");
  EXPECT_STREQ(SbsAndStoreNoSQL, "select sbs_no as sbsno, store_no as storeno from controller where is_local=1");
  // The probe looks for a LOCAL_UPC column of the INVN_SBS table owned by CMS in the Oracle
  // catalogue views.
  EXPECT_STREQ(LocalUPCProbeSQL,
               "select col.column_name from sys.all_tab_columns col inner join sys.all_tables t on "
               "col.owner=t.owner and col.table_name=t.table_name where col.owner = 'CMS' and col.table_name = "
               "'INVN_SBS' and col.column_name = 'LOCAL_UPC' order by col.column_name");
  EXPECT_EQ(StoresLookupSQL(),
            "select st.sbs_no as sbs_no, st.store_no as store_no, st.store_code as store_code, st.store_name as "
            "store_name, sbs.sbs_name as sbs_name from store st join subsidiary sbs on sbs.sbs_no=st.sbs_no where "
            "st.active=1 order by st.sbs_no asc, st.store_no asc");
  EXPECT_EQ(VendorsLookupSQL(""),
            "select distinct * from vendor where active=1  and ( ( archived is null ) or ( archived=0 ) ) order by "
            "vend_code");
  EXPECT_EQ(VendorsLookupSQL("and vend_code like 'A%'"),
            "select distinct * from vendor where active=1 and vend_code like 'A%' and ( ( archived is null ) or ( "
            "archived=0 ) ) order by vend_code");
}

}  // namespace
