/*
 * Builds the SQL that extracts stores, employees, customers, styles, items, sales and returns, and
 * opens it through one shared connection. GetSession connects that connection on first use and
 * counts its users; ReleaseSession frees it when the count reaches zero, both under gSessionLock.
 * Builders add subsidiary and change-time filters only for positive values, and check id lists
 * before splicing them in. Extraction and list queries open through OpenOnWorker, which runs the
 * open on another thread while the caller runs an optional wait hook every 10 ms, then rethrows
 * any error from the open.
 */
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "config/uConnectorConfig.h"
#include "config/uSecretSources.h"
#include "logging/uKvLogging.h"
#include "platform/StringList.h"
#include "rpro/uKvOraUtils.h"

// ---------------------------------------------------------------- statements

namespace {


// Empty when ASbsNo is 0 or less, which means every subsidiary. The call (" ", "i.sbs_no", 3, "")
// gives " and i.sbs_no = 3". ALead supplies the blank when the preceding text does not end in one.
std::string SbsCondition(const char* ALead, const char* AColumn, int ASbsNo, const char* ATail) {
  if (ASbsNo <= 0) return {};
  return std::string(ALead) + "and " + AColumn + " = " + std::to_string(ASbsNo) + ATail;
}

// The since value is handed to the database as a UTC time stamp.
std::string SinceCondition(const char* ALead, const char* AColumn, TDateTime ASince, const char* ATail) {
  // No condition when ASince is 0 or less. The time goes in with a +00:00 offset and the one
  // format string that ToTimestampTz in the embedded backend accepts, so the same text runs there.
  if (ASince <= 0) return {};
  return std::string(ALead) + "and " + AColumn + " > to_timestamp_tz( '" + SinceText(ASince) +
         " +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' )" + ATail;
}

// The usual filters: subsidiary and modification date, each followed by a blank.
std::string Filters(const char* ASbsColumn, const char* ADateColumn, int ASbsNo, TDateTime ASince) {
  // With ASbsNo 3 and a positive ASince this gives two and-conditions, each ending in a blank. It
  // follows a where clause that ends in a blank, and "order by" can follow it directly.
  return SbsCondition("", ASbsColumn, ASbsNo, " ") + SinceCondition("", ADateColumn, ASince, " ");
}

// The currency of an invoice's subsidiary.
const char* const kInvoiceCurrencyJoins =
    "   left join subsidiary sub on sub.sbs_no = i.sbs_no"
    "   left join currency c on c.currency_id = sub.currency_id";

}  // namespace

std::string SinceText(TDateTime ASince) {
  // Re-encoding with 0 milliseconds drops any fraction of a second, so the text always holds whole
  // seconds.
  TDateParts p = DecodeDateTime(ASince);
  return FormatDateTime("yyyy-mm-dd hh:nn:ss",
                        EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, 0));
}

