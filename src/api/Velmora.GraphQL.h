#pragma once
// Bulk upserts to the Velmora service and the input encoders behind them. The encoders define the
// JSON shape of both the wire and the dry-run files: members appear in a fixed order, empty texts
// and unset dates are left out. Each encoder returns a new object owned by the caller.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/Velmora.Client.h"
#include "api/Velmora.Types.h"

// {"amount": value in minor units (ties to even), "precision": 2, "currency": ACurrency or "USD"}.
// The harmless query a connection test sends: brand, integration and the customer total.
inline constexpr const char* VelmoraConnectionTestQuery =
    "{ currentBrand { id name }   currentIntegration { id type label }   searchCustomers(first: 1) { total } }";

nlohmann::ordered_json MoneyToJson(const std::string& ACurrency, Currency AValue);
// The address members that are set, in wire order; an address with no text is an empty object.
nlohmann::ordered_json AddressToJson(const TVelmoraAddress& AAddress);
// {"id","type","label"} all equal to the channel's wire name; unknown becomes "CUSTOM".
nlohmann::ordered_json ChannelToJson(TVelmoraChannel AChannel);

nlohmann::ordered_json CustomerToInput(const TVelmoraCustomer& ACustomer);
nlohmann::ordered_json ProductToInput(const TVelmoraProduct& AProduct);
nlohmann::ordered_json VariantToInput(const TVelmoraVariant& AVariant);
nlohmann::ordered_json LocationToInput(const TVelmoraLocation& ALocation);
nlohmann::ordered_json UserToInput(const TVelmoraStaff& AUser);
// An order without a processing time is sent with the current UTC time of DefaultClock().
nlohmann::ordered_json OrderToInput(const TVelmoraPurchase& AOrder);
nlohmann::ordered_json OrderItemToInput(const TVelmoraLineItem& AItem, const std::string& ADefaultCurrency = "");
nlohmann::ordered_json RefundToInput(const TVelmoraRefund& ARefund);

// The same input objects appended to AOut as compact JSON text, exactly as VelmoraJsonText writes
// the encoders' objects, without building them first (the dry-run files of large loads).
void AppendInputText(std::string& AOut, const TVelmoraCustomer& ARecord);
void AppendInputText(std::string& AOut, const TVelmoraProduct& ARecord);
void AppendInputText(std::string& AOut, const TVelmoraVariant& ARecord);
void AppendInputText(std::string& AOut, const TVelmoraLocation& ARecord);
void AppendInputText(std::string& AOut, const TVelmoraStaff& ARecord);
void AppendInputText(std::string& AOut, const TVelmoraPurchase& ARecord);
void AppendInputText(std::string& AOut, const TVelmoraLineItem& ARecord, const std::string& ADefaultCurrency = "");
void AppendInputText(std::string& AOut, const TVelmoraRefund& ARecord);

// The bulk operations send one batch as one request and return the status word of the answer
// ("" when the answer lacks it). Errors of the client pass through unchanged; nothing is retried.
class TVelmoraGraphQL {
 public:
  explicit TVelmoraGraphQL(std::shared_ptr<IVelmoraClient> AClient);

  std::string UpsertCustomers(const std::vector<TVelmoraCustomer>& ARecords);
  std::string UpsertProducts(const std::vector<TVelmoraProduct>& ARecords);
  std::string UpsertVariants(const std::vector<TVelmoraVariant>& ARecords);
  std::string UpsertLocations(const std::vector<TVelmoraLocation>& ARecords);
  std::string UpsertUsers(const std::vector<TVelmoraStaff>& ARecords);
  std::string UpsertOrders(const std::vector<TVelmoraPurchase>& ARecords);
  std::string UpsertOrderItems(const std::vector<TVelmoraLineItem>& ARecords);
  std::string UpsertRefunds(const std::vector<TVelmoraRefund>& ARecords);

  // An answer without the record gives an all-empty record.
  TVelmoraCustomer GetCustomerById(const std::string& AId);
  TVelmoraProduct GetProductById(const std::string& AId);
  TVelmoraPurchase GetPurchaseById(const std::string& AId);

 private:
  std::shared_ptr<IVelmoraClient> FClient;
};
