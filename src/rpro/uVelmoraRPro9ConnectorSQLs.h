#pragma once
// The only place where the programs send SQL to the Retail Pro database: the shared session,
// the extraction queries of the sync engine, the start-up lookups and the configurator's lists.
//
// Statements are built by the *SQL functions (pure, so their text can be checked) and opened by
// the OpenQueryOn* operations on a worker thread while the caller waits in 10 ms steps, calling
// the query-wait hook at each step. The caller owns every dataset returned.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "rpro/uVelmoraDB.h"

class EDatabaseNotReady : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bad invoice id given for an id list; the message names it.
class EInvalidInvoiceId : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct TSbsDefaults {
  int PriceLvl = 1;
  int SeasonId = 0;
  std::string CurrencyAbbr = "USD";
};

// ---------------------------------------------------------------- session

// Takes the process-wide session, connecting it on first use; counted, so every GetSession is
// matched by one ReleaseSession. Guarded by one lock.
void GetSession();
void ReleaseSession();
// The shared connection (null when there is no session); valid until the last release.
TVelmoraConnection* SessionConnection();
int SessionRefCount();
// The connection string the session uses, from the settings dbprovider, dbuser, dbpassword,
// dbhostname, dbfile:
//   SQLite:          "Provider=SQLite;Data Source=<dbfile>" (the file in double quotes when it
//                    holds a ";")
//   ODBC:            "Provider=ODBC;DSN=<dbhostname>;UID=<dbuser>;PWD=<dbpassword>;"
//   any other:       the Oracle forms: ConstructOracleADOConnectionString for RPROODS on port
//                    1521 when dbhostname is set, else the tnsnames.ora entry of RPROODS.
std::string SessionConnectionString();

// ---------------------------------------------------------------- opening on a worker

// True while any open runs on a worker.
bool QueryOpening();
// Called after every step of at most 10 ms while a caller waits for an open, and once more when
// it has ended (the controller lets its pending messages run here). Set it once at start, before queries are opened.
void SetQueryWaitHook(std::function<void()> AHook);

// One open attempt of a dataset on its own thread. The error that ended it, if any, is kept in
// Error for the waiting caller.
class TOpenThread {
 public:
  explicit TOpenThread(TVelmoraDataset* AQry) : FQry(AQry) {}
  void Execute();
  std::exception_ptr Error;

 private:
  TVelmoraDataset* FQry;
};

// Opens AQry on a TOpenThread and waits for it, calling the wait hook; raises the worker's error.
void OpenOnWorker(TVelmoraDataset& AQry);

// ---------------------------------------------------------------- statements

// "yyyy-mm-dd hh:nn:ss" with the fraction of the second dropped.
std::string SinceText(TDateTime ASince);
// Checks that every id of a comma-separated list is a whole number and returns the list;
// raises EInvalidInvoiceId naming the first bad id (or the empty list).
std::string CheckedInvoiceIdList(const std::string& AInvcIds);

std::string VelmoraStoresSQL(int ASbsNo, TDateTime ASince);
std::string VelmoraEmployeesSQL(int ASbsNo, TDateTime ASince);
std::string VelmoraCustomersSQL(int ASbsNo, TDateTime ASince);
std::string VelmoraStylesSQL(int ASbsNo, TDateTime ASince);
std::string VelmoraItemsSQL(int ASbsNo, int ASeasonId, int APriceLvl, TDateTime ASince);
std::string VelmoraOrdersSQL(int ASbsNo, TDateTime ASince);
std::string VelmoraOrderItemsSQL(const std::string& AInvcIds);
std::string VelmoraReturnInvoicesSQL(int ASbsNo, TDateTime ASince);
std::string VelmoraReturnItemsSQL(const std::string& AInvcIds);
std::string VelmoraNegativeRefundLinesSQL(int ASbsNo, TDateTime ASince);
std::string SubsidiaryDefaultsSQL(int ASbsNo);