std::string CheckedInvoiceIdList(const std::string& AInvcIds) {
  // Each comma-separated piece must read as a 64-bit integer and contain no '+' or blank, so the
  // list can go verbatim inside "in ( … )". "101,102" passes, while "101, 102" fails on " 102".
  // The list is returned unchanged.
  if (AInvcIds.empty()) throw EInvalidInvoiceId("The invoice id list is empty");
  size_t start = 0;
  for (;;) {
    size_t comma = AInvcIds.find(',', start);
    std::string id = AInvcIds.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int64_t value;
    if (!TryStrToInt64(id, value) || id.find_first_of("+ ") != std::string::npos)
      throw EInvalidInvoiceId("Invalid invoice id \"" + id + "\" in the invoice id list");
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return AInvcIds;
}

std::string VelmoraStoresSQL(int ASbsNo, TDateTime ASince) {
  return std::string(
             "select sbs_no, store_no, store_code, store_name,        address1, address2, address3, address4, "
             "address5,        zip, phone1, web_store, active, modified_date"
             "   from store"
             "  where ( archived is null or archived = 0 )"
             "    and active = 1 ") +
         Filters("sbs_no", "modified_date", ASbsNo, ASince) +
         "order by modified_date";
}

// The phone comes from one address per customer. row_number orders each customer's non-archived
// addresses with the default first (default_addr desc, nulls last), then by addr_no, and only rn =
// 1 is joined. Ids pass through to_char, which the embedded backend turns into decimal text.
std::string VelmoraEmployeesSQL(int ASbsNo, TDateTime ASince) {
  return std::string(
             "select e.empl_id, e.sbs_no, e.empl_name, e.rpro_full_name,        e.hire_date, e.modified_date, "
             "to_char(e.cust_sid) as cust_sid,        c.email_addr cust_email,        a.phone1     cust_phone"
             "   from employee e"
             "   left join customer c on c.cust_sid = e.cust_sid"
             "   left join ( select cust_sid, phone1,                      row_number() over ( partition by "
             "cust_sid                        order by default_addr desc nulls last, addr_no ) rn"
             "                 from cust_address"
             "                where ( archived is null or archived = 0 )"
             " ) a     on a.cust_sid = e.cust_sid and a.rn = 1"
             "  where e.active = 1"
             "    and ( e.archived is null or e.archived = 0 ) ") +
         Filters("e.sbs_no", "e.modified_date", ASbsNo, ASince) +
         "order by e.modified_date";
}

// Unlike employees and stores, customers are not filtered on active, so inactive ones come too.
// The address is picked as in VelmoraEmployeesSQL, so a customer without one has null address
// fields.
std::string VelmoraCustomersSQL(int ASbsNo, TDateTime ASince) {
  return std::string(
             "select to_char(c.cust_sid) as cust_sid, c.sbs_no, c.first_name, c.last_name,        c.email_addr, "
             "c.allow_email, c.allow_phone, c.active,        c.created_date, c.modified_date,        a.addr_name, "
             "a.address1, a.address2, a.address3,        a.address4, a.address5, a.zip, a.phone1, a.country_id"
             "   from customer c"
             "   left join ( select cust_sid, addr_name, address1, address2,                      address3, "
             "address4, address5, zip, phone1,                      country_id,                      row_number() "
             "over ( partition by cust_sid                        order by default_addr desc nulls last, addr_no ) rn"
             "                 from cust_address"
             "                where ( archived is null or archived = 0 )"
             " ) a     on a.cust_sid = c.cust_sid and a.rn = 1"
             "  where ( c.archived is null or c.archived = 0 ) ") +
         Filters("c.sbs_no", "c.modified_date", ASbsNo, ASince) +
         "order by c.modified_date";
}

// One row per style with at least one matching non-archived item. Title, vendor and dcs come from
// the item modified last, through keep clauses that the embedded backend rewrites into
// velmora_keep with flags 12. The style's modified_date is that of its newest matching item.
std::string VelmoraStylesSQL(int ASbsNo, TDateTime ASince) {
  // Availability looks at every item of the style, not only those modified since: one edited
  // inactive item must not hide the active ones.
  return std::string(
             "select to_char(s.style_sid) as style_sid, s.style_code,"
             "        max(i.description1) keep ( dense_rank first order by i.modified_date desc ) title,"
             "        max(i.vend_code)    keep ( dense_rank first order by i.modified_date desc ) vendor,"
             "        max(i.dcs_code)     keep ( dense_rank first order by i.modified_date desc ) dcs,"
             "        ( select max(a.active) from invn_sbs a"
             "           where a.style_sid = s.style_sid"
             "             and ( a.archived is null or a.archived = 0 )") +
         SbsCondition(" ", "a.sbs_no", ASbsNo, "") +
         " ) active_any,"
         "        max(i.modified_date) modified_date"
         "   from invn_style s"
         "   join invn_sbs   i on i.style_sid = s.style_sid"
         "  where s.style_sid > 0"
         "    and ( i.archived is null or i.archived = 0 ) " +
         SbsCondition(" ", "i.sbs_no", ASbsNo, "") + SinceCondition(" ", "i.modified_date", ASince, "") +
         " group by s.style_sid, s.style_code "
         " order by max(i.modified_date)";
}

// Prices are joined only for the given season and price level on the item's own subsidiary. It is
// a left join, so an item without such a price still comes back, with a null price.
std::string VelmoraItemsSQL(int ASbsNo, int ASeasonId, int APriceLvl, TDateTime ASince) {
  return std::string(
             "select to_char(i.item_sid) as item_sid, to_char(i.style_sid) as style_sid, i.alu, i.local_upc,        "
             "i.description1, i.description2,        i.attr, i.siz, i.vend_code,        i.active, i.modified_date, "
             "i.created_date,        p.price, c.currency_abbr"
             "   from invn_sbs i"
             "   left join invn_sbs_price p     on p.item_sid = i.item_sid"
             "    and p.sbs_no   = i.sbs_no"
             "    and p.season_id = ") +
         std::to_string(ASeasonId) + "   and p.price_lvl = " + std::to_string(APriceLvl) +
         "  left join currency c on c.currency_id = i.currency_id "
         " where ( i.archived is null or i.archived = 0 ) " +
         Filters("i.sbs_no", "i.modified_date", ASbsNo, ASince) +
         "order by i.modified_date";
}

// Only sales invoices (type 0) whose store row exists are returned. The sums cover lines with
// positive qty: subtotal is price × qty, tax adds both tax amounts with nulls as 0, and discount
// is (orig_price, else price, minus price) × qty. A line with qty 2, price 8 and orig_price 10
// adds 16 and 4.
std::string VelmoraOrdersSQL(int ASbsNo, TDateTime ASince) {
  return std::string(
             "select to_char(i.invc_sid) as invc_sid, i.sbs_no, i.store_no, i.invc_no,        to_char(i.cust_sid) "
             "as cust_sid, i.cashier_id,        i.clerk_id, i.clerk_id2, i.clerk_id3, i.clerk_id4, i.clerk_id5,        "
             "i.disc_amt, i.trans_disc_amt,        i.created_date, i.modified_date,        s.web_store, "
             "c.currency_abbr,"
             "        ( select sum( case when ii.qty > 0 then ii.price * ii.qty else 0 end )            from "
             "invc_item ii where ii.invc_sid = i.invc_sid ) subtotal_amt,"
             "        ( select sum( case when ii.qty > 0 then nvl( ii.tax_amt, 0 ) + nvl( ii.tax_amt2, 0 ) else 0 "
             "end )            from invc_item ii where ii.invc_sid = i.invc_sid ) tax_amt,"
             "        ( select sum( case when ii.qty > 0 then ( nvl( ii.orig_price, ii.price ) - ii.price ) * ii.qty "
             "else 0 end )            from invc_item ii where ii.invc_sid = i.invc_sid ) line_disc_amt"
             "   from invoice i"
             "   join store s on s.sbs_no = i.sbs_no and s.store_no = i.store_no"
             + std::string(kInvoiceCurrencyJoins) +
             "  where i.invc_type = 0"
             "    and ( i.archived is null or i.archived = 0 ) ") +
         Filters("i.sbs_no", "i.modified_date", ASbsNo, ASince) +
         "order by i.modified_date";
}

std::string VelmoraOrderItemsSQL(const std::string& AInvcIds) {
  // Only lines with positive qty, ordered by invoice and position. Item details come from the
  // invoice's subsidiary and are null when the item row is missing.
  const std::string ids = CheckedInvoiceIdList(AInvcIds);
  return std::string(
             "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, to_char(ii.item_sid) as item_sid, ii.qty, "
             "ii.price,        ii.orig_price, ii.tax_amt, ii.tax_amt2,        isb.description1, isb.vend_code, "
             "isb.alu, to_char(isb.style_sid) as style_sid,        c.currency_abbr"
             "   from invc_item ii"
             "   join invoice   i   on i.invc_sid = ii.invc_sid"
             "   left join invn_sbs isb     on isb.item_sid = ii.item_sid and isb.sbs_no = i.sbs_no"
             + std::string(kInvoiceCurrencyJoins) +
             "  where ii.qty > 0"
             "    and ii.invc_sid in ( ") +
         ids + " ) " + " order by ii.invc_sid, ii.item_pos";
}

std::string VelmoraReturnInvoicesSQL(int ASbsNo, TDateTime ASince) {
  return std::string(
             "select to_char(i.invc_sid) as invc_sid, i.sbs_no, to_char(i.ref_invc_sid) as ref_invc_sid, "
             "i.created_date, i.modified_date"
             "   from invoice i"
             "  where i.invc_type = 2"
             "    and i.ref_invc_sid is not null"
             "    and ( i.archived is null or i.archived = 0 ) ") +
         Filters("i.sbs_no", "i.modified_date", ASbsNo, ASince) +
         "order by i.modified_date";
}

std::string VelmoraReturnItemsSQL(const std::string& AInvcIds) {
  // Unlike VelmoraOrderItemsSQL there is no qty filter, so every line of the given invoices comes
  // back, with its referenced invoice and line position.
  const std::string ids = CheckedInvoiceIdList(AInvcIds);
  return std::string(
             "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, ii.qty, ii.price,        to_char(i.ref_invc_sid) "
             "as ref_invc_sid, ii.ref_item_pos,        c.currency_abbr"
             "   from invc_item ii"
             "   join invoice   i   on i.invc_sid = ii.invc_sid"
             + std::string(kInvoiceCurrencyJoins) +
             "  where ii.invc_sid in ( ") +
         ids + " ) " + " order by ii.invc_sid, ii.item_pos";
}

// Refunds recorded on sales invoices: lines with negative qty that reference another invoice,
// ordered by the invoice's change time, then by position.
std::string VelmoraNegativeRefundLinesSQL(int ASbsNo, TDateTime ASince) {
  return std::string(
             "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, ii.qty, ii.price,        "
             "to_char(ii.ref_invc_sid) as ref_invc_sid, ii.ref_item_pos,        i.created_date, i.modified_date,        "
             "c.currency_abbr"
             "   from invc_item ii"
             "   join invoice   i   on i.invc_sid = ii.invc_sid"
             + std::string(kInvoiceCurrencyJoins) +
             "  where i.invc_type = 0"
             "    and ii.qty < 0"
             "    and ii.ref_invc_sid is not null"
             "    and ( i.archived is null or i.archived = 0 ) ") +
         Filters("i.sbs_no", "i.modified_date", ASbsNo, ASince) +
         "order by i.modified_date, ii.item_pos";
}

// Splits AId into ACount whole numbers joined by '-', and each part may carry its own minus.
// "12-34" gives "12" and "34"; "-5--7" gives "-5" and "-7". An empty id, a trailing '-', a
// non-digit or a wrong count of parts throws.
std::vector<std::string> RowIdParts(const std::string& AId, size_t ACount) {
  std::vector<std::string> parts;
  size_t i = 0;
  bool ok = !AId.empty();
  while (ok && i < AId.size()) {
    const size_t start = i;
    if (AId[i] == '-') ++i;
    while (i < AId.size() && AId[i] >= '0' && AId[i] <= '9') ++i;
    int64_t value;
    ok = TryStrToInt64(std::string_view(AId).substr(start, i - start), value);
    parts.push_back(AId.substr(start, i - start));
    if (ok && i < AId.size()) {
      ok = AId[i] == '-' && i + 1 < AId.size();
      ++i;
    }
  }
  if (!ok || parts.size() != ACount)
    throw EInvalidInvoiceId("Invalid row id \"" + AId + "\": it must be " + std::to_string(ACount) +
                            " whole number(s) joined by \"-\"");
  return parts;
}

// Keeps the rows of subquery q whose key columns match any id. With keys sbs_no (number) and
// store_code (text), ids "1-5" and "2-7" give where ( q.sbs_no = 1 and q.store_code = '5' ) or (
// q.sbs_no = 2 and q.store_code = '7' ). Parts have passed RowIdParts, so only digits go between
// quotes.
std::string VelmoraRowsByIdSQL(const std::string& AStatement, const std::vector<TRowKeyColumn>& AKeys,
                               const std::vector<std::string>& AIds) {
  if (AIds.empty() || AKeys.empty()) throw EInvalidInvoiceId("The row id list is empty");
  std::string where;
  for (const std::string& id : AIds) {
    const std::vector<std::string> parts = RowIdParts(id, AKeys.size());
    std::string condition;
    for (size_t k = 0; k < AKeys.size(); ++k)
      condition += std::string(k ? " and " : "") + "q." + AKeys[k].Name + " = " +
                   (AKeys[k].Text ? "'" + parts[k] + "'" : parts[k]);
    where += (where.empty() ? "( " : " or ( ") + condition + " )";
  }
  return "select * from ( " + AStatement + " ) q where " + where;
}

// With ASbsNo 0 or less, the first subsidiary row is taken through rownum = 1. The embedded
// backend rewrites that into 1 = 1 plus a trailing limit 1.
std::string SubsidiaryDefaultsSQL(int ASbsNo) {
  return std::string(
             "select s.active_price_lvl, s.active_season_id, c.currency_abbr   from subsidiary s   left join "
             "currency c on c.currency_id = s.currency_id ") +
         (ASbsNo > 0 ? " where s.sbs_no = " + std::to_string(ASbsNo) : std::string(" where rownum = 1"));
}

std::string StoresLookupSQL() {
  return "select st.sbs_no as sbs_no, st.store_no as store_no, st.store_code as store_code, st.store_name as "
         "store_name, sbs.sbs_name as sbs_name from store st join subsidiary sbs on sbs.sbs_no=st.sbs_no where "
         "st.active=1 order by st.sbs_no asc, st.store_no asc";
}

std::string VendorsLookupSQL(const std::string& AFilter) {
  // AFilter plus a blank replaces the placeholder as given. The placeholder sits between "active=1
  // " and "and (", so an empty filter leaves the statement as it was, and a non-empty one must
  // begin with its own connective such as and. The search resumes after the inserted text.
  static const std::string placeholder = "[VENDORCHARFILTER]";
  std::string sql =
      "select distinct * from vendor where active=1 [VENDORCHARFILTER]and ( ( archived is null ) or ( archived=0 ) ) "
      "order by vend_code";
  const std::string replacement = AFilter + " ";
  for (size_t pos = sql.find(placeholder); pos != std::string::npos;
       pos = sql.find(placeholder, pos + replacement.size()))
    sql.replace(pos, placeholder.size(), replacement);
  return sql;
}

// GetRProVersion reads only the first row, so component 0 wins when both components exist.
const char* const RProVersionSQL =
    "select v.component_type, v.version from version v where v.component_id in ( 0, 1 ) order by v.component_id";
const char* const SbsAndStoreNoSQL = "select sbs_no as sbsno, store_no as storeno from controller where is_local=1";
// On the embedded backend these dictionary tables come from its attached sys schema, which holds
// owner 'CMS' and upper-case names, so this text matches there too.
const char* const LocalUPCProbeSQL =
    "select col.column_name from sys.all_tab_columns col inner join sys.all_tables t on col.owner=t.owner and "
    "col.table_name=t.table_name where col.owner = 'CMS' and col.table_name = 'INVN_SBS' and col.column_name = "
    "'LOCAL_UPC' order by col.column_name";

// ---------------------------------------------------------------- session

namespace {

std::mutex gSessionLock;
// gSessionRefCount is the number of successful GetSession calls not yet released.
std::unique_ptr<TVelmoraConnection> gSessionConnection;  // guarded by gSessionLock
int gSessionRefCount = 0;                                // guarded by gSessionLock

bool Contains(const std::string& AText, const char* APart) { return AText.find(APart) != std::string::npos; }

}  // namespace

// Only the read is locked. The result is null before the first GetSession and after the count
// reaches zero.
TVelmoraConnection* SessionConnection() {
  std::lock_guard<std::mutex> lock(gSessionLock);
  return gSessionConnection.get();
}

int SessionRefCount() {
  std::lock_guard<std::mutex> lock(gSessionLock);
  return gSessionRefCount;
}

std::string SessionConnectionString() {
  // The password may come from a credential or a file; the file's own value stays in DBPassword.
  if (SameText(DBProvider, "SQLite")) {
    Log(1, "Using the embedded database file \"" + DBFile + "\"", ltInfo, "GetSession");
    // A ';' separates connection-string entries, so a path that contains one is quoted.
    const bool quote = DBFile.find(';') != std::string::npos;
    return "Provider=SQLite;Data Source=" + (quote ? "\"" + DBFile + "\"" : DBFile);
  }
  if (SameText(DBProvider, "ODBC")) {
    Log(1, "Using the ODBC data source \"" + DBHostName + "\"", ltInfo, "GetSession");
    return "Provider=ODBC;DSN=" + QuoteConnectionValue(DBHostName) + ";UID=" + QuoteConnectionValue(DBUser) +
           ";PWD=" + QuoteConnectionValue(EffectiveDBPassword()) + ";";
  }
  // With DBHostName set, the string is built from the configured values, and no TNS file is
  // consulted.
  if (!DBHostName.empty()) {
    std::string cs =
        ConstructOracleADOConnectionString(DBServiceName, DBUser, EffectiveDBPassword(), DBHostName, DBProvider, DBPort);
    Log(1,
        "Using ConstructOracleADOConnectionString to assemble connection string (alternative: clear DBHost in "
        "configuration and allow this app to use connection information from TNSNames.ora)",
        ltInfo, "GetSession");
    return cs;
  }
  Log(1,
      "Assembling connection string using TNS setting for " + DBServiceName +
          " (alternative: specify DBHost and Provider in configuration)",
      ltInfo, "GetSession");
  // If no TNS file is found, the error below names the path from GetTNSNamesPath instead.
  const std::string tnsFile = FindTNSNamesFile();
  std::string dataSource = TNSConnectionString(DBServiceName, tnsFile);
  // An alias the file lacks would only fail later in the driver, with a vaguer message.
  if (dataSource.empty())
    throw std::runtime_error("The net service name \"" + DBServiceName + "\" is not in " +
                             (tnsFile.empty() ? GetTNSNamesPath("", "") : tnsFile) + " (set dbservicename or dbhostname)");
  return "Provider=" + DBProvider + ";Data Source=" + dataSource + ";User Id=" + QuoteConnectionValue(DBUser) +
         ";Password=" + QuoteConnectionValue(EffectiveDBPassword()) + ";";
}

// Connects the shared connection on first use and counts each successful call, which must be
// matched by a ReleaseSession call. gSessionLock is held through the whole connect, so
// SessionConnection, SessionRefCount and other callers wait. A throw skips the increment and is
// rethrown after logging.
void GetSession() {
  const char* area = "GetSession";
  LogEnter(9, area);
  {
    std::lock_guard<std::mutex> lock(gSessionLock);
    if (gSessionConnection) {
      Log(9, "Session already exists, exiting", ltInfo, area);
    } else {
      Log(9, "Instantiating session", ltInfo, area);
      gSessionConnection = std::make_unique<TVelmoraConnection>();
      Log(9, "Connecting session", ltInfo, area);
      std::string cs;
      try {
        cs = SessionConnectionString();
        gSessionConnection->SetConnectionString(cs);
        gSessionConnection->SetOdbcDriver(DBOdbcDriver);
        gSessionConnection->SetLoginPrompt(false);
        gSessionConnection->SetTimeouts(DBLoginTimeout, DBQueryTimeout);
        gSessionConnection->SetConnected(true);
        Log(9, "Session connected", ltInfo, area);
      } catch (const EDatabaseError& e) {
        const std::string msg = e.what();
        // ORA-01034 is logged as the database being down. ORA-12545 also logs the connection
        // string at level 9 through MaskConnectionString.
        if (Contains(msg, "ORA-01034")) {
          LogException(e, "GetSession: the database is down");
        } else {
          LogException(e, area);
          if (Contains(msg, "ORA-12545")) Log(9, "Connection string: " + MaskConnectionString(cs), ltInfo, area);
        }
        throw;
      } catch (const std::exception& e) {
        LogException(e, area);
        throw;
      }
    }
    Log(9, "Incrementing session reference counter", ltInfo, area);
    ++gSessionRefCount;
  }
  LogExit(9, area);
}

// Drops one reference. At zero or below, the connection is destroyed and SessionConnection returns
// null until the next GetSession. Its log lines use the area "GetSession".
void ReleaseSession() {
  const char* area = "GetSession";
  LogEnter(9, area);
  {
    std::lock_guard<std::mutex> lock(gSessionLock);
    try {
      Log(9, "Decrementing session reference counter", ltInfo, area);
      --gSessionRefCount;
      if (gSessionRefCount <= 0) {
        Log(9, "Session reference counter is zero, freeing session...", ltInfo, area);
        gSessionConnection.reset();
      } else {
        Log(9, "Session reference counter not zero, exiting...", ltInfo, area);
      }
    } catch (const std::exception& e) {
      LogException(e, area);
      throw;
    }
  }
  LogExit(9, area);
}

// ---------------------------------------------------------------- opening on a worker

namespace {

// Counts opens in progress on workers, nested ones included, and is read by QueryOpening.
std::atomic<int> gOpening{0};
std::mutex gHookLock;
std::function<void()> gWaitHook;  // guarded by gHookLock

}  // namespace

bool QueryOpening() { return gOpening.load() > 0; }

void SetQueryWaitHook(std::function<void()> AHook) {
  std::lock_guard<std::mutex> lock(gHookLock);
  gWaitHook = std::move(AHook);
}

// Runs the open on the worker thread and stores any exception in Error instead of letting it leave
// the thread, where it would call std::terminate. Only std::exception types are logged.
void TOpenThread::Execute() {
  try {
    FQry->Open();
  } catch (const std::exception& e) {
    LogException(e, "TOpenThread.Execute");
    Error = std::current_exception();
  } catch (...) {
    Error = std::current_exception();
  }
}

void OpenOnWorker(TVelmoraDataset& AQry) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(gHookLock);
    // The hook is copied once, under the lock, so the wait uses the same hook throughout even if
    // SetQueryWaitHook runs meanwhile.
    hook = gWaitHook;
  }
  TOpenThread worker(&AQry);
  // Each wait ends with its own worker, so an open started from inside the hook cannot end
  // the wait of the open around it. The worker signals the end, so the wait ends as soon as
  // the open does instead of at the next 10 ms step.
  struct TDone {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;  // guarded by Lock
  } state;
  // Counted before the thread starts, so QueryOpening is already true when the hook first runs.
  ++gOpening;
  std::thread thread;
  try {
    thread = std::thread([&] {
      worker.Execute();
      std::lock_guard<std::mutex> lock(state.Lock);
      state.Done = true;
      state.Ended.notify_one();
    });
  } catch (...) {
    --gOpening;
    throw;
  }
  // The worker uses AQry and the locals above: it is always joined, also when the hook throws.
  struct TJoin {
    std::thread& T;
    ~TJoin() {
      T.join();
      --gOpening;
    }
  } join{thread};
  // The hook runs after every step of at most 10 ms and once more after the end, so a stop
  // that arrived during a short open is still seen here.
  for (;;) {
    bool done;
    {
      std::unique_lock<std::mutex> lock(state.Lock);
      // wait_for with a predicate returns true once Done is set and false after 10 ms without it;
      // the predicate absorbs spurious wakeups.
      done = state.Ended.wait_for(lock, std::chrono::milliseconds(10), [&] { return state.Done; });
    }
    // The hook runs on the calling thread outside state.Lock. If it throws, TJoin's destructor
    // still waits for the open to end.
    if (hook) hook();
    if (done) break;
  }
  // Done was read under state.Lock after the worker wrote Error, so Error is visible here. It is
  // rethrown on the caller's thread, and TJoin joins as the exception leaves.
  if (worker.Error) std::rethrow_exception(worker.Error);
}

