// Replaying the dead-letter store: the held rows are read again by id through the extraction
// statements and the passes' mappers and sent like any batch. A row is marked delivered only
// after its batch arrived, so a stop or a kill during a replay leaves it held.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "api/Velmora.Types.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"
#include "sync/uVelmoraBatchAccumulator.h"
#include "sync/uVelmoraBatchSinks.h"
#include "sync/uVelmoraDeadLetter.h"
#include "sync/uVelmoraSync.h"
#include "sync/uVelmoraSyncRows.h"

namespace {

const char* const kArea = "VelmoraSync.Replay";

int BatchSize() { return VelmoraBatchSize < 1 ? 50 : VelmoraBatchSize; }

bool IsRefundLine(const std::string& AId) { return AId.size() > 2 && AId.compare(AId.size() - 2, 2, "-R") == 0; }

// Raises EInvalidInvoiceId unless AId is what rows of AResource are held by: whole numbers, two
// for a store, an employee or a line, and a refund line's with "-R" after them.
void CheckHeldId(const std::string& AResource, const std::string& AId) {
  if (AResource == "refunds" && IsRefundLine(AId))
    RowIdParts(AId.substr(0, AId.size() - 2), 2);
  else
    RowIdParts(AId, AResource == "locations" || AResource == "users" || AResource == "orderitems" ? 2 : 1);
}

// The receipt of a line id "<invc_sid>-<item_pos>".
std::string ReceiptOf(const std::string& ALineId) { return RowIdParts(ALineId, 2).front(); }

// "1,2,3" with every id once.
std::string JoinIds(const std::vector<std::string>& AIds) {
  std::set<std::string> seen;
  std::string out;
  for (const std::string& id : AIds)
    if (seen.insert(id).second) out += (out.empty() ? "" : ",") + id;
  return out;
}

std::function<std::string(TVelmoraDataset&)> ColumnId(const char* AColumn) {
  return [AColumn](TVelmoraDataset& AData) { return FieldText(AData, AColumn); };
}

std::string RefundLineId(TVelmoraDataset& AData) { return LineRowId(AData) + "-R"; }

const std::vector<TRowKeyColumn> kLineKey = {{"invc_sid", true}, {"item_pos", false}};
const std::vector<TRowKeyColumn> kReceiptKey = {{"invc_sid", true}};

}  // namespace

void TVelmoraSyncCoordinator::ReplayRows(const std::string& AResource, TVelmoraDataset& ARows,
                                         const std::function<std::string(TVelmoraDataset&)>& AIdOf,
                                         const std::function<void(TVelmoraDataset&)>& AAdd,
                                         std::vector<std::string>& ASent) {
  for (; !ARows.Eof(); ARows.Next()) {
    const std::string id = AIdOf(ARows);
    try {
      AAdd(ARows);
      ASent.push_back(id);
    } catch (const ERecordBeyondLimits& E) {
      RejectRow(AResource, id, FieldText(ARows, "modified_date"), E, E.Record);
    } catch (const EFieldValueError& E) {
      RejectRow(AResource, id, FieldText(ARows, "modified_date"), E, nullptr);
    }
  }
}

void TVelmoraSyncCoordinator::SettleReplayed(const std::string& AResource, const std::vector<std::string>& ASent,
                                             bool ADelivered, TReplayResult& AResult) {
  if (!ADelivered || ASent.empty()) return;
  std::vector<std::string> arrived, heldAt;
  for (const std::string& id : ASent) {
    if (FRefusedIds.count(AResource + "/" + id)) continue;
    arrived.push_back(id);
    const auto it = FReplayHeldAt.find(id);
    heldAt.push_back(it != FReplayHeldAt.end() ? it->second : std::string());
  }
  AResult.Sent += static_cast<int>(arrived.size());
  // A dry run proves nothing arrived: the rows stay held for a live replay.
  if (!VelmoraDryRun) FDeadLetters->Settle(AResource, arrived, heldAt);
}