// A key column of an extraction statement's result, and whether the statement gives it as text.
struct TRowKeyColumn {
  std::string Name;
  bool Text;
};
// The whole numbers a row id joins with "-" ("5--7" is 5 and -7); raises EInvalidInvoiceId
// naming AId unless it holds exactly ACount of them.
std::vector<std::string> RowIdParts(const std::string& AId, size_t ACount);
// The rows of AStatement whose key columns equal the parts of one of AIds: a row id joins the
// values of its key columns with "-" ("1-5"; "-7" is one negative value). Every part must be a
// whole number, so an id never becomes SQL of its own; a bad id raises EInvalidInvoiceId naming it.
std::string VelmoraRowsByIdSQL(const std::string& AStatement, const std::vector<TRowKeyColumn>& AKeys,
                               const std::vector<std::string>& AIds);
std::string StoresLookupSQL();
std::string VendorsLookupSQL(const std::string& AFilter);

extern const char* const RProVersionSQL;
extern const char* const SbsAndStoreNoSQL;
extern const char* const LocalUPCProbeSQL;

// ---------------------------------------------------------------- extraction queries

using TDatasetPtr = std::unique_ptr<TVelmoraDataset>;

TDatasetPtr OpenQueryOnVelmoraStores(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince);
TDatasetPtr OpenQueryOnVelmoraEmployees(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince);
TDatasetPtr OpenQueryOnVelmoraCustomers(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince);
TDatasetPtr OpenQueryOnVelmoraStyles(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince);
TDatasetPtr OpenQueryOnVelmoraItems(TVelmoraConnection* AConn, int ASbsNo, int ASeasonId, int APriceLvl,
                                    TDateTime ASince);
TDatasetPtr OpenQueryOnVelmoraOrders(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince);
TDatasetPtr OpenQueryOnVelmoraOrderItems(TVelmoraConnection* AConn, const std::string& AInvcIds);
TDatasetPtr OpenQueryOnVelmoraReturnInvoices(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince);
TDatasetPtr OpenQueryOnVelmoraReturnItems(TVelmoraConnection* AConn, const std::string& AInvcIds);
TDatasetPtr OpenQueryOnVelmoraNegativeRefundLines(TVelmoraConnection* AConn, int ASbsNo, TDateTime ASince);
TDatasetPtr OpenQueryOnVelmoraRowsById(TVelmoraConnection* AConn, const std::string& AStatement,
                                       const std::vector<TRowKeyColumn>& AKeys, const std::vector<std::string>& AIds);
// How many rows an extraction statement (one of the *SQL builders above) gives, counted by the
// database; opened on the worker like the extraction itself.
int64_t CountExtractionRows(TVelmoraConnection* AConn, const std::string& AExtractionSQL);

// ---------------------------------------------------------------- lookups

// Never raises: on any error the values read so far (or the defaults) stand.
void GetSubsidiaryDefaults(TVelmoraConnection* AConn, int ASbsNo, TSbsDefaults& ADefaults);
void GetRProVersion(TVelmoraConnection* AConn, std::string& ASchemaVersion, std::string& ABuildVersion);
// Raises when there is no local controller row or a number is null.
void GetSbsAndStoreNo(TVelmoraConnection* AConn, int& ASbsNo, int& AStoreNo);
// Raises EDatabaseNotReady when the probe fails.
bool DoesLocalUPCExist(TVelmoraConnection* AConn);

// The configurator's lists. The first of them in the process reads the Retail Pro version.
TDatasetPtr OpenQueryOnStores(TVelmoraConnection* AConn);
// AFilter is SQL inserted as a condition (built by the caller, who quotes it), or empty.
TDatasetPtr OpenQueryOnVendors(TVelmoraConnection* AConn, const std::string& AFilter);
// The version texts read by the first list lookup (empty until then).
std::string CachedRProSchemaVersion();
std::string CachedRProBuildVersion();