// ---------------------------------------------------------------- extraction queries

namespace {

// Builds the SQL, logs it in full at level 9 and opens it on a worker. Building runs inside the
// try, so a std::exception it throws is logged under AArea like a failed open. On failure the
// dataset is destroyed, the error is rethrown and LogExit is skipped.
template <class TBuild>
TDatasetPtr OpenExtraction(const char* AArea, TVelmoraConnection* AConn, TBuild ABuild) {
  LogEnter(9, AArea);
  TDatasetPtr qry;
  try {
    qry = std::make_unique<TVelmoraDataset>();
    qry->SetConnection(AConn);
    std::string sql = ABuild();
    Log(9, "SQL: " + sql, ltInfo, AArea);
    qry->SetSQL(std::move(sql));
    OpenOnWorker(*qry);
  } catch (const std::exception& e) {
    LogException(e, AArea);
    throw;
  }
  LogExit(9, AArea);
  return qry;
}

}  // namespace

// Each wrapper's lambda captures its arguments by reference and runs inside OpenExtraction, before
// the wrapper returns.
TDatasetPtr OpenQueryOnVelmoraStores(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince) {
  return OpenExtraction("OpenQueryOnVelmoraStores", AConn, [&] { return VelmoraStoresSQL(ASbsNo, ASince); });
}

