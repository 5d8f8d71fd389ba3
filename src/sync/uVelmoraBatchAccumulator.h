#pragma once
// One batch of records on its way from the database rows to a bulk upsert or a dry-run file. A
// pass appends the mapped record of every row; the flush reads the lists directly and calls Reset.
// Elements are copies, so the caller may reuse one record variable for every row. One thread only.

#include <vector>

#include "api/Velmora.Types.h"

class TVelmoraBatchAccumulator {
 public:
  // The lists in the order the rows were added; the flush reads them directly.
  std::vector<TVelmoraCustomer> FCustomers;
  std::vector<TVelmoraProduct> FProducts;
  std::vector<TVelmoraVariant> FVariants;
  std::vector<TVelmoraPurchase> FPurchases;
  std::vector<TVelmoraLocation> FLocations;
  std::vector<TVelmoraStaff> FUsers;
  std::vector<TVelmoraLineItem> FOrderItems;
  std::vector<TVelmoraRefund> FRefunds;

  // Empties all eight lists and releases their elements.
  void Reset();

  void AddCustomer(const TVelmoraCustomer& ACustomer) { FCustomers.push_back(ACustomer); }
  void AddProduct(const TVelmoraProduct& AProduct) { FProducts.push_back(AProduct); }
  void AddVariant(const TVelmoraVariant& AVariant) { FVariants.push_back(AVariant); }
  void AddPurchase(const TVelmoraPurchase& APurchase) { FPurchases.push_back(APurchase); }
  void AddLocation(const TVelmoraLocation& ALocation) { FLocations.push_back(ALocation); }
  void AddUser(const TVelmoraStaff& AUser) { FUsers.push_back(AUser); }
  void AddOrderItem(const TVelmoraLineItem& ALineItem) { FOrderItems.push_back(ALineItem); }
  void AddRefund(const TVelmoraRefund& ARefund) { FRefunds.push_back(ARefund); }

  int CustomerCount() const { return static_cast<int>(FCustomers.size()); }
  int ProductCount() const { return static_cast<int>(FProducts.size()); }
  int VariantCount() const { return static_cast<int>(FVariants.size()); }
  int PurchaseCount() const { return static_cast<int>(FPurchases.size()); }
  int LocationCount() const { return static_cast<int>(FLocations.size()); }
  int UserCount() const { return static_cast<int>(FUsers.size()); }
  int OrderItemCount() const { return static_cast<int>(FOrderItems.size()); }
  int RefundCount() const { return static_cast<int>(FRefunds.size()); }
};