void TVelmoraSyncCoordinator::ReplayChunk(const std::string& AResource, const std::vector<std::string>& AIds,
                                          const TSbsDefaults& ADefaults, int& ABatchNo, TReplayResult& AResult) {
  TVelmoraBatchAccumulator batch;
  std::vector<std::string> sent;
  const std::string& currency = ADefaults.CurrencyAbbr;
  auto flush = [&] {
    if (sent.empty()) return false;
    return FlushBatch(batch, ++ABatchNo, AResource);
  };
  // The rows of one statement, sent as one batch.
  auto simple = [&](const std::string& AStatement, const std::vector<TRowKeyColumn>& AKeys,
                    const std::function<std::string(TVelmoraDataset&)>& AIdOf,
                    const std::function<void(TVelmoraDataset&)>& AAdd) {
    TDatasetPtr rows = OpenQueryOnVelmoraRowsById(FSession, AStatement, AKeys, AIds);
    ReplayRows(AResource, *rows, AIdOf, AAdd, sent);
    rows.reset();
    SettleReplayed(AResource, sent, flush(), AResult);
  };
  // Maps the row into a fresh record, checks it against the API's limits and adds it.
  auto add = [&](auto AMap, auto AAdd) {
    return [&batch, AMap, AAdd](TVelmoraDataset& AData) {
      auto record = AMap(AData);
      CheckForApi(record);
      (batch.*AAdd)(record);
    };
  };

  if (AResource == "locations") {
    simple(VelmoraStoresSQL(FSbsNo, 0), {{"sbs_no", false}, {"store_no", false}}, StoreRowId,
           add([](TVelmoraDataset& d) { TVelmoraLocation r; StoreRowToLocation(d, r); return r; },
               &TVelmoraBatchAccumulator::AddLocation));
  } else if (AResource == "users") {
    simple(VelmoraEmployeesSQL(FSbsNo, 0), {{"sbs_no", false}, {"empl_id", false}}, EmployeeRowId,
           add([](TVelmoraDataset& d) { TVelmoraStaff r; EmployeeRowToStaff(d, r); return r; },
               &TVelmoraBatchAccumulator::AddUser));
  } else if (AResource == "customers") {
    simple(VelmoraCustomersSQL(FSbsNo, 0), {{"cust_sid", true}}, ColumnId("cust_sid"),
           add([](TVelmoraDataset& d) { TVelmoraCustomer r; CustomerRowToCustomer(d, r); return r; },
               &TVelmoraBatchAccumulator::AddCustomer));
  } else if (AResource == "products") {
    simple(VelmoraStylesSQL(FSbsNo, 0), {{"style_sid", true}}, ColumnId("style_sid"),
           add([](TVelmoraDataset& d) { TVelmoraProduct r; StyleRowToProduct(d, r); return r; },
               &TVelmoraBatchAccumulator::AddProduct));
  } else if (AResource == "variants") {
    simple(VelmoraItemsSQL(FSbsNo, ADefaults.SeasonId, ADefaults.PriceLvl, 0), {{"item_sid", true}},
           ColumnId("item_sid"),
           add([&currency](TVelmoraDataset& d) { TVelmoraVariant r; ItemRowToVariant(d, currency, r); return r; },
               &TVelmoraBatchAccumulator::AddVariant));
  } else if (AResource == "orderitems") {
    std::vector<std::string> receipts;
    for (const std::string& id : AIds) receipts.push_back(ReceiptOf(id));
    simple(VelmoraOrderItemsSQL(JoinIds(receipts)), kLineKey, LineRowId,
           add([&currency](TVelmoraDataset& d) {
                 TVelmoraLineItem r;
                 InvoiceItemRowToLineItem(d, currency, r);
                 return r;
               },
               &TVelmoraBatchAccumulator::AddOrderItem));
  } else if (AResource == "orders") {
    // A receipt goes with its lines, as in the orders pass: it counts as delivered with all of them.
    TDatasetPtr rows = OpenQueryOnVelmoraRowsById(FSession, VelmoraOrdersSQL(FSbsNo, 0), kReceiptKey, AIds);
    ReplayRows(AResource, *rows, ColumnId("invc_sid"),
               add([&currency](TVelmoraDataset& d) {
                     TVelmoraPurchase r;
                     InvoiceRowToPurchase(d, currency, r);
                     return r;
                   },
                   &TVelmoraBatchAccumulator::AddPurchase),
               sent);
    rows.reset();
    bool delivered = flush(), cut = false;
    if (!sent.empty()) SendOrderItems(JoinIds(sent), batch, BatchSize(), delivered, cut);
    SettleReplayed(AResource, sent, delivered && !cut, AResult);
  } else if (AResource == "refunds") {
    ReplayRefunds(AIds, ADefaults, ABatchNo, AResult);
  }
}