TDatasetPtr OpenQueryOnVelmoraEmployees(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince) {
  return OpenExtraction("OpenQueryOnVelmoraEmployees", AConn, [&] { return VelmoraEmployeesSQL(ASbsNo, ASince); });
}

TDatasetPtr OpenQueryOnVelmoraCustomers(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince) {
  return OpenExtraction("OpenQueryOnVelmoraCustomers", AConn, [&] { return VelmoraCustomersSQL(ASbsNo, ASince); });
}

TDatasetPtr OpenQueryOnVelmoraStyles(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince) {
  return OpenExtraction("OpenQueryOnVelmoraStyles", AConn, [&] { return VelmoraStylesSQL(ASbsNo, ASince); });
}

TDatasetPtr OpenQueryOnVelmoraItems(TVelmoraConnection* AConn, int ASbsNo, int ASeasonId, int APriceLvl,
                                    TDateTime ASince) {
  return OpenExtraction("OpenQueryOnVelmoraItems", AConn,
                        [&] { return VelmoraItemsSQL(ASbsNo, ASeasonId, APriceLvl, ASince); });
}

TDatasetPtr OpenQueryOnVelmoraOrders(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince) {
  return OpenExtraction("OpenQueryOnVelmoraOrders", AConn, [&] { return VelmoraOrdersSQL(ASbsNo, ASince); });
}

