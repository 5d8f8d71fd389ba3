#pragma once
// From Retail Pro rows to Velmora records: the row readers, the id builders and one mapper per
// extraction query. Columns are read by their result names; a column the row set lacks counts as
// null. Every mapper starts from an empty record, so nothing of a previous row survives.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "api/Velmora.Types.h"
#include "platform/DateTime.h"
#include "platform/Money.h"
#include "rpro/uVelmoraDB.h"

// Row readers.
std::string FieldText(TVelmoraDataset& AData, std::string_view AName);    // trimmed; "" when null
int FieldInt(TVelmoraDataset& AData, std::string_view AName);             // 0 when null
bool FieldFlag(TVelmoraDataset& AData, std::string_view AName);           // not null and not 0
TDateTime FieldDateTime(TVelmoraDataset& AData, std::string_view AName);  // as stored; 0 when null
Currency FieldMoney(TVelmoraDataset& AData, std::string_view AName);      // 0 when null

// Ids.
std::string LocationKey(int ASbsNo, int AStoreNo);  // "1-5"
std::string StaffKey(int ASbsNo, int AEmplId);      // "1-1042"
std::string ConsentStatus(bool AAllowed);           // "SUBSCRIBED" / "UNSUBSCRIBED"
// First and last name: the last name is the whole trimmed text unless it holds a blank, in which
// case the first name is the part before the first blank and the last name the rest, both trimmed.
std::pair<std::string, std::string> SplitFullName(std::string_view AFullName);
// A quantity rounded to the nearest whole number, halves to the even neighbour; 1 when that is 0
// or less.
int32_t RoundQuantity(double AQty);

// The id a row's record gets, from the texts of its key columns, so it can be named (and looked up
// again) even when another of its values cannot be read.
std::string StoreRowId(TVelmoraDataset& AData);     // "1-5"
std::string EmployeeRowId(TVelmoraDataset& AData);  // "1-1042"
std::string LineRowId(TVelmoraDataset& AData);      // "<invc_sid>-<item_pos>"

// What the API can hold: money travels in minor units as 32-bit integers. A record that does not
// fit raises EFieldValueError naming the column it came from and its value.
void CheckApiLimits(const TVelmoraVariant& AVariant);
void CheckApiLimits(const TVelmoraPurchase& APurchase);
void CheckApiLimits(const TVelmoraLineItem& AItem);
void CheckApiLimits(const TVelmoraRefund& ARefund);

// A mapped record the API could not hold, with the record as it would have been sent.
class ERecordBeyondLimits : public EFieldValueError {
 public:
  ERecordBeyondLimits(const EFieldValueError& AFault, nlohmann::ordered_json ARecord)
      : EFieldValueError(AFault), Record(std::move(ARecord)) {}
  nlohmann::ordered_json Record;
};

// The record as the encoders give it; null for a line item, whose encoder multiplies the very
// amount that is out of range.
nlohmann::ordered_json InputOf(const TVelmoraVariant& ARecord);
nlohmann::ordered_json InputOf(const TVelmoraPurchase& ARecord);
nlohmann::ordered_json InputOf(const TVelmoraRefund& ARecord);
nlohmann::ordered_json InputOf(const TVelmoraLineItem& ARecord);

// Raises ERecordBeyondLimits when ARecord holds what the API cannot take.
template <class TRecord>
void CheckForApi(const TRecord& ARecord) {
  if constexpr (requires { CheckApiLimits(ARecord); }) {
    try {
      CheckApiLimits(ARecord);
    } catch (const EFieldValueError& E) {
      throw ERecordBeyondLimits(E, InputOf(ARecord));
    }
  }
}

// Mappers, each on the dataset's current row. A value that cannot be read raises EFieldValueError.
void StoreRowToLocation(TVelmoraDataset& AData, TVelmoraLocation& ALocation);
void EmployeeRowToStaff(TVelmoraDataset& AData, TVelmoraStaff& AStaff);
void CustomerRowToCustomer(TVelmoraDataset& AData, TVelmoraCustomer& ACustomer);
void StyleRowToProduct(TVelmoraDataset& AData, TVelmoraProduct& AProduct);
void ItemRowToVariant(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraVariant& AVariant);
void InvoiceRowToPurchase(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraPurchase& APurchase);
void InvoiceItemRowToLineItem(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraLineItem& AItem);
void NegativeLineRowToRefund(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraRefund& ARefund);
// The dates stay 0: the pass gives each refund those of its return receipt.
void ReturnItemRowToRefund(TVelmoraDataset& AData, const std::string& ADefaultCurrency, TVelmoraRefund& ARefund);