void TVelmoraSyncCoordinator::ReplayRefunds(const std::vector<std::string>& AIds, const TSbsDefaults& ADefaults,
                                            int& ABatchNo, TReplayResult& AResult) {
  const std::string resource = "refunds";
  const std::string& currency = ADefaults.CurrencyAbbr;
  // A refund line is either a returned line of a sales receipt or a line of a return receipt; a
  // held receipt id is a return receipt whose own values failed.
  std::vector<std::string> lines, receipts, lineReceipts;
  for (const std::string& id : AIds) {
    if (IsRefundLine(id)) {
      lines.push_back(id.substr(0, id.size() - 2));
      lineReceipts.push_back(ReceiptOf(lines.back()));
    } else {
      receipts.push_back(id);
    }
  }
  TVelmoraBatchAccumulator batch;
  TReturnDates dates;
  std::vector<std::string> readable;  // return receipts read with their dates
  // AHoldFaults: the receipts were asked for as held rows, so one that still fails is held again.
  auto readReturnReceipts = [&](const std::vector<std::string>& AReceipts, bool AHoldFaults) {
    TDatasetPtr rows = OpenQueryOnVelmoraRowsById(FSession, VelmoraReturnInvoicesSQL(FSbsNo, 0), kReceiptKey, AReceipts);
    for (; !rows->Eof(); rows->Next()) {
      const std::string invc = FieldText(*rows, "invc_sid");
      try {
        dates[invc] = {FieldDateTime(*rows, "created_date"), FieldDateTime(*rows, "modified_date")};
        readable.push_back(invc);
      } catch (const EFieldValueError& E) {
        // Held under its own id when it was asked for; a line of it waits for its receipt.
        if (AHoldFaults) RejectRow(resource, invc, FieldText(*rows, "modified_date"), E, nullptr);
      }
    }
  };

  if (!lines.empty()) {
    std::vector<std::string> sent;
    readReturnReceipts(lineReceipts, false);
    const std::set<std::string> returns(readable.begin(), readable.end());
    std::vector<std::string> salesLines, returnLines, returnReceipts;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (returns.count(lineReceipts[i])) {
        returnLines.push_back(lines[i]);
        returnReceipts.push_back(lineReceipts[i]);
      } else {
        salesLines.push_back(lines[i]);
      }
    }
    if (!salesLines.empty()) {
      TDatasetPtr rows =
          OpenQueryOnVelmoraRowsById(FSession, VelmoraNegativeRefundLinesSQL(FSbsNo, 0), kLineKey, salesLines);
      ReplayRows(resource, *rows, RefundLineId, [&](TVelmoraDataset& d) {
        TVelmoraRefund r;
        NegativeLineRowToRefund(d, currency, r);
        CheckForApi(r);
        batch.AddRefund(r);
      }, sent);
    }
    if (!returnLines.empty()) {
      TDatasetPtr rows = OpenQueryOnVelmoraRowsById(FSession, VelmoraReturnItemsSQL(JoinIds(returnReceipts)),
                                                    kLineKey, returnLines);
      ReplayRows(resource, *rows, RefundLineId, [&](TVelmoraDataset& d) {
        TVelmoraRefund r;
        ReturnItemRowToRefund(d, currency, r);
        CheckForApi(r);
        const auto& [created, modified] = dates.at(FieldText(d, "invc_sid"));
        r.ProcessedAt = r.CreatedAt = created;
        r.UpdatedAt = modified;
        batch.AddRefund(r);
      }, sent);
    }
    const bool delivered = !sent.empty() && FlushBatch(batch, ++ABatchNo, resource);
    SettleReplayed(resource, sent, delivered, AResult);
  }
  if (!receipts.empty()) {
    readable.clear();
    readReturnReceipts(receipts, true);
    if (!readable.empty()) {
      // All of its lines go, as in the pass; a line that fails is held under its own id.
      bool delivered = true, cut = false;
      SendReturnRefunds(JoinIds(readable), dates, batch, BatchSize(), ABatchNo, delivered, cut);
      SettleReplayed(resource, readable, delivered && !cut, AResult);
    }
  }
}