TDatasetPtr OpenQueryOnVelmoraOrderItems(TVelmoraConnection* AConn, const std::string& AInvcIds) {
  return OpenExtraction("OpenQueryOnVelmoraOrderItems", AConn, [&] { return VelmoraOrderItemsSQL(AInvcIds); });
}

TDatasetPtr OpenQueryOnVelmoraReturnInvoices(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince) {
  return OpenExtraction("OpenQueryOnVelmoraReturnInvoices", AConn,
                        [&] { return VelmoraReturnInvoicesSQL(ASbsNo, ASince); });
}

TDatasetPtr OpenQueryOnVelmoraReturnItems(TVelmoraConnection* AConn, const std::string& AInvcIds) {
  return OpenExtraction("OpenQueryOnVelmoraReturnItems", AConn, [&] { return VelmoraReturnItemsSQL(AInvcIds); });
}

TDatasetPtr OpenQueryOnVelmoraNegativeRefundLines(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince) {
  return OpenExtraction("OpenQueryOnVelmoraNegativeRefundLines", AConn,
                        [&] { return VelmoraNegativeRefundLinesSQL(ASbsNo, ASince); });
}

TDatasetPtr OpenQueryOnVelmoraRowsById(TVelmoraConnection* AConn, const std::string& AStatement,
                                       const std::vector<TRowKeyColumn>& AKeys, const std::vector<std::string>& AIds) {
  return OpenExtraction("OpenQueryOnVelmoraRowsById", AConn,
                        [&] { return VelmoraRowsByIdSQL(AStatement, AKeys, AIds); });
}

