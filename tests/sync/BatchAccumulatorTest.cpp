/*
 * Tests the batch accumulator that gathers rows into eight lists for sending. Adding to one list
 * must change only that list's count, Reset must empty every list, and each added row must be
 * stored as its own copy in the order it was added, including its nested vectors.
 */
#include <gtest/gtest.h>

#include "sync/uVelmoraBatchAccumulator.h"

namespace {

// Puts the eight counts into one vector in a fixed order, so a single comparison checks every list
// at once; locations are the fifth entry.
std::vector<int> Counts(const TVelmoraBatchAccumulator& b) {
  return {b.CustomerCount(), b.ProductCount(), b.VariantCount(), b.PurchaseCount(),
          b.LocationCount(), b.UserCount(),    b.OrderItemCount(), b.RefundCount()};
}

TEST(BatchAccumulator, CountsEachListOnItsOwn) {
  TVelmoraBatchAccumulator b;
  EXPECT_EQ(Counts(b), std::vector<int>(8, 0));

  TVelmoraLocation location;
  for (int i = 0; i < 3; ++i) b.AddLocation(location);
  EXPECT_EQ(Counts(b), (std::vector<int>{0, 0, 0, 0, 3, 0, 0, 0}));

  b.AddCustomer({});
  b.AddProduct({});
  b.AddVariant({});
  b.AddPurchase({});
  b.AddUser({});
  b.AddOrderItem({});
  b.AddOrderItem({});
  b.AddRefund({});
  EXPECT_EQ(Counts(b), (std::vector<int>{1, 1, 1, 1, 3, 1, 2, 1}));

  b.Reset();
  EXPECT_EQ(Counts(b), std::vector<int>(8, 0));
  b.AddRefund({});
  EXPECT_EQ(b.RefundCount(), 1);
}

TEST(BatchAccumulator, KeepsCopiesInRowOrder) {
  TVelmoraBatchAccumulator b;
  TVelmoraCustomer row;
  row.Id = "1";
  row.Emails = {"a@example.com"};
  b.AddCustomer(row);
  row.Id = "2";
  // Changes the caller's vector in place; the first stored customer keeps its one original email
  // only because the accumulator stored a copy, not the caller's storage.
  row.Emails[0] = "changed@example.com";
  row.Emails.push_back("b@example.com");
  b.AddCustomer(row);
  row.Id = "3";

  ASSERT_EQ(b.FCustomers.size(), 2u);
  EXPECT_EQ(b.FCustomers[0].Id, "1");
  EXPECT_EQ(b.FCustomers[0].Emails, TVelmoraStrings{"a@example.com"});
  EXPECT_EQ(b.FCustomers[1].Id, "2");
  EXPECT_EQ(b.FCustomers[1].Emails.size(), 2u);

  TVelmoraPurchase order;
  order.LineItems.resize(2);
  b.AddPurchase(order);
  // Clearing the caller's line items after the add must leave the stored purchase with its two
  // items.
  order.LineItems.clear();
  EXPECT_EQ(b.FPurchases[0].LineItems.size(), 2u);
}

}  // namespace