std::vector<TReplayResult> TVelmoraSyncCoordinator::ReplayDeadLetters(const std::string& AResource) {
  if (!FGraphQL && !VelmoraDryRun && !FInjectedSink)
    throw EVelmoraError("The Velmora API key or endpoint is not configured and dry-run is off: nothing can be sent");
  FOwnSink.reset();
  std::vector<TReplayResult> results;
  const std::vector<std::string> resources =
      AResource.empty() ? DeadLetterResources() : std::vector<std::string>{AResource};
  TSbsDefaults defaults;
  GetSubsidiaryDefaults(FSession, FSbsNo, defaults);
  FOrderCurrency = defaults.CurrencyAbbr;
  const size_t batchSize = static_cast<size_t>(BatchSize());
  for (const std::string& resource : resources) {
    TReplayResult result;
    result.Resource = resource;
    const std::vector<TDeadLetter> held = FDeadLetters->Held(resource);
    result.Held = static_cast<int>(held.size());
    if (held.empty()) {
      results.push_back(result);
      continue;
    }
    Log(1,
        "Replaying " + std::to_string(held.size()) + " held " + resource + " row(s) from " +
            FDeadLetters->FileOf(resource) + (VelmoraDryRun ? " ( dry run: they stay held )" : ""),
        ltEnter, kArea);
    // Ids are whole numbers before they reach a statement; one that is not stays held alone.
    std::vector<std::string> ids;
    FReplayHeldAt.clear();
    for (const TDeadLetter& e : held) {
      FReplayHeldAt[e.RowId] = e.Time;
      try {
        CheckHeldId(resource, e.RowId);
        ids.push_back(e.RowId);
      } catch (const EInvalidInvoiceId& E) {
        Log(0, resource + ": " + E.what() + " in " + FDeadLetters->FileOf(resource) + "; it stays held.", ltError,
            kArea);
      }
    }
    int batchNo = 0;
    for (size_t start = 0; start < ids.size() && !CancelRequested(); start += batchSize) {
      const std::vector<std::string> chunk(ids.begin() + start, ids.begin() + std::min(ids.size(), start + batchSize));
      FRefusedIds.clear();
      const int before = result.Sent;
      ReplayChunk(resource, chunk, defaults, batchNo, result);
      if (result.Sent - before < static_cast<int>(chunk.size()))
        Log(1,
            resource + ": " + std::to_string(chunk.size() - (result.Sent - before)) +
                " row(s) of this group were not delivered: still failing, refused, or no longer read by the "
                "extraction statement (archived, inactive or removed); they stay held.",
            ltWarning, kArea);
    }
    FDeadLetters->Compact(resource);
    FDeadLetters->Sync();
    result.StillHeld = static_cast<int>(FDeadLetters->Held(resource).size());
    Log(1,
        "Replayed " + resource + ": held=" + std::to_string(result.Held) + " sent=" + std::to_string(result.Sent) +
            " stillHeld=" + std::to_string(result.StillHeld),
        ltExit, kArea);
    results.push_back(result);
  }
  return results;
}