// The statement becomes a subquery whose rows are counted; an Eof result reads as 0.
int64_t CountExtractionRows(TVelmoraConnection* AConn, const std::string& AExtractionSQL) {
  TDatasetPtr count = OpenExtraction("CountExtractionRows", AConn,
                                     [&] { return "select count(*) as n from ( " + AExtractionSQL + " ) q"; });
  return count->Eof() ? 0 : count->FieldByName("n").AsInt64();
}

// ---------------------------------------------------------------- lookups

void GetSubsidiaryDefaults(TVelmoraConnection* AConn, int ASbsNo, TSbsDefaults& ADefaults) {
  const char* area = "GetSubsidiaryDefaults";
  Log(9, "BEGIN sbs=" + std::to_string(ASbsNo), ltEnter, area);
  // Reset first, because errors below are only logged, not rethrown. A failed query, an empty
  // result or a null field leaves the TSbsDefaults default rather than an earlier call's value.
  ADefaults = TSbsDefaults{};
  try {
    TVelmoraDataset qry;
    qry.SetConnection(AConn);
    qry.SetSQL(SubsidiaryDefaultsSQL(ASbsNo));
    qry.Open();
    if (!qry.Eof()) {
      if (TField* f = qry.FindField("active_price_lvl"); f && !f->IsNull()) ADefaults.PriceLvl = f->AsInteger();
      if (TField* f = qry.FindField("active_season_id"); f && !f->IsNull()) ADefaults.SeasonId = f->AsInteger();
      if (TField* f = qry.FindField("currency_abbr"); f && !f->IsNull()) ADefaults.CurrencyAbbr = Trim(f->AsString());
    }
  } catch (const std::exception& e) {
    LogException(e, area);
  }
  Log(9,
      "END pricelvl=" + std::to_string(ADefaults.PriceLvl) + " season=" + std::to_string(ADefaults.SeasonId) +
          " currency=" + ADefaults.CurrencyAbbr,
      ltExit, area);
}

namespace {

// Closing a lookup's dataset may fail without consequence.
void CloseQuietly(TVelmoraDataset& AQry) noexcept {
  try {
    AQry.Close();
  } catch (...) {
  }
}

}  // namespace

// Both outputs are cleared first, so an empty result leaves them empty. Only the first row is
// read: component_type is the schema version and version is the build version.
void GetRProVersion(TVelmoraConnection* AConn, std::string& ASchemaVersion, std::string& ABuildVersion) {
  const char* area = "GetRProVersion";
  LogEnter(9, area);
  ASchemaVersion.clear();
  ABuildVersion.clear();
  try {
    TVelmoraDataset qry;
    qry.SetConnection(AConn);
    qry.SetSQL(RProVersionSQL);
    qry.Open();
    if (!qry.Eof()) {
      ASchemaVersion = qry.FieldByName("component_type").AsString();
      ABuildVersion = qry.FieldByName("version").AsString();
    }
    Log(2, "Schema version = " + ASchemaVersion, ltInfo, "");
    Log(2, "Build version  = " + ABuildVersion, ltInfo, "");
    CloseQuietly(qry);
  } catch (const std::exception& e) {
    LogException(e, area);
    throw;
  }
  LogExit(9, area);
}

void GetSbsAndStoreNo(TVelmoraConnection* AConn, int& ASbsNo, int& AStoreNo) {
  const char* area = "GetSbsAndStoreNo";
  LogEnter(9, area);
  try {
    TVelmoraDataset qry;
    qry.SetConnection(AConn);
    qry.SetSQL(SbsAndStoreNoSQL);
    qry.Open();
    // An empty result, or a null in either column, raises EDatabaseError, which the outer catch
    // logs and rethrows. ASbsNo is already set when storeno turns out null.
    if (qry.Eof()) throw EDatabaseError("There is no local controller row (controller.is_local=1)");
    auto number = [&](const char* name) {
      TField& f = qry.FieldByName(name);
      if (f.IsNull())
        throw EDatabaseError(std::string("The local controller row has no value in ") + name +
                             " (null cannot be made an Integer)");
      return f.AsInteger();
    };
    ASbsNo = number("sbsno");
    AStoreNo = number("storeno");
    CloseQuietly(qry);
  } catch (const std::exception& e) {
    LogException(e, area);
    throw;
  }
  LogExit(9, area);
}

bool DoesLocalUPCExist(TVelmoraConnection* AConn) {
  const char* area = "DoesLocalUPCExist";
  LogEnter(9, area);
  bool exists = false;
  try {
    TVelmoraDataset qry;
    qry.SetConnection(AConn);
    qry.SetSQL(LocalUPCProbeSQL);
    qry.Open();
    exists = !qry.Eof();
    CloseQuietly(qry);
  } catch (...) {
    throw EDatabaseNotReady("The database is not responding correctly");
  }
  LogExit(9, area);
  return exists;
}

// ---------------------------------------------------------------- configurator lists

namespace {

std::mutex gVersionLock;
std::string gSchemaVersion, gBuildVersion;  // guarded by gVersionLock

template <class TBuild>
TDatasetPtr OpenListLookup(const char* AArea, TVelmoraConnection* AConn, TBuild ABuild) {
  LogEnter(9, AArea);
  TDatasetPtr qry;
  try {
    qry = std::make_unique<TVelmoraDataset>();
    qry->SetConnection(AConn);
    bool needVersion;
    {
      std::lock_guard<std::mutex> lock(gVersionLock);
      needVersion = gSchemaVersion.empty();
    }
    // The check and the fill are separate lock sections, so two threads may both query and store
    // the same values. An empty result keeps gSchemaVersion empty, so the next lookup queries
    // again. A throw fails the lookup through the catch below.
    if (needVersion) {
      std::string schema, build;
      GetRProVersion(AConn, schema, build);
      std::lock_guard<std::mutex> lock(gVersionLock);
      gSchemaVersion = schema;
      gBuildVersion = build;
    }
    qry->SetSQL(ABuild());
    OpenOnWorker(*qry);
  } catch (const std::exception& e) {
    LogException(e, AArea);
    throw;
  }
  LogExit(9, AArea);
  return qry;
}

}  // namespace

TDatasetPtr OpenQueryOnStores(TVelmoraConnection* AConn) {
  return OpenListLookup("OpenQueryOnStores", AConn, [] { return StoresLookupSQL(); });
}

TDatasetPtr OpenQueryOnVendors(TVelmoraConnection* AConn, const std::string& AFilter) {
  return OpenListLookup("OpenQueryOnVendors", AConn, [&] { return VendorsLookupSQL(AFilter); });
}

// Empty until a list lookup has read the version; calling GetRProVersion directly does not fill
// this cache.
std::string CachedRProSchemaVersion() {
  std::lock_guard<std::mutex> lock(gVersionLock);
  return gSchemaVersion;
}

std::string CachedRProBuildVersion() {
  std::lock_guard<std::mutex> lock(gVersionLock);
  return gBuildVersion;
}
